/*
 * Builds OSC packets in the caller's buffer in one pass. Finished bytes end at mpMessageCursor,
 * and an open message's arguments end at mpArgumentCurrent. The message's tags grow backwards from
 * the buffer's end until EndMessage moves them in front of the arguments. Begin and End calls must
 * pair and nest, and each nested element gets a 4-byte size field that is filled in when it
 * closes. Every check runs before the first write, so a throw changes nothing.
 */
#include "core/OpenSoundControlOutboundPacket.h"

#include "core/OpenSoundControlBytes.h"

#include <algorithm>
#include <cstring>

TOpenSoundControl::TOutboundPacket::TOutboundPacket(char* pBuffer, unsigned long capacity)
  : mpData(pBuffer),
    mpEnd(pBuffer + capacity)
{
  Clear();
}

void TOpenSoundControl::TOutboundPacket::Clear()
{
  mpTypeTagsCurrent = mpEnd;
  mpMessageCursor = mpData;
  mpArgumentCurrent = mpData;
  mpElementSizeSlot = nullptr;
  mMessageInProgress = false;
}

unsigned long TOpenSoundControl::TOutboundPacket::Size() const
{
  // Everything up to the last argument byte is already in place; only an open message's type tag
  // string is still pending.
  unsigned long size = (unsigned long)(mpArgumentCurrent - mpData);
  // Example: address "/a" (4 bytes) plus one int32 makes 8 bytes and one tag, and OscRoundUp4(3)
  // adds 4, giving 12.
  if (mMessageInProgress)
  {
    // The comma, the tags and at least one NUL that EndMessage will insert.
    size += (unsigned long)OscRoundUp4(TypeTagCount() + 2);
  }
  return size;
}

const char* TOpenSoundControl::TOutboundPacket::Data() const
{
  return mpData;
}

unsigned long TOpenSoundControl::TOutboundPacket::Capacity() const
{
  return (unsigned long)(mpEnd - mpData);
}

unsigned long TOpenSoundControl::TOutboundPacket::TypeTagCount() const
{
  return (unsigned long)(mpEnd - mpTypeTagsCurrent);
}

bool TOpenSoundControl::TOutboundPacket::IsElementOpen() const
{
  return mpElementSizeSlot != nullptr;
}

void TOpenSoundControl::TOutboundPacket::CheckSpace(uint64_t bytesNeeded) const
{
  // Callers pass the whole packet length after the pending step, not just the new bytes.
  if (bytesNeeded > Capacity())
  {
    throw TOutOfBufferMemoryException();
  }
}

// An open nested element's size field temporarily holds the offset of the
// enclosing element's size field, so the chain of open elements needs no
// storage of its own. The outermost element has no size field.
void TOpenSoundControl::TOutboundPacket::OpenElement()
{
  if (!mpElementSizeSlot)
  {
    // The outermost element needs no size field; mpData marks it and no byte is written.
    mpElementSizeSlot = mpData;
    return;
  }
  // Native byte order is enough because only CloseElement reads this offset back.
  const uint32_t enclosingOffset = uint32_t(mpElementSizeSlot - mpData);
  std::memcpy(mpMessageCursor, &enclosingOffset, 4);
  mpElementSizeSlot = mpMessageCursor;
  mpMessageCursor += 4;
  mpArgumentCurrent = mpMessageCursor;
}

void TOpenSoundControl::TOutboundPacket::CloseElement()
{
  if (mpElementSizeSlot == mpData)
  {
    mpElementSizeSlot = nullptr;
    return;
  }
  uint32_t enclosingOffset;
  std::memcpy(&enclosingOffset, mpElementSizeSlot, 4);
  // The size counts the bytes after the field: a nested message "/a" with no arguments gives 8.
  OscWriteUInt32(mpElementSizeSlot, uint32_t(mpMessageCursor - mpElementSizeSlot - 4));
  // An offset of 0 restores mpData, the outermost marker, for a direct child of the outermost
  // bundle.
  mpElementSizeSlot = mpData + enclosingOffset;
}

void TOpenSoundControl::TOutboundPacket::BeginBundle(uint64_t timeTag)
{
  if (mMessageInProgress)
  {
    throw TMessageInProgressException();
  }
  // The 16-byte header is "#bundle" with its NUL plus the 64-bit time tag, and 4 more when nested.
  CheckSpace(uint64_t(Size()) + (IsElementOpen() ? 4 : 0) + 16);

  OpenElement();
  std::memcpy(mpMessageCursor, "#bundle", 8);
  OscWriteUInt64(mpMessageCursor + 8, timeTag);
  mpMessageCursor += 16;
  mpArgumentCurrent = mpMessageCursor;
}

