/*
 * Tests TList, a growable array whose element count and allocated count differ. Growth follows
 * NewArrayCapacity, and slots past the count hold constructed, empty values. Insert, Remove and
 * copy-assignment keep order and ownership, and leave the list unchanged when an element copy or
 * construction throws. Helper types make effects visible: long strings let the address sanitizer
 * catch reads of freed storage, TCounted and TTreeNode count live reference-counted objects, and
 * TFragile and TCopyFails throw when their flag is set. Tests run inside
 * TMemory::TAssumeMainRunningScope.
 */
#include "core/List.h"
#include "core/Memory.h"
#include "core/NewArrayCapacity.h"
#include "core/OwnerPtr.h"
#include "core/Ptr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
  // Long enough to live on the heap, so that a read of a freed element is
  // seen by the address sanitizer.
  std::string Text(const char* pShort)
  {
    return std::string(pShort) + " - a text well beyond any small-string buffer";
  }

  // At 100 bytes this type reaches the size from which NewArrayCapacity grows one slot at a time.
  struct TBig
  {
    char mBytes[100];
  };

  int sCountedAlive = 0;

  class TCounted : public TReferenceCountable
  {
  public:
    TCounted() { ++sCountedAlive; }
    ~TCounted() override { --sCountedAlive; }
  };

  // Default construction fails on demand: the allocation of a new buffer
  // then fails like an exhausted heap.
  bool sFailConstruction = false;

  struct TFragile
  {
    TFragile() : mValue(0)
    {
      if (sFailConstruction)
      {
        throw std::runtime_error("no memory");
      }
    }
    explicit TFragile(int Value) : mValue(Value) {}
    int mValue;
  };

  class TListTest : public testing::Test
  {
  protected:
    void SetUp() override { sCountedAlive = 0; }
    TMemory::TAssumeMainRunningScope mMainRunning;
  };

  // Records the allocated count after each Append that changed it, which yields the growth
  // sequence.
  std::vector<int> AllocatedCountsWhileAppending(int Appends)
  {
    TList<int> List;
    std::vector<int> Counts;
    for (int i = 0; i < Appends; ++i)
    {
      const int Before = List.AllocatedCount();
      List.Append(i);
      if (List.AllocatedCount() != Before)
      {
        Counts.push_back(List.AllocatedCount());
      }
    }
    return Counts;
  }
}

TEST(TNewArrayCapacity, FollowsTheGrowthTable)
{
  struct TCase
  {
    int mCount;
    int mExpected;
  };
  // Small counts gain 2 (1→3, 9→11) and zero gives 1. From 10 the gain is about half (10→15,
  // 99→148), and from 100 a quarter (100→125, 999→1248). From 1000 it is about 15% (1000→1150),
  // and from 10000 about 5%. A negative count gains one (-3→-2).
  const TCase kCases[] = {{-3, -2}, {0, 1}, {1, 3}, {9, 11}, {10, 15}, {99, 148}, {100, 125},
    {999, 1248}, {1000, 1150}, {9999, 11498}, {10000, 10500}, {100000, 104999}};
  for (const TCase& Case : kCases)
  {
    EXPECT_EQ(Case.mExpected, NewArrayCapacity(4, Case.mCount)) << Case.mCount;
  }
  // Elements of 100 bytes or more grow one slot at a time.
  EXPECT_EQ(8, NewArrayCapacity(100, 7));
  EXPECT_EQ(10001, NewArrayCapacity(512, 10000));
  EXPECT_EQ(11, NewArrayCapacity(99, 9));
  // No overflow near the limit.
  EXPECT_EQ(2147483647, NewArrayCapacity(4, 2147483000));
  EXPECT_EQ(2147483647, NewArrayCapacity(512, 2147483647));
  EXPECT_EQ(2147483647, NewArrayCapacity(4, 2147483647));
}

