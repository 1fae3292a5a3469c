// Text forms of numbers and truth values, and base64. The forms are what
// stored documents hold, so they must not change: doubles "%.17lg" with "0.0",
// "0.5" and "1.0" for the common values, floats "%.9g", "true"/"false".

#include "core/String.h"

#include "core/OutOfMemoryException.h"

#include <cctype>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>

namespace
{
  // Exact text equality picks the fast paths, so "%lg" and "%g" count as different formats and
  // neither matches the other's shortcut.
  bool FormatIs(const TString& Format, const char* pText)
  {
    return Format == pText;
  }

  // The calling thread's decimal point ("." in the "C" locale).
  char DecimalPoint()
  {
    const char* pRadix = ::nl_langinfo(RADIXCHAR);
    return (pRadix && pRadix[0] != 0) ? pRadix[0] : '.';
  }

  // Format must hold one conversion that fits T: a double for the floating overloads (a float
  // arrives already widened), long, unsigned int or int. snprintf cuts longer output at
  // kBufferSize - 1 bytes and still ends it with 0. The 400 bytes for doubles hold even "%.17f" of
  // -DBL_MAX: 328 characters.
  template <size_t kBufferSize, class T>
  TString Print(const TString& Format, T Value)
  {
    char Buffer[kBufferSize] = {};
    // CString(2) gives the ASCII form, where units above 126 become '?'. The pointer belongs to
    // the calling thread's conversion ring and is used before any other conversion can take the
    // same array.
    std::snprintf(Buffer, kBufferSize, Format.CString(2), Value);
    return TString(Buffer);
  }

  // ---- reading numbers ----

  // What one scanf directive asks for.
  struct TDirective
  {
    // The letter after the width and length modifiers; 0 when the format ends right after '%',
    // which every reader rejects.
    char mConversion = 0;
    // 0 means no width was given.
    int mWidth = 0;
  };

  // Matches the format's text before its first directive against the text
  // (white space in the format matches any run of white space) and reads the
  // directive. False when the text does not match or the format holds no
  // directive this reader knows. *ppText is left where the number starts,
  // after leading white space.
  bool MatchFormat(const char*& pText, const char* pFormat, TDirective& Directive)
  {
    const char* f = pFormat;
    const char* t = pText;
    // Stops at the first '%' not followed by another '%'. With "%%" the loop goes on, the '%' is
    // skipped at 620, and the second '%' must match a '%' in the text. Example: format "x=%d"
    // against "x=42" leaves pText at "42".
    while (*f != 0 && !(f[0] == '%' && f[1] != '%'))
    {
      if (std::isspace(static_cast<unsigned char>(*f)))
      {
        while (std::isspace(static_cast<unsigned char>(*t)))
        {
          ++t;
        }
        ++f;
        continue;
      }
      if (f[0] == '%')
      {
        ++f;  // "%%" stands for one '%'
      }
      if (*f != *t)
      {
        return false;
      }
      ++f;
      ++t;
    }
    // The format ran out without a directive, so there is nothing to read.
    if (*f != '%')
    {
      return false;
    }
    ++f;
    while (*f >= '0' && *f <= '9')
    {
      Directive.mWidth = Directive.mWidth * 10 + (*f - '0');
      // A width above 1000 rejects the format instead of letting the sum grow without bound.
      if (Directive.mWidth > 1000)
      {
        return false;
      }
      ++f;
    }
    // Length modifiers are skipped because the overload, not the format, fixes the type: "%lg"
    // reads as 'g' and "%ld" reads as 'd'.
    while (*f == 'h' || *f == 'l' || *f == 'L' || *f == 'q' || *f == 'j' || *f == 'z' || *f == 't')
    {
      ++f;
    }
    Directive.mConversion = *f;
    // As with scanf's numeric conversions, white space before the number is skipped, and the width
    // counts only from here.
    while (std::isspace(static_cast<unsigned char>(*t)))
    {
      ++t;
    }
    pText = t;
    return true;
  }

  // The number's characters, cut to the directive's width.
  std::string Field(const char* pText, const TDirective& Directive)
  {
    // Example: "%3d" against "12345" keeps "123", which reads as 123.
    std::string Text(pText);
    if (Directive.mWidth > 0 && Text.size() > size_t(Directive.mWidth))
    {
      Text.resize(size_t(Directive.mWidth));
    }
    return Text;
  }

