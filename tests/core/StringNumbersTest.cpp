// Text forms of numbers and truth values (the forms stored documents hold),
// their parsing, and base64.

#include "core/String.h"

#include "core/Memory.h"
#include "core/OutOfMemoryException.h"
#include "core/ScopedLocale.h"
#include "tests/core/StringTestLocales.h"
#include "tests/core/StringTestPrinting.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

// ---- writing ----

struct TDoubleCase
{
  double mValue;
  const char* mpText;
};

// Each case pairs a double with the exact text that ToString must produce for it.
class StringDoubleText : public testing::TestWithParam<TDoubleCase> {};

TEST_P(StringDoubleText, SeventeenDigitsWithShortcuts)
{
  // The default format and an explicit "%.17lg" must give the same text, so the special texts for
  // 1.0, 0.0, 0.5, NaN and the infinities apply even when a format is passed.
  EXPECT_EQ(TString(GetParam().mpText), ToString(GetParam().mValue));
  EXPECT_EQ(TString(GetParam().mpText), ToString(GetParam().mValue, TString("%.17lg")));
}

INSTANTIATE_TEST_SUITE_P(Cases, StringDoubleText, testing::Values(
  TDoubleCase{1.0, "1.0"},
  TDoubleCase{0.0, "0.0"},
  TDoubleCase{-0.0, "0.0"},
  TDoubleCase{0.5, "0.5"},
  TDoubleCase{2.0, "2"},
  TDoubleCase{-1.0, "-1"},
  TDoubleCase{0.1, "0.10000000000000001"},
  TDoubleCase{1e20, "1e+20"},
  TDoubleCase{-1.5, "-1.5"},
  TDoubleCase{DBL_MAX, "1.7976931348623157e+308"},
  TDoubleCase{std::numeric_limits<double>::quiet_NaN(), "NaN"},
  TDoubleCase{std::numeric_limits<double>::infinity(), "INF"},
  TDoubleCase{-std::numeric_limits<double>::infinity(), "-INF"}));

struct TFloatCase
{
  float mValue;
  // A printf-style format passed on to ToString for a float.
  const char* mpFormat;
  const char* mpText;
};

class StringFloatText : public testing::TestWithParam<TFloatCase> {};

TEST_P(StringFloatText, PrintsWithTheFormat)
{
  EXPECT_EQ(TString(GetParam().mpText), ToString(GetParam().mValue, TString(GetParam().mpFormat)));
}

// With "%.9g", the values 1.0f, 0.0f and 0.5f still get the short texts, but with "%.6f" the value
// 1.0f prints as "1.000000". FLT_MAX under "%.2f" writes every integral digit. The infinities keep
// "INF" and "-INF" whatever the format.
INSTANTIATE_TEST_SUITE_P(Cases, StringFloatText, testing::Values(
  TFloatCase{0.1f, "%.9g", "0.100000001"},
  TFloatCase{1.0f, "%.9g", "1.0"},
  TFloatCase{0.0f, "%.9g", "0.0"},
  TFloatCase{0.5f, "%.9g", "0.5"},
  TFloatCase{3.5f, "%.9g", "3.5"},
  TFloatCase{1.0f, "%.6f", "1.000000"},
  TFloatCase{2.5f, "%.2f", "2.50"},
  TFloatCase{FLT_MAX, "%.2f", "340282346638528859811704183484516925440.00"},
  TFloatCase{std::numeric_limits<float>::quiet_NaN(), "%.9g", "NaN"},
  TFloatCase{std::numeric_limits<float>::infinity(), "%.9g", "INF"},
  TFloatCase{-std::numeric_limits<float>::infinity(), "%.2f", "-INF"}));

TEST(StringNumberText, FloatDefaultFormat)
{
  // The float default prints the same nine significant digits as "%.9g".
  EXPECT_EQ(TString("0.100000001"), ToString(0.1f));
}