void TOpenSoundControl::TOutboundPacket::EndBundle()
{
  if (!IsElementOpen())
  {
    throw TBundleNotInProgressException();
  }
  if (mMessageInProgress)
  {
    throw TMessageInProgressException();
  }
  CloseElement();
}

void TOpenSoundControl::TOutboundPacket::BeginMessage(const char* pAddressPattern)
{
  if (mMessageInProgress)
  {
    throw TMessageInProgressException();
  }
  if (!pAddressPattern)
  {
    pAddressPattern = "";
  }
  const uint64_t length = std::strlen(pAddressPattern);
  // At least one NUL, padded to 4: "/a" takes 4 bytes and "/abc" takes 8.
  const uint64_t paddedLength = OscRoundUp4(length + 1);
  // The extra 4 is the smallest tag string, "," and three NULs, for a message without arguments.
  CheckSpace(uint64_t(Size()) + (IsElementOpen() ? 4 : 0) + paddedLength + 4);

  OpenElement();
  std::memcpy(mpMessageCursor, pAddressPattern, length);
  std::memset(mpMessageCursor + length, 0, paddedLength - length);
  mpMessageCursor += paddedLength;
  mpArgumentCurrent = mpMessageCursor;
  mpTypeTagsCurrent = mpEnd;
  mMessageInProgress = true;
}

void TOpenSoundControl::TOutboundPacket::EndMessage()
{
  if (!mMessageInProgress)
  {
    throw TMessageNotInProgressException();
  }

  const unsigned long tagCount = TypeTagCount();
  if (tagCount > 0)
  {
    // Room for the comma, the tags and at least one NUL: 2 tags take 4 bytes, 3 tags take 8.
    const unsigned long slot = (unsigned long)OscRoundUp4(tagCount + 2);
    const unsigned long argumentBytes = (unsigned long)(mpArgumentCurrent - mpMessageCursor);

    // When the packet fills the buffer exactly, the moved arguments overlap
    // the collected tags at the buffer's end. So the tags are first brought,
    // in the order they were added, right behind the arguments, then rotated
    // in front of them, and only then is everything put at its final place.
    std::memmove(mpArgumentCurrent, mpTypeTagsCurrent, tagCount);
    // The tags were stored backwards, so after the move they are reversed into the order they were
    // added.
    std::reverse(mpArgumentCurrent, mpArgumentCurrent + tagCount);
    std::rotate(mpMessageCursor, mpArgumentCurrent, mpArgumentCurrent + tagCount);
    // Because slot is at least tagCount + 2, the tags at the front are not overwritten by this
    // move.
    std::memmove(mpMessageCursor + slot, mpMessageCursor + tagCount, argumentBytes);
    // This makes room for the comma; for the tags 'i','f' the result is ",if" followed by one NUL.
    std::memmove(mpMessageCursor + 1, mpMessageCursor, tagCount);
    mpMessageCursor[0] = ',';
    std::memset(mpMessageCursor + 1 + tagCount, 0, slot - 1 - tagCount);
    mpMessageCursor += slot + argumentBytes;
  }
  else
  {
    // With no arguments, the type tag string is just the comma padded to four bytes.
    std::memcpy(mpMessageCursor, ",\0\0\0", 4);
    mpMessageCursor += 4;
  }

  mpArgumentCurrent = mpMessageCursor;
  mpTypeTagsCurrent = mpEnd;
  mMessageInProgress = false;
  CloseElement();
}

char* TOpenSoundControl::TOutboundPacket::BeginArgument(char tag, uint64_t byteCount)
{
  // Without an open message the tag would land nowhere and the bytes would
  // corrupt the packet silently.
  if (!mMessageInProgress)
  {
    throw TMessageNotInProgressException();
  }
  // This checks the packet as EndMessage will leave it, with one more tag: a first int32 needs 4 +
  // OscRoundUp4(3) = 8.
  CheckSpace(uint64_t(mpArgumentCurrent - mpData) + byteCount +
    OscRoundUp4(TypeTagCount() + 3));

  *--mpTypeTagsCurrent = tag;
  char* pArgument = mpArgumentCurrent;
  mpArgumentCurrent += byteCount;
  return pArgument;
}

TOpenSoundControl::TOutboundPacket&
TOpenSoundControl::TOutboundPacket::AddInt32(int32_t value)
{
  OscWriteUInt32(BeginArgument('i', 4), uint32_t(value));
  return *this;
}

TOpenSoundControl::TOutboundPacket&
TOpenSoundControl::TOutboundPacket::AddFloat(float value)
{
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  OscWriteUInt32(BeginArgument('f', 4), bits);
  return *this;
}

