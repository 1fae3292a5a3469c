// Splitting, "%s" formatting, product placeholders, wildcards and word-wise
// caret movement.

#include "core/String.h"

#include "core/ProductIdentity.h"
#include "tests/core/StringTestPrinting.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
  // Turns the list into a vector of UTF-8 strings, so that gtest can compare a whole split result
  // with one expectation and print both sides when they differ.
  std::vector<std::string> Pieces(const TList<TString>& List)
  {
    std::vector<std::string> Result;
    for (int i = 0; i < List.Count(); ++i)
    {
      Result.push_back(List[i].CString(1));
    }
    return Result;
  }
}

// ---- splitting ----

struct TSplitCase
{
  // The text to split, the separator (one unit or several), and the pieces expected in order.
  const char* mpText;
  const char* mpSeparator;
  std::vector<std::string> mPieces;
};

class StringSplit : public testing::TestWithParam<TSplitCase> {};

TEST_P(StringSplit, KeepsEmptyPiecesAndTheLastOne)
{
  const TSplitCase& Case = GetParam();
  const TString Text(Case.mpText);
  // Each case runs through the string-separator overload.
  EXPECT_EQ(Case.mPieces, Pieces(Text.Split(TString(Case.mpSeparator))));
  // When the separator is a single unit, the unit overload must give the same pieces.
  if (std::string(Case.mpSeparator).size() == 1)
  {
    EXPECT_EQ(Case.mPieces, Pieces(Text.Split(static_cast<unsigned short>(Case.mpSeparator[0]))));
  }
}

// Empty pieces survive, and a trailing separator leaves an empty last piece. An empty text gives
// one empty piece, not none. Matching runs left to right: in "a:::b" the first "::" starts at
// index 1, so the leftover ':' opens the second piece ":b".
INSTANTIATE_TEST_SUITE_P(Cases, StringSplit, testing::Values(
  TSplitCase{"a,,b", ",", {"a", "", "b"}},
  TSplitCase{"a,", ",", {"a", ""}},
  TSplitCase{"", ",", {""}},
  TSplitCase{",", ",", {"", ""}},
  TSplitCase{"abc", ",", {"abc"}},
  TSplitCase{"a::b:c", "::", {"a", "b:c"}},
  TSplitCase{"a:::b", "::", {"a", ":b"}}));

TEST(StringSplit, SeveralSeparatorsInListOrder)
{
  TList<TString> Separators;
  Separators.Append(TString("ab"));
  Separators.Append(TString("a"));
  // At index 1 the list is tried in order, so "ab" is taken whole rather than "a" leaving a stray
  // "b". The second list shows an empty separator causing no split anywhere.
  EXPECT_EQ((std::vector<std::string>{"x", "y", "z"}), Pieces(TString("xabyaz").Split(Separators)));
  TList<TString> WithEmpty;
  WithEmpty.Append(TString());
  WithEmpty.Append(TString(","));
  EXPECT_EQ((std::vector<std::string>{"p", "q"}), Pieces(TString("p,q").Split(WithEmpty)));
}

TEST(StringSplit, SeveralUnits)
{
  TList<unsigned short> Separators;
  Separators.Append(';');
  Separators.Append(' ');
  // The blank right after ';' is a second separator, which yields the empty third piece.
  EXPECT_EQ((std::vector<std::string>{"a", "b", "", "c"}), Pieces(TString("a;b ;c").Split(Separators)));
}

TEST(StringSplit, Lines)
{
  // "\r\n" counts as one break, while a lone '\r' or '\n' each end a line. "\n\n" therefore leaves
  // one empty line between c and d.
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c", "", "d"}),
    Pieces(TString("a\r\nb\rc\n\nd").SplitLines()));
  // Both the static form and the member form keep the empty piece after a final newline.
  EXPECT_EQ((std::vector<std::string>{"a", ""}), Pieces(TString::SplitLines(TString("a\n"))));
  EXPECT_EQ((std::vector<std::string>{""}), Pieces(TString().SplitLines()));
}

