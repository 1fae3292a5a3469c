/*
 * Implements TString as a handle to a reference-counted buffer of 16-bit units ending in a zero
 * unit, with copy-on-write. Copies and assignments share the buffer, and each edit either builds a
 * new buffer through NewBuffer or calls MakeUnique before writing, so other holders keep their
 * text. The constructors and Clear put every empty string on one process-wide buffer that is never
 * written. NewBuffer turns a failed allocation into a TOutOfMemoryException before the string
 * changes, and a table of common texts can be built once and handed out as shared copies.
 */
#include "core/String.h"

#include "core/Memory.h"
#include "core/OutOfMemoryException.h"
#include "core/StringUnits.h"

#include <atomic>
#include <climits>
#include <cstring>
#include <new>
#include <utility>
#include <wctype.h>

namespace
{
  // The units of the shared empty buffer, and of a buffer whose allocation
  // failed. Never written: every change in place tests for the empty buffer
  // first.
  unsigned short sZeroUnit[1] = {0};

  // The buffer every empty string shares. It is made on first use, so strings
  // work in static constructors and in programs without the framework's
  // start-up, and it is never freed: the reference taken here is never
  // dropped.
  TString::TStringBuffer* SharedEmptyBuffer()
  {
    // A function-local static is initialized once even when several threads make their first call
    // together, so all of them get the same buffer.
    static TString::TStringBuffer* const spBuffer = []
    {
      TString::TStringBuffer* pBuffer = new TString::TStringBuffer();
      pBuffer->AddReference();
      return pBuffer;
    }();
    return spBuffer;
  }

  // Constant indexes this table with a TConstant value, so the order of the texts must follow that
  // enumeration.
  const char* const kConstantTexts[TString::kNumberOfConstants] = {
    "-1", "0", "1", "YES", "NO", "true", "false", "0.0", "0.5", "1.0", "$M", "%s"
  };

  // The common texts that number and truth-value conversions share instead
  // of allocating. Made on first use (or by InitConstants) and never
  // destroyed, like the empty buffer; ExitConstants lets go of their
  // buffers.
  struct TStringConstants
  {
    TStringConstants() : mReady(false)
    {
      Fill();
    }

    void Fill()
    {
      for (int i = 0; i < TString::kNumberOfConstants; ++i)
      {
        mItems[i] = TString(kConstantTexts[i]);
      }
      // Release pairs with the acquire loads in InitConstants, ConstantsReady and Constant, so a
      // thread that reads true also sees the filled items.
      mReady.store(true, std::memory_order_release);
    }

    TString mItems[TString::kNumberOfConstants];
    std::atomic<bool> mReady;
  };

  TStringConstants& Constants()
  {
    static TStringConstants* const spConstants = new TStringConstants();
    return *spConstants;
  }

  // towupper/towlower on one unit; surrogates and units the locale does not
  // map stay as they are.
  unsigned short UpperUnit(unsigned short Unit)
  {
    return static_cast<unsigned short>(::towupper(Unit));
  }

  unsigned short LowerUnit(unsigned short Unit)
  {
    return static_cast<unsigned short>(::towlower(Unit));
  }
}

// ---- TStringBuffer ----

TString::TStringBuffer::TStringBuffer()
  : mpUnits(sZeroUnit),
    mCapacity(0)
{
}

// Capacity -1 means an exact fit, 4 units for "abc"; a capacity of zero or too small for the text
// and its zero, such as 2 for "abc", leaves the buffer on sZeroUnit with capacity 0, like a failed
// allocation.
TString::TStringBuffer::TStringBuffer(const unsigned short* pText, int Capacity)
  : mpUnits(sZeroUnit),
    mCapacity(0)
{
  const int Length = pText ? StringUnits::Length(pText) : 0;
  if (Capacity < 0)
  {
    Capacity = Length + 1;
  }
  if (Capacity <= 0 || Capacity < Length + 1)
  {
    return;
  }
  try
  {
    mpUnits = static_cast<unsigned short*>(
      TMemory::AllocateObject("#StringBuffer", size_t(Capacity) * sizeof(unsigned short)));
  }
  catch (...)
  {
    // Left empty: the caller sees capacity 0 and throws its own
    // TOutOfMemoryException.
    mpUnits = sZeroUnit;
    return;
  }
  // Capacity becomes nonzero only after a successful allocation, which is what NewBuffer tests.
  mCapacity = Capacity;
  if (pText)
  {
    // Length + 1 copies the terminating zero as well.
    std::memcpy(mpUnits, pText, size_t(Length + 1) * sizeof(unsigned short));
  }
  else
  {
    // Without a text the buffer holds an empty string of Capacity units, which the caller then
    // fills.
    mpUnits[0] = 0;
  }
}