  // Reads an integer as the scanf format would for every text whose number
  // is in range (leading number taken, text after it ignored, no number
  // fails), without scanf's undefined behaviour beyond the range: such
  // numbers saturate at the type's limits.
  template <class T>
  bool ScanInteger(T& Value, const char* pText, const char* pFormat)
  {
    TDirective Directive;
    if (!MatchFormat(pText, pFormat, Directive))
    {
      return false;
    }
    int Base = 10;
    bool Signed = true;
    switch (Directive.mConversion)
    {
      case 'd': break;
      // Base 0 lets strtoll take a "0x" prefix as hexadecimal and a leading 0 as octal, as "%i"
      // does.
      case 'i': Base = 0; break;
      case 'u': Signed = false; break;
      case 'x':
      case 'X': Base = 16; Signed = false; break;
      case 'o': Base = 8; Signed = false; break;
      default: return false;
    }
    const std::string Text = Field(pText, Directive);
    char* pEnd = nullptr;
    // Only the unsigned branch reads errno afterwards, for strtoull's ERANGE.
    errno = 0;
    if (Signed)
    {
      const long long Read = std::strtoll(Text.c_str(), &pEnd, Base);
      if (pEnd == Text.c_str())
      {
        return false;
      }
      // strtoll already saturates at the long long limits, and this clamps again to T. Example:
      // int from "3000000000" gives 2147483647.
      Value = (Read < static_cast<long long>(std::numeric_limits<T>::min())) ? std::numeric_limits<T>::min()
        : (Read > static_cast<long long>(std::numeric_limits<T>::max())) ? std::numeric_limits<T>::max()
        : static_cast<T>(Read);
    }
    else
    {
      // As scanf does, an unsigned directive reads the number's bit pattern
      // into the signed value.
      typedef typename std::make_unsigned<T>::type TUnsigned;
      // strtoull accepts a leading '-' and negates in unsigned arithmetic, so "-5" reads as 2^64 -
      // 5.
      const unsigned long long Read = std::strtoull(Text.c_str(), &pEnd, Base);
      if (pEnd == Text.c_str())
      {
        return false;
      }
      // Only a '-' inside the consumed part counts: for "5-", pEnd stops at index 1, so the '-'
      // does not make it negative.
      const bool Negative = Text.find('-') != std::string::npos && Text.find('-') < size_t(pEnd - Text.c_str());
      // Example for int: "5000000000" is past 0xFFFFFFFF and not negative, so it becomes all ones,
      // which is -1. "-5" keeps its low 32 bits and becomes -5.
      const TUnsigned Bits = (errno == ERANGE || (!Negative && Read > std::numeric_limits<TUnsigned>::max()))
        ? std::numeric_limits<TUnsigned>::max()
        : static_cast<TUnsigned>(Read);
      Value = static_cast<T>(Bits);
    }
    return true;
  }

  bool ScanFloat(float& Value, const char* pText, const char* pFormat)
  {
    TDirective Directive;
    if (!MatchFormat(pText, pFormat, Directive))
    {
      return false;
    }
    switch (Directive.mConversion)
    {
      case 'a': case 'A': case 'e': case 'E': case 'f': case 'F': case 'g': case 'G':
        break;
      default:
        return false;
    }
    const std::string Text = Field(pText, Directive);
    char* pEnd = nullptr;
    // strtof reads the calling thread's decimal point, which is why callers pass the text through
    // WithLocaleSeparator first.
    const float Read = std::strtof(Text.c_str(), &pEnd);
    if (pEnd == Text.c_str())
    {
      return false;
    }
    Value = Read;
    return true;
  }

  // A copy whose decimal separator is the calling thread's: texts written
  // under another locale still read.
  TString WithLocaleSeparator(const TString& Text)
  {
    TString Result(Text);
    // Example: "1,5" read under a '.' locale becomes "1.5". Under any other radix character the
    // text stays as it is.
    if (DecimalPoint() == ',')
    {
      Result.Replace(static_cast<unsigned short>('.'), static_cast<unsigned short>(','));
    }
    else if (DecimalPoint() == '.')
    {
      Result.Replace(static_cast<unsigned short>(','), static_cast<unsigned short>('.'));
    }
    return Result;
  }

  // The formats of the stored forms, made once and never destroyed, so that
  // conversions without a format allocate nothing for it.
  const TString& StoredFormat(const char* pFormat)
  {
    // Each result is held by a function-local static reference, so it is built on the first call
    // only.
    return *new TString(pFormat);
  }

