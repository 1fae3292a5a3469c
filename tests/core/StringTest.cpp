// The string buffer, copy-on-write, comparison, search and editing.

#include "core/String.h"

#include "core/Memory.h"
#include "core/OutOfMemoryException.h"
#include "tests/core/StringTestPrinting.h"

#include <gtest/gtest.h>

#include <thread>

// ---- buffer and construction ----

TEST(StringBuffer, EmptyStringsShareOneBuffer)
{
  // The empty strings are made in every way: by default, from a null or empty char pointer, from a
  // null unit pointer, through the ("", 1) constructor, and by Clear. All of them end on one
  // buffer, so an empty string costs no allocation.
  const TString Default;
  const TString FromNull(static_cast<const char*>(nullptr));
  const TString FromEmpty("");
  const TString FromNullUnits(static_cast<const unsigned short*>(nullptr));
  const TString FromEmptyUtf8("", 1);
  TString Cleared("abc");
  Cleared.Clear();
  EXPECT_EQ(Default.Units(), FromNull.Units());
  EXPECT_EQ(Default.Units(), FromEmpty.Units());
  EXPECT_EQ(Default.Units(), FromNullUnits.Units());
  EXPECT_EQ(Default.Units(), FromEmptyUtf8.Units());
  EXPECT_EQ(Default.Units(), Cleared.Units());
  EXPECT_EQ(0, Default.Length());
  EXPECT_TRUE(Default.IsEmpty());
}

TEST(StringBuffer, BytesWidenAsUnsignedValues)
{
  // Each char widens as an unsigned byte, so 0x80 to 0xFF become the units U+0080 to U+00FF
  // instead of negative values.
  const TString Text("a\x7F\x80\xE9\xFF");
  EXPECT_EQ(std::u16string(u"a\u007F\u0080\u00E9\u00FF"), Units(Text));
}

TEST(StringBuffer, CopiesShareUntilOneChanges)
{
  const TString Original("shared");
  // The copy shares the buffer until SetCharAt, which gives Copy its own buffer first, so Original
  // still reads "shared".
  TString Copy(Original);
  EXPECT_EQ(Original.Units(), Copy.Units());

  Copy.SetCharAt(0, 'S');
  EXPECT_NE(Original.Units(), Copy.Units());
  EXPECT_EQ(TString("shared"), Original);
  EXPECT_EQ(TString("Shared"), Copy);
}

TEST(StringBuffer, SettingAnEqualUnitKeepsTheBufferShared)
{
  const TString Original("abc");
  TString Copy(Original);
  // Writing the unit that is already at that position does not split the shared buffer.
  Copy.SetCharAt(1, 'b');
  EXPECT_EQ(Original.Units(), Copy.Units());
}

TEST(StringBuffer, RemovalLeavesRoomThatAnAppendReuses)
{
  TString Text("abcd");
  // Remove shortens the text but keeps the buffer's room, so appending one unit fits in place and
  // Units() stays the same.
  Text.Remove(2, 4);
  const unsigned short* pBefore = Text.Units();
  Text.Append(static_cast<unsigned short>('x'));
  EXPECT_EQ(pBefore, Text.Units());
  EXPECT_EQ(TString("abx"), Text);
}

TEST(StringBuffer, AppendWithoutRoomMakesANewBuffer)
{
  TString Text("abc");
  const TString Keep(Text);
  // "abc" has no spare room and Keep shares the buffer, so the append moves Text to a new buffer
  // and Keep keeps the old one.
  Text.Append(static_cast<unsigned short>('d'));
  EXPECT_NE(Keep.Units(), Text.Units());
  EXPECT_EQ(TString("abc"), Keep);
  EXPECT_EQ(TString("abcd"), Text);
}

TEST(StringBuffer, ChangingACopyOfASharedBufferWithRoomLeavesTheOtherAlone)
{
  TString Text("abcdef");
  Text.Remove(3, 6);
  // Text and Other share a buffer that has spare room. The append must still leave Other reading
  // "abc", so shared room is not written in a way the other string would see.
  const TString Other(Text);
  Text.Append(TString("xy"));
  EXPECT_EQ(TString("abc"), Other);
  EXPECT_EQ(TString("abcxy"), Text);
}