TEST_F(TListTest, AppendsAllocateByTheGrowthSequence)
{
  // The list grows only when full and asks for the capacity of its current count. So 0→1, 1→3, up
  // to 9→11, then roughly ×1.5 rounded down (11→16, 81→121). From 121 on it is ×1.25 (121→151,
  // 188→235).
  const std::vector<int> kExpected = {1, 3, 5, 7, 9, 11, 16, 24, 36, 54, 81, 121, 151, 188, 235};
  EXPECT_EQ(kExpected, AllocatedCountsWhileAppending(200));

  TList<std::string> Strings;
  Strings.Append(Text("a"));
  EXPECT_EQ(1, Strings.AllocatedCount());
  Strings.Append(Text("b"));
  EXPECT_EQ(3, Strings.AllocatedCount());
  Strings.Append(Text("c"));
  Strings.Append(Text("d"));
  EXPECT_EQ(5, Strings.AllocatedCount());
  EXPECT_EQ(4, Strings.Count());
  // Slots beyond the count hold constructed, empty values.
  EXPECT_TRUE(Strings.Buffer()[4].empty());
}

TEST_F(TListTest, BigElementsGrowOneSlotAtATime)
{
  TList<TBig> List;
  // Reserve(7) allocates exactly seven slots, so the eighth Append is the first growth: 7→8 for a
  // 100-byte element.
  List.Reserve(7);
  for (int i = 0; i < 7; ++i)
  {
    List.Append(TBig());
  }
  EXPECT_EQ(7, List.AllocatedCount());
  List.Append(TBig());
  EXPECT_EQ(8, List.AllocatedCount());
}

// The one- and two-element constructors allocate exactly that many slots, not a growth step.
TEST_F(TListTest, ConstructorsReserveExactly)
{
  TList<std::string> One(Text("one"));
  EXPECT_EQ(1, One.AllocatedCount());
  EXPECT_EQ(1, One.Count());
  TList<std::string> Two(Text("one"), Text("two"));
  EXPECT_EQ(2, Two.AllocatedCount());
  EXPECT_EQ(Text("two"), Two[1]);
}

TEST_F(TListTest, InsertAndRemoveKeepTheOrder)
{
  TList<std::string> List;
  List.Append(Text("b"));
  List.Insert(Text("a"), 0);
  List.Insert(Text("d"), 2);
  // Inserting at the count appends, so "d" went to the end and "c" now goes in front of it.
  List.Insert(Text("c"), 2);
  ASSERT_EQ(4, List.Count());
  EXPECT_EQ(Text("a"), List[0]);
  EXPECT_EQ(Text("b"), List[1]);
  EXPECT_EQ(Text("c"), List[2]);
  EXPECT_EQ(Text("d"), List[3]);
  List.Remove(1);
  EXPECT_EQ(3, List.Count());
  EXPECT_EQ(Text("c"), List[1]);
  EXPECT_TRUE(List.Buffer()[3].empty());
  List.RemoveLast();
  EXPECT_EQ(Text("c"), List.Last());

  TList<int> Plain;
  for (int i = 0; i < 5; ++i)
  {
    Plain.Append(i);
  }
  Plain.Insert(9, 2);
  Plain.Remove(0);
  const std::vector<int> kExpected = {1, 9, 2, 3, 4};
  EXPECT_EQ(kExpected, std::vector<int>(Plain.begin(), Plain.end()));
}

TEST_F(TListTest, IndexesOutsideTheElementsChangeNothingOutsideThem)
{
  struct TCase
  {
    const char* mpWhat;
    void (*mpChange)(TList<std::string>& List);
    std::vector<std::string> mExpected;
  };
  // Remove with -1 or the count does nothing. Insert clamps its index, so -1 puts the element
  // first and 7 puts it last. RemoveLast on an empty list does nothing.
  const TCase kCases[] = {
    {"remove -1", [](TList<std::string>& List) { List.Remove(-1); }, {Text("a"), Text("b")}},
    {"remove count", [](TList<std::string>& List) { List.Remove(2); }, {Text("a"), Text("b")}},
    {"insert -1", [](TList<std::string>& List) { List.Insert(Text("x"), -1); }, {Text("x"), Text("a"), Text("b")}},
    {"insert beyond", [](TList<std::string>& List) { List.Insert(Text("x"), 7); }, {Text("a"), Text("b"), Text("x")}},
    {"remove last of empty", [](TList<std::string>& List) { List.Empty(); List.RemoveLast(); }, {}},
  };
  for (const TCase& Case : kCases)
  {
    TList<std::string> List;
    List.Append(Text("a"));
    List.Append(Text("b"));
    Case.mpChange(List);
    EXPECT_EQ(Case.mExpected, std::vector<std::string>(List.begin(), List.end())) << Case.mpWhat;
  }

  TList<int> Plain;
  Plain.RemoveLast();
  EXPECT_EQ(0, Plain.Count());
  // Insert on an empty list at 3 and then at -2 gives [4, 5].
  Plain.Insert(5, 3);
  Plain.Insert(4, -2);
  EXPECT_EQ(std::vector<int>({4, 5}), std::vector<int>(Plain.begin(), Plain.end()));
}

