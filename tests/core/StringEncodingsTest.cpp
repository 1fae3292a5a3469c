// The 8-bit edges of strings: UTF-8, ASCII, wide text, the locale's
// character set, named character sets and the per-thread conversion ring.

#include "core/String.h"

#include "core/Log.h"
#include "core/ReadableException.h"
#include "core/ScopedLocale.h"
#include "tests/core/StringTestLocales.h"
#include "tests/core/StringTestPrinting.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>
#include <future>
#include <thread>
#include <wctype.h>

// ---- UTF-8 ----

struct TUtf8DecodeCase
{
  // Becomes the test's name through the generator at the end of the instantiation, so it must be a
  // valid gtest name and unique among the cases.
  const char* mpName;
  std::string mBytes;
  // The expected UTF-16 units; each malformed or refused sequence stands as one '?', and the text
  // after it is kept.
  std::u16string mUnits;
};

class StringUtf8Decode : public testing::TestWithParam<TUtf8DecodeCase> {};

TEST_P(StringUtf8Decode, GivesUnitsOrQuestionMarks)
{
  const TUtf8DecodeCase& Case = GetParam();
  TString FromBytes;
  // The same bytes go through the named-charset path and through the constructor with selectors 1
  // and 3; all three must give the same units.
  FromBytes.SetFromEncodedBytes(Bytes(Case.mBytes), "UTF-8");
  EXPECT_EQ(Case.mUnits, Units(FromBytes));
  EXPECT_EQ(Case.mUnits, Units(TString(Case.mBytes.c_str(), 1)));
  EXPECT_EQ(Case.mUnits, Units(TString(Case.mBytes.c_str(), 3)));
}

// Five- and six-byte leads, FE and FF, overlong forms and truncated sequences each collapse into a
// single '?' followed by the rest of the text, as in "\xC0\x80after" giving "?after". A four-byte
// sequence gives one '?', but the same character written as two three-byte surrogate sequences
// decodes to both units.
INSTANTIATE_TEST_SUITE_P(Cases, StringUtf8Decode, testing::Values(
  TUtf8DecodeCase{"Ascii", "plain", u"plain"},
  TUtf8DecodeCase{"TwoBytes", "\xC3\xA9", u"\u00E9"},
  TUtf8DecodeCase{"ThreeBytes", "\xE2\x82\xAC", u"\u20AC"},
  TUtf8DecodeCase{"FourBytesAboveBmp", "\xF0\x9F\x98\x80", u"?"},
  TUtf8DecodeCase{"FourBytesThenText", "\xF0\x9F\x98\x80z", u"?z"},
  TUtf8DecodeCase{"StrayContinuation", "\xA9", u"?"},
  TUtf8DecodeCase{"LeadAtTheEnd", "\xC3", u"?"},
  TUtf8DecodeCase{"TextThenLeadAtTheEnd", "a\xC3", u"a?"},
  TUtf8DecodeCase{"OverlongZero", "\xC0\x80" "after", u"?after"},
  TUtf8DecodeCase{"OverlongSlash", "\xC0\xAF", u"?"},
  TUtf8DecodeCase{"OverlongThreeByteZero", "\xE0\x80\x80" "x", u"?x"},
  TUtf8DecodeCase{"OverlongThreeByte", "\xE0\x81\xBF", u"?"},
  TUtf8DecodeCase{"TruncatedThreeByte", "\xE2\x82", u"?"},
  TUtf8DecodeCase{"TruncatedThreeByteAfterText", "x\xE2", u"x?"},
  TUtf8DecodeCase{"TruncatedFourByte", "\xF0\x9F", u"?"},
  TUtf8DecodeCase{"TruncatedSixByte", "a\xFC\x84\x80", u"a?"},
  TUtf8DecodeCase{"FiveBytes", "\xF8\x88\x80\x80\x80" "b", u"?b"},
  TUtf8DecodeCase{"SixBytes", "\xFC\x84\x80\x80\x80\x80" "c", u"?c"},
  TUtf8DecodeCase{"ByteFE", "\xFE", u"?"},
  TUtf8DecodeCase{"ByteFF", "\xFF" "d", u"?d"},
  TUtf8DecodeCase{"SurrogatePairAsTwoSequences", "\xED\xA0\xBD\xED\xB8\x80", u"\U0001F600"}),
  [](const testing::TestParamInfo<TUtf8DecodeCase>& Info) { return std::string(Info.param.mpName); });