TEST(StringBuffer, MovedFromStringIsEmpty)
{
  TString Source("moved");
  // Both the move constructor and move assignment leave the source empty.
  TString Target(std::move(Source));
  EXPECT_EQ(TString("moved"), Target);
  EXPECT_TRUE(Source.IsEmpty());
  Source = std::move(Target);
  EXPECT_EQ(TString("moved"), Source);
  EXPECT_TRUE(Target.IsEmpty());
}

TEST(StringBuffer, SelfAssignmentKeepsTheText)
{
  TString Text("self");
  const TString& Alias = Text;
  // Assigning a string to itself through an alias keeps the text.
  Text = Alias;
  EXPECT_EQ(TString("self"), Text);
}

TEST(StringBuffer, RepeatedText)
{
  // The constructor takes the text first and the count second, while Repeat takes the count first.
  // A count of zero or below gives the empty string.
  EXPECT_EQ(TString("ababab"), TString(TString("ab"), 3));
  EXPECT_EQ(TString("xx"), TString::Repeat(2, TString("x")));
  EXPECT_TRUE(TString(TString("ab"), 0).IsEmpty());
  EXPECT_TRUE(TString(TString("ab"), -2).IsEmpty());
  EXPECT_EQ(TString("\n"), TString::NewLine());
}

TEST(StringBuffer, FailedAllocationThrowsAndKeepsTheText)
{
  // Larger than the emergency heap serves, so the failure reaches us.
  const std::u16string BigUnits(600000, u'x');
  // Big and BigUnits are built before the failing scope, so only the operations under test
  // allocate.
  const TString Big(TString("y"), 600000);
  const TString Ok("ok");
  TString Text("kept");
  // While Failing lives, each of the three allocations below throws TOutOfMemoryException.
  const TMemory::TCAllocatorFailureScope Failing;
  EXPECT_THROW(Text = U16(BigUnits.c_str()), TOutOfMemoryException);
  EXPECT_THROW(Text.Append(Big), TOutOfMemoryException);
  EXPECT_THROW(Text = TString(Big, 2), TOutOfMemoryException);
  // None of the failed operations changed Text.
  EXPECT_EQ(TString("kept"), Text);
  // Room that is already there needs no allocation.
  Text.Remove(0, 4);
  // Remove left four units of room, so "ok" fits in place even while allocation fails.
  Text.Append(Ok);
  EXPECT_EQ(TString("ok"), Text);
}

TEST(StringBuffer, SharedStringsChangeSafelyOnManyThreads)
{
  // Two threads each copy the shared string 2000 times and change their copies, so sharing and
  // splitting the buffer happen at the same time. Shared must still read "base" afterwards.
  const TString Shared("base");
  auto Work = [&Shared]()
  {
    for (int i = 0; i < 2000; ++i)
    {
      TString Copy(Shared);
      Copy.Append(static_cast<unsigned short>('x'));
      Copy.SetCharAt(0, 'B');
      // ASSERT_EQ returns only from the lambda, which ends that thread's loop on a failure.
      ASSERT_EQ(TString("Basex"), Copy);
    }
  };
  std::thread First(Work);
  std::thread Second(Work);
  First.join();
  Second.join();
  EXPECT_EQ(TString("base"), Shared);
}

// ---- comparison ----

struct TCompareCase
{
  const char* mpA;
  const char* mpB;
  // The exact value Compare must return, not just its sign.
  int mCompare;
};

class StringCompare : public testing::TestWithParam<TCompareCase> {};

TEST_P(StringCompare, GivesTheUnitDifferenceOrThePrefixRule)
{
  const TCompareCase& Case = GetParam();
  const TString A(Case.mpA);
  const TString B(Case.mpB);
  EXPECT_EQ(Case.mCompare, A.Compare(B));
  EXPECT_EQ(Case.mCompare < 0, A < B);
  EXPECT_EQ(Case.mCompare == 0, A == B);
  EXPECT_EQ(Case.mCompare != 0, A != B);
  // TStringSortCompare orders two strings by whether Compare returns a negative value.
  EXPECT_EQ(Case.mCompare < 0, TStringSortCompare()(A, B));
}

