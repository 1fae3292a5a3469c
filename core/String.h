#pragma once

#include "core/Array.h"
#include "core/List.h"
#include "core/Ptr.h"
#include "core/ReferenceCountable.h"

// TString: the framework's one text type. A string is a small counted handle
// to a shared, copy-on-write, zero-terminated array of UTF-16 code units;
// copying a string copies the handle, and the units are copied only when a
// shared string is about to change. All empty strings share one buffer.
//
// Text becomes 8-bit only at the edges of the system, in one of four
// encodings given by a code:
//   0  the character set of the user's environment (LC_CTYPE ""), through
//      iconv; the switch to it holds for the calling thread only
//   1  UTF-8
//   2  ASCII (units above 126 become '?')
//   3  UTF-8 (the same as 1)
//
// Threads: one thread uses a TString object at a time. Different strings that
// share a buffer may live on different threads: the count is atomic and every
// change in place first makes the buffer private. CString hands out texts from
// a ring of buffers that belongs to the calling thread.
class TString
{
public:
  // The counted UTF-16 array behind a string. Its capacity counts units,
  // terminator included; the shared empty buffer has capacity 0 and points at
  // a static zero unit.
  class TStringBuffer : public TReferenceCountable
  {
  public:
    // The empty buffer.
    TStringBuffer();
    // A buffer of Capacity units (-1: length of pText + 1) holding a copy of
    // pText, or an empty text when pText is null. When the units cannot be
    // allocated the buffer stays empty with capacity 0; the callers notice
    // and throw TOutOfMemoryException.
    TStringBuffer(const unsigned short* pText, int Capacity);
    ~TStringBuffer() override;

    // The buffer object itself lives on the plain heap; only its units are
    // tagged allocations.
    static void* operator new(size_t Size);
    static void operator delete(void* pObject);

    unsigned short* Units() const { return mpUnits; }
    int Capacity() const { return mCapacity; }

  private:
    TStringBuffer(const TStringBuffer&) = delete;
    TStringBuffer& operator=(const TStringBuffer&) = delete;

    unsigned short* mpUnits;
    int mCapacity;
  };

  // ---- construction and assignment ----

  TString();
  TString(const TString& Other);
  // The moved-from string becomes the empty string.
  TString(TString&& Other) noexcept;
  // Zero-terminated UTF-16; null or empty gives the empty string.
  TString(const unsigned short* pText);
  // One unit per byte, each byte widened as an unsigned value (so 0x80..0xFF
  // become U+0080..U+00FF). Null or empty gives the empty string.
  TString(const char* pText);
  // Zero-terminated bytes in an encoding (codes above).
  TString(const char* pText, int Encoding);
  // Zero-terminated 32-bit code points; above U+FFFF as surrogate pairs.
  TString(const wchar_t* pText);
  // Text repeated Count times (empty for Count <= 0).
  TString(const TString& Text, int Count);
  ~TString();

  TString& operator=(const TString& Other);
  TString& operator=(TString&& Other) noexcept;
  TString& operator=(const unsigned short* pText);
  TString& operator=(const wchar_t* pText);

  // Replaces the text with the bytes up to the first 0 byte (or all of
  // them), decoded as the encoding code says.
  void SetFromBytes(const TArray<char>& Bytes, int Encoding);
  // Replaces the text with the bytes up to the first 0 byte, converted from
  // the iconv character set CharSet ("UTF-8" is decoded directly).
  void SetFromEncodedBytes(const TArray<char>& Bytes, const char* pCharSet);

  // Shares the empty buffer again.
  TString& Clear();

  // ---- reading and conversion ----

  // Units before the terminating 0, found by scanning.
  int Length() const;
  bool IsEmpty() const;
  // The zero-terminated units. Valid while this string is unchanged.
  const unsigned short* Units() const;
  unsigned short operator[](int Index) const;

  // Zero-terminated 8-bit text in the calling thread's conversion ring of
  // four arrays. It stays valid while the ring serves three more conversions
  // on this thread, whatever their codes.
  const char* CString(int Encoding = 0) const;
  // The 8-bit form without a terminating 0; empty string, empty array.
  void ToBytes(TArray<char>& Bytes, int Encoding) const;
  // The text in the iconv character set CharSet, without a terminating 0.
  // Throws TReadableException when iconv does not know the character set.
  void ToEncodedBytes(TArray<char>& Bytes, const char* pCharSet) const;

  // Makes the buffer private before a change in place.
  void MakeUnique();

  // ---- comparison ----