struct TUtf8EncodeCase
{
  std::u16string mUnits;
  std::string mBytes;
};

class StringUtf8Encode : public testing::TestWithParam<TUtf8EncodeCase> {};

TEST_P(StringUtf8Encode, EncodesEachUnitByItself)
{
  const TString Input = U16(GetParam().mUnits.c_str());
  TArray<char> Encoded;
  // Encoded is reused across the calls, so each call must replace its content, not append to it;
  // ToBytes, ToEncodedBytes and CString must agree for selectors 1 and 3 and the name UTF-8.
  Input.ToBytes(Encoded, 1);
  EXPECT_EQ(GetParam().mBytes, Text(Encoded));
  Input.ToBytes(Encoded, 3);
  EXPECT_EQ(GetParam().mBytes, Text(Encoded));
  Input.ToEncodedBytes(Encoded, "UTF-8");
  EXPECT_EQ(GetParam().mBytes, Text(Encoded));
  EXPECT_EQ(GetParam().mBytes, std::string(Input.CString(1)));
  EXPECT_EQ(GetParam().mBytes, std::string(Input.CString(3)));
}

INSTANTIATE_TEST_SUITE_P(Cases, StringUtf8Encode, testing::Values(
  TUtf8EncodeCase{u"a", "a"},
  TUtf8EncodeCase{u"\u00E9", "\xC3\xA9"},
  TUtf8EncodeCase{u"\u07FF", "\xDF\xBF"},
  TUtf8EncodeCase{u"\u0800", "\xE0\xA0\x80"},
  TUtf8EncodeCase{u"\u20AC", "\xE2\x82\xAC"},
  TUtf8EncodeCase{u"\U0001F600", "\xED\xA0\xBD\xED\xB8\x80"},
  TUtf8EncodeCase{u"", ""}));

// ---- ASCII ----

TEST(StringAscii, UnitsAbove126BecomeQuestionMarks)
{
  const TString Input = U16(u"a~\u007F\u00E9\u20AC");
  // Selector 2 keeps units up to '~' (126); DEL and every unit above it turn into one '?' each, so
  // five units give five bytes.
  EXPECT_STREQ("a~???", Input.CString(2));
  TArray<char> Encoded;
  Input.ToBytes(Encoded, 2);
  EXPECT_EQ("a~???", Text(Encoded));
}

TEST(StringAscii, ReadingTurnsDeleteIntoAQuestionMarkOnlyWhenConstructing)
{
  // The constructor with selector 2 maps DEL to '?' but keeps \xE9 as U+00E9, while SetFromBytes
  // keeps both bytes as they are.
  EXPECT_EQ(std::u16string(u"a?\u00E9"), Units(TString("a\x7F\xE9", 2)));
  TString FromBytes;
  FromBytes.SetFromBytes(Bytes("a\x7F\xE9"), 2);
  EXPECT_EQ(std::u16string(u"a\u007F\u00E9"), Units(FromBytes));
}

TEST(StringBytes, ReadingStopsAtTheFirstZeroByte)
{
  TString FromBytes;
  // Bytes after the first zero are ignored on every reading path, including the iconv path with
  // ISO-8859-1.
  FromBytes.SetFromBytes(Bytes(std::string("ab\0cd", 5)), 2);
  EXPECT_EQ(TString("ab"), FromBytes);
  FromBytes.SetFromBytes(Bytes(std::string("xy\0z", 4)), 1);
  EXPECT_EQ(TString("xy"), FromBytes);
  FromBytes.SetFromEncodedBytes(Bytes(std::string("\xE9\0z", 3)), "ISO-8859-1");
  EXPECT_EQ(U16(u"\u00E9"), FromBytes);
  // An empty array gives an empty string instead of failing.
  FromBytes.SetFromBytes(TArray<char>(), 1);
  EXPECT_TRUE(FromBytes.IsEmpty());
}