  const char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

  // The inverse of kBase64Alphabet. A character outside it yields 0, the value of 'A'.
  int Base64Value(char Character)
  {
    if (Character >= 'A' && Character <= 'Z')
    {
      return Character - 'A';
    }
    if (Character >= 'a' && Character <= 'z')
    {
      return Character - 'a' + 26;
    }
    if (Character >= '0' && Character <= '9')
    {
      return Character - '0' + 52;
    }
    if (Character == '+')
    {
      return 62;
    }
    if (Character == '/')
    {
      return 63;
    }
    return 0;
  }
}

// ---- writing ----

TString ToString(double Value, const TString& Format)
{
  // These three texts ignore Format. Only an infinity passes the DBL_MAX tests.
  if (std::isnan(Value))
  {
    return TString("NaN");
  }
  if (Value > DBL_MAX)
  {
    return TString("INF");
  }
  if (Value < -DBL_MAX)
  {
    return TString("-INF");
  }
  // printf with "%.17lg" would print 0.0 as "0" and 1.0 as "1". The constants are used only under
  // a '.' radix. -0.0 compares equal to 0.0 and so gets the zero constant too.
  if (FormatIs(Format, "%.17lg") && DecimalPoint() == '.')
  {
    if (Value == 0.0)
    {
      return TString::Constant(TString::kZeroPointZero);
    }
    if (Value == 1.0)
    {
      return TString::Constant(TString::kOnePointZero);
    }
    if (Value == 0.5)
    {
      return TString::Constant(TString::kZeroPointFive);
    }
  }
  return Print<400>(Format, Value);
}

TString ToString(float Value, const TString& Format)
{
  if (std::isnan(Value))
  {
    return TString("NaN");
  }
  if (Value > FLT_MAX)
  {
    return TString("INF");
  }
  if (Value < -FLT_MAX)
  {
    return TString("-INF");
  }
  if (FormatIs(Format, "%.9g") && DecimalPoint() == '.')
  {
    if (Value == 0.0f)
    {
      return TString::Constant(TString::kZeroPointZero);
    }
    if (Value == 1.0f)
    {
      return TString::Constant(TString::kOnePointZero);
    }
    if (Value == 0.5f)
    {
      return TString::Constant(TString::kZeroPointFive);
    }
  }
  // Varargs would promote the float to double anyway. The explicit cast keeps Print's T in step
  // with that.
  return Print<200>(Format, double(Value));
}

TString ToString(long Value, const TString& Format)
{
  if (FormatIs(Format, "%ld") && Value >= -1 && Value <= 1)
  {
    // Value + 1 gives an offset of 0, 1 or 2 from kMinusOne. Example: 1 picks kMinusOne + 2.
    return TString::Constant(TString::TConstant(TString::kMinusOne + int(Value + 1)));
  }
  return Print<200>(Format, Value);
}

TString ToString(unsigned int Value, const TString& Format)
{
  if (FormatIs(Format, "%u") && Value <= 1)
  {
    // 0 picks kZero and 1 picks the constant after it.
    return TString::Constant(TString::TConstant(TString::kZero + int(Value)));
  }
  return Print<200>(Format, Value);
}

TString ToString(int Value, const TString& Format)
{
  if (FormatIs(Format, "%d") && Value >= -1 && Value <= 1)
  {
    return TString::Constant(TString::TConstant(TString::kMinusOne + Value + 1));
  }
  return Print<200>(Format, Value);
}

TString ToString(double Value)
{
  // The first call builds the format and later calls reuse it.
  static const TString& sFormat = StoredFormat("%.17lg");
  return ToString(Value, sFormat);
}

TString ToString(float Value)
{
  static const TString& sFormat = StoredFormat("%.9g");
  return ToString(Value, sFormat);
}

TString ToString(long Value)
{
  static const TString& sFormat = StoredFormat("%ld");
  return ToString(Value, sFormat);
}

TString ToString(unsigned int Value)
{
  static const TString& sFormat = StoredFormat("%u");
  return ToString(Value, sFormat);
}

TString ToString(int Value)
{
  static const TString& sFormat = StoredFormat("%d");
  return ToString(Value, sFormat);
}

TString ToString(bool Value)
{
  return TString::Constant(Value ? TString::kTrue : TString::kFalse);
}

TString ToString(const TString& Value)
{
  return Value;
}

// ---- reading ----