// ---- formatting ----

struct TFormatCase
{
  const char* mpFormat;
  std::vector<const char*> mArguments;
  const char* mpResult;
};

class StringFormat : public testing::TestWithParam<TFormatCase> {};

TEST_P(StringFormat, ReplacesEachMarkerFromTheStart)
{
  const TFormatCase& Case = GetParam();
  // Format takes five arguments here. Slots a case leaves out stay default-constructed empty
  // texts, which is what the "missing arguments" cases rely on.
  std::vector<TString> Arguments(5);
  for (size_t i = 0; i < Case.mArguments.size(); ++i)
  {
    Arguments[i] = TString(Case.mArguments[i]);
  }
  EXPECT_EQ(TString(Case.mpResult), TString::Format(TString(Case.mpFormat),
    Arguments[0], Arguments[1], Arguments[2], Arguments[3], Arguments[4]));
}

// Each argument replaces the first "%s" found from the start of the current result, so markers
// brought in by an argument are replaced too. Trace of the third case: "%s and %s" becomes "%s and
// %s", then "b and %s", and the last three "%s" arguments each put it back unchanged. Only five
// arguments exist, so a sixth marker stays. "%d" is no marker. The last case shows a placeholder
// in the format expanded while one arriving in an argument stays literal.
INSTANTIATE_TEST_SUITE_P(Cases, StringFormat, testing::Values(
  TFormatCase{"%s-%s", {"a", "b"}, "a-b"},
  TFormatCase{"%s", {"x%s", "y"}, "xy"},
  TFormatCase{"%s and %s", {"%s", "b", "%s", "%s", "%s"}, "b and %s"},
  TFormatCase{"%s and %s", {"%s", "b"}, "b and "},  // missing arguments are empty texts
  TFormatCase{"%s %s", {"a"}, "a "},
  TFormatCase{"%s%s%s%s%s%s", {"1", "2", "3", "4", "5"}, "12345%s"},
  TFormatCase{"%d %s", {"z"}, "%d z"},
  TFormatCase{"no marker", {"a"}, "no marker"},
  TFormatCase{"'$MProductString' %s", {"$MVersionString"}, "'Trelvane Plugin Server' $MVersionString"}));

TEST(StringFormat, DefaultArgumentsAreEmpty)
{
  // Called with the format alone, the defaulted arguments fill the marker with nothing.
  EXPECT_EQ(TString("<>"), TString::Format(TString("<%s>")));
  EXPECT_EQ(TString("<a>"), TString::Format(TString("<%s>"), TString("a")));
}

// ---- product placeholders ----

struct TPlaceholderCase
{
  const char* mpText;
  const char* mpResult;
};

class StringPlaceholders : public testing::TestWithParam<TPlaceholderCase> {};

TEST_P(StringPlaceholders, Expand)
{
  EXPECT_EQ(TString(GetParam().mpResult), ExpandPlaceholders(TString(GetParam().mpText)));
}