TString::TStringBuffer::~TStringBuffer()
{
  // sZeroUnit is static storage, not memory from TMemory, so it must not be freed.
  if (mpUnits != sZeroUnit)
  {
    TMemory::FreeObject(mpUnits);
  }
}

void* TString::TStringBuffer::operator new(size_t Size)
{
  return ::operator new(Size);
}

void TString::TStringBuffer::operator delete(void* pObject)
{
  ::operator delete(pObject);
}

// ---- buffers ----

bool TString::IsOnEmptyBuffer() const
{
  // An identity test: an own buffer that holds no text, as after removing every unit, does not
  // count; IsEmpty covers that case.
  return mpBuffer.Object() == SharedEmptyBuffer();
}

TString::TStringBuffer* TString::NewBuffer(const unsigned short* pText, int Capacity)
{
  TStringBuffer* pBuffer = new TStringBuffer(pText, Capacity);
  // Capacity 0 marks a failed or rejected allocation; the half-made buffer is deleted, so callers
  // never keep a zero-capacity buffer other than the shared one.
  if (pBuffer->Capacity() == 0)
  {
    delete pBuffer;
    throw TOutOfMemoryException();
  }
  return pBuffer;
}

void TString::SetUnits(const unsigned short* pUnits, int Count)
{
  if (Count <= 0)
  {
    Clear();
    return;
  }
  // Count + 1 must still fit in an int.
  if (Count >= INT_MAX)
  {
    throw TOutOfMemoryException();
  }
  TStringBuffer* pBuffer = NewBuffer(nullptr, Count + 1);
  // Exactly Count units are copied, zeros included; a zero among them ends the text early, since
  // Length scans to the first zero.
  std::memcpy(pBuffer->Units(), pUnits, size_t(Count) * sizeof(unsigned short));
  pBuffer->Units()[Count] = 0;
  // The old buffer is let go only after the new one is filled, so a throw above leaves the string
  // as it was.
  mpBuffer = pBuffer;
}

void TString::MakeUnique()
{
  // A reference count of 1 means no other string holds the buffer, so writing in place is
  // invisible to others.
  if (IsOnEmptyBuffer() || mpBuffer->ReferenceCount() == 1)
  {
    return;
  }
  // The copy keeps the old capacity, so an in-place insert that fitted before still fits.
  mpBuffer = NewBuffer(mpBuffer->Units(), mpBuffer->Capacity());
}

// ---- construction and assignment ----

TString::TString()
  : mpBuffer(SharedEmptyBuffer())
{
}

TString::TString(const TString& Other)
  : mpBuffer(Other.mpBuffer)
{
}

// Other must be left on a real buffer, because every reader dereferences mpBuffer without a test.
TString::TString(TString&& Other) noexcept
  : mpBuffer(std::move(Other.mpBuffer))
{
  // The empty buffer exists: Other was made on it or from it.
  Other.mpBuffer = SharedEmptyBuffer();
}

TString::TString(const unsigned short* pText)
  : mpBuffer(SharedEmptyBuffer())
{
  // Null and empty texts stay on the shared empty buffer; -1 asks for an exact fit.
  if (pText && pText[0] != 0)
  {
    mpBuffer = NewBuffer(pText, -1);
  }
}

