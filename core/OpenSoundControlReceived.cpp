/*
 * Checks the structure of received OSC bytes and then reads them in place. The bounds checks are
 * done in the two Parse methods: the bundle Parse checks the header and every element size, and
 * the message Parse checks the address pattern, the type tags and each argument's extent. The
 * iterators and As accessors then step and read without checks, relying on those walks. Advance
 * repeats the per-tag step sizes of the message Parse, so the two switches must agree whenever a
 * tag changes.
 */
#include "core/OpenSoundControlReceived.h"

#include "core/OpenSoundControlBytes.h"

#include <cstring>

namespace {

// Finds the end of the padded string starting at p (4-byte aligned relative
// to end). Only the last byte of each group of four can end the string, so
// the padding bytes are not looked at. Null when the string has no
// terminating group before end.
const char* ScanString(const char* p, const char* pEnd)
{
  if (p >= pEnd)
  {
    return nullptr;
  }
  // An empty string still takes a full group of four, its NUL and three padding bytes, so
  // "\0\0\0\0" at p returns p+4.
  if (*p == '\0')
  {
    return pEnd - p >= 4 ? p + 4 : nullptr;
  }
  // Padding fills a string's last group with NULs, so its final byte at p+3, p+7, ... is NUL.
  // "abc\0" returns p+4, and "abcd\0\0\0\0" skips 'd' at p+3 and returns p+8. A group counts only
  // when its last byte lies before pEnd.
  for (const char* pLast = p + 3; pLast < pEnd; pLast += 4)
  {
    if (*pLast == '\0')
    {
      return pLast + 1;
    }
  }
  return nullptr;
}

}

// ---- TReceivedPacket ----

TOpenSoundControl::TReceivedPacket::TReceivedPacket(const char* pContents, int size)
  : mpContents(pContents),
    mSize(size)
{
}

bool TOpenSoundControl::TReceivedPacket::IsBundle() const
{
  // An empty packet counts as a message, which the message Parse then refuses as zero length.
  return mSize > 0 && mpContents[0] == '#';
}

bool TOpenSoundControl::TReceivedPacket::IsMessage() const
{
  return !IsBundle();
}

const char* TOpenSoundControl::TReceivedPacket::Contents() const
{
  return mpContents;
}

int TOpenSoundControl::TReceivedPacket::Size() const
{
  return mSize;
}

// ---- TReceivedBundleElement ----

TOpenSoundControl::TReceivedBundleElement::TReceivedBundleElement(const char* pSizeField)
  : mpSizeField(pSizeField)
{
}

uint32_t TOpenSoundControl::TReceivedBundleElement::Size() const
{
  return OscReadUInt32(mpSizeField);
}

const char* TOpenSoundControl::TReceivedBundleElement::Contents() const
{
  return mpSizeField + 4;
}

bool TOpenSoundControl::TReceivedBundleElement::IsBundle() const
{
  // An element of size zero is taken as a message, whose Parse then throws.
  return Size() > 0 && Contents()[0] == '#';
}

bool TOpenSoundControl::TReceivedBundleElement::IsMessage() const
{
  return !IsBundle();
}

// ---- TReceivedBundleElementIterator ----

TOpenSoundControl::TReceivedBundleElementIterator::TReceivedBundleElementIterator(
  const char* pSizeField)
  : mpSizeField(pSizeField)
{
}

TOpenSoundControl::TReceivedBundleElement
TOpenSoundControl::TReceivedBundleElementIterator::operator*() const
{
  return TReceivedBundleElement(mpSizeField);
}

TOpenSoundControl::TReceivedBundleElementIterator&
TOpenSoundControl::TReceivedBundleElementIterator::operator++()
{
  // Skips the size field and the element bytes. Parse checked that the sizes fit the bundle
  // exactly, so the steps land on ElementsEnd; sizes 8 and 12 from offset 16 go to 28, then 44.
  mpSizeField += 4 + size_t(OscReadUInt32(mpSizeField));
  return *this;
}

bool TOpenSoundControl::TReceivedBundleElementIterator::operator==(
  const TReceivedBundleElementIterator& other) const
{
  return mpSizeField == other.mpSizeField;
}

bool TOpenSoundControl::TReceivedBundleElementIterator::operator!=(
  const TReceivedBundleElementIterator& other) const
{
  return !(*this == other);
}

// ---- TReceivedBundle ----