  // Difference of the first differing units; -1 when this is a proper
  // prefix of Other; the first extra unit when Other is a proper prefix.
  int Compare(const TString& Other) const;
  bool operator==(const TString& Other) const;
  bool operator!=(const TString& Other) const;
  bool operator==(const unsigned short* pText) const;
  bool operator!=(const unsigned short* pText) const;
  bool operator==(const wchar_t* pText) const;
  bool operator!=(const wchar_t* pText) const;
  // Literals in code are ASCII; compared unit by byte.
  bool operator==(const char* pText) const;
  bool operator!=(const char* pText) const;
  bool operator<(const TString& Other) const;

  // As Compare, after towupper on both units.
  int CompareIgnoreCase(const TString& Other) const;
  int CompareIgnoreCase(const wchar_t* pText) const;
  bool EqualsIgnoreCase(const TString& Other) const;
  bool EqualsIgnoreCase(const wchar_t* pText) const;
  // Two raw UTF-16 texts; also the SQL function "match" of the plugin
  // databases.
  static bool EqualsIgnoreCase(const unsigned short* pA, const unsigned short* pB);

  // False when either string is empty or Other is longer.
  bool StartsWith(const TString& Other) const;
  bool EndsWith(const TString& Other) const;
  bool StartsWithIgnoreCase(const TString& Other) const;
  bool EndsWithIgnoreCase(const TString& Other) const;
  bool EndsWith(unsigned short Unit) const;

  // Case-sensitive match of the whole string: '?', '*', "[set]" with ranges
  // and '^'/'!' negation, '\' quoting the next pattern unit.
  bool MatchesWildcard(const TString& Pattern) const;

  // ---- search ----

  // -1 when not found, when either string is empty or Start is outside
  // 0..Length().
  int Find(const TString& Part, int Start = 0, bool Backwards = false) const;
  int Find(unsigned short Unit, int Start = 0, bool Backwards = false) const;
  // As Find after towlower; also -1 when Start equals the length.
  int FindIgnoreCase(const TString& Part, int Start = 0, bool Backwards = false) const;
  bool Contains(unsigned short Unit) const;
  int Count(unsigned short Unit) const;
  // Line breaks (CR LF, CR, LF) plus one.
  int NumberOfLines() const;
  static int NumberOfLines(const TString& Text);
  // Units [From, To); a To below 0 or beyond the end means the end.
  TString SubString(int From, int To = -1) const;

  // ---- editing in place ----

  TString& Insert(int Index, const TString& Text);
  TString& Insert(int Index, unsigned short Unit);
  TString& Append(const TString& Text);
  TString& Append(unsigned short Unit);
  TString& Append(const unsigned short* pText);
  TString& operator+=(const TString& Text);
  TString& Prepend(const TString& Text);
  TString& Prepend(unsigned short Unit);
  TString& Prepend(const unsigned short* pText);
  // Units [From, To); the capacity stays.
  TString& Remove(int From, int To);
  TString& RemoveAt(int Index);
  // First, last or every occurrence, found without regard to case.
  TString& RemoveFirst(const TString& Part);
  TString& RemoveLast(const TString& Part);
  TString& RemoveAll(const TString& Part);
  TString& ReplaceFirst(const TString& Part, const TString& Replacement);
  TString& Replace(const TString& Part, const TString& Replacement);
  TString& Replace(unsigned short Unit, unsigned short Replacement);
  TString& SetCharAt(int Index, unsigned short Unit);
  TString& MakeUpper();
  TString& MakeLower();
  TString& ReplaceLineBreaksWithSpaces();
  TString& ReplaceTabs(int SpaceCount);
  TString& TrimLeft();
  TString& TrimRight();
  // Every tab becomes two spaces, then white space goes at both ends.
  TString& Trim();

  // ---- new strings ----

  static TString Repeat(int Count, const TString& Text);
  static TString NewLine();

  TList<TString> Split(const TString& Separator) const;
  TList<TString> Split(const TList<TString>& Separators) const;
  TList<TString> Split(unsigned short Separator) const;
  TList<TString> Split(const TList<unsigned short>& Separators) const;
  TList<TString> SplitLines() const;
  static TList<TString> SplitLines(const TString& Text);

  // The product placeholders of Format are expanded, then each "%s" (looked
  // for from the start every time) is replaced by the next argument.
  static TString Format(
    const TString& Format,
    const TString& Arg1 = TString(),
    const TString& Arg2 = TString(),
    const TString& Arg3 = TString(),
    const TString& Arg4 = TString(),
    const TString& Arg5 = TString());

  // ---- numbers ----

  // FromString(int&) / FromString(float&) with the format ("%d", "%g"
  // without one), 0 on failure.
  int ToInt() const;
  int ToInt(const TString& Format) const;
  float ToFloat() const;
  float ToFloat(const TString& Format) const;