// Each byte is widened on its own as an unsigned char, with no multi-byte decoding: byte 0xE9
// becomes unit 0x00E9, and a two-byte sequence becomes two units.
TString::TString(const char* pText)
  : mpBuffer(SharedEmptyBuffer())
{
  if (!pText || pText[0] == 0)
  {
    return;
  }
  const size_t ByteCount = std::strlen(pText);
  if (ByteCount >= size_t(INT_MAX))
  {
    throw TOutOfMemoryException();
  }
  const int Length = int(ByteCount);
  TStringBuffer* pBuffer = NewBuffer(nullptr, Length + 1);
  unsigned short* pUnits = pBuffer->Units();
  for (int i = 0; i <= Length; ++i)
  {
    pUnits[i] = static_cast<unsigned char>(pText[i]);
  }
  mpBuffer = pBuffer;
}

// Builds Text repeated Count times; for a 3-unit text and Count 4 the buffer has 13 units.
TString::TString(const TString& Text, int Count)
  : mpBuffer(SharedEmptyBuffer())
{
  const int Length = Text.Length();
  if (Count <= 0 || Length == 0)
  {
    return;
  }
  // Rejects Length * Count + 1 above INT_MAX before the product is formed, so it cannot overflow.
  if (Length > (INT_MAX - 1) / Count)
  {
    throw TOutOfMemoryException();
  }
  TStringBuffer* pBuffer = NewBuffer(nullptr, Length * Count + 1);
  unsigned short* pUnits = pBuffer->Units();
  for (int i = 0; i < Count; ++i)
  {
    std::memcpy(pUnits + i * Length, Text.Units(), size_t(Length) * sizeof(unsigned short));
  }
  pUnits[Length * Count] = 0;
  mpBuffer = pBuffer;
}

TString::~TString() = default;

TString& TString::operator=(const TString& Other)
{
  mpBuffer = Other.mpBuffer;
  return *this;
}

TString& TString::operator=(TString&& Other) noexcept
{
  // Without the test, moving a string onto itself would take its buffer and then reset it to
  // empty.
  if (&Other != this)
  {
    mpBuffer = std::move(Other.mpBuffer);
    Other.mpBuffer = SharedEmptyBuffer();
  }
  return *this;
}

TString& TString::operator=(const unsigned short* pText)
{
  if (!pText || pText[0] == 0)
  {
    Clear();
  }
  else
  {
    mpBuffer = NewBuffer(pText, -1);
  }
  return *this;
}

TString& TString::operator=(const wchar_t* pText)
{
  return operator=(TString(pText));
}

TString& TString::Clear()
{
  mpBuffer = SharedEmptyBuffer();
  return *this;
}

// ---- reading ----

int TString::Length() const
{
  // Scans to the first zero on every call; the length is not stored, so in-place edits only need
  // to move the terminator.
  return StringUnits::Length(mpBuffer->Units());
}

bool TString::IsEmpty() const
{
  // Looks at the first unit only, so this is also true for an own buffer that holds no text.
  return mpBuffer->Units()[0] == 0;
}

const unsigned short* TString::Units() const
{
  return mpBuffer->Units();
}

unsigned short TString::operator[](int Index) const
{
  // Index is not checked; it must lie in 0 to Length(), where Length() reads the terminating zero.
  return mpBuffer->Units()[Index];
}

// ---- comparison ----

int TString::Compare(const TString& Other) const
{
  return StringUnits::Compare(Units(), Other.Units());
}

bool TString::operator==(const TString& Other) const
{
  // Strings on the same buffer, such as copies or two strings on the shared empty buffer, are
  // equal without a scan.
  return mpBuffer.Object() == Other.mpBuffer.Object() || Compare(Other) == 0;
}

bool TString::operator!=(const TString& Other) const
{
  return !operator==(Other);
}

bool TString::operator==(const unsigned short* pText) const
{
  static const unsigned short kNoUnits[1] = {0};
  return StringUnits::Compare(Units(), pText ? pText : kNoUnits) == 0;
}

bool TString::operator!=(const unsigned short* pText) const
{
  return !operator==(pText);
}

bool TString::operator==(const wchar_t* pText) const
{
  const unsigned short* pUnits = Units();
  if (!pText)
  {
    return pUnits[0] == 0;
  }
  int i = 0;
  for (; pUnits[i] != 0 && pText[i] != 0; ++i)
  {
    // Each wide character is compared by value with a 16-bit unit, so one above 0xFFFF never
    // matches.
    if (static_cast<unsigned int>(pText[i]) != pUnits[i])
    {
      return false;
    }
  }
  return pUnits[i] == 0 && pText[i] == 0;
}