TEST_F(TListTest, ElementOfTheSameFullListIsCopiedBeforeGrowing)
{
  TList<std::string> List;
  List.Append(Text("first"));
  List.Append(Text("second"));
  List.Append(Text("third"));
  // The list is full, so the next Append reallocates while its argument still refers into the old
  // buffer.
  ASSERT_EQ(List.Count(), List.AllocatedCount());
  // Growing frees the buffer the element lives in.
  List.Append(List[0]);
  // After the Append the list is [first, second, third, first] with room for five. So this Insert
  // shifts elements instead of reallocating, and List[2], "third", must land first.
  List.Insert(List[2], 0);
  ASSERT_EQ(5, List.Count());
  EXPECT_EQ(Text("third"), List[0]);
  EXPECT_EQ(Text("first"), List[1]);
  EXPECT_EQ(Text("first"), List[4]);

  TList<int> Plain;
  Plain.Append(7);
  Plain.Append(8);
  Plain.Append(9);
  ASSERT_EQ(Plain.Count(), Plain.AllocatedCount());
  Plain.Append(Plain[1]);
  // The same rule holds for plain ints: the 8 is read before the buffer is freed.
  EXPECT_EQ(8, Plain[3]);
}

TEST_F(TListTest, ElementOfTheSameListIsInsertedWithItsOwnValue)
{
  // Not full: moving the elements up overwrites the slot the element was
  // read from.
  TList<std::string> List;
  List.Reserve(10);
  List.Append(Text("a"));
  List.Append(Text("b"));
  List.Append(Text("c"));
  // The result [b, a, b, c] shows that "b" was taken before the shift moved "a" into its slot.
  List.Insert(List[1], 0);
  EXPECT_EQ(Text("b"), List[0]);
  EXPECT_EQ(Text("a"), List[1]);
  EXPECT_EQ(Text("b"), List[2]);
  EXPECT_EQ(Text("c"), List[3]);
}

TEST_F(TListTest, RemovingACountedPointerReleasesTheVacatedSlotAtOnce)
{
  TList<TPtr<TCounted>> List;
  List.Append(new TCounted());
  List.Append(new TCounted());
  List.Append(new TCounted());
  const int Allocated = List.AllocatedCount();
  // Remove shifts the survivors down and resets the vacated last slot to null. The removed object
  // dies now, and the allocation stays.
  List.Remove(0);
  EXPECT_EQ(2, sCountedAlive);
  EXPECT_EQ(Allocated, List.AllocatedCount());
  EXPECT_TRUE(List.Buffer()[2].IsNull());
  // Empty also frees the buffer, so the allocated count drops to 0.
  List.Empty();
  EXPECT_EQ(0, sCountedAlive);
  EXPECT_EQ(0, List.AllocatedCount());
}

TEST_F(TListTest, CopyAssignmentFollowsTheCountsAndAllocations)
{
  TList<std::string> Source;
  Source.Reserve(5);
  Source.Append(Text("1"));
  Source.Append(Text("2"));
  Source.Append(Text("3"));

  // A copy-constructed list allocates exactly the source's count (3), not the source's five slots.
  TList<std::string> Copy(Source);
  EXPECT_EQ(3, Copy.Count());
  EXPECT_EQ(3, Copy.AllocatedCount());
  EXPECT_EQ(Text("3"), Copy[2]);

  TList<std::string> SameAllocation;
  SameAllocation.Reserve(5);
  for (const char* pText : {"w", "x", "y", "z"})
  {
    SameAllocation.Append(Text(pText));
  }
  // The buffer address is kept to show that an assignment that fits the current allocation reuses
  // it.
  const std::string* pBuffer = SameAllocation.Buffer();
  SameAllocation = Source;
  EXPECT_EQ(3, SameAllocation.Count());
  EXPECT_EQ(5, SameAllocation.AllocatedCount());
  EXPECT_EQ(pBuffer, SameAllocation.Buffer());
  EXPECT_EQ(Text("1"), SameAllocation[0]);
  // Slot 3 held "z" and is reset to an empty value, because slots past the count must stay empty.
  EXPECT_TRUE(SameAllocation.Buffer()[3].empty());

  // Self-assignment through a reference must leave the contents intact.
  TList<std::string>& rSelf = SameAllocation;
  SameAllocation = rSelf;
  EXPECT_EQ(3, SameAllocation.Count());
  EXPECT_EQ(Text("3"), SameAllocation[2]);

  TList<std::string> Empty;
  // Assigning an empty list frees the buffer as well as the elements.
  SameAllocation = Empty;
  EXPECT_EQ(0, SameAllocation.Count());
  EXPECT_EQ(0, SameAllocation.AllocatedCount());
}