namespace
{
  // "-1", "0" and "1" without scanning.
  template <class T>
  bool ReadSmallInteger(T& Value, const TString& Text)
  {
    // Only exact texts match, so " 1" or "+1" go on to scanning.
    if (Text == "0")
    {
      Value = 0;
    }
    else if (Text == "1")
    {
      Value = 1;
    }
    else if (Text == "-1")
    {
      Value = -1;
    }
    else
    {
      return false;
    }
    return true;
  }

  // "0.0", "1.0" and "0.5" without scanning.
  template <class T>
  bool ReadSmallFraction(T& Value, const TString& Text)
  {
    // "0" or "1.00" miss here and are scanned instead.
    if (Text == "0.0")
    {
      Value = 0;
    }
    else if (Text == "1.0")
    {
      Value = 1;
    }
    else if (Text == "0.5")
    {
      Value = T(0.5);
    }
    else
    {
      return false;
    }
    return true;
  }
}

bool FromString(double& Value, const TString& Text, const TString& Format)
{
  if (FormatIs(Format, "%lg") && DecimalPoint() == '.' && ReadSmallFraction(Value, Text))
  {
    return true;
  }
  // atof ignores Format and gives 0.0 for a text with no number, and this overload still reports
  // success.
  Value = std::atof(WithLocaleSeparator(Text).CString(2));
  return true;
}

bool FromString(float& Value, const TString& Text, const TString& Format)
{
  if (FormatIs(Format, "%g") && DecimalPoint() == '.' && ReadSmallFraction(Value, Text))
  {
    return true;
  }
  // Swapped must outlive pText, which points into the ring. Format.CString(2) takes a second ring
  // array, and with four arrays pText is not overwritten.
  const TString Swapped = WithLocaleSeparator(Text);
  const char* pText = Swapped.CString(2);
  return ScanFloat(Value, pText, Format.CString(2));
}

bool FromString(long& Value, const TString& Text, const TString& Format)
{
  if (FormatIs(Format, "%ld") && ReadSmallInteger(Value, Text))
  {
    return true;
  }
  // Integers get no separator swap. Both ring pointers stay valid through the scan.
  const char* pText = Text.CString(2);
  return ScanInteger(Value, pText, Format.CString(2));
}

bool FromString(int& Value, const TString& Text, const TString& Format)
{
  if (FormatIs(Format, "%d") && ReadSmallInteger(Value, Text))
  {
    return true;
  }
  const char* pText = Text.CString(2);
  return ScanInteger(Value, pText, Format.CString(2));
}

bool FromString(double& Value, const TString& Text)
{
  static const TString& sFormat = StoredFormat("%lg");
  return FromString(Value, Text, sFormat);
}

bool FromString(float& Value, const TString& Text)
{
  static const TString& sFormat = StoredFormat("%g");
  return FromString(Value, Text, sFormat);
}

bool FromString(long& Value, const TString& Text)
{
  static const TString& sFormat = StoredFormat("%ld");
  return FromString(Value, Text, sFormat);
}

bool FromString(int& Value, const TString& Text)
{
  static const TString& sFormat = StoredFormat("%d");
  return FromString(Value, Text, sFormat);
}

bool FromString(bool& Value, const TString& Text)
{
  // The matches ignore case, so "YES" and "True" are accepted. A text with white space matches
  // neither list and leaves Value untouched.
  static const wchar_t* const kTrueTexts[] = {L"yes", L"true", L"1"};
  static const wchar_t* const kFalseTexts[] = {L"no", L"false", L"0"};
  for (const wchar_t* pTrue : kTrueTexts)
  {
    if (Text.EqualsIgnoreCase(pTrue))
    {
      Value = true;
      return true;
    }
  }
  for (const wchar_t* pFalse : kFalseTexts)
  {
    if (Text.EqualsIgnoreCase(pFalse))
    {
      Value = false;
      return true;
    }
  }
  return false;
}

bool FromString(bool& Value, const TString& Text, const TString& Format)
{
  (void)Format;
  return FromString(Value, Text);
}

bool FromString(TString& Value, const TString& Text)
{
  Value = Text;
  return true;
}

int TString::ToInt() const
{
  int Value = 0;
  // A failed read also gives 0, so the caller cannot tell it apart from a text holding "0".
  return FromString(Value, *this) ? Value : 0;
}

float TString::ToFloat() const
{
  float Value = 0;
  return FromString(Value, *this) ? Value : 0.0f;
}

int TString::ToInt(const TString& Format) const
{
  int Value = 0;
  return FromString(Value, *this, Format) ? Value : 0;
}