// Compare returns the difference of the first units that differ; for example, "abc" against "abd"
// gives 'c' - 'd' = -1. When one string is a prefix of the other, a shorter left side gives -1 and
// a longer one gives its first extra unit, so "abc" against "ab" gives 'c' (99). "Z" sorts before
// "a" because upper-case units are smaller.
INSTANTIATE_TEST_SUITE_P(Cases, StringCompare, testing::Values(
  TCompareCase{"abc", "abc", 0},
  TCompareCase{"abc", "abd", 'c' - 'd'},
  TCompareCase{"b", "a", 1},
  TCompareCase{"ab", "abc", -1},
  TCompareCase{"", "a", -1},
  TCompareCase{"abc", "ab", 'c'},
  TCompareCase{"a", "", 'a'},
  TCompareCase{"", "", 0},
  TCompareCase{"Z", "a", 'Z' - 'a'}));

TEST(StringCompare, IgnoringCaseFoldsBothSidesUp)
{
  EXPECT_EQ(0, TString("HeLLo").CompareIgnoreCase(TString("hello")));
  EXPECT_EQ(-1, TString("abc").CompareIgnoreCase(TString("ABCD")));
  // The extra unit is folded up too, which is why the result is 'D' rather than 'd'. A shorter
  // left side gives -1 here as well.
  EXPECT_EQ('D', TString("abcd").CompareIgnoreCase(TString("ABC")));
  // '_' (0x5F) lies between the upper and lower case letters.
  EXPECT_GT(TString("_").CompareIgnoreCase(TString("a")), 0);
  EXPECT_TRUE(TString("Plugin").EqualsIgnoreCase(TString("PLUGIN")));
  EXPECT_FALSE(TString("Plugin").EqualsIgnoreCase(TString("Plugins")));
  EXPECT_TRUE(TString("Plugin").EqualsIgnoreCase(L"pLUGIN"));
  EXPECT_EQ(0, TString("abc").CompareIgnoreCase(L"ABC"));
  // The static form compares raw unit pointers, so a difference in length alone makes it false.
  EXPECT_TRUE(TString::EqualsIgnoreCase(TString("Match").Units(), TString("mATCH").Units()));
  EXPECT_FALSE(TString::EqualsIgnoreCase(TString("Match").Units(), TString("Matc").Units()));
  // The ignore-case sort places "apple" before "BANANA", and two strings that differ only in case
  // are not less than each other.
  EXPECT_TRUE(TStringSortCompareIgnoreCase()(TString("apple"), TString("BANANA")));
  EXPECT_FALSE(TStringSortCompareIgnoreCase()(TString("APPLE"), TString("apple")));
}

TEST(StringCompare, AgainstRawTexts)
{
  const TString Text("abc");
  const unsigned short Units16[] = {'a', 'b', 'c', 0};
  // The == operator accepts 16-bit units, wide literals and char text, and a null char pointer
  // equals the empty string.
  EXPECT_TRUE(Text == Units16);
  EXPECT_TRUE(Text == L"abc");
  EXPECT_FALSE(Text == L"abcd");
  EXPECT_TRUE(Text == "abc");
  EXPECT_TRUE(Text != "ab");
  // A wide literal above 0xFF matches the same single unit.
  EXPECT_TRUE(U16(u"\u20AC") == L"\u20AC");
  EXPECT_TRUE(TString() == static_cast<const char*>(nullptr));
}

struct TAffixCase
{
  const char* mpText;
  const char* mpAffix;
  bool mStarts;
  bool mEnds;
  bool mStartsIgnoringCase;
  bool mEndsIgnoringCase;
};

class StringAffix : public testing::TestWithParam<TAffixCase> {};

TEST_P(StringAffix, StartAndEnd)
{
  const TAffixCase& Case = GetParam();
  const TString Text(Case.mpText);
  const TString Affix(Case.mpAffix);
  EXPECT_EQ(Case.mStarts, Text.StartsWith(Affix));
  EXPECT_EQ(Case.mEnds, Text.EndsWith(Affix));
  EXPECT_EQ(Case.mStartsIgnoringCase, Text.StartsWithIgnoreCase(Affix));
  EXPECT_EQ(Case.mEndsIgnoringCase, Text.EndsWithIgnoreCase(Affix));
}