TOpenSoundControl::TReceivedBundle::TReceivedBundle(const TReceivedPacket& packet)
{
  Parse(packet.Contents(), packet.Size());
}

TOpenSoundControl::TReceivedBundle::TReceivedBundle(const TReceivedBundleElement& element)
{
  // Parse kept every element size within the parent's int size, so this cast keeps its value.
  Parse(element.Contents(), int(element.Size()));
}

void TOpenSoundControl::TReceivedBundle::Parse(const char* pContents, int size)
{
  mElementCount = 0;
  // The header is 8 bytes of "#bundle" with its NUL plus an 8-byte time tag, so a bundle with no
  // elements is exactly 16 bytes.
  if (size < 16)
  {
    throw TMalformedBundleException("packet too short for bundle");
  }
  if (size % 4 != 0)
  {
    throw TMalformedBundleException("bundle size must be multiple of four");
  }
  // Eight bytes are compared, the NUL included, so a longer word starting with "#bundle" fails.
  if (std::memcmp(pContents, "#bundle", 8) != 0)
  {
    throw TMalformedBundleException("bad bundle address pattern");
  }

  mpTimeTag = pContents + 8;
  mpEnd = pContents + size;

  const char* p = pContents + 16;
  // Each pass reads one size, checks that the element fits what is left, and skips it. For
  // example, a 28-byte bundle with one 8-byte element moves p from 16 to 28 and counts 1.
  while (p < mpEnd)
  {
    if (mpEnd - p < 4)
    {
      throw TMalformedBundleException("packet too short for elementSize");
    }
    const uint32_t elementSize = OscReadUInt32(p);
    if (elementSize % 4 != 0)
    {
      throw TMalformedBundleException("bundle element size must be multiple of four");
    }
    // Compared against what is left, so a huge size cannot wrap around.
    if (uint64_t(elementSize) > uint64_t(mpEnd - p - 4))
    {
      throw TMalformedBundleException("packet too short for bundle element");
    }
    p += 4 + size_t(elementSize);
    ++mElementCount;
  }
}

uint64_t TOpenSoundControl::TReceivedBundle::TimeTag() const
{
  return OscReadUInt64(mpTimeTag);
}

unsigned long TOpenSoundControl::TReceivedBundle::ElementCount() const
{
  return mElementCount;
}

TOpenSoundControl::TReceivedBundleElementIterator
TOpenSoundControl::TReceivedBundle::ElementsBegin() const
{
  // Elements start right after the 8-byte time tag, at offset 16 of the bundle.
  return TReceivedBundleElementIterator(mpTimeTag + 8);
}

TOpenSoundControl::TReceivedBundleElementIterator
TOpenSoundControl::TReceivedBundle::ElementsEnd() const
{
  return TReceivedBundleElementIterator(mpEnd);
}

// ---- TReceivedArgument ----

TOpenSoundControl::TReceivedArgument::TReceivedArgument(
  const char* pTypeTag, const char* pArgument)
  : mpTypeTag(pTypeTag),
    mpArgument(pArgument)
{
}

char TOpenSoundControl::TReceivedArgument::TypeTag() const
{
  // Messages without arguments give iterators a null tag pointer, which reads here as '\0'.
  return mpTypeTag ? *mpTypeTag : '\0';
}

int32_t TOpenSoundControl::TReceivedArgument::AsInt32() const
{
  return int32_t(OscReadUInt32(mpArgument));
}

float TOpenSoundControl::TReceivedArgument::AsFloat() const
{
  const uint32_t bits = OscReadUInt32(mpArgument);
  float value;
  // memcpy carries the bits into the float without casting pointers between types.
  std::memcpy(&value, &bits, 4);
  return value;
}

char TOpenSoundControl::TReceivedArgument::AsChar() const
{
  // The character travels in a 32-bit field, and only its low eight bits are kept.
  return char(OscReadUInt32(mpArgument) & 0xFF);
}

uint32_t TOpenSoundControl::TReceivedArgument::AsRgbaColor() const
{
  return OscReadUInt32(mpArgument);
}

uint32_t TOpenSoundControl::TReceivedArgument::AsMidiMessage() const
{
  return OscReadUInt32(mpArgument);
}

int64_t TOpenSoundControl::TReceivedArgument::AsInt64() const
{
  return int64_t(OscReadUInt64(mpArgument));
}