float TString::ToFloat(const TString& Format) const
{
  float Value = 0;
  return FromString(Value, *this, Format) ? Value : 0.0f;
}

// ---- base64 ----

void Base64Encode(const TArray<char>& Bytes, TArray<char>& Text)
{
  // The limit is 1610612733 bytes: that gives 536870911 groups and 2147483645 characters with the
  // terminator, still an int. Count + 2 cannot overflow below it.
  const int Count = Bytes.Size();
  // Four characters for every three bytes and the 0 byte must still count
  // as an int.
  if (Count > (INT_MAX - 1) / 4 * 3)
  {
    throw TOutOfMemoryException();
  }
  // Each started group of three bytes takes four characters. Example: 5 bytes give 2 groups, 8
  // characters.
  const int Groups = (Count + 2) / 3;
  TArray<char> Result(Groups * 4 + 1);
  char* pOut = Result.Buffer();
  const unsigned char* pIn = reinterpret_cast<const unsigned char*>(Bytes.Buffer());
  int i = 0;
  for (; i + 3 <= Count; i += 3)
  {
    // pIn is unsigned char, so bytes from 0x80 up do not sign-extend into the higher bits.
    const unsigned int Triple = (pIn[i] << 16) | (pIn[i + 1] << 8) | pIn[i + 2];
    *pOut++ = kBase64Alphabet[(Triple >> 18) & 0x3F];
    *pOut++ = kBase64Alphabet[(Triple >> 12) & 0x3F];
    *pOut++ = kBase64Alphabet[(Triple >> 6) & 0x3F];
    *pOut++ = kBase64Alphabet[Triple & 0x3F];
  }
  // Two leftover bytes carry 16 bits and fill three characters plus one '='. One leftover byte
  // fills two characters plus "==".
  if (Count - i == 2)
  {
    const unsigned int Triple = (pIn[i] << 16) | (pIn[i + 1] << 8);
    *pOut++ = kBase64Alphabet[(Triple >> 18) & 0x3F];
    *pOut++ = kBase64Alphabet[(Triple >> 12) & 0x3F];
    *pOut++ = kBase64Alphabet[(Triple >> 6) & 0x3F];
    *pOut++ = '=';
  }
  else if (Count - i == 1)
  {
    const unsigned int Triple = pIn[i] << 16;
    *pOut++ = kBase64Alphabet[(Triple >> 18) & 0x3F];
    *pOut++ = kBase64Alphabet[(Triple >> 12) & 0x3F];
    *pOut++ = '=';
    *pOut++ = '=';
  }
  *pOut = 0;
  Text = std::move(Result);
}

void Base64Decode(const TArray<char>& Text, TArray<char>& Bytes)
{
  std::string Result;
  Result.reserve(size_t(Text.Size()) / 4 * 3 + 3);
  unsigned int Values[4] = {};
  int Collected = 0;
  for (int i = 0; i < Text.Size(); ++i)
  {
    const char Character = Text[i];
    // Skipping CR and LF lets line-wrapped text decode.
    if (Character == '\r' || Character == '\n')
    {
      continue;
    }
    // The first '=' ends decoding and anything after it is ignored. Three collected values give
    // two bytes, and two give one.
    if (Character == '=')
    {
      if (Collected == 3)
      {
        Result.push_back(char((Values[0] << 2) | (Values[1] >> 4)));
        Result.push_back(char(((Values[1] & 0x0F) << 4) | (Values[2] >> 2)));
      }
      else if (Collected == 2)
      {
        Result.push_back(char((Values[0] << 2) | (Values[1] >> 4)));
      }
      Collected = 0;
      break;
    }
    Values[Collected++] = unsigned(Base64Value(Character));
    // Four 6-bit values are 24 bits, split into three bytes.
    if (Collected == 4)
    {
      Result.push_back(char((Values[0] << 2) | (Values[1] >> 4)));
      Result.push_back(char(((Values[1] & 0x0F) << 4) | (Values[2] >> 2)));
      Result.push_back(char(((Values[2] & 0x03) << 6) | Values[3]));
      Collected = 0;
    }
  }
  // Values collected at the end with no '=' after them produce no bytes. Example: "QUI" yields
  // nothing.
  Bytes.SetSize(int(Result.size()));
  if (!Result.empty())
  {
    std::memcpy(Bytes.Buffer(), Result.data(), Result.size());
  }
}