// An empty affix never matches, not even on an empty text, and an affix longer than the text never
// matches.
INSTANTIATE_TEST_SUITE_P(Cases, StringAffix, testing::Values(
  TAffixCase{"file.xml", "file", true, false, true, false},
  TAffixCase{"file.xml", ".xml", false, true, false, true},
  TAffixCase{"File.XML", "file", false, false, true, false},
  TAffixCase{"File.XML", ".xml", false, false, false, true},
  TAffixCase{"abc", "abc", true, true, true, true},
  TAffixCase{"ab", "abc", false, false, false, false},
  TAffixCase{"abc", "", false, false, false, false},
  TAffixCase{"", "", false, false, false, false},
  TAffixCase{"", "a", false, false, false, false}));

TEST(StringCompare, EndsWithUnit)
{
  EXPECT_TRUE(TString("path/").EndsWith(static_cast<unsigned short>('/')));
  EXPECT_FALSE(TString("path").EndsWith(static_cast<unsigned short>('/')));
  // The empty string ends with no unit.
  EXPECT_FALSE(TString().EndsWith(static_cast<unsigned short>('/')));
}

// ---- search ----

struct TFindCase
{
  const char* mpText;
  const char* mpPart;
  // The position where the search begins; mBackwards makes it search toward the start, and -1
  // means no match.
  int mStart;
  bool mBackwards;
  int mFind;
  int mFindIgnoringCase;
};

class StringFind : public testing::TestWithParam<TFindCase> {};

TEST_P(StringFind, FindsFromTheStart)
{
  const TFindCase& Case = GetParam();
  const TString Text(Case.mpText);
  EXPECT_EQ(Case.mFind, Text.Find(TString(Case.mpPart), Case.mStart, Case.mBackwards));
  EXPECT_EQ(Case.mFindIgnoringCase, Text.FindIgnoreCase(TString(Case.mpPart), Case.mStart, Case.mBackwards));
}

// Going forward, a match may begin at or after mStart. Going backward, it must begin at or before
// mStart, so from 5 "bc" is found at 4, but from 3 it is found at 1. An empty part, a negative
// start, or a start past the length gives -1.
INSTANTIATE_TEST_SUITE_P(Cases, StringFind, testing::Values(
  TFindCase{"abcabc", "bc", 0, false, 1, 1},
  TFindCase{"abcabc", "bc", 2, false, 4, 4},
  TFindCase{"abcabc", "bc", 5, true, 4, 4},
  TFindCase{"abcabc", "bc", 3, true, 1, 1},
  TFindCase{"abcabc", "BC", 0, false, -1, 1},
  TFindCase{"abcabc", "abc", 6, true, 3, -1},   // the start may be the length, but not when ignoring case
  TFindCase{"abcabc", "c", 6, false, -1, -1},
  TFindCase{"abcabc", "x", 0, false, -1, -1},
  TFindCase{"abcabc", "", 0, false, -1, -1},
  TFindCase{"", "a", 0, false, -1, -1},
  TFindCase{"abc", "a", -1, false, -1, -1},
  TFindCase{"abc", "a", 4, true, -1, -1},
  TFindCase{"abc", "abcd", 0, false, -1, -1}));

TEST(StringFind, Units)
{
  const TString Text("a/b/c");
  // Unit search follows the same rules: backward from 5 finds the '/' at 3, and forward from 6
  // (past the last index, 4) finds nothing. Count gives the number of occurrences, which is 0 on
  // the empty string.
  EXPECT_EQ(1, Text.Find(static_cast<unsigned short>('/')));
  EXPECT_EQ(3, Text.Find(static_cast<unsigned short>('/'), 2));
  EXPECT_EQ(3, Text.Find(static_cast<unsigned short>('/'), 5, true));
  EXPECT_EQ(1, Text.Find(static_cast<unsigned short>('/'), 2, true));
  EXPECT_EQ(-1, Text.Find(static_cast<unsigned short>('/'), 6));
  EXPECT_EQ(-1, Text.Find(static_cast<unsigned short>('/'), -1));
  EXPECT_TRUE(Text.Contains('b'));
  EXPECT_FALSE(Text.Contains('x'));
  EXPECT_EQ(2, Text.Count('/'));
  EXPECT_EQ(0, TString().Count('/'));
}

struct TLinesCase
{
  const char* mpText;
  int mLines;
};

class StringLines : public testing::TestWithParam<TLinesCase> {};