TEST(StringNumberText, Integers)
{
  EXPECT_EQ(TString("-1"), ToString(-1));
  EXPECT_EQ(TString("0"), ToString(0));
  EXPECT_EQ(TString("1"), ToString(1));
  EXPECT_EQ(TString("-12345"), ToString(-12345));
  // The format text is used as given, so zero padding, hexadecimal digits and text around the
  // number all show up in the result.
  EXPECT_EQ(TString("05"), ToString(5, TString("%02d")));
  EXPECT_EQ(TString("0042"), ToString(42, TString("%04d")));
  EXPECT_EQ(TString("FF"), ToString(255, TString("%02X")));
  EXPECT_EQ(TString("[3]"), ToString(3, TString("[%d]")));
  EXPECT_EQ(TString("1234567890123"), ToString(1234567890123L));
  EXPECT_EQ(TString("-1"), ToString(-1L));
  EXPECT_EQ(TString("0"), ToString(0u));
  EXPECT_EQ(TString("1"), ToString(1u));
  EXPECT_EQ(TString("4294967295"), ToString(4294967295u));
  // Truth values become lowercase words, and a TString passes through unchanged.
  EXPECT_EQ(TString("true"), ToString(true));
  EXPECT_EQ(TString("false"), ToString(false));
  EXPECT_EQ(TString("same"), ToString(TString("same")));
}

TEST(StringNumberText, CommonValuesShareTheConstantBuffers)
{
  // Equal Units() pointers show that these common values reuse one shared constant buffer instead
  // of allocating. For example, 0.5f maps to kZeroPointFive, -1L to kMinusOne and 1u to kOne.
  EXPECT_EQ(TString::Constant(TString::kOnePointZero).Units(), ToString(1.0).Units());
  EXPECT_EQ(TString::Constant(TString::kZeroPointFive).Units(), ToString(0.5f).Units());
  EXPECT_EQ(TString::Constant(TString::kZero).Units(), ToString(0).Units());
  EXPECT_EQ(TString::Constant(TString::kMinusOne).Units(), ToString(-1L).Units());
  EXPECT_EQ(TString::Constant(TString::kOne).Units(), ToString(1u).Units());
  EXPECT_EQ(TString::Constant(TString::kTrue).Units(), ToString(true).Units());
}

TEST(StringNumberText, WithoutTheConstantsTheTextsStayTheSame)
{
  // Once the constants are switched off, each conversion allocates its own buffer, as the
  // different Units() of First and Second show, while the texts and the parsing stay the same.
  TString::ExitConstants();
  EXPECT_FALSE(TString::ConstantsReady());
  const TString First = ToString(1.0);
  const TString Second = ToString(1.0);
  EXPECT_EQ(TString("1.0"), First);
  EXPECT_NE(First.Units(), Second.Units());
  EXPECT_EQ(TString("0"), ToString(0));
  EXPECT_EQ(TString("false"), ToString(false));
  double Value = 7;
  EXPECT_TRUE(FromString(Value, TString("0.5")));
  EXPECT_EQ(0.5, Value);
  // Switching the constants back on is needed so that the tests run after this one in the same
  // process find the shared buffers again.
  TString::InitConstants();
  EXPECT_TRUE(TString::ConstantsReady());
  EXPECT_EQ(TString::Constant(TString::kOnePointZero).Units(), ToString(1.0).Units());
}

TEST(StringNumberText, RoundTrips)
{
  // The list covers the edges of the double range, a long mantissa and -0.0. Because ToString
  // writes seventeen digits, reading each text back gives the same value. -0.0 compares equal to
  // 0.0, so its "0.0" text passes.
  const double Doubles[] = {0.1, 1.0 / 3.0, -2.5e-300, 123456789.123456789, DBL_MIN, DBL_MAX, -0.0};
  for (double Value : Doubles)
  {
    double Read = 0;
    EXPECT_TRUE(FromString(Read, ToString(Value)));
    // The streamed text names the value whose round trip failed.
    EXPECT_EQ(Value, Read) << ToString(Value).CString(1);
  }
  // Nine digits are enough for each float, from FLT_MIN up to FLT_MAX, to read back unchanged.
  const float Floats[] = {0.1f, 1.0f / 3.0f, -2.5e-30f, 16777217.0f, FLT_MIN, FLT_MAX};
  for (float Value : Floats)
  {
    float Read = 0;
    EXPECT_TRUE(FromString(Read, ToString(Value)));
    EXPECT_EQ(Value, Read) << ToString(Value).CString(1);
  }
}

// ---- reading integers ----

struct TIntegerCase
{
  const char* mpText;
  const char* mpFormat;
  // Tells whether FromString must report success; mValue is checked only when it does.
  bool mRead;
  long long mValue;
};

class StringIntegerReading : public testing::TestWithParam<TIntegerCase> {};

