#pragma once

#include "core/OpenSoundControl.h"

#include <cstdint>

// Read-only views over received OSC bytes. None owns the bytes; they must
// outlive the views and stay unchanged while the views are used. Building a
// TReceivedBundle or TReceivedMessage checks the structure and throws
// TMalformedBundleException or TMalformedMessageException; after that the
// accessors and iterators rely on those checks and read in place.
//
// Threads: one thread at a time per view.

// A whole received packet; a bundle when it is not empty and starts with '#'.
class TOpenSoundControl::TReceivedPacket
{
public:
  TReceivedPacket(const char* pContents, int size);

  bool IsBundle() const;
  bool IsMessage() const;
  const char* Contents() const;
  int Size() const;

private:
  const char* mpContents;
  int mSize;
};

// One element of a parsed bundle: a 4-byte big-endian size field followed by
// that many bytes of a message or a bundle.
class TOpenSoundControl::TReceivedBundleElement
{
public:
  explicit TReceivedBundleElement(const char* pSizeField);

  uint32_t Size() const;
  const char* Contents() const;
  bool IsBundle() const;
  bool IsMessage() const;

private:
  const char* mpSizeField;
};

// Walks the elements of a parsed bundle in order.
class TOpenSoundControl::TReceivedBundleElementIterator
{
public:
  explicit TReceivedBundleElementIterator(const char* pSizeField);

  TReceivedBundleElement operator*() const;
  TReceivedBundleElementIterator& operator++();
  bool operator==(const TReceivedBundleElementIterator& other) const;
  bool operator!=(const TReceivedBundleElementIterator& other) const;

private:
  const char* mpSizeField;
};

// A checked bundle: "#bundle", a time tag and its elements. The elements'
// own contents are checked only when they are parsed in turn.
class TOpenSoundControl::TReceivedBundle
{
public:
  explicit TReceivedBundle(const TReceivedPacket& packet);
  explicit TReceivedBundle(const TReceivedBundleElement& element);

  uint64_t TimeTag() const;
  unsigned long ElementCount() const;
  TReceivedBundleElementIterator ElementsBegin() const;
  TReceivedBundleElementIterator ElementsEnd() const;

private:
  void Parse(const char* pContents, int size);

  const char* mpTimeTag;
  const char* mpEnd;
  unsigned long mElementCount;
};

// One argument of a parsed message: its type tag and its bytes. None of the
// accessors checks the tag; 'T' and 'F' carry their value in the tag.
class TOpenSoundControl::TReceivedArgument
{
public:
  TReceivedArgument(const char* pTypeTag, const char* pArgument);

  char TypeTag() const;

  int32_t AsInt32() const;
  float AsFloat() const;
  char AsChar() const;
  uint32_t AsRgbaColor() const;
  uint32_t AsMidiMessage() const;
  int64_t AsInt64() const;
  uint64_t AsTimeTag() const;
  double AsDouble() const;
  // 's' and 'S': a NUL-terminated string in place.
  const char* AsString() const;
  const char* AsSymbol() const;
  bool AsBool() const;
  // The bytes just after the 4-byte size, and that size.
  void AsBlob(const void*& pData, unsigned long& size) const;

private:
  friend class TOpenSoundControl::TArgumentIterator;

  const char* mpTypeTag;
  const char* mpArgument;
};

// Walks the arguments of a parsed message; two iterators are equal when
// they stand on the same type tag.
class TOpenSoundControl::TArgumentIterator
{
public:
  TArgumentIterator(const char* pTypeTag, const char* pArgument);

  // Steps to the next argument. At the end of the tags, or at an unknown
  // tag, nothing moves.
  void Advance();

  const TReceivedArgument& operator*() const;
  const TReceivedArgument* operator->() const;
  TArgumentIterator& operator++();
  bool operator==(const TArgumentIterator& other) const;
  bool operator!=(const TArgumentIterator& other) const;

private:
  TReceivedArgument mArgument;
};

// A checked message: address pattern, type tags and arguments.
class TOpenSoundControl::TReceivedMessage
{
public:
  explicit TReceivedMessage(const TReceivedPacket& packet);
  explicit TReceivedMessage(const TReceivedBundleElement& element);
  TReceivedMessage(const char* pContents, int size);

  const char* AddressPattern() const;
  // The tags after the comma (NUL-terminated), or null without arguments.
  const char* TypeTags() const;
  unsigned long ArgumentCount() const;
  TArgumentIterator ArgumentsBegin() const;
  TArgumentIterator ArgumentsEnd() const;

private:
  void Parse(const char* pContents, int size);

  const char* mpAddressPattern;
  const char* mpTypeTagsBegin;
  const char* mpTypeTagsEnd;
  const char* mpArguments;
};