TEST(StringBytes, EmptyStringGivesNoBytes)
{
  // Encoded starts with five elements, so the test can see the conversion shrink it to zero rather
  // than leave it untouched.
  TArray<char> Encoded(5);
  TString().ToBytes(Encoded, 1);
  EXPECT_EQ(0, Encoded.Size());
  TString().ToEncodedBytes(Encoded, "ISO-8859-1");
  EXPECT_EQ(0, Encoded.Size());
}

TEST(StringBytes, Utf8BytesGoThroughIconvAndReject)
{
  TString FromBytes;
  FromBytes.SetFromBytes(Bytes("ok\xC3\xA9"), 1);
  EXPECT_EQ(U16(u"ok\u00E9"), FromBytes);
  // iconv refuses the broken sequence byte by byte.
  FromBytes.SetFromBytes(Bytes("a\xC3" "b"), 3);
  // The refused lead costs one '?', and decoding starts again at 'b' instead of swallowing it.
  EXPECT_EQ(TString("a?b"), FromBytes);
}

// ---- wide text ----

TEST(StringWide, CodePointsBecomeUnitsOrSurrogatePairs)
{
  EXPECT_EQ(std::u16string(u"a\u00E9\u20AC"), Units(TString(L"a\u00E9\u20AC")));
  // Each wchar_t is one code point: those above the BMP become a surrogate pair, and U+10FFFF, the
  // last valid one, gives DBFF DFFF.
  EXPECT_EQ(std::u16string(u"\xD83D\xDE00"), Units(TString(L"\U0001F600")));
  EXPECT_EQ(std::u16string(u"\xDBFF\xDFFF"), Units(TString(L"\U0010FFFF")));
  // 0x110000 is one past the last Unicode code point, so it becomes a single '?' between x and y.
  const wchar_t Invalid[] = {L'x', wchar_t(0x110000), L'y', 0};
  EXPECT_EQ(std::u16string(u"x?y"), Units(TString(Invalid)));
  EXPECT_TRUE(TString(L"").IsEmpty());
  TString Assigned;
  // Assignment from a wide literal goes the same way as construction.
  Assigned = L"w";
  EXPECT_EQ(TString("w"), Assigned);
}

// ---- the conversion ring ----

TEST(StringRing, TheFifthConversionOverwritesTheFirst)
{
  // CString returns a pointer into a per-thread ring of four buffers, so four results stay valid
  // together and the fifth call reuses the first buffer: pFifth equals pFirst and now reads
  // "fifth".
  const char* pFirst = TString("first").CString(1);
  const char* pSecond = TString("second").CString(1);
  const char* pThird = TString("third").CString(1);
  const char* pFourth = TString("fourth").CString(1);
  EXPECT_STREQ("first", pFirst);
  EXPECT_STREQ("second", pSecond);
  EXPECT_STREQ("third", pThird);
  EXPECT_STREQ("fourth", pFourth);
  const char* pFifth = TString("fifth").CString(1);
  EXPECT_EQ(pFirst, pFifth);
  EXPECT_STREQ("fifth", pFirst);
}

TEST(StringRing, EmptyStringsTakeNoArray)
{
  const char* pKept = TString("kept").CString(2);
  // If the empty conversion took a slot, "d" would be the fifth conversion and would overwrite
  // pKept; pKept surviving shows that the empty result takes no slot.
  EXPECT_STREQ("", TString().CString(2));
  TString("b").CString(2);
  TString("c").CString(2);
  TString("d").CString(2);
  EXPECT_STREQ("kept", pKept);
}

TEST(StringRing, EachThreadHasItsOwnRing)
{
  const char* pMine = TString("main thread text").CString(1);
  // Twelve conversions would cycle one shared four-slot ring three times; pMine surviving shows
  // that the other thread has a ring of its own.
  std::thread Other([]
  {
    for (int i = 0; i < 12; ++i)
    {
      TString("other thread text").CString(i % 4);
    }
  });
  Other.join();
  EXPECT_STREQ("main thread text", pMine);
}