bool TString::operator!=(const wchar_t* pText) const
{
  return !operator==(pText);
}

bool TString::operator==(const char* pText) const
{
  const unsigned short* pUnits = Units();
  if (!pText)
  {
    return pUnits[0] == 0;
  }
  int i = 0;
  for (; pUnits[i] != 0 && pText[i] != 0; ++i)
  {
    // Bytes are compared as unsigned values, the same widening the char constructor uses.
    if (static_cast<unsigned char>(pText[i]) != pUnits[i])
    {
      return false;
    }
  }
  return pUnits[i] == 0 && pText[i] == 0;
}

bool TString::operator!=(const char* pText) const
{
  return !operator==(pText);
}

bool TString::operator<(const TString& Other) const
{
  return Compare(Other) < 0;
}

int TString::CompareIgnoreCase(const TString& Other) const
{
  return StringUnits::CompareIgnoreCase(Units(), Other.Units());
}

int TString::CompareIgnoreCase(const wchar_t* pText) const
{
  const unsigned short* pUnits = Units();
  static const wchar_t kNoText[1] = {0};
  if (!pText)
  {
    pText = kNoText;
  }
  for (int i = 0;; ++i)
  {
    const int A = UpperUnit(pUnits[i]);
    const int B = int(::towupper(static_cast<wint_t>(pText[i])));
    if (A != B)
    {
      // When this string ends first the result is -1, otherwise the difference of the upper-case
      // values: "ab" against "AC" gives 'B' - 'C' = -1, and "ab" against "a" gives 'B'.
      return (A == 0) ? -1 : A - B;
    }
    if (A == 0)
    {
      return 0;
    }
  }
}

bool TString::EqualsIgnoreCase(const TString& Other) const
{
  return CompareIgnoreCase(Other) == 0;
}

bool TString::EqualsIgnoreCase(const wchar_t* pText) const
{
  return CompareIgnoreCase(pText) == 0;
}

bool TString::EqualsIgnoreCase(const unsigned short* pA, const unsigned short* pB)
{
  static const unsigned short kNoUnits[1] = {0};
  return StringUnits::CompareIgnoreCase(pA ? pA : kNoUnits, pB ? pB : kNoUnits) == 0;
}

bool TString::StartsWith(const TString& Other) const
{
  const int Length = this->Length();
  const int OtherLength = Other.Length();
  // An empty prefix, or an empty string, never matches: StartsWith of an empty TString is false.
  if (Length == 0 || OtherLength == 0 || OtherLength > Length)
  {
    return false;
  }
  return std::memcmp(Units(), Other.Units(), size_t(OtherLength) * sizeof(unsigned short)) == 0;
}

bool TString::EndsWith(const TString& Other) const
{
  const int Length = this->Length();
  const int OtherLength = Other.Length();
  if (Length == 0 || OtherLength == 0 || OtherLength > Length)
  {
    return false;
  }
  return std::memcmp(Units() + Length - OtherLength, Other.Units(),
    size_t(OtherLength) * sizeof(unsigned short)) == 0;
}

bool TString::StartsWithIgnoreCase(const TString& Other) const
{
  const int Length = this->Length();
  const int OtherLength = Other.Length();
  if (Length == 0 || OtherLength == 0 || OtherLength > Length)
  {
    return false;
  }
  const unsigned short* pA = Units();
  const unsigned short* pB = Other.Units();
  for (int i = 0; i < OtherLength; ++i)
  {
    // Units are compared lowercased here, while CompareIgnoreCase compares them uppercased.
    if (LowerUnit(pA[i]) != LowerUnit(pB[i]))
    {
      return false;
    }
  }
  return true;
}

bool TString::EndsWithIgnoreCase(const TString& Other) const
{
  const int Length = this->Length();
  const int OtherLength = Other.Length();
  if (Length == 0 || OtherLength == 0 || OtherLength > Length)
  {
    return false;
  }
  const unsigned short* pA = Units() + Length - OtherLength;
  const unsigned short* pB = Other.Units();
  for (int i = 0; i < OtherLength; ++i)
  {
    if (LowerUnit(pA[i]) != LowerUnit(pB[i]))
    {
      return false;
    }
  }
  return true;
}

