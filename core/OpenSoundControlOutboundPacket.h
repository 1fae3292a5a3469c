#pragma once

#include "core/Array.h"
#include "core/OpenSoundControl.h"

#include <cstdint>

// TOpenSoundControl::TOutboundPacket: builds one OSC packet (a message, or a
// bundle with nested bundles and messages) in a buffer owned by the caller.
// Type tags are collected downwards from the buffer's end while a message is
// open and inserted after the address pattern by EndMessage, so arguments can
// be written in one pass.
//
// Every operation that adds bytes throws TOutOfBufferMemoryException when the
// packet would not fit; a packet may fill the buffer exactly. An operation
// that throws leaves the packet as it was. One packet holds one outermost
// element: call Clear between packets.
//
// Threads: one thread at a time.
class TOpenSoundControl::TOutboundPacket
{
public:
  TOutboundPacket(char* pBuffer, unsigned long capacity);

  TOutboundPacket(const TOutboundPacket&) = delete;
  TOutboundPacket& operator=(const TOutboundPacket&) = delete;

  // Empty again over the same buffer.
  void Clear();

  // The bytes of the packet so far; while a message is open this already
  // counts its type tag string.
  unsigned long Size() const;
  const char* Data() const;
  unsigned long Capacity() const;

  void BeginBundle(uint64_t timeTag);
  void EndBundle();

  void BeginMessage(const char* pAddressPattern);
  void EndMessage();

  // One operation per written tag. Arguments are added only while a message
  // is open; outside one they throw TMessageNotInProgressException.
  TOutboundPacket& AddInt32(int32_t value);
  TOutboundPacket& AddFloat(float value);
  TOutboundPacket& AddChar(char value);
  TOutboundPacket& AddRgbaColor(uint32_t value);
  TOutboundPacket& AddMidiMessage(uint32_t value);
  TOutboundPacket& AddInt64(int64_t value);
  TOutboundPacket& AddTimeTag(uint64_t value);
  TOutboundPacket& AddDouble(double value);
  TOutboundPacket& AddString(const char* pString);
  TOutboundPacket& AddBlob(const void* pBytes, unsigned long size);
  TOutboundPacket& AddBool(bool value);
  TOutboundPacket& AddNil();
  TOutboundPacket& AddInfinitum();

  // Adds size bytes holding one already encoded message or bundle as an
  // element of the open bundle (no message may be in progress). The bytes
  // are copied unchecked; size must be a multiple of 4.
  void AddEncodedElement(const char* pBytes, unsigned long size);
  void AddEncodedElement(const TArray<char>& bytes);

private:
  unsigned long TypeTagCount() const;
  bool IsElementOpen() const;
  void CheckSpace(uint64_t bytesNeeded) const;
  // Reserves room for one argument of byteCount bytes and records its tag;
  // returns where the argument's bytes go.
  char* BeginArgument(char tag, uint64_t byteCount);
  void OpenElement();
  void CloseElement();

  char* mpData;
  char* mpEnd;
  char* mpTypeTagsCurrent;
  char* mpMessageCursor;
  char* mpArgumentCurrent;
  char* mpElementSizeSlot;
  bool mMessageInProgress;
};