TOpenSoundControl::TOutboundPacket&
TOpenSoundControl::TOutboundPacket::AddChar(char value)
{
  // The value is sign-extended through signed char, so 0xFF is sent as 0xFFFFFFFF.
  const int32_t extended = static_cast<signed char>(value);
  OscWriteUInt32(BeginArgument('c', 4), uint32_t(extended));
  return *this;
}

TOpenSoundControl::TOutboundPacket&
TOpenSoundControl::TOutboundPacket::AddRgbaColor(uint32_t value)
{
  OscWriteUInt32(BeginArgument('r', 4), value);
  return *this;
}

TOpenSoundControl::TOutboundPacket&
TOpenSoundControl::TOutboundPacket::AddMidiMessage(uint32_t value)
{
  OscWriteUInt32(BeginArgument('m', 4), value);
  return *this;
}

TOpenSoundControl::TOutboundPacket&
TOpenSoundControl::TOutboundPacket::AddInt64(int64_t value)
{
  OscWriteUInt64(BeginArgument('h', 8), uint64_t(value));
  return *this;
}

TOpenSoundControl::TOutboundPacket&
TOpenSoundControl::TOutboundPacket::AddTimeTag(uint64_t value)
{
  OscWriteUInt64(BeginArgument('t', 8), value);
  return *this;
}

TOpenSoundControl::TOutboundPacket&
TOpenSoundControl::TOutboundPacket::AddDouble(double value)
{
  uint64_t bits;
  std::memcpy(&bits, &value, 8);
  OscWriteUInt64(BeginArgument('d', 8), bits);
  return *this;
}

TOpenSoundControl::TOutboundPacket&
TOpenSoundControl::TOutboundPacket::AddString(const char* pString)
{
  if (!pString)
  {
    pString = "";
  }
  const uint64_t length = std::strlen(pString);
  const uint64_t paddedLength = OscRoundUp4(length + 1);
  // A null pointer is sent as an empty string, which is four NUL bytes.
  char* pArgument = BeginArgument('s', paddedLength);
  std::memcpy(pArgument, pString, length);
  std::memset(pArgument + length, 0, paddedLength - length);
  return *this;
}

TOpenSoundControl::TOutboundPacket&
TOpenSoundControl::TOutboundPacket::AddBlob(const void* pBytes, unsigned long size)
{
  // A size beyond the buffer cannot fit; testing it first also keeps the
  // padding arithmetic and the 32-bit size field from overflowing.
  if (size > Capacity() || size > 0xFFFFFFFFul)
  {
    throw TOutOfBufferMemoryException();
  }
  const uint64_t paddedSize = OscRoundUp4(size);
  // A blob is a 32-bit big-endian length, then the bytes padded to 4, so 5 bytes take 4 + 8 = 12.
  char* pArgument = BeginArgument('b', 4 + paddedSize);
  OscWriteUInt32(pArgument, uint32_t(size));
  if (size > 0)
  {
    std::memcpy(pArgument + 4, pBytes, size);
  }
  std::memset(pArgument + 4 + size, 0, paddedSize - size);
  return *this;
}

TOpenSoundControl::TOutboundPacket&
TOpenSoundControl::TOutboundPacket::AddBool(bool value)
{
  BeginArgument(value ? 'T' : 'F', 0);
  return *this;
}

TOpenSoundControl::TOutboundPacket&
TOpenSoundControl::TOutboundPacket::AddNil()
{
  BeginArgument('N', 0);
  return *this;
}

TOpenSoundControl::TOutboundPacket&
TOpenSoundControl::TOutboundPacket::AddInfinitum()
{
  BeginArgument('I', 0);
  return *this;
}

void TOpenSoundControl::TOutboundPacket::AddEncodedElement(
  const char* pBytes, unsigned long size)
{
  if (!IsElementOpen())
  {
    throw TMessageNotInProgressException();
  }
  // An element written into an open message would overwrite its arguments.
  if (mMessageInProgress)
  {
    throw TMessageInProgressException();
  }
  if (size > Capacity())
  {
    throw TOutOfBufferMemoryException();
  }
  // An element is open, so OpenElement takes the nested path and writes a 4-byte size field, hence
  // the 4.
  CheckSpace(uint64_t(Size()) + 4 + uint64_t(size));
  if (size % 4 != 0)
  {
    throw TMalformedMessageException();
  }

  OpenElement();
  if (size > 0)
  {
    std::memcpy(mpMessageCursor, pBytes, size);
  }
  mpMessageCursor += size;
  CloseElement();
  // The argument cursor is kept at the packet end so that Size and later Begin calls count these
  // bytes.
  mpArgumentCurrent = mpMessageCursor;
}

void TOpenSoundControl::TOutboundPacket::AddEncodedElement(const TArray<char>& bytes)
{
  AddEncodedElement(bytes.Buffer(), (unsigned long)bytes.Size());
}
