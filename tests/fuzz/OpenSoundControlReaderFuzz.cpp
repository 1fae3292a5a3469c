// Feeds arbitrary bytes to the OSC reader as one received packet, the way
// the DSSI GUI bridge feeds every datagram from its peer. Every malformed
// packet must end in a codec exception; nothing may read outside the bytes.
// Messages that parse are walked argument by argument, written again with
// the writer and parsed once more, which must give the same tags.

#include "core/Memory.h"
#include "core/OpenSoundControlOutboundPacket.h"
#include "core/OpenSoundControlPacketListener.h"
#include "core/OpenSoundControlReceived.h"

#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <vector>

namespace {

class TWalkingListener : public TOpenSoundControl::TPacketListener
{
public:
  void ProcessMessage(const TOpenSoundControl::TReceivedMessage& message) override
  {
    std::vector<char> buffer(8192);
    TOpenSoundControl::TOutboundPacket packet(buffer.data(), buffer.size());
    bool rewritable = true;
    try
    {
      packet.BeginMessage(message.AddressPattern());
    }
    catch (const TOpenSoundControl::TOutOfBufferMemoryException&)
    {
      rewritable = false;
    }

    unsigned long count = 0;
    for (TOpenSoundControl::TArgumentIterator it = message.ArgumentsBegin();
         it != message.ArgumentsEnd(); ++it, ++count)
    {
      try
      {
        CopyArgument(*it, packet, rewritable);
      }
      catch (const TOpenSoundControl::TOutOfBufferMemoryException&)
      {
        rewritable = false;
      }
    }
    if (count != message.ArgumentCount())
    {
      std::abort();
    }
    if (!rewritable)
    {
      return;
    }

    // 'S' is written back as 's'; everything else keeps its tag.
    packet.EndMessage();
    const TOpenSoundControl::TReceivedMessage again(packet.Data(), int(packet.Size()));
    const char* pOriginal = message.TypeTags() ? message.TypeTags() : "";
    const char* pRewritten = again.TypeTags() ? again.TypeTags() : "";
    for (; *pOriginal; ++pOriginal, ++pRewritten)
    {
      if (*pRewritten != (*pOriginal == 'S' ? 's' : *pOriginal))
      {
        std::abort();
      }
    }
    if (*pRewritten != '\0' || std::strcmp(again.AddressPattern(), message.AddressPattern()) != 0)
    {
      std::abort();
    }
  }

private:
  static void CopyArgument(const TOpenSoundControl::TReceivedArgument& argument,
    TOpenSoundControl::TOutboundPacket& packet, bool write)
  {
    switch (argument.TypeTag())
    {
      case 'i': if (write) packet.AddInt32(argument.AsInt32()); break;
      case 'f': if (write) packet.AddFloat(argument.AsFloat()); break;
      case 'c': if (write) packet.AddChar(argument.AsChar()); break;
      case 'r': if (write) packet.AddRgbaColor(argument.AsRgbaColor()); break;
      case 'm': if (write) packet.AddMidiMessage(argument.AsMidiMessage()); break;
      case 'h': if (write) packet.AddInt64(argument.AsInt64()); break;
      case 't': if (write) packet.AddTimeTag(argument.AsTimeTag()); break;
      case 'd': if (write) packet.AddDouble(argument.AsDouble()); break;
      case 's': case 'S':
      {
        const char* pString = argument.AsString();
        volatile size_t length = std::strlen(pString);
        (void)length;
        if (write) packet.AddString(pString);
        break;
      }
      case 'b':
      {
        const void* pData = nullptr;
        unsigned long size = 0;
        argument.AsBlob(pData, size);
        volatile unsigned char sum = 0;
        for (unsigned long i = 0; i < size; ++i)
        {
          sum = sum + static_cast<const unsigned char*>(pData)[i];
        }
        if (write) packet.AddBlob(pData, size);
        break;
      }
      case 'T': case 'F': if (write) packet.AddBool(argument.AsBool()); break;
      case 'N': if (write) packet.AddNil(); break;
      case 'I': if (write) packet.AddInfinitum(); break;
      default:
        // The parser refuses every other tag.
        std::abort();
    }
  }
};

}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  // Frees really free, as they do while the program runs.
  static TMemory::TAssumeMainRunningScope* pAssumeMainRunning =
    new TMemory::TAssumeMainRunningScope();
  (void)pAssumeMainRunning;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t size)
{
  // A datagram never comes near this; the reader takes sizes as int.
  if (size > 1024 * 1024)
  {
    return 0;
  }
  TWalkingListener listener;
  try
  {
    listener.ProcessPacket(reinterpret_cast<const char*>(pData), int(size));
  }
  catch (const TOpenSoundControl::TException&)
  {
  }
  return 0;
}