TEST_F(TListTest, CopiesShareCountedElements)
{
  TList<TPtr<TCounted>> Source;
  Source.Append(new TCounted());
  TList<TPtr<TCounted>> Copy;
  Copy = Source;
  // Copies share the pointee: its reference count is 2, and after Source empties, Copy keeps the
  // object alive.
  EXPECT_EQ(2, Source[0]->ReferenceCount());
  Source.Empty();
  EXPECT_EQ(1, sCountedAlive);
}

TEST_F(TListTest, FailedGrowthKeepsTheList)
{
  TList<TFragile> List;
  List.Append(TFragile(1));
  ASSERT_EQ(1, List.AllocatedCount());
  const TFragile* pBuffer = List.Buffer();
  sFailConstruction = true;
  // TFragile(2) uses the int constructor, so only the default construction of the new buffer's
  // slots throws. The old buffer, count and element must survive.
  EXPECT_THROW(List.Append(TFragile(2)), std::runtime_error);
  sFailConstruction = false;
  EXPECT_EQ(1, List.Count());
  EXPECT_EQ(1, List.AllocatedCount());
  EXPECT_EQ(pBuffer, List.Buffer());
  EXPECT_EQ(1, List[0].mValue);
}

namespace
{
  // Copies fail on demand, as a string copy does when memory runs out; moves
  // never fail.
  bool sFailCopy = false;

  struct TCopyFails
  {
    TCopyFails() : mValue(0) {}
    explicit TCopyFails(int Value) : mValue(Value) {}
    TCopyFails(const TCopyFails& Other) : mValue(Other.mValue) { ThrowWhenFailing(); }
    TCopyFails(TCopyFails&& Other) noexcept : mValue(Other.mValue) { Other.mValue = -1; }
    TCopyFails& operator=(const TCopyFails& Other)
    {
      ThrowWhenFailing();
      mValue = Other.mValue;
      return *this;
    }
    TCopyFails& operator=(TCopyFails&& Other) noexcept
    {
      mValue = Other.mValue;
      Other.mValue = -1;
      return *this;
    }
    static void ThrowWhenFailing()
    {
      if (sFailCopy)
      {
        throw std::runtime_error("no memory");
      }
    }
    int mValue;
  };

  std::vector<int> Values(const TList<TCopyFails>& List)
  {
    std::vector<int> Result;
    for (const TCopyFails& Element : List)
    {
      Result.push_back(Element.mValue);
    }
    return Result;
  }
}

TEST_F(TListTest, FailedCopyOfAnInsertedElementKeepsTheList)
{
  const std::vector<int> kValues = {1, 2, 3};
  // Inserts at every position 0 to 3 into a list with spare room, with the copy of Inserted
  // throwing. No element may be left shifted or moved-from; a moved-from TCopyFails would show -1.
  for (int Index = 0; Index <= 3; ++Index)
  {
    TList<TCopyFails> List;
    List.Reserve(10);
    for (int Value : kValues)
    {
      List.Append(TCopyFails(Value));
    }
    const TCopyFails Inserted(9);
    sFailCopy = true;
    EXPECT_THROW(List.Insert(Inserted, Index), std::runtime_error);
    sFailCopy = false;
    EXPECT_EQ(kValues, Values(List)) << "insert at " << Index;
  }
}