bool TString::EndsWith(unsigned short Unit) const
{
  const int Length = this->Length();
  return Length > 0 && Units()[Length - 1] == Unit;
}

// ---- search ----

int TString::Find(const TString& Part, int Start, bool Backwards) const
{
  const int Length = this->Length();
  const int PartLength = Part.Length();
  // Start may equal Length; a forward search from there finds nothing.
  if (Length == 0 || PartLength == 0 || Start < 0 || Start > Length)
  {
    return -1;
  }
  const unsigned short* pUnits = Units();
  const size_t PartBytes = size_t(PartLength) * sizeof(unsigned short);
  if (!Backwards)
  {
    for (int i = Start; i + PartLength <= Length; ++i)
    {
      if (std::memcmp(pUnits + i, Part.Units(), PartBytes) == 0)
      {
        return i;
      }
    }
  }
  else
  {
    // A backward search begins no later than Length - PartLength: with Length 10, PartLength 3 and
    // Start 9 it begins at 7. A part longer than the text gives a negative start and no match.
    for (int i = (Start < Length - PartLength) ? Start : Length - PartLength; i >= 0; --i)
    {
      if (std::memcmp(pUnits + i, Part.Units(), PartBytes) == 0)
      {
        return i;
      }
    }
  }
  return -1;
}

int TString::Find(unsigned short Unit, int Start, bool Backwards) const
{
  const int Length = this->Length();
  if (Start < 0 || Start > Length)
  {
    return -1;
  }
  const unsigned short* pUnits = Units();
  if (!Backwards)
  {
    for (int i = Start; i < Length; ++i)
    {
      if (pUnits[i] == Unit)
      {
        return i;
      }
    }
  }
  else
  {
    for (int i = (Start < Length) ? Start : Length - 1; i >= 0; --i)
    {
      if (pUnits[i] == Unit)
      {
        return i;
      }
    }
  }
  return -1;
}

int TString::FindIgnoreCase(const TString& Part, int Start, bool Backwards) const
{
  const int Length = this->Length();
  const int PartLength = Part.Length();
  // Start == Length is rejected here, unlike Find, which accepts it.
  if (Length == 0 || PartLength == 0 || Start < 0 || Start >= Length)
  {
    return -1;
  }
  const unsigned short* pUnits = Units();
  const unsigned short* pPart = Part.Units();
  auto MatchesAt = [&](int Index)
  {
    for (int k = 0; k < PartLength; ++k)
    {
      if (LowerUnit(pUnits[Index + k]) != LowerUnit(pPart[k]))
      {
        return false;
      }
    }
    return true;
  };
  if (!Backwards)
  {
    for (int i = Start; i + PartLength <= Length; ++i)
    {
      if (MatchesAt(i))
      {
        return i;
      }
    }
  }
  else
  {
    for (int i = (Start < Length - PartLength) ? Start : Length - PartLength; i >= 0; --i)
    {
      if (MatchesAt(i))
      {
        return i;
      }
    }
  }
  return -1;
}

bool TString::Contains(unsigned short Unit) const
{
  return Find(Unit, 0, false) != -1;
}

int TString::Count(unsigned short Unit) const
{
  int Count = 0;
  for (const unsigned short* pUnit = Units(); *pUnit != 0; ++pUnit)
  {
    if (*pUnit == Unit)
    {
      ++Count;
    }
  }
  return Count;
}

// A CR LF pair counts as one break and a lone CR or LF as one each: "a" CR LF "b" LF "c" has 3
// lines, and an empty text has 1.
int TString::NumberOfLines() const
{
  int Lines = 1;
  const unsigned short* pUnit = Units();
  while (*pUnit != 0)
  {
    if (*pUnit == '\r')
    {
      ++Lines;
      pUnit += (pUnit[1] == '\n') ? 2 : 1;
    }
    else
    {
      if (*pUnit == '\n')
      {
        ++Lines;
      }
      ++pUnit;
    }
  }
  return Lines;
}

int TString::NumberOfLines(const TString& Text)
{
  return Text.NumberOfLines();
}