TEST_P(StringIntegerReading, TakesTheLeadingNumber)
{
  const TIntegerCase& Case = GetParam();
  // The starting value 99 shows that a failed FromString leaves the target alone, while ToInt
  // falls back to 0.
  int Value = 99;
  EXPECT_EQ(Case.mRead, FromString(Value, TString(Case.mpText), TString(Case.mpFormat)));
  EXPECT_EQ(Case.mRead ? Case.mValue : 99, Value);
  EXPECT_EQ(Case.mRead ? Case.mValue : 0, TString(Case.mpText).ToInt(TString(Case.mpFormat)));
}

// Reading takes the leading number and ignores the rest. For example, "12abc" gives 12, "1.9"
// gives 1, and "0x10" under "%d" gives 0 because reading stops at the 'x'. Texts out of the int
// range clamp to INT_MAX or INT_MIN instead of failing. The format "[%d]" requires the brackets,
// "%2d" stops after two digits (so "12345" gives 12), and "%i" honours the 0x prefix, giving 16.
INSTANTIATE_TEST_SUITE_P(Cases, StringIntegerReading, testing::Values(
  TIntegerCase{"12abc", "%d", true, 12},
  TIntegerCase{"abc", "%d", false, 0},
  TIntegerCase{"", "%d", false, 0},
  TIntegerCase{"   ", "%d", false, 0},
  TIntegerCase{"-", "%d", false, 0},
  TIntegerCase{"-1", "%d", true, -1},
  TIntegerCase{"0", "%d", true, 0},
  TIntegerCase{"1", "%d", true, 1},
  TIntegerCase{"  42", "%d", true, 42},
  TIntegerCase{"+7", "%d", true, 7},
  TIntegerCase{"1.9", "%d", true, 1},
  TIntegerCase{"0x10", "%d", true, 0},
  TIntegerCase{"2147483647", "%d", true, INT_MAX},
  TIntegerCase{"-2147483648", "%d", true, INT_MIN},
  TIntegerCase{"99999999999", "%d", true, INT_MAX},
  TIntegerCase{"-99999999999999999999999", "%d", true, INT_MIN},
  TIntegerCase{"[12]", "[%d]", true, 12},
  TIntegerCase{"12", "[%d]", false, 0},
  TIntegerCase{"ff", "%x", true, 255},
  TIntegerCase{"0x10", "%i", true, 16},
  TIntegerCase{"12345", "%2d", true, 12}));

TEST(StringIntegerReading, Long)
{
  long Value = 5;
  // A long clamps the same way: twenty nines give LONG_MAX, and "-5 apples" reads -5.
  EXPECT_TRUE(FromString(Value, TString("9223372036854775807")));
  EXPECT_EQ(LONG_MAX, Value);
  EXPECT_TRUE(FromString(Value, TString("99999999999999999999")));
  EXPECT_EQ(LONG_MAX, Value);
  EXPECT_TRUE(FromString(Value, TString("-5 apples")));
  EXPECT_EQ(-5, Value);
  EXPECT_TRUE(FromString(Value, TString("1")));
  EXPECT_EQ(1, Value);
  // The failed read leaves the 1 from the previous read in place.
  EXPECT_FALSE(FromString(Value, TString("apples")));
  EXPECT_EQ(1, Value);
}

// ---- reading floating-point numbers ----

struct TFloatReadingCase
{
  const char* mpText;
  bool mRead;
  float mValue;
};

class StringFloatReading : public testing::TestWithParam<TFloatReadingCase> {};

TEST_P(StringFloatReading, ReadsOrLeavesTheValue)
{
  const TFloatReadingCase& Case = GetParam();
  // The starting value 99 marks an untouched target, and ToFloat gives 0 when nothing can be read.
  float Value = 99;
  EXPECT_EQ(Case.mRead, FromString(Value, TString(Case.mpText)));
  EXPECT_EQ(Case.mRead ? Case.mValue : 99.0f, Value);
  EXPECT_EQ(Case.mRead ? Case.mValue : 0.0f, TString(Case.mpText).ToFloat());
}

// A comma counts as the decimal separator, so "1,5" reads as 1.5. Leading spaces are skipped and
// trailing text such as "xyz" is ignored.
INSTANTIATE_TEST_SUITE_P(Cases, StringFloatReading, testing::Values(
  TFloatReadingCase{"0.5", true, 0.5f},
  TFloatReadingCase{"1.0", true, 1.0f},
  TFloatReadingCase{"0.0", true, 0.0f},
  TFloatReadingCase{"1,5", true, 1.5f},
  TFloatReadingCase{"1e3", true, 1000.0f},
  TFloatReadingCase{"3.25xyz", true, 3.25f},
  TFloatReadingCase{"  -2", true, -2.0f},
  TFloatReadingCase{"abc", false, 0.0f},
  TFloatReadingCase{"", false, 0.0f}));