TEST_F(TListTest, FailedCopyAssignmentKeepsTheList)
{
  TList<TCopyFails> Source;
  for (int Value : {4, 5, 6})
  {
    Source.Append(TCopyFails(Value));
  }
  TList<TCopyFails> List(TCopyFails(1));
  // Source needs a larger allocation than List's single slot, so the assignment takes the
  // reallocating path. A throwing copy there must leave List's element and allocation untouched.
  ASSERT_NE(List.AllocatedCount(), Source.AllocatedCount());
  sFailCopy = true;
  EXPECT_THROW(List = Source, std::runtime_error);
  sFailCopy = false;
  EXPECT_EQ(std::vector<int>({1}), Values(List));
  EXPECT_EQ(1, List.AllocatedCount());
}

namespace
{
  // Each node owns its children through counted pointers and counts itself in sCountedAlive.
  class TTreeNode : public TReferenceCountable
  {
  public:
    TTreeNode() { ++sCountedAlive; }
    ~TTreeNode() override { --sCountedAlive; }
    TList<TPtr<TTreeNode>> mChildren;
  };
}

TEST_F(TListTest, CopyAssignmentFromAListThatAnElementOwns)
{
  // Replacing a node's children by those of its only child: the child, and
  // with it the source list, dies when the old elements are dropped.
  TList<TPtr<TTreeNode>> Children;
  Children.Append(new TTreeNode());
  TTreeNode* pChild = Children[0];
  pChild->mChildren.Reserve(5);
  pChild->mChildren.Append(new TTreeNode());
  pChild->mChildren.Append(new TTreeNode());
  TTreeNode* pGrandChild = pChild->mChildren[1];
  ASSERT_NE(Children.AllocatedCount(), pChild->mChildren.AllocatedCount());
  // Children holds the only reference to pChild, so the source elements must be copied before the
  // old ones are released. Afterwards both grandchildren live and pChild is gone, leaving two
  // alive.
  Children = pChild->mChildren;
  ASSERT_EQ(2, Children.Count());
  EXPECT_EQ(pGrandChild, Children[1].Object());
  EXPECT_EQ(2, sCountedAlive);
  Children.Empty();
  EXPECT_EQ(0, sCountedAlive);
}

TEST_F(TListTest, OwnerPointersAreTransferredWhenTheListGrows)
{
  struct TOwned
  {
    explicit TOwned(int Value) : mValue(Value) {}
    virtual ~TOwned() { --sCountedAlive; }
    int mValue;
  };
  {
    // Twenty owner pointers pass through several reallocations and an Insert. Growth must move
    // ownership, so no object is freed twice or lost, as sCountedAlive shows.
    TList<TOwnerPtr<TOwned>> List;
    for (int i = 0; i < 20; ++i)
    {
      ++sCountedAlive;
      List.Append(TOwnerPtr<TOwned>(new TOwned(i)));
    }
    // The comma expression counts the object before constructing it, matching the decrement in
    // TOwned's destructor.
    List.Insert(TOwnerPtr<TOwned>((++sCountedAlive, new TOwned(99))), 3);
    EXPECT_EQ(21, sCountedAlive);
    EXPECT_EQ(99, List[3]->mValue);
    EXPECT_EQ(19, List.Last()->mValue);
    // Remove destroys the owned object at once.
    List.Remove(3);
    EXPECT_EQ(20, sCountedAlive);
  }
  EXPECT_EQ(0, sCountedAlive);
}

TEST_F(TListTest, SortsThroughItsIterators)
{
  TList<std::string> List;
  for (const char* pText : {"pear", "apple", "fig", "banana"})
  {
    List.Append(pText);
  }
  // begin and end serve as random-access iterators for std::sort. Find returns the index of a
  // match, or -1 when there is none.
  std::sort(List.begin(), List.end());
  const std::vector<std::string> kExpected = {"apple", "banana", "fig", "pear"};
  EXPECT_EQ(kExpected, std::vector<std::string>(List.begin(), List.end()));
  EXPECT_EQ(2, List.Find("fig"));
  EXPECT_EQ(-1, List.Find("kiwi"));
}

TEST_F(TListTest, BuffersAreTaggedWithTheAllocatorTypeName)
{
  // The allocator's tag is compared here as exact text.
  EXPECT_STREQ("22TDefaultArrayAllocatorIiE", TDefaultArrayAllocator<int>::Tag());
}