TEST_P(StringLines, CountsEachBreakOnce)
{
  EXPECT_EQ(GetParam().mLines, TString(GetParam().mpText).NumberOfLines());
  EXPECT_EQ(GetParam().mLines, TString::NumberOfLines(TString(GetParam().mpText)));
  // SplitLines yields as many lines as NumberOfLines counts.
  EXPECT_EQ(GetParam().mLines, TString(GetParam().mpText).SplitLines().Count());
}

// The pair "\r\n" counts as one break, and a lone "\r" or "\n" counts as one each. A text with no
// break is one line, and a trailing break adds an empty line. For example, "\r\r\n" holds two
// breaks, giving 3 lines, while "\n\r" is two separate breaks, also giving 3.
INSTANTIATE_TEST_SUITE_P(Cases, StringLines, testing::Values(
  TLinesCase{"", 1},
  TLinesCase{"a", 1},
  TLinesCase{"a\r\nb", 2},
  TLinesCase{"a\n", 2},
  TLinesCase{"a\rb\nc", 3},
  TLinesCase{"\r\r\n", 3},
  TLinesCase{"\n\r", 3}));

struct TSubStringCase
{
  const char* mpText;
  int mFrom;
  int mTo;
  const char* mpResult;
};

class StringSubString : public testing::TestWithParam<TSubStringCase> {};

TEST_P(StringSubString, CutsUnitsFromTo)
{
  const TSubStringCase& Case = GetParam();
  EXPECT_EQ(TString(Case.mpResult), TString(Case.mpText).SubString(Case.mFrom, Case.mTo));
}

// SubString(from, to) takes the units from "from" up to but not including "to". A "to" of -1 or
// past the end means the end, a negative "from" clamps to 0, and from >= to gives the empty
// string.
INSTANTIATE_TEST_SUITE_P(Cases, StringSubString, testing::Values(
  TSubStringCase{"abcdef", 1, 3, "bc"},
  TSubStringCase{"abcdef", 2, -1, "cdef"},
  TSubStringCase{"abcdef", 2, 100, "cdef"},
  TSubStringCase{"abcdef", -5, 2, "ab"},
  TSubStringCase{"abcdef", 3, 3, ""},
  TSubStringCase{"abcdef", 4, 2, ""},
  TSubStringCase{"abcdef", 6, -1, ""},
  TSubStringCase{"abcdef", 7, -1, ""},
  TSubStringCase{"", 0, -1, ""}));

TEST(StringSubString, TheWholeStringSharesItsBuffer)
{
  const TString Text("whole");
  // A range that covers the whole string, even after clamping, returns the same buffer.
  EXPECT_EQ(Text.Units(), Text.SubString(0, -1).Units());
  EXPECT_EQ(Text.Units(), Text.SubString(-3, 5).Units());
}

// ---- editing ----

TEST(StringEdit, InsertAppendPrepend)
{
  TString Text("ce");
  Text.Insert(1, TString("d"));
  Text.Prepend(static_cast<unsigned short>('b'));
  Text.Prepend(TString("a"));
  Text.Append(static_cast<unsigned short>('f'));
  Text += TString("g");
  const unsigned short Tail[] = {'h', 'i', 0};
  Text.Append(Tail);
  const unsigned short Head[] = {'_', 0};
  Text.Prepend(Head);
  EXPECT_EQ(TString("_abcdefghi"), Text);
  // Inserting at Length() appends, and inserting the empty string changes nothing.
  Text.Insert(Text.Length(), TString("!"));
  EXPECT_EQ(TString("_abcdefghi!"), Text);
  Text.Insert(3, TString());
  EXPECT_EQ(TString("_abcdefghi!"), Text);
}

TEST(StringEdit, InsertingAStringIntoItself)
{
  TString Text("abcdef");
  Text.Remove(3, 6);  // room for the copy, so the insertion happens in place
  // The inserted text is the value from before the insertion, so "abc" becomes "a" + "abc" + "bc".
  // Other has no room, so its self-append goes through a new buffer and still doubles the
  // original.
  Text.Insert(1, Text);
  EXPECT_EQ(TString("aabcbc"), Text);
  TString Other("xy");
  Other.Append(Other);
  EXPECT_EQ(TString("xyxy"), Other);
}