TEST(StringRing, ALocaleTextLivesAsLongAsAnyOther)
{
  // Results of selector 0 share the same four-slot ring, so the first one is still readable after
  // three more.
  const TEnvironmentLocale Environment("C.UTF-8");
  const char* pFirst = TString("first").CString(0);
  EXPECT_STREQ("second", TString("second").CString(0));
  EXPECT_STREQ("third", TString("third").CString(0));
  EXPECT_STREQ("fourth", TString("fourth").CString(0));
  EXPECT_STREQ("first", pFirst);
}

TEST(StringRing, ReleasedRingStillConverts)
{
  // Once ExitConstants has released the ring, CString must still convert; InitConstants then
  // restores the ready state for the tests that follow.
  TString::ExitConstants();
  EXPECT_STREQ("after", TString("after").CString(1));
  TString::InitConstants();
  EXPECT_TRUE(TString::ConstantsReady());
}

// ---- the locale's character set ----

TEST(StringLocale, Utf8EnvironmentGivesUtf8Bytes)
{
  const TEnvironmentLocale Environment("C.UTF-8");
  const TString Input = U16(u"caf\u00E9 \u20AC");
  // With C.UTF-8 in effect, selector 0 encodes to UTF-8 through CString and ToBytes, and the
  // constructor reads the same bytes back to the original units.
  EXPECT_STREQ("caf\xC3\xA9 \xE2\x82\xAC", Input.CString(0));
  TArray<char> Encoded;
  Input.ToBytes(Encoded, 0);
  EXPECT_EQ("caf\xC3\xA9 \xE2\x82\xAC", Text(Encoded));
  EXPECT_EQ(Input, TString("caf\xC3\xA9 \xE2\x82\xAC", 0));
}

TEST(StringLocale, AsciiEnvironmentGivesAQuestionMarkPerRejectedByte)
{
  const TEnvironmentLocale Environment("C");
  // Under C, each of the two UTF-8 bytes of é is refused by itself, so "caf" gets two '?' in both
  // directions.
  EXPECT_STREQ("caf??", U16(u"caf\u00E9").CString(0));
  EXPECT_EQ(TString("caf??"), TString("caf\xC3\xA9", 0));
}

TEST(StringLocale, Latin1Environment)
{
  const char* pLocale = GermanLatin1Locale();
  // An empty locale name means no Latin-1 locale could be built, and the test is skipped instead
  // of failing.
  if (pLocale[0] == 0)
  {
    GTEST_SKIP() << "localedef could not build a Latin-1 locale";
  }
  const TEnvironmentLocale Environment(pLocale);
  EXPECT_STREQ("caf\xE9", U16(u"caf\u00E9").CString(0));
  // The euro sign's three UTF-8 bytes are each refused.
  EXPECT_STREQ("a???b", U16(u"a\u20ACb").CString(0));
  // In Latin-1, \xE9 and \xFC are single bytes that read back as U+00E9 and U+00FC through both
  // the constructor and SetFromBytes.
  EXPECT_EQ(U16(u"\u00E9t\u00E9"), TString("\xE9t\xE9", 0));
  TString FromBytes;
  FromBytes.SetFromBytes(Bytes("\xFC"), 0);
  EXPECT_EQ(U16(u"\u00FC"), FromBytes);
}

TEST(StringLocale, TheProcessLocaleIsLeftAsItWas)
{
  const TEnvironmentLocale Environment("C.UTF-8");
  EXPECT_STREQ("x", TString("x").CString(0));
  // A conversion must not leave a per-thread locale installed, and must leave the global LC_CTYPE
  // at "C".
  EXPECT_EQ(uselocale((locale_t)0), LC_GLOBAL_LOCALE);
  EXPECT_STREQ("C", setlocale(LC_CTYPE, nullptr));
}

