// The 8-bit edges of TString: UTF-8, ASCII, wide text, the locale's
// character set and named character sets through iconv, and the per-thread
// ring of buffers that hands out 8-bit texts without allocating.

#include "core/String.h"

#include "core/CharsetConverter.h"
#include "core/OutOfMemoryException.h"
#include "core/ScopedLocale.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace
{
  const unsigned short kUnknownUnit = '?';

  // ---- UTF-8 ----

  // Decodes one step of UTF-8 at p (End is one past the last byte) into one
  // unit and answers how many bytes it took. Never reads at or past End.
  // Code points above U+FFFF, overlong forms (which could smuggle in a 0
  // that would cut the string) and truncated sequences become '?'.
  // Continuation bytes are not checked, so a lead byte takes its followers
  // as they come.
  int DecodeUtf8Step(const unsigned char* p, const unsigned char* pEnd, unsigned short& Unit)
  {
    const unsigned char Lead = p[0];
    const long Left = pEnd - p;
    if (Lead < 0x80)
    {
      Unit = Lead;
      return 1;
    }
    if ((Lead & 0xE0) == 0xC0)
    {
      if (Left < 2)
      {
        Unit = kUnknownUnit;
        return 1;
      }
      const unsigned int Value = ((Lead & 0x1Fu) << 6) | (p[1] & 0x3Fu);
      Unit = (Value < 0x80) ? kUnknownUnit : static_cast<unsigned short>(Value);
      return 2;
    }
    if ((Lead & 0xF0) == 0xE0)
    {
      if (Left < 3)
      {
        Unit = kUnknownUnit;
        return int(Left);
      }
      const unsigned int Value = ((Lead & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
      Unit = (Value < 0x800) ? kUnknownUnit : static_cast<unsigned short>(Value);
      return 3;
    }
    int Length = 1;
    if ((Lead & 0xF8) == 0xF0)
    {
      Length = 4;
    }
    else if ((Lead & 0xFC) == 0xF8)
    {
      Length = 5;
    }
    else if ((Lead & 0xFE) == 0xFC)
    {
      Length = 6;
    }
    Unit = kUnknownUnit;
    return (Length < Left) ? Length : int(Left);
  }

  std::vector<unsigned short> DecodeUtf8(const char* pBytes, size_t Count)
  {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(pBytes);
    const unsigned char* pEnd = p + Count;
    std::vector<unsigned short> Units;
    Units.reserve(Count + 1);
    while (p < pEnd)
    {
      unsigned short Unit = 0;
      p += DecodeUtf8Step(p, pEnd, Unit);
      Units.push_back(Unit);
    }
    return Units;
  }

  int Utf8Size(unsigned short Unit)
  {
    return (Unit < 0x80) ? 1 : (Unit < 0x800) ? 2 : 3;
  }

  size_t Utf8Size(const unsigned short* pUnits)
  {
    size_t Size = 0;
    for (; *pUnits != 0; ++pUnits)
    {
      Size += size_t(Utf8Size(*pUnits));
    }
    return Size;
  }

  // Each unit on its own: a surrogate pair becomes two three-byte sequences.
  char* EncodeUtf8(const unsigned short* pUnits, char* pOut)
  {
    for (; *pUnits != 0; ++pUnits)
    {
      const unsigned short Unit = *pUnits;
      if (Unit < 0x80)
      {
        *pOut++ = char(Unit);
      }
      else if (Unit < 0x800)
      {
        *pOut++ = char(0xC0 | (Unit >> 6));
        *pOut++ = char(0x80 | (Unit & 0x3F));
      }
      else
      {
        *pOut++ = char(0xE0 | (Unit >> 12));
        *pOut++ = char(0x80 | ((Unit >> 6) & 0x3F));
        *pOut++ = char(0x80 | (Unit & 0x3F));
      }
    }
    return pOut;
  }

  // ---- ASCII ----

  char* EncodeAscii(const unsigned short* pUnits, char* pOut)
  {
    for (; *pUnits != 0; ++pUnits)
    {
      *pOut++ = (*pUnits > 126) ? '?' : char(*pUnits);
    }
    return pOut;
  }

  bool IsUtf8Code(int Encoding)
  {
    return Encoding != 0 && Encoding != 2;
  }

  // ---- iconv ----

  // How big each piece's output block is, as the conversion direction needs.
  enum class TPieceRule
  {
    kFrom8Bit,
    kInto8Bit,
    kIntoNamedCharSet
  };

  // The '?' that stands for a rejected input byte. Into 8-bit text it is
  // written in the target character set through the same conversion, so
  // that a wide or stateful target (UTF-16, ISO-2022-JP) stays well formed;
  // from 8-bit text the output is UTF-8 and takes the byte as it is.
  void AppendUnknown(TCharsetConverter& Converter, std::string& Output, TPieceRule Rule)
  {
    if (Rule != TPieceRule::kFrom8Bit)
    {
      char Unknown[1] = {'?'};
      char* pIn = Unknown;
      size_t InLeft = 1;
      char Encoded[32];
      char* pOut = Encoded;
      size_t OutLeft = sizeof(Encoded);
      if (Converter.Convert(&pIn, &InLeft, &pOut, &OutLeft) != size_t(-1) && InLeft == 0)
      {
        Output.append(Encoded, size_t(pOut - Encoded));
        return;
      }
    }
    Output.push_back('?');
  }

  // Input bytes below 0x80 and from 0x80 up, kept for the part of the input
  // not converted yet, so that sizing each piece does not walk the rest of
  // the input again (which made a long run of rejected bytes quadratic).
  struct TByteCounts
  {
    void Add(const char* p, size_t Count)
    {
      for (size_t i = 0; i < Count; ++i)
      {
        (static_cast<unsigned char>(p[i]) < 0x80) ? ++mAscii : ++mOther;
      }
    }

    void Remove(const char* p, size_t Count)
    {
      for (size_t i = 0; i < Count; ++i)
      {
        (static_cast<unsigned char>(p[i]) < 0x80) ? --mAscii : --mOther;
      }
    }

    size_t mAscii = 0;
    size_t mOther = 0;
  };

  // Converts all input, piece by piece. A byte that iconv rejects becomes one
  // '?' and is skipped; output converted before another error stays.
  std::string ConvertWithIconv(
    TCharsetConverter& Converter, const char* pInput, size_t InputLength, TPieceRule Rule)
  {
    std::string Output;
    std::vector<char> Piece;
    char* pIn = const_cast<char*>(pInput);
    size_t InLeft = InputLength;
    TByteCounts Left;
    if (Rule == TPieceRule::kFrom8Bit)
    {
      Left.Add(pIn, InLeft);
    }
    while (InLeft > 0)
    {
      size_t Size = 0;
      size_t Reserved = 1;
      switch (Rule)
      {
        case TPieceRule::kFrom8Bit:
          Size = 1 + Left.mAscii + 6 * Left.mOther;
          break;
        case TPieceRule::kInto8Bit:
          Size = InLeft + 1;
          break;
        case TPieceRule::kIntoNamedCharSet:
          Size = InLeft;
          Reserved = 0;
          break;
      }
      if (Size < 16)
      {
        Size = 16;
      }
      Piece.resize(Size);
      char* pOut = Piece.data();
      size_t OutLeft = Size - Reserved;
      char* const pInBefore = pIn;
      const size_t Result = Converter.Convert(&pIn, &InLeft, &pOut, &OutLeft);
      const int Error = errno;
      Output.append(Piece.data(), size_t(pOut - Piece.data()));
      if (Result == size_t(-1) && (Error == EILSEQ || Error == EINVAL))
      {
        AppendUnknown(Converter, Output, Rule);
        ++pIn;
        --InLeft;
      }
      if (Rule == TPieceRule::kFrom8Bit)
      {
        Left.Remove(pInBefore, size_t(pIn - pInBefore));
      }
      if (Result == size_t(-1) && Error != EILSEQ && Error != EINVAL
          && (Error != E2BIG || (pIn == pInBefore && pOut == Piece.data())))
      {
        // Any other error, or no room for even one character: stop with
        // what has been converted.
        break;
      }
    }
    // Stateful character sets end in their initial shift state.
    char Tail[32];
    char* pTail = Tail;
    size_t TailLeft = sizeof(Tail);
    if (Converter.Convert(nullptr, nullptr, &pTail, &TailLeft) != size_t(-1))
    {
      Output.append(Tail, size_t(pTail - Tail));
    }
    return Output;
  }

  // Bytes in the calling thread's environment locale, or UTF-8 for codes 1
  // and 3, into UTF-8 through iconv.
  std::string CodedBytesToUtf8(const char* pBytes, size_t Count, int Encoding)
  {
    const TScopedLocale Locale(LC_CTYPE, "");
    TCharsetConverter Converter(IsUtf8Code(Encoding) ? "UTF-8" : "", "UTF-8");
    return ConvertWithIconv(Converter, pBytes, Count, TPieceRule::kFrom8Bit);
  }

  // UTF-8 into the calling thread's environment locale through iconv.
  std::string Utf8ToLocaleBytes(const char* pUtf8, size_t Count)
  {
    const TScopedLocale Locale(LC_CTYPE, "");
    TCharsetConverter Converter("UTF-8", "");
    return ConvertWithIconv(Converter, pUtf8, Count, TPieceRule::kInto8Bit);
  }

  size_t BytesBeforeZero(const TArray<char>& Bytes)
  {
    const void* pZero = Bytes.Size() > 0 ? std::memchr(Bytes.Buffer(), 0, size_t(Bytes.Size())) : nullptr;
    return pZero ? size_t(static_cast<const char*>(pZero) - Bytes.Buffer()) : size_t(Bytes.Size());
  }

  // ---- the conversion ring ----

  // Four arrays per thread, used in turn, so that a caller may hold a few
  // converted texts at once. Each thread has its own: a text handed out on
  // one thread is never overwritten by another thread's conversion.
  struct TConversionRing
  {
    // The next array; it only ever grows, and each text is written in full.
    TArray<char>& Take()
    {
      TArray<char>& Array = mArrays[mNext];
      mNext = (mNext + 1) % 4;
      return Array;
    }

    void Release()
    {
      for (TArray<char>& Array : mArrays)
      {
        Array.Empty();
      }
      mNext = 0;
    }

    TArray<char> mArrays[4];
    int mNext = 0;
  };

  thread_local TConversionRing tConversionRing;

  void Grow(TArray<char>& Array, size_t MinimumSize)
  {
    if (MinimumSize > size_t(INT_MAX))
    {
      throw TOutOfMemoryException();
    }
    if (size_t(Array.Size()) < MinimumSize)
    {
      Array.SetSize(int(MinimumSize));
    }
  }

  void CopyInto(TArray<char>& Bytes, const std::string& Text)
  {
    if (Text.size() > size_t(INT_MAX))
    {
      throw TOutOfMemoryException();
    }
    Bytes.SetSize(int(Text.size()));
    if (!Text.empty())
    {
      std::memcpy(Bytes.Buffer(), Text.data(), Text.size());
    }
  }
}

// ---- construction from 8-bit and wide text ----

TString::TString(const char* pText, int Encoding)
  : TString()
{
  if (!pText || pText[0] == 0)
  {
    return;
  }
  const size_t Count = std::strlen(pText);
  if (Encoding == 2)
  {
    TString Result(pText);
    Result.Replace(static_cast<unsigned short>(127), kUnknownUnit);
    *this = Result;
    return;
  }
  std::vector<unsigned short> Units;
  if (Encoding == 0)
  {
    const std::string Utf8 = CodedBytesToUtf8(pText, Count, 0);
    Units = DecodeUtf8(Utf8.data(), Utf8.size());
  }
  else
  {
    Units = DecodeUtf8(pText, Count);
  }
  if (Units.size() >= size_t(INT_MAX))
  {
    throw TOutOfMemoryException();
  }
  SetUnits(Units.data(), int(Units.size()));
}

TString::TString(const wchar_t* pText)
  : TString()
{
  if (!pText || pText[0] == 0)
  {
    return;
  }
  std::vector<unsigned short> Units;
  for (const wchar_t* p = pText; *p != 0; ++p)
  {
    const unsigned int Value = static_cast<unsigned int>(*p);
    if (Value < 0x10000)
    {
      Units.push_back(static_cast<unsigned short>(Value));
    }
    else if (Value <= 0x10FFFF)
    {
      Units.push_back(static_cast<unsigned short>(0xD7C0 + (Value >> 10)));
      Units.push_back(static_cast<unsigned short>(0xDC00 | (Value & 0x3FF)));
    }
    else
    {
      // No UTF-16 form: a pair built from it would be a different character.
      Units.push_back(kUnknownUnit);
    }
  }
  if (Units.size() >= size_t(INT_MAX))
  {
    throw TOutOfMemoryException();
  }
  SetUnits(Units.data(), int(Units.size()));
}

void TString::SetFromBytes(const TArray<char>& Bytes, int Encoding)
{
  const size_t Count = BytesBeforeZero(Bytes);
  if (Count == 0)
  {
    Clear();
    return;
  }
  if (Encoding == 2)
  {
    std::vector<unsigned short> Units(Count);
    for (size_t i = 0; i < Count; ++i)
    {
      Units[i] = static_cast<unsigned char>(Bytes[int(i)]);
    }
    SetUnits(Units.data(), int(Count));
    return;
  }
  const std::string Utf8 = CodedBytesToUtf8(Bytes.Buffer(), Count, Encoding);
  const std::vector<unsigned short> Units = DecodeUtf8(Utf8.data(), Utf8.size());
  SetUnits(Units.data(), int(Units.size()));
}

void TString::SetFromEncodedBytes(const TArray<char>& Bytes, const char* pCharSet)
{
  const size_t Count = BytesBeforeZero(Bytes);
  if (std::strcmp(pCharSet, "UTF-8") == 0)
  {
    const std::vector<unsigned short> Units = DecodeUtf8(Bytes.Buffer(), Count);
    SetUnits(Units.data(), int(Units.size()));
    return;
  }
  TCharsetConverter Converter(pCharSet, "UTF-8");
  const std::string Utf8 = ConvertWithIconv(Converter, Bytes.Buffer(), Count, TPieceRule::kFrom8Bit);
  const std::vector<unsigned short> Units = DecodeUtf8(Utf8.data(), Utf8.size());
  SetUnits(Units.data(), int(Units.size()));
}

// ---- conversion into 8-bit text ----

const char* TString::CString(int Encoding) const
{
  if (IsEmpty())
  {
    return "";
  }
  TArray<char>& Array = tConversionRing.Take();
  const unsigned short* pUnits = Units();
  if (Encoding == 2)
  {
    Grow(Array, size_t(Length()) + 1);
    *EncodeAscii(pUnits, Array.Buffer()) = 0;
  }
  else if (IsUtf8Code(Encoding))
  {
    Grow(Array, Utf8Size(pUnits) + 1);
    *EncodeUtf8(pUnits, Array.Buffer()) = 0;
  }
  else
  {
    // The UTF-8 step stays out of the ring: taking an array for it would let
    // a locale text live through one conversion fewer than the others, and
    // two more locale conversions (a log line's parts) would overwrite it.
    std::string Utf8(Utf8Size(pUnits), '\0');
    EncodeUtf8(pUnits, &Utf8[0]);
    const std::string Bytes = Utf8ToLocaleBytes(Utf8.data(), Utf8.size());
    Grow(Array, Bytes.size() + 1);
    std::memcpy(Array.Buffer(), Bytes.data(), Bytes.size());
    Array[int(Bytes.size())] = 0;
  }
  return Array.Buffer();
}

void TString::ToBytes(TArray<char>& Bytes, int Encoding) const
{
  const unsigned short* pUnits = Units();
  if (pUnits[0] == 0)
  {
    Bytes.SetSize(0);
    return;
  }
  if (Encoding == 2)
  {
    Bytes.SetSize(Length());
    EncodeAscii(pUnits, Bytes.Buffer());
  }
  else if (IsUtf8Code(Encoding))
  {
    const size_t Size = Utf8Size(pUnits);
    if (Size > size_t(INT_MAX))
    {
      throw TOutOfMemoryException();
    }
    Bytes.SetSize(int(Size));
    EncodeUtf8(pUnits, Bytes.Buffer());
  }
  else
  {
    std::string Utf8(Utf8Size(pUnits), '\0');
    EncodeUtf8(pUnits, &Utf8[0]);
    CopyInto(Bytes, Utf8ToLocaleBytes(Utf8.data(), Utf8.size()));
  }
}

void TString::ToEncodedBytes(TArray<char>& Bytes, const char* pCharSet) const
{
  if (std::strcmp(pCharSet, "UTF-8") == 0)
  {
    ToBytes(Bytes, 3);
    return;
  }
  TCharsetConverter Converter("UTF-8", pCharSet);
  const unsigned short* pUnits = Units();
  std::string Utf8(Utf8Size(pUnits), '\0');
  EncodeUtf8(pUnits, &Utf8[0]);
  CopyInto(Bytes, ConvertWithIconv(Converter, Utf8.data(), Utf8.size(), TPieceRule::kIntoNamedCharSet));
}

void TString::ReleaseConversionRing()
{
  tConversionRing.Release();
}