TEST(StringEdit, InsertingIntoTheEmptyStringMakesANewBuffer)
{
  TString Text;
  // The shared empty buffer is never written into, so the insertion gives Text a buffer of its
  // own.
  Text.Insert(0, TString("new"));
  EXPECT_EQ(TString("new"), Text);
  EXPECT_NE(TString().Units(), Text.Units());
}

TEST(StringEdit, NewStringsByConcatenation)
{
  const unsigned short Raw[] = {'r', 0};
  // Concatenation accepts raw units on either side and builds a new string.
  EXPECT_EQ(TString("ab"), TString("a") + TString("b"));
  EXPECT_EQ(TString("ar"), TString("a") + Raw);
  EXPECT_EQ(TString("ra"), Raw + TString("a"));
  EXPECT_EQ(TString("x"), TString("x") + TString());
}

struct TRemoveCase
{
  const char* mpText;
  const char* mpPart;
  const char* mpFirst;
  const char* mpLast;
  const char* mpAll;
};

class StringRemove : public testing::TestWithParam<TRemoveCase> {};

TEST_P(StringRemove, FindsThePartIgnoringCase)
{
  const TRemoveCase& Case = GetParam();
  TString First(Case.mpText);
  TString Last(Case.mpText);
  TString All(Case.mpText);
  EXPECT_EQ(TString(Case.mpFirst), First.RemoveFirst(TString(Case.mpPart)));
  EXPECT_EQ(TString(Case.mpLast), Last.RemoveLast(TString(Case.mpPart)));
  EXPECT_EQ(TString(Case.mpAll), All.RemoveAll(TString(Case.mpPart)));
}

// RemoveAll searches the result again where a part was cut out. In "aabb", removing the middle
// "ab" joins a new "ab", which is removed too, leaving "". An empty part removes nothing.
INSTANTIATE_TEST_SUITE_P(Cases, StringRemove, testing::Values(
  TRemoveCase{"aabb", "ab", "ab", "ab", ""},
  TRemoveCase{"file://x/file://", "FILE://", "x/file://", "file://x/", "x/"},
  TRemoveCase{"abc", "x", "abc", "abc", "abc"},
  TRemoveCase{"abc", "", "abc", "abc", "abc"},
  TRemoveCase{"", "a", "", "", ""},
  TRemoveCase{"xAx", "a", "xx", "xx", "xx"},
  TRemoveCase{"ab", "b", "a", "a", "a"}));

TEST(StringEdit, RemoveKeepsPositionsInside)
{
  TString Text("abcdef");
  // Remove(from, to) drops the units from "from" up to but not including "to", so equal bounds
  // remove nothing. RemoveAt drops one unit.
  EXPECT_EQ(TString("abef"), Text.Remove(2, 4));
  EXPECT_EQ(TString("abef"), Text.Remove(1, 1));
  EXPECT_EQ(TString("bef"), Text.RemoveAt(0));
  EXPECT_EQ(TString("be"), Text.RemoveAt(2));
  TString Empty;
  EXPECT_TRUE(Empty.Remove(0, 0).IsEmpty());
}

struct TReplaceCase
{
  const char* mpText;
  const char* mpPart;
  const char* mpReplacement;
  const char* mpFirst;
  const char* mpAll;
};

class StringReplace : public testing::TestWithParam<TReplaceCase> {};

TEST_P(StringReplace, SearchesOnAfterEachReplacement)
{
  const TReplaceCase& Case = GetParam();
  TString First(Case.mpText);
  TString All(Case.mpText);
  EXPECT_EQ(TString(Case.mpFirst), First.ReplaceFirst(TString(Case.mpPart), TString(Case.mpReplacement)));
  // Unlike removal, replacement matches case.
  EXPECT_EQ(TString(Case.mpAll), All.Replace(TString(Case.mpPart), TString(Case.mpReplacement)));
}

// The search goes on after each inserted replacement. Thus "aaa" with "a" replaced by "aa" gives
// six units and does not loop forever, and replacing "b" with "b" leaves the text as it was.
INSTANTIATE_TEST_SUITE_P(Cases, StringReplace, testing::Values(
  TReplaceCase{"a-b-c", "-", "+", "a+b-c", "a+b+c"},
  TReplaceCase{"aaa", "a", "aa", "aaaa", "aaaaaa"},
  TReplaceCase{"abab", "ab", "", "ab", ""},
  TReplaceCase{"aXa", "x", "y", "aXa", "aXa"},  // case-sensitive
  TReplaceCase{"abc", "b", "b", "abc", "abc"},
  TReplaceCase{"abc", "", "x", "abc", "abc"},
  TReplaceCase{"", "a", "b", "", ""},
  TReplaceCase{"\t", "\t", "  ", "  ", "  "}));