TEST(StringLocale, ConversionsLeaveOtherThreadsLocalesAlone)
{
  const char* pLocale = GermanLatin1Locale();
  if (pLocale[0] == 0)
  {
    GTEST_SKIP() << "localedef could not build a Latin-1 locale";
  }
  const TEnvironmentLocale Environment("C.UTF-8");
  std::promise<void> Switched;
  std::promise<void> Converted;
  // The promises put this thread's conversion between the other thread's switch to Latin-1 and its
  // checks. Its locale name and towupper result are then read after the conversion, while it still
  // holds its own locale.
  std::thread Other([&]
  {
    const TScopedLocale Ctype(LC_CTYPE, pLocale);
    Switched.set_value();
    Converted.get_future().wait();
    EXPECT_STREQ(pLocale, TScopedLocale::CurrentName(LC_CTYPE));
    EXPECT_EQ(wint_t(0xC9), ::towupper(0xE9));
  });
  Switched.get_future().wait();
  EXPECT_STREQ("\xC3\xA9", U16(u"\u00E9").CString(0));
  Converted.set_value();
  Other.join();
}

TEST(StringLocale, CharacterSetIconvDoesNotKnowThrowsTheConversionMessage)
{
  const char* pLocale = UnknownCharacterSetLocale();
  if (pLocale[0] == 0)
  {
    GTEST_SKIP() << "localedef could not build a locale of an unknown character set";
  }
  // With a log: the failure logs itself, and the log writes in the locale's
  // character set, which fails the same way; that must not start over.
  InitLog();
  const TEnvironmentLocale Environment(pLocale);
  try
  {
    TString("x").CString(0);
    ADD_FAILURE() << "no exception";
  }
  catch (const TReadableException& Exception)
  {
    // Both directions throw TReadableException, naming the pair of encodings with the locale's
    // side shown as ''.
    EXPECT_EQ(TString("Unable to convert a string from encoding 'UTF-8' to ''"), Exception.Message());
  }
  try
  {
    TString("x", 0);
    ADD_FAILURE() << "no exception";
  }
  catch (const TReadableException& Exception)
  {
    EXPECT_EQ(TString("Unable to convert a string from encoding '' to 'UTF-8'"), Exception.Message());
  }
  ExitLog();
}

// ---- named character sets ----

TEST(StringCharSet, Latin1BothWays)
{
  TArray<char> Encoded;
  U16(u"\u00E9t\u00E9 \u20AC").ToEncodedBytes(Encoded, "ISO-8859-1");
  // Latin-1 holds é but not €; each of the euro sign's three UTF-8 bytes becomes a '?'.
  EXPECT_EQ("\xE9t\xE9 ???", Text(Encoded));
  TString Decoded;
  Decoded.SetFromEncodedBytes(Bytes("\xE9t\xE9"), "ISO-8859-1");
  EXPECT_EQ(U16(u"\u00E9t\u00E9"), Decoded);
}

struct TRejectedIntoCharSetCase
{
  const char* mpName;
  const char* mpCharSet;
  std::u16string mUnits;
  std::string mBytes;
};

// gtest calls this to print a parameter, so failure reports show the case name instead of raw
// bytes.
inline void PrintTo(const TRejectedIntoCharSetCase& Case, std::ostream* pStream)
{
  *pStream << Case.mpName;
}

class StringRejectedIntoCharSet : public testing::TestWithParam<TRejectedIntoCharSetCase> {};

// Each rejected byte of the UTF-8 form becomes a '?' of the target character
// set, so that the rest of the output still lines up.
TEST_P(StringRejectedIntoCharSet, QuestionMarksAreInTheTargetCharacterSet)
{
  const TRejectedIntoCharSetCase& Case = GetParam();
  TArray<char> Encoded;
  // The char16_t data is passed as unsigned short units, which the TString constructor reads as
  // UTF-16, lone surrogates included.
  TString(reinterpret_cast<const unsigned short*>(Case.mUnits.c_str()))
    .ToEncodedBytes(Encoded, Case.mpCharSet);
  EXPECT_EQ(Case.mBytes, Text(Encoded));
}