// Names match exactly and case-sensitively, and every occurrence is replaced. Unknown "$M" names
// and text without any name come back unchanged. The alpha-or-beta name expands to an empty text
// here.
INSTANTIATE_TEST_SUITE_P(Cases, StringPlaceholders, testing::Values(
  TPlaceholderCase{"$MVersionString", "V2.8.1"},
  TPlaceholderCase{"$MProductString", "Trelvane Plugin Server"},
  TPlaceholderCase{"$MShortProductDescription", "Trelvane audio plugin server"},
  TPlaceholderCase{"[$MAlphaOrBetaVersionString]", "[]"},
  TPlaceholderCase{"$MBuildNumberString", "V2.8.1 (Built: Aug 15 2012)"},
  TPlaceholderCase{"$MProductNameAndVersionString", "Trelvane Plugin Server V2.8.1"},
  TPlaceholderCase{"$MBugReportEMailAddress", "<bugs@trelvane.example>"},
  TPlaceholderCase{"$MSupportEMailAddress", "<support@trelvane.example>"},
  TPlaceholderCase{"$MProductHomeURL", "https://trelvane.example/"},
  TPlaceholderCase{"$MProductDownloadURL", "https://trelvane.example/download"},
  TPlaceholderCase{"$MProductCommunityURL", "https://trelvane.example/community"},
  TPlaceholderCase{"$MProductOrderURL", "https://trelvane.example/order"},
  TPlaceholderCase{"$MProductTutorialsURL", "https://trelvane.example/tutorials"},
  TPlaceholderCase{"$MProductToolsURL", "https://trelvane.example/tools"},
  TPlaceholderCase{"$MVersionString/$MVersionString", "V2.8.1/V2.8.1"},
  TPlaceholderCase{"$Mproductstring", "$Mproductstring"},
  TPlaceholderCase{"$MUnknown stays", "$MUnknown stays"},
  TPlaceholderCase{"plain text", "plain text"},
  TPlaceholderCase{"", ""}));

TEST(StringPlaceholders, TextWithoutPrefixComesBackShared)
{
  const TString Text("nothing to expand");
  // Equal unit pointers show that text with no placeholder comes back sharing the input's buffer,
  // not as a copy.
  EXPECT_EQ(Text.Units(), ExpandPlaceholders(Text).Units());
}

// ---- wildcards ----

struct TWildcardCase
{
  const char* mpText;
  const char* mpPattern;
  bool mMatches;
};

class StringWildcard : public testing::TestWithParam<TWildcardCase> {};

TEST_P(StringWildcard, MatchesTheWholeText)
{
  // The streamed text names the failing pair, since the parameter itself prints poorly.
  EXPECT_EQ(GetParam().mMatches, TString(GetParam().mpText).MatchesWildcard(TString(GetParam().mpPattern)))
    << GetParam().mpText << " ~ " << GetParam().mpPattern;
}

// '?' needs exactly one unit, so it fails on empty text. Both '!' and '^' negate a class, while a
// '-' at the end of a class is literal. A backslash makes the next unit literal. Matching is
// case-sensitive. An unclosed '[' or a trailing lone backslash never matches.
INSTANTIATE_TEST_SUITE_P(Cases, StringWildcard, testing::Values(
  TWildcardCase{"/usr/bin/dwm", "*/dwm*", true},
  TWildcardCase{"a", "a**", false},
  TWildcardCase{"a", "a*", true},
  TWildcardCase{"", "*", true},
  TWildcardCase{"", "", true},
  TWildcardCase{"a", "", false},
  TWildcardCase{"", "?", false},
  TWildcardCase{"abc", "a?c", true},
  TWildcardCase{"ac", "a?c", false},
  TWildcardCase{"b", "[a-c]", true},
  TWildcardCase{"b", "[!a-c]", false},
  TWildcardCase{"d", "[^a-c]", true},
  TWildcardCase{"x", "[xyz]", true},
  TWildcardCase{"-", "[-a]", false},  // a leading '-' starts its range at 256
  TWildcardCase{"-", "[a-]", true},
  TWildcardCase{"*", "\\*", true},
  TWildcardCase{"a", "\\*", false},
  TWildcardCase{"Plugin.SO", "*.so", false},
  TWildcardCase{"plugin.so", "*.so", true},
  TWildcardCase{"ab", "[a", false},
  TWildcardCase{"a", "\\", false},
  TWildcardCase{"file.xml", "*.[xX][mM][lL]", true}));

// ---- word-wise caret movement ----

struct TBoundaryCase
{
  const char* mpText;
  int mPosition;
  bool mBackwards;
  int mBoundary;
};

class StringWordBoundary : public testing::TestWithParam<TBoundaryCase> {};