uint64_t TOpenSoundControl::TReceivedArgument::AsTimeTag() const
{
  return OscReadUInt64(mpArgument);
}

double TOpenSoundControl::TReceivedArgument::AsDouble() const
{
  const uint64_t bits = OscReadUInt64(mpArgument);
  double value;
  std::memcpy(&value, &bits, 8);
  return value;
}

const char* TOpenSoundControl::TReceivedArgument::AsString() const
{
  return mpArgument;
}

const char* TOpenSoundControl::TReceivedArgument::AsSymbol() const
{
  return mpArgument;
}

bool TOpenSoundControl::TReceivedArgument::AsBool() const
{
  // 'T' and 'F' have no bytes, so the answer comes from the tag alone. Any other tag gives false.
  return TypeTag() == 'T';
}

void TOpenSoundControl::TReceivedArgument::AsBlob(
  const void*& pData, unsigned long& size) const
{
  // size is the unpadded length. The data that follows is padded to four in the message.
  size = OscReadUInt32(mpArgument);
  pData = mpArgument + 4;
}

// ---- TArgumentIterator ----

TOpenSoundControl::TArgumentIterator::TArgumentIterator(
  const char* pTypeTag, const char* pArgument)
  : mArgument(pTypeTag, pArgument)
{
}

void TOpenSoundControl::TArgumentIterator::Advance()
{
  // These are references, so the steps below move the iterator's own argument in place.
  const char*& pTag = mArgument.mpTypeTag;
  const char*& pArgument = mArgument.mpArgument;
  // A message without arguments hands out null tags. Such an iterator stays put and equals
  // ArgumentsEnd.
  if (!pTag)
  {
    return;
  }
  switch (*pTag)
  {
    // These tags carry no argument bytes, so only the tag moves.
    case 'T': case 'F': case 'N': case 'I':
      break;
    case 'i': case 'f': case 'c': case 'r': case 'm':
      pArgument += 4;
      break;
    case 'h': case 't': case 'd':
      pArgument += 8;
      break;
    case 's': case 'S':
      // This is the same stepping as ScanString, without bounds, because Parse already found each
      // terminator. An empty string takes 4 bytes; otherwise the step jumps to the group's last
      // byte, goes on by fours until a NUL, then moves past it.
      if (*pArgument == '\0')
      {
        pArgument += 4;
      }
      else
      {
        pArgument += 3;
        while (*pArgument != '\0')
        {
          pArgument += 4;
        }
        pArgument += 1;
      }
      break;
    case 'b':
      // The step is the size field plus the data padded to four, so a 5-byte blob advances 4 + 8 =
      // 12 bytes.
      pArgument += 4 + OscRoundUp4(OscReadUInt32(pArgument));
      break;
    default:
      // The end of the tags, or a tag the parser would have refused.
      return;
  }
  ++pTag;
}

const TOpenSoundControl::TReceivedArgument&
TOpenSoundControl::TArgumentIterator::operator*() const
{
  return mArgument;
}

const TOpenSoundControl::TReceivedArgument*
TOpenSoundControl::TArgumentIterator::operator->() const
{
  return &mArgument;
}

TOpenSoundControl::TArgumentIterator& TOpenSoundControl::TArgumentIterator::operator++()
{
  Advance();
  return *this;
}

bool TOpenSoundControl::TArgumentIterator::operator==(const TArgumentIterator& other) const
{
  // Only tags are compared because ArgumentsEnd carries a null argument pointer. The iterators
  // match once Advance has passed the last tag.
  return mArgument.mpTypeTag == other.mArgument.mpTypeTag;
}

bool TOpenSoundControl::TArgumentIterator::operator!=(const TArgumentIterator& other) const
{
  return !(*this == other);
}

// ---- TReceivedMessage ----

TOpenSoundControl::TReceivedMessage::TReceivedMessage(const TReceivedPacket& packet)
{
  Parse(packet.Contents(), packet.Size());
}

TOpenSoundControl::TReceivedMessage::TReceivedMessage(const TReceivedBundleElement& element)
{
  Parse(element.Contents(), int(element.Size()));
}

TOpenSoundControl::TReceivedMessage::TReceivedMessage(const char* pContents, int size)
{
  Parse(pContents, size);
}

