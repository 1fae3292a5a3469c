#pragma once

#include "core/Array.h"
#include "core/OpenSoundControl.h"

// TOpenSoundControl::TPacketListener: the base of OSC receivers. It splits a
// received packet into its messages, walking nested bundles in packet order,
// and hands each message to ProcessMessage. Time tags are not looked at:
// every message is handled at once.
//
// Parse failures reach the caller as TOpenSoundControl exceptions; the
// messages before the failing element have been handled by then. Bundles
// nested deeper than TOpenSoundControl::kMaxBundleNestingDepth are refused
// as malformed.
//
// Threads: one thread at a time.
class TOpenSoundControl::TPacketListener
{
public:
  virtual ~TPacketListener();

  void ProcessPacket(const char* pData, int size);
  void ProcessPacket(const TArray<char>& bytes);
  void ProcessBundle(const TReceivedBundle& bundle);

  virtual void ProcessMessage(const TReceivedMessage& message) = 0;

private:
  void ProcessBundleAtDepth(const TReceivedBundle& bundle, int depth);
};