TEST(StringEdit, ReplaceWithItself)
{
  TString Text("ab");
  // The replacement is the string itself, so its value from before the change is used: "a"
  // replaced by "ab" gives "abb".
  Text.Replace(TString("a"), Text);
  EXPECT_EQ(TString("abb"), Text);
}

TEST(StringEdit, ReplaceUnitsAndCase)
{
  TString Text("a\r\nb\rc\nd");
  // Each line-break unit becomes one space, so "\r\n" turns into two spaces.
  EXPECT_EQ(TString("a  b c d"), Text.ReplaceLineBreaksWithSpaces());
  EXPECT_EQ(TString("a__b_c_d"), Text.Replace(static_cast<unsigned short>(' '), static_cast<unsigned short>('_')));
  EXPECT_EQ(TString("A__B_C_D"), Text.MakeUpper());
  EXPECT_EQ(TString("a__b_c_d"), Text.MakeLower());
  TString Tabs("\ta\t");
  // Each tab becomes the given number of spaces, here three.
  EXPECT_EQ(TString("   a   "), Tabs.ReplaceTabs(3));
}

TEST(StringEdit, CaseMappingLeavesSharedConstantsAlone)
{
  const TString Constant("abc");
  TString Copy(Constant);
  // MakeLower changes nothing on an all-lower-case text and so keeps the shared buffer; MakeUpper
  // then splits the buffer before writing.
  Copy.MakeLower();
  EXPECT_EQ(Constant.Units(), Copy.Units());
  Copy.MakeUpper();
  EXPECT_EQ(TString("abc"), Constant);
  EXPECT_EQ(TString("ABC"), Copy);
}

TEST(StringEdit, ChangesOnTheEmptyStringDoNothing)
{
  TString Empty;
  // Every edit here leaves the empty string on the shared empty buffer, and SetCharAt at 0 is
  // outside the text and does nothing.
  Empty.MakeUpper().MakeLower().ReplaceLineBreaksWithSpaces().TrimRight().TrimLeft().Trim();
  Empty.Replace(static_cast<unsigned short>(0), static_cast<unsigned short>('x'));
  Empty.SetCharAt(0, 'x');
  EXPECT_TRUE(Empty.IsEmpty());
  EXPECT_EQ(TString().Units(), Empty.Units());
}

struct TTrimCase
{
  const char* mpText;
  const char* mpTrimmed;
  const char* mpLeft;
  const char* mpRight;
};

class StringTrim : public testing::TestWithParam<TTrimCase> {};

TEST_P(StringTrim, RemovesWhiteSpace)
{
  const TTrimCase& Case = GetParam();
  TString Trimmed(Case.mpText);
  TString Left(Case.mpText);
  TString Right(Case.mpText);
  EXPECT_EQ(TString(Case.mpTrimmed), Trimmed.Trim());
  EXPECT_EQ(TString(Case.mpLeft), Left.TrimLeft());
  EXPECT_EQ(TString(Case.mpRight), Right.TrimRight());
}

// Trim also turns the inner tab of "\tx\ty " into spaces, giving "x  y", while TrimLeft and
// TrimRight keep the inner tab.
INSTANTIATE_TEST_SUITE_P(Cases, StringTrim, testing::Values(
  TTrimCase{"\tx\ty ", "x  y", "x\ty ", "\tx\ty"},
  TTrimCase{"  a b  ", "a b", "a b  ", "  a b"},
  TTrimCase{"\r\n a \n", "a", "a \n", "\r\n a"},
  TTrimCase{"   ", "", "", ""},
  TTrimCase{"x", "x", "x", "x"}));

TEST(StringTrim, TrimRightOfASharedStringLeavesTheOther)
{
  const TString Original("a  ");
  TString Copy(Original);
  // TrimRight on a shared copy splits the buffer first, so Original keeps its trailing spaces.
  Copy.TrimRight();
  EXPECT_EQ(TString("a"), Copy);
  EXPECT_EQ(TString("a  "), Original);
}