// A lone surrogate gives three '?', one for each refused byte of its three-byte form, and each '?'
// takes the width of the target: two bytes in UTF-16LE and four in UTF-32BE. In ISO-2022-JP the
// three '?' sit between two shifted runs, and each run is closed by the same sequence that ends
// the output.
INSTANTIATE_TEST_SUITE_P(Cases, StringRejectedIntoCharSet, testing::Values(
  TRejectedIntoCharSetCase{"LoneHighSurrogateIntoUtf16", "UTF-16LE", u"a\xD800" u"b",
    std::string("a\0?\0?\0?\0b\0", 10)},
  TRejectedIntoCharSetCase{"HighSurrogateAtTheEndIntoUtf16", "UTF-16LE", u"a\xDBFF",
    std::string("a\0?\0?\0?\0", 8)},
  TRejectedIntoCharSetCase{"LoneLowSurrogateFirstIntoUtf32", "UTF-32BE", u"\xDC00" u"b",
    std::string("\0\0\0?\0\0\0?\0\0\0?\0\0\0b", 16)},
  TRejectedIntoCharSetCase{"UnconvertibleInsideAShiftState", "ISO-2022-JP", u"\u65E5\u20AC\u65E5",
    "\x1B$BF|\x1B(B???\x1B$BF|\x1B(B"},
  TRejectedIntoCharSetCase{"UnconvertibleIntoLatin1", "ISO-8859-1", u"a\u20AC" u"b", "a???b"}),
  [](const testing::TestParamInfo<TRejectedIntoCharSetCase>& Info) { return std::string(Info.param.mpName); });

TEST(StringCharSet, LongRunsOfRejectedBytesGiveOneQuestionMarkEach)
{
  // Each refused byte gives one '?', so the result is 1 + 5000 + 1 + 5000 + 1 = 10003 units, and
  // the valid é between the runs survives.
  const std::string Rejected(5000, '\xFF');
  TString FromBytes;
  FromBytes.SetFromBytes(Bytes("a" + Rejected + "\xC3\xA9" + Rejected + "z"), 1);
  EXPECT_EQ(U16(u"a") + TString(TString("?"), 5000) + U16(u"\u00E9") + TString(TString("?"), 5000)
    + U16(u"z"), FromBytes);
}

TEST(StringCharSet, OutputLargerThanInputIsConvertedInPieces)
{
  // "ab" repeated 100 times is 200 bytes in and 400 UTF-16LE bytes out, so the output outgrows any
  // buffer sized by the input.
  const TString Input(TString("ab"), 100);
  TArray<char> Encoded;
  Input.ToEncodedBytes(Encoded, "UTF-16LE");
  ASSERT_EQ(400, Encoded.Size());
  for (int i = 0; i < 400; i += 4)
  {
    ASSERT_EQ('a', Encoded[i]);
    ASSERT_EQ(0, Encoded[i + 1]);
    ASSERT_EQ('b', Encoded[i + 2]);
    ASSERT_EQ(0, Encoded[i + 3]);
  }
}

TEST(StringCharSet, StatefulCharacterSetsEndInTheirInitialState)
{
  TArray<char> Encoded;
  U16(u"\u65E5").ToEncodedBytes(Encoded, "ISO-2022-JP");
  const std::string Result = Text(Encoded);
  ASSERT_GE(Result.size(), 3u);
  // The output must end with the three bytes that return to the initial state, and decoding the
  // whole output must give U+65E5 back.
  EXPECT_EQ("\x1B(B", Result.substr(Result.size() - 3));
  TString Decoded;
  Decoded.SetFromEncodedBytes(Encoded, "ISO-2022-JP");
  EXPECT_EQ(U16(u"\u65E5"), Decoded);
}

TEST(StringCharSet, UnknownCharacterSetThrowsTheConversionMessage)
{
  TArray<char> Encoded;
  try
  {
    TString("x").ToEncodedBytes(Encoded, "NO-SUCH-CHARSET");
    FAIL() << "no exception";
  }
  catch (const TReadableException& Exception)
  {
    EXPECT_EQ(TString("Unable to convert a string from encoding 'UTF-8' to 'NO-SUCH-CHARSET'"),
      Exception.Message());
  }
  // A failed SetFromEncodedBytes leaves its target string as it was, as the check after the catch
  // confirms.
  TString Kept("kept");
  try
  {
    Kept.SetFromEncodedBytes(Bytes("x"), "NO-SUCH-CHARSET");
    FAIL() << "no exception";
  }
  catch (const TReadableException& Exception)
  {
    EXPECT_EQ(TString("Unable to convert a string from encoding 'NO-SUCH-CHARSET' to 'UTF-8'"),
      Exception.Message());
  }
  EXPECT_EQ(TString("kept"), Kept);
}