struct TDoubleReadingCase
{
  const char* mpText;
  double mValue;
};

class StringDoubleReading : public testing::TestWithParam<TDoubleReadingCase> {};

TEST_P(StringDoubleReading, AlwaysSucceeds)
{
  // Unlike int and float, reading a double reports success even for "abc" and the empty text,
  // storing 0 in both cases, and "1e400" overflows to infinity instead of failing.
  double Value = 99;
  EXPECT_TRUE(FromString(Value, TString(GetParam().mpText)));
  EXPECT_EQ(GetParam().mValue, Value);
}

INSTANTIATE_TEST_SUITE_P(Cases, StringDoubleReading, testing::Values(
  TDoubleReadingCase{"abc", 0.0},
  TDoubleReadingCase{"", 0.0},
  TDoubleReadingCase{"1,5", 1.5},
  TDoubleReadingCase{"0.1", 0.1},
  TDoubleReadingCase{"0.5", 0.5},
  TDoubleReadingCase{"-7.25e2", -725.0},
  TDoubleReadingCase{"1e400", std::numeric_limits<double>::infinity()}));

TEST(StringLocaleNumbers, DecimalCommaLocale)
{
  const char* pLocale = GermanLatin1Locale();
  // An empty name means no such locale was available, so the test is skipped instead of failing.
  if (pLocale[0] == 0)
  {
    GTEST_SKIP() << "localedef could not build a German locale";
  }
  // Only LC_NUMERIC changes, and only for this scope. Switched() must hold, or the checks below
  // would run under the usual locale.
  const TScopedLocale Numeric(LC_NUMERIC, pLocale);
  ASSERT_TRUE(Numeric.Switched());
  // The shortcuts hold only for a decimal point.
  EXPECT_EQ(TString("0,5"), ToString(0.5));
  // Under a comma locale, 1.0 prints as "1", and 0.1f keeps nine digits but uses the comma.
  EXPECT_EQ(TString("1"), ToString(1.0));
  EXPECT_EQ(TString("0,100000001"), ToString(0.1f));
  double Double = 0;
  // Both the point and the comma read back here, so texts stored with a point are still read
  // correctly.
  EXPECT_TRUE(FromString(Double, TString("1.5")));
  EXPECT_EQ(1.5, Double);
  EXPECT_TRUE(FromString(Double, TString("2,25")));
  EXPECT_EQ(2.25, Double);
  float Float = 0;
  EXPECT_TRUE(FromString(Float, TString("0.5")));
  EXPECT_EQ(0.5f, Float);
}

// ---- truth values ----

struct TBoolCase
{
  const char* mpText;
  bool mRead;
  bool mValue;
};

class StringBoolReading : public testing::TestWithParam<TBoolCase> {};

TEST_P(StringBoolReading, KnownWordsIgnoringCase)
{
  // Each text is read into both false and true, so a failed read is seen to leave either starting
  // value unchanged.
  for (bool Initial : {false, true})
  {
    bool Value = Initial;
    EXPECT_EQ(GetParam().mRead, FromString(Value, TString(GetParam().mpText)));
    EXPECT_EQ(GetParam().mRead ? GetParam().mValue : Initial, Value);
    // Code over all value types passes a format, which changes nothing.
    bool Formatted = Initial;
    EXPECT_EQ(GetParam().mRead, FromString(Formatted, TString(GetParam().mpText), TString("%d")));
    EXPECT_EQ(Value, Formatted);
  }
}

// The words true, false, yes and no are read in any mix of case, and so are the digits 1 and 0.
// The text "on", "yes " with its trailing space, and the empty text all fail.
INSTANTIATE_TEST_SUITE_P(Cases, StringBoolReading, testing::Values(
  TBoolCase{"true", true, true},
  TBoolCase{"false", true, false},
  TBoolCase{"YES", true, true},
  TBoolCase{"NO", true, false},
  TBoolCase{"Yes", true, true},
  TBoolCase{"TRUE", true, true},
  TBoolCase{"1", true, true},
  TBoolCase{"0", true, false},
  TBoolCase{"nO", true, false},
  TBoolCase{"on", false, false},
  TBoolCase{"yes ", false, false},
  TBoolCase{"", false, false}));

TEST(StringBoolReading, CopiesText)
{
  TString Value("old");
  // Reading into a TString copies the whole text and reports success.
  EXPECT_TRUE(FromString(Value, TString("new")));
  EXPECT_EQ(TString("new"), Value);
}