// To is exclusive, so "hello" from 1 to 3 gives "el"; a negative From counts as 0, and a negative
// To or one past the end means the end.
TString TString::SubString(int From, int To) const
{
  const int Length = this->Length();
  if (Length == 0 || From > Length)
  {
    return TString();
  }
  if (To < 0 || To > Length)
  {
    To = Length;
  }
  if (From <= 0 && To == Length)
  {
    // The whole text comes back as a copy sharing this buffer, with no allocation.
    return *this;
  }
  const int First = (From > 0) ? From : 0;
  if (First >= To)
  {
    return TString();
  }
  TString Result;
  Result.SetUnits(Units() + First, To - First);
  return Result;
}

// ---- editing in place ----

void TString::InsertUnits(int Index, const unsigned short* pUnits, int Count)
{
  // When the buffer is too small, a new one is built from the left part, the inserted units and
  // the right part; otherwise the tail is shifted in place after MakeUnique. Other holders of the
  // old buffer keep their text.
  if (Count <= 0)
  {
    return;
  }
  const int Length = this->Length();
  // Positions come from code; keep a wrong one inside the string rather
  // than write outside the buffer.
  if (Index < 0)
  {
    Index = 0;
  }
  else if (Index > Length)
  {
    Index = Length;
  }
  // NewLength + 1 must fit in an int.
  if (Count > INT_MAX - 1 - Length)
  {
    throw TOutOfMemoryException();
  }
  const int NewLength = Length + Count;
  if (mpBuffer->Capacity() < NewLength + 1)
  {
    TStringBuffer* pBuffer = NewBuffer(nullptr, NewLength + 1);
    unsigned short* pNew = pBuffer->Units();
    const unsigned short* pOld = Units();
    std::memcpy(pNew, pOld, size_t(Index) * sizeof(unsigned short));
    std::memcpy(pNew + Index, pUnits, size_t(Count) * sizeof(unsigned short));
    std::memcpy(pNew + Index + Count, pOld + Index, size_t(Length - Index + 1) * sizeof(unsigned short));
    mpBuffer = pBuffer;
  }
  else
  {
    // MakeUnique keeps the capacity, so the check above still holds for the copy.
    MakeUnique();
    unsigned short* pOwn = mpBuffer->Units();
    // memmove is needed because the tail overlaps its destination when it shifts right; the
    // terminator moves with it.
    std::memmove(pOwn + Index + Count, pOwn + Index, size_t(Length - Index + 1) * sizeof(unsigned short));
    std::memcpy(pOwn + Index, pUnits, size_t(Count) * sizeof(unsigned short));
  }
}

TString& TString::Insert(int Index, const TString& Text)
{
  // The copy keeps the text's buffer shared while it is inserted, so a text
  // that is this very string is not changed under its own feet.
  const TString Kept(Text);
  InsertUnits(Index, Kept.Units(), Kept.Length());
  return *this;
}

TString& TString::Insert(int Index, unsigned short Unit)
{
  const unsigned short Units[1] = {Unit};
  // A zero unit inserts nothing, since it would end the text at Index.
  InsertUnits(Index, Units, (Unit != 0) ? 1 : 0);
  return *this;
}

TString& TString::Append(const TString& Text)
{
  return Insert(Length(), Text);
}

TString& TString::Append(unsigned short Unit)
{
  return Insert(Length(), Unit);
}

TString& TString::Append(const unsigned short* pText)
{
  return Insert(Length(), TString(pText));
}

TString& TString::operator+=(const TString& Text)
{
  return Append(Text);
}

TString& TString::Prepend(const TString& Text)
{
  return Insert(0, Text);
}

TString& TString::Prepend(unsigned short Unit)
{
  return Insert(0, Unit);
}

TString& TString::Prepend(const unsigned short* pText)
{
  return Insert(0, TString(pText));
}