TEST_P(StringWordBoundary, NextCaretStop)
{
  const TBoundaryCase& Case = GetParam();
  // Out-of-range positions are clamped first: 20 in "foo  bar" acts as 8, and -4 acts as 0.
  EXPECT_EQ(Case.mBoundary, TString(Case.mpText).FindWordBoundary(Case.mPosition, Case.mBackwards))
    << "'" << Case.mpText << "' from " << Case.mPosition << (Case.mBackwards ? " backwards" : "");
}

// Moving forward skips the run the caret is in plus any blanks, landing at the start of the next
// word or at the end. "foo  bar" from 0 stops at 5; from 5 it reaches the end, 8. Backward goes to
// the start of the previous run: from 8 it stops at 5, from 5 it stops at 0. A punctuation run
// such as "+=" is one stop. A delimiter such as '(' is passed singly. '_' keeps "my_name" one
// word.
INSTANTIATE_TEST_SUITE_P(Cases, StringWordBoundary, testing::Values(
  TBoundaryCase{"foo  bar", 0, false, 5},
  TBoundaryCase{"foo  bar", 8, true, 5},
  TBoundaryCase{"foo  bar", 5, true, 0},
  TBoundaryCase{"foo  bar", 3, false, 5},
  TBoundaryCase{"foo  bar", 5, false, 8},
  TBoundaryCase{"foo  bar", 8, false, 8},
  TBoundaryCase{"foo  bar", 20, false, 8},
  TBoundaryCase{"foo  bar", -4, false, 5},
  TBoundaryCase{"foo  bar", 1, true, 0},
  TBoundaryCase{"foo  bar", 20, true, 5},
  TBoundaryCase{"a+=b", 1, false, 3},
  TBoundaryCase{"a += b", 2, false, 5},
  TBoundaryCase{"a += b", 5, true, 2},
  TBoundaryCase{"f(x)", 1, false, 2},
  TBoundaryCase{"f(x)", 2, true, 1},
  TBoundaryCase{"my_name x", 0, false, 8},
  TBoundaryCase{"x ... y", 6, true, 2},
  TBoundaryCase{"", 0, false, 0},
  TBoundaryCase{"", 0, true, 0},
  // A character of no class moves the caret by one instead of keeping it.
  TBoundaryCase{"\x01" "ab", 0, false, 1},
  TBoundaryCase{"ab\x01", 3, true, 2}));

TEST(StringWordBoundary, CharacterClasses)
{
  // Blank and tab are delimiters like the brackets and quotes. The loop walks the literal up to
  // its terminator and streams the character that fails.
  for (const char* pDelimiters = "\"'(),./:;<>[\\]{|}@ \t"; *pDelimiters != 0; ++pDelimiters)
  {
    EXPECT_TRUE(TString::IsWordDelimiter(static_cast<unsigned short>(*pDelimiters))) << *pDelimiters;
  }
  EXPECT_FALSE(TString::IsWordDelimiter('a'));
  // '-' belongs to none of the first two classes, yet it is a punctuation stop. That is why "+="
  // above forms one stop instead of being split.
  EXPECT_FALSE(TString::IsWordDelimiter('-'));
  EXPECT_TRUE(TString::IsWordCharacter('_'));
  EXPECT_TRUE(TString::IsWordCharacter('7'));
  EXPECT_FALSE(TString::IsWordCharacter('-'));
  EXPECT_TRUE(TString::IsPunctuationStop('-'));
  EXPECT_TRUE(TString::IsPunctuationStop('.'));
  // Brackets, quotes and '_' are never punctuation stops, although brackets and quotes are
  // delimiters.
  for (const char* pExcluded = "\"'()[]{}_"; *pExcluded != 0; ++pExcluded)
  {
    EXPECT_FALSE(TString::IsPunctuationStop(static_cast<unsigned short>(*pExcluded))) << *pExcluded;
  }
}