// ---- base64 ----

struct TBase64Case
{
  std::string mBytes;
  // The base64 text that belongs to mBytes, without the trailing 0 byte.
  std::string mText;
};

class StringBase64Encode : public testing::TestWithParam<TBase64Case> {};

TEST_P(StringBase64Encode, TextAndAZeroByte)
{
  TArray<char> Encoded;
  Base64Encode(Bytes(GetParam().mBytes), Encoded);
  // The encoder appends a 0 byte after the text, so even the empty input yields that single byte.
  EXPECT_EQ(GetParam().mText + std::string(1, '\0'), Text(Encoded));
}

// One input byte ends in "==", two bytes end in "=", three bytes fill a group with no padding, and
// a fourth byte starts a new padded group.
INSTANTIATE_TEST_SUITE_P(Cases, StringBase64Encode, testing::Values(
  TBase64Case{"", ""},
  TBase64Case{"A", "QQ=="},
  TBase64Case{"AB", "QUI="},
  TBase64Case{"ABC", "QUJD"},
  TBase64Case{"ABCD", "QUJDRA=="},
  TBase64Case{"foobar", "Zm9vYmFy"},
  TBase64Case{"\xFF\xFE", "//4="},
  TBase64Case{std::string("\0\0\0", 3), "AAAA"}));

class StringBase64Decode : public testing::TestWithParam<TBase64Case> {};

TEST_P(StringBase64Decode, Bytes)
{
  // Decoded starts with three elements, yet it must equal mBytes exactly, so decoding replaces the
  // content instead of appending to it.
  TArray<char> Decoded(3);
  Base64Decode(Bytes(GetParam().mText), Decoded);
  EXPECT_EQ(GetParam().mBytes, Text(Decoded));
}

// "QQ" without padding yields nothing, while "QQ=" already yields one byte. Line breaks are
// skipped, decoding stops at the first "=" so "QUJD=QUJD" gives only "ABC", and the unpadded tail
// of "QUJDRA" is dropped.
INSTANTIATE_TEST_SUITE_P(Cases, StringBase64Decode, testing::Values(
  TBase64Case{"", ""},
  TBase64Case{"", "QQ"},
  TBase64Case{"A", "QQ=="},
  TBase64Case{"A", "QQ="},
  TBase64Case{"AB", "QUI="},
  TBase64Case{"ABC", "QUJD"},
  TBase64Case{"ABC", "QU\r\nJD"},
  TBase64Case{"foobar", "Zm9v\nYmFy"},
  TBase64Case{"ABC", "QUJD=QUJD"},
  TBase64Case{"ABC", "QUJDRA"},
  TBase64Case{"@", "Q*=="}));  // unknown characters count as 0

TEST(StringBase64, InputWhoseTextWouldNotCountAsAnIntIsRefused)
{
  TMemory::TAssumeMainRunningScope MainRunning;
  // One byte more than (2^31 - 2) / 4 x 3: its text and 0 byte would need
  // 2^31 + 1 characters. The bytes are never touched.
  TArray<char> Huge;
  try
  {
    // A failed reservation skips the test, because the refusal can only be checked with this many
    // bytes in hand.
    Huge.SetSize(1610612734);
  }
  catch (const TOutOfMemoryException&)
  {
    GTEST_SKIP() << "1.5 GB of address space not available";
  }
  TArray<char> Encoded;
  // The count works out like this: 1610612734 bytes fill 536870911 groups of three and leave one
  // byte over, which needs one more group. That makes 536870912 groups of four, or 2^31
  // characters, plus the 0 byte. The encoder must throw before writing anything, so Encoded stays
  // empty.
  EXPECT_THROW(Base64Encode(Huge, Encoded), TOutOfMemoryException);
  EXPECT_EQ(0, Encoded.Size());
}

TEST(StringBase64, EveryByteValueRoundTrips)
{
  std::string All;
  // All 256 byte values, including 0 and every byte above 127, go through the encoder.
  for (int i = 0; i < 256; ++i)
  {
    All.push_back(char(i));
  }
  TArray<char> Encoded;
  Base64Encode(Bytes(All), Encoded);
  // The encoded text ends in the 0 byte and is decoded together with it, yet the result is exactly
  // the 256 input bytes.
  ASSERT_EQ(0, Encoded[Encoded.Size() - 1]);
  TArray<char> Decoded;
  Base64Decode(Encoded, Decoded);
  EXPECT_EQ(All, Text(Decoded));
}