TString& TString::Remove(int From, int To)
{
  // To is exclusive; From is clamped to 0 and To to Length, and an empty range does nothing:
  // "abcdef" with From 1 and To 3 becomes "adef".
  if (From == To || IsOnEmptyBuffer())
  {
    return *this;
  }
  const int Length = this->Length();
  if (From < 0)
  {
    From = 0;
  }
  if (To > Length)
  {
    To = Length;
  }
  if (From >= To)
  {
    return *this;
  }
  MakeUnique();
  unsigned short* pUnits = mpBuffer->Units();
  // The tail moves left with its terminating zero; the capacity stays as it was.
  std::memmove(pUnits + From, pUnits + To, size_t(Length - To + 1) * sizeof(unsigned short));
  return *this;
}

TString& TString::RemoveAt(int Index)
{
  return Remove(Index, Index + 1);
}

TString& TString::RemoveFirst(const TString& Part)
{
  // The search ignores case, unlike ReplaceFirst and Replace.
  const int Index = FindIgnoreCase(Part, 0, false);
  if (Index != -1)
  {
    Remove(Index, Index + Part.Length());
  }
  return *this;
}

TString& TString::RemoveLast(const TString& Part)
{
  // Starting at Length - 1 lets the backward search begin at the last place the part fits.
  const int Index = FindIgnoreCase(Part, Length() - 1, true);
  if (Index != -1)
  {
    Remove(Index, Index + Part.Length());
  }
  return *this;
}

TString& TString::RemoveAll(const TString& Part)
{
  // Each search restarts at 0, so a removal that joins a new match removes that too: "aabb"
  // without "ab" becomes "ab" and then empty.
  for (int Index = FindIgnoreCase(Part, 0, false); Index != -1; Index = FindIgnoreCase(Part, 0, false))
  {
    Remove(Index, Index + Part.Length());
  }
  return *this;
}

TString& TString::ReplaceFirst(const TString& Part, const TString& Replacement)
{
  if (Part == Replacement)
  {
    return *this;
  }
  const int Index = Find(Part, 0, false);
  if (Index != -1)
  {
    // Replacement may be this string itself; the copy keeps its text from before the Remove.
    const TString KeptReplacement(Replacement);
    Remove(Index, Index + Part.Length());
    Insert(Index, KeptReplacement);
  }
  return *this;
}

TString& TString::Replace(const TString& Part, const TString& Replacement)
{
  if (Part == Replacement)
  {
    return *this;
  }
  // Copies: either argument may be this string itself.
  const TString KeptPart(Part);
  const TString KeptReplacement(Replacement);
  const int PartLength = KeptPart.Length();
  const int ReplacementLength = KeptReplacement.Length();
  // The next search starts after the inserted text, so a replacement containing the part is not
  // replaced again: "a" to "aa" in "aba" gives "aabaa".
  for (int Index = Find(KeptPart, 0, false); Index != -1;
       Index = Find(KeptPart, Index + ReplacementLength, false))
  {
    Remove(Index, Index + PartLength);
    Insert(Index, KeptReplacement);
  }
  return *this;
}

TString& TString::Replace(unsigned short Unit, unsigned short Replacement)
{
  // The early tests keep a shared buffer shared when nothing would change.
  if (Unit == Replacement || IsOnEmptyBuffer() || Find(Unit, 0, false) == -1)
  {
    return *this;
  }
  MakeUnique();
  for (unsigned short* pUnit = mpBuffer->Units(); *pUnit != 0; ++pUnit)
  {
    if (*pUnit == Unit)
    {
      *pUnit = Replacement;
    }
  }
  return *this;
}

TString& TString::SetCharAt(int Index, unsigned short Unit)
{
  // Index is not checked; an unchanged unit leaves the buffer shared.
  if (IsOnEmptyBuffer() || mpBuffer->Units()[Index] == Unit)
  {
    return *this;
  }
  MakeUnique();
  mpBuffer->Units()[Index] = Unit;
  return *this;
}

TString& TString::MakeUpper()
{
  if (IsOnEmptyBuffer())
  {
    return *this;
  }
  // The first loop only looks; the buffer is made unique and rewritten from its start once a unit
  // would change, so an all-upper string keeps sharing.
  for (const unsigned short* pUnit = Units(); *pUnit != 0; ++pUnit)
  {
    if (UpperUnit(*pUnit) != *pUnit)
    {
      MakeUnique();
      for (unsigned short* pOwn = mpBuffer->Units(); *pOwn != 0; ++pOwn)
      {
        *pOwn = UpperUnit(*pOwn);
      }
      break;
    }
  }
  return *this;
}