void TOpenSoundControl::TReceivedMessage::Parse(const char* pContents, int size)
{
  // These are reset first so that the early returns below leave no type tags: TypeTags gives null,
  // and the begin and end iterators compare equal.
  mpAddressPattern = pContents;
  mpTypeTagsBegin = nullptr;
  mpTypeTagsEnd = nullptr;
  mpArguments = nullptr;

  // A negative size is a caller's slip; it holds no message either.
  if (size <= 0)
  {
    throw TMalformedMessageException("zero length messages not permitted");
  }
  if (size % 4 != 0)
  {
    throw TMalformedMessageException("message size must be multiple of four");
  }

  const char* const pEnd = pContents + size;
  // For example, "/a\0\0" at offset 0 puts the type tag string at offset 4.
  const char* const pTypeTagString = ScanString(pContents, pEnd);
  if (!pTypeTagString)
  {
    throw TMalformedMessageException("unterminated address pattern");
  }
  // An address pattern that fills the whole message is accepted, with no tag string and no
  // arguments.
  if (pTypeTagString == pEnd)
  {
    return;
  }
  if (*pTypeTagString != ',')
  {
    throw TMalformedMessageException("type tags not present");
  }
  // A bare "," has no tags and is treated like a message without arguments.
  if (pTypeTagString[1] == '\0')
  {
    return;
  }

  // Arguments start at the group after the tag string, so ",if\0" at offset 4 puts them at 8.
  const char* const pArguments = ScanString(pTypeTagString, pEnd);
  if (!pArguments)
  {
    throw TMalformedMessageException(
      "type tags were not terminated before end of message");
  }

  const char* pTag = pTypeTagString + 1;
  const char* p = pArguments;
  // ScanString found a NUL before pEnd, so this walk stops inside the message. Each argument is
  // checked to fit before p moves; a 16-byte message with ",if" steps p from 8 to 12 to 16.
  for (; *pTag != '\0'; ++pTag)
  {
    switch (*pTag)
    {
      case 'T': case 'F': case 'N': case 'I':
        break;
      case 'i': case 'f': case 'c': case 'r': case 'm':
        if (p >= pEnd || pEnd - p < 4)
        {
          throw TMalformedMessageException("arguments exceed message size");
        }
        p += 4;
        break;
      case 'h': case 't': case 'd':
        if (p >= pEnd || pEnd - p < 8)
        {
          throw TMalformedMessageException("arguments exceed message size");
        }
        p += 8;
        break;
      case 's': case 'S':
        if (p >= pEnd)
        {
          throw TMalformedMessageException("arguments exceed message size");
        }
        p = ScanString(p, pEnd);
        if (!p)
        {
          throw TMalformedMessageException("unterminated string argument");
        }
        break;
      case 'b':
      {
        if (pEnd - p < 4)
        {
          throw TMalformedMessageException("arguments exceed message size");
        }
        // The size is padded to four, then compared as 64-bit against what is left after the size
        // field.
        const uint64_t blobBytes = OscRoundUp4(OscReadUInt32(p));
        if (blobBytes > uint64_t(pEnd - p - 4))
        {
          throw TMalformedMessageException("arguments exceed message size");
        }
        p += 4 + blobBytes;
        break;
      }
      default:
        throw TMalformedMessageException("unknown type tag");
    }
  }

  // These are stored only after every tag has passed. mpTypeTagsEnd sits on the terminating NUL,
  // so ",if" gives ArgumentCount 2.
  mpTypeTagsBegin = pTypeTagString + 1;
  mpTypeTagsEnd = pTag;
  mpArguments = pArguments;
}

const char* TOpenSoundControl::TReceivedMessage::AddressPattern() const
{
  return mpAddressPattern;
}

const char* TOpenSoundControl::TReceivedMessage::TypeTags() const
{
  return mpTypeTagsBegin;
}

unsigned long TOpenSoundControl::TReceivedMessage::ArgumentCount() const
{
  return (unsigned long)(mpTypeTagsEnd - mpTypeTagsBegin);
}

TOpenSoundControl::TArgumentIterator TOpenSoundControl::TReceivedMessage::ArgumentsBegin() const
{
  return TArgumentIterator(mpTypeTagsBegin, mpArguments);
}

TOpenSoundControl::TArgumentIterator TOpenSoundControl::TReceivedMessage::ArgumentsEnd() const
{
  // A null argument pointer does no harm here because equality looks only at the tag.
  return TArgumentIterator(mpTypeTagsEnd, nullptr);
}