  // ---- word-wise caret movement ----

  static bool IsWordDelimiter(unsigned short Unit);
  static bool IsWordCharacter(unsigned short Unit);
  static bool IsPunctuationStop(unsigned short Unit);
  // The next caret stop after (or before) Position, within 0..Length().
  int FindWordBoundary(int Position, bool Backwards) const;

  // ---- process-wide constants ----

  // The framework start-up and shutdown steps for the shared empty string,
  // the common constant texts and the calling thread's conversion ring.
  // Strings work without them (everything is made on first use); after
  // ExitConstants the constants are no longer shared.
  static void InitConstants();
  static void ExitConstants();
  static bool ConstantsReady();

  // Indexes of the constant texts.
  enum TConstant
  {
    kMinusOne,
    kZero,
    kOne,
    kYes,
    kNo,
    kTrue,
    kFalse,
    kZeroPointZero,
    kZeroPointFive,
    kOnePointZero,
    kPlaceholderPrefix,
    kArgumentMarker,

    kNumberOfConstants
  };
  // The shared constant string (or a fresh one after ExitConstants).
  static TString Constant(TConstant Which);

private:
  bool IsOnEmptyBuffer() const;
  // Builds a new buffer of exactly Capacity units (first unit 0); throws
  // TOutOfMemoryException when the units could not be allocated.
  static TStringBuffer* NewBuffer(const unsigned short* pText, int Capacity);
  // Inserts Count units at Index (the units must not live in this buffer).
  void InsertUnits(int Index, const unsigned short* pUnits, int Count);
  // Replaces the text with Count units.
  void SetUnits(const unsigned short* pUnits, int Count);
  // Frees the calling thread's conversion ring (framework shutdown).
  static void ReleaseConversionRing();

  TPtr<TStringBuffer> mpBuffer;
};

TString operator+(const TString& A, const TString& B);
TString operator+(const TString& A, const unsigned short* pB);
TString operator+(const unsigned short* pA, const TString& B);

// Orderings for maps and sorting.
struct TStringSortCompare
{
  bool operator()(const TString& A, const TString& B) const
  {
    return A.Compare(B) < 0;
  }
};

struct TStringSortCompareIgnoreCase
{
  bool operator()(const TString& A, const TString& B) const
  {
    return A.CompareIgnoreCase(B) < 0;
  }
};

// A copy of Text with the product placeholders ("$MProductString",
// "$MVersionString", ...) replaced by the product identity.
TString ExpandPlaceholders(const TString& Text);

// ---- text forms of numbers and truth values ----
// These are the forms stored documents hold: do not change them.

// Without a format: the stored forms ("%.17lg", "%.9g", "%ld", "%u", "%d").
// Under a '.' decimal point the stored double and float forms write 0, 0.5
// and 1 as "0.0", "0.5" and "1.0"; NaN is "NaN", overflow "INF" or "-INF".
TString ToString(double Value);
TString ToString(double Value, const TString& Format);
TString ToString(float Value);
TString ToString(float Value, const TString& Format);
TString ToString(long Value);
TString ToString(long Value, const TString& Format);
TString ToString(unsigned int Value);
TString ToString(unsigned int Value, const TString& Format);
TString ToString(int Value);
TString ToString(int Value, const TString& Format);
TString ToString(bool Value);
TString ToString(const TString& Value);

// Each answers whether a value was read; on false the value is unchanged.
// FromString(double&) always answers true (no number reads as 0). Without a
// format: "%lg", "%g", "%ld", "%d".
bool FromString(double& Value, const TString& Text);
bool FromString(double& Value, const TString& Text, const TString& Format);
bool FromString(float& Value, const TString& Text);
bool FromString(float& Value, const TString& Text, const TString& Format);
bool FromString(long& Value, const TString& Text);
bool FromString(long& Value, const TString& Text, const TString& Format);
bool FromString(int& Value, const TString& Text);
bool FromString(int& Value, const TString& Text, const TString& Format);
bool FromString(bool& Value, const TString& Text);
// The same; the format is taken so that code over every value type can pass
// one, and is not used.
bool FromString(bool& Value, const TString& Text, const TString& Format);
bool FromString(TString& Value, const TString& Text);

// ---- base64 (RFC 4648, standard alphabet, no line breaks) ----

// The text, followed by one 0 byte.
void Base64Encode(const TArray<char>& Bytes, TArray<char>& Text);
// CR and LF are skipped, unknown characters count as 0, the first '=' ends
// the text.
void Base64Decode(const TArray<char>& Text, TArray<char>& Bytes);