TString& TString::MakeLower()
{
  if (IsOnEmptyBuffer())
  {
    return *this;
  }
  for (const unsigned short* pUnit = Units(); *pUnit != 0; ++pUnit)
  {
    if (LowerUnit(*pUnit) != *pUnit)
    {
      MakeUnique();
      for (unsigned short* pOwn = mpBuffer->Units(); *pOwn != 0; ++pOwn)
      {
        *pOwn = LowerUnit(*pOwn);
      }
      break;
    }
  }
  return *this;
}

TString& TString::ReplaceLineBreaksWithSpaces()
{
  Replace(static_cast<unsigned short>('\r'), static_cast<unsigned short>(' '));
  Replace(static_cast<unsigned short>('\n'), static_cast<unsigned short>(' '));
  return *this;
}

TString& TString::ReplaceTabs(int SpaceCount)
{
  // Each tab becomes SpaceCount spaces; a SpaceCount of 0 or less gives an empty replacement, so
  // tabs are removed.
  return Replace(TString("\t"), TString(TString(" "), SpaceCount));
}

namespace
{
  bool IsTrimmedUnit(unsigned short Unit)
  {
    // iswspace follows the current locale; the tab is also tested by itself.
    return Unit == '\t' || ::iswspace(Unit);
  }
}

TString& TString::TrimLeft()
{
  const unsigned short* pUnits = Units();
  int Count = 0;
  while (pUnits[Count] != 0 && IsTrimmedUnit(pUnits[Count]))
  {
    ++Count;
  }
  return Remove(0, Count);
}

TString& TString::TrimRight()
{
  if (IsOnEmptyBuffer())
  {
    return *this;
  }
  const int Length = this->Length();
  int End = Length;
  while (End > 0 && IsTrimmedUnit(Units()[End - 1]))
  {
    --End;
  }
  if (End < Length)
  {
    MakeUnique();
    // Moving the terminator shortens the text without a new buffer.
    mpBuffer->Units()[End] = 0;
  }
  return *this;
}

TString& TString::Trim()
{
  // Every tab, also inside the text, becomes two spaces before the ends are trimmed.
  ReplaceTabs(2);
  TrimRight();
  return TrimLeft();
}

// ---- new strings ----

TString TString::Repeat(int Count, const TString& Text)
{
  return TString(Text, Count);
}

TString TString::NewLine()
{
  return TString("\n");
}

TString operator+(const TString& A, const TString& B)
{
  // Result shares A's buffer, so the Append copies or reallocates and A stays unchanged.
  TString Result(A);
  return Result.Append(B);
}

TString operator+(const TString& A, const unsigned short* pB)
{
  TString Result(A);
  return Result.Append(pB);
}

TString operator+(const unsigned short* pA, const TString& B)
{
  TString Result(pA);
  return Result.Append(B);
}

// ---- process-wide constants ----

void TString::InitConstants()
{
  // Makes the empty buffer and the table ahead of first use, and refills the table after
  // ExitConstants.
  SharedEmptyBuffer();
  TStringConstants& Constants = ::Constants();
  if (!Constants.mReady.load(std::memory_order_acquire))
  {
    Constants.Fill();
  }
}

void TString::ExitConstants()
{
  TStringConstants& Constants = ::Constants();
  // Marked not ready before the items are cleared, so Constant meanwhile builds new strings from
  // kConstantTexts.
  Constants.mReady.store(false, std::memory_order_release);
  for (int i = 0; i < kNumberOfConstants; ++i)
  {
    Constants.mItems[i].Clear();
  }
  ReleaseConversionRing();
}

bool TString::ConstantsReady()
{
  return Constants().mReady.load(std::memory_order_acquire);
}

TString TString::Constant(TConstant Which)
{
  TStringConstants& Constants = ::Constants();
  if (Constants.mReady.load(std::memory_order_acquire))
  {
    // A copy sharing the stored buffer, so no allocation; otherwise a new string is made from the
    // table text.
    return Constants.mItems[Which];
  }
  return TString(kConstantTexts[Which]);
}
