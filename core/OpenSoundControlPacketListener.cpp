/*
 * Dispatches a received packet. A message goes straight to ProcessMessage, while a bundle is
 * walked element by element, recursing into nested bundles with a depth count. Any exception
 * thrown by the views or the handlers passes to the caller.
 */
#include "core/OpenSoundControlPacketListener.h"

#include "core/OpenSoundControlReceived.h"

TOpenSoundControl::TPacketListener::~TPacketListener() = default;

void TOpenSoundControl::TPacketListener::ProcessPacket(const char* pData, int size)
{
  const TReceivedPacket packet(pData, size);
  if (packet.IsBundle())
  {
    ProcessBundle(TReceivedBundle(packet));
  }
  else
  {
    ProcessMessage(TReceivedMessage(packet));
  }
}

void TOpenSoundControl::TPacketListener::ProcessPacket(const TArray<char>& bytes)
{
  ProcessPacket(bytes.Buffer(), bytes.Size());
}

void TOpenSoundControl::TPacketListener::ProcessBundle(const TReceivedBundle& bundle)
{
  ProcessBundleAtDepth(bundle, 1);
}

void TOpenSoundControl::TPacketListener::ProcessBundleAtDepth(
  const TReceivedBundle& bundle, int depth)
{
  for (TReceivedBundleElementIterator it = bundle.ElementsBegin();
       it != bundle.ElementsEnd(); ++it)
  {
    const TReceivedBundleElement element = *it;
    if (element.IsBundle())
    {
      // The outermost bundle is depth 1, so at most 64 bundle levels are walked; a 65th level
      // throws before any recursion.
      if (depth >= kMaxBundleNestingDepth)
      {
        throw TMalformedBundleException("bundles nested too deeply");
      }
      ProcessBundleAtDepth(TReceivedBundle(element), depth + 1);
    }
    else
    {
      ProcessMessage(TReceivedMessage(element));
    }
  }
}
