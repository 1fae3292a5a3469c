/*
 * Tests TLinkedList, a doubly linked list framed by a head and a tail sentinel node. The tests
 * cover appending, iterating from First until the node without a successor, removing, and
 * clearing. TRecord counts its live instances in sAlive, so the tests can see that a list holds
 * two sentinel records plus one per data node, and that Remove, Clear and destruction free them.
 * Every test runs inside TMemory::TAssumeMainRunningScope.
 */
#include "core/LinkedList.h"
#include "core/Memory.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
  int sAlive = 0;

  // Counts its live copies, so that the test sees nodes and sentinels die.
  struct TRecord
  {
    TRecord() : mValue(0) { ++sAlive; }
    explicit TRecord(int Value) : mValue(Value) { ++sAlive; }
    TRecord(const TRecord& Other) : mValue(Other.mValue) { ++sAlive; }
    TRecord& operator=(const TRecord&) = default;
    ~TRecord() { --sAlive; }
    int mValue;
  };

  class TLinkedListTest : public testing::Test
  {
  protected:
    // sAlive is global, so each test starts its count from zero.
    void SetUp() override { sAlive = 0; }
    TMemory::TAssumeMainRunningScope mMainRunning;
  };

  std::vector<int> Values(const TLinkedList<TRecord>& List)
  {
    std::vector<int> Result;
    // Stops at the tail, the only node with no successor, so no sentinel's data is ever read.
    for (TPtr<TLinkedListNode<TRecord>> pNode = List.First(); pNode->Next(); pNode = pNode->Next())
    {
      Result.push_back(pNode->Data().mValue);
    }
    return Result;
  }
}

TEST_F(TLinkedListTest, EmptyListLinksHeadToTail)
{
  TLinkedList<TRecord> List;
  EXPECT_EQ(List.Tail(), List.Head()->Next());
  EXPECT_EQ(List.Head(), List.Tail()->Prev());
  EXPECT_EQ(List.Tail(), List.First());
  EXPECT_EQ(0, List.Count());
}

TEST_F(TLinkedListTest, AppendAndIterateInOrder)
{
  TLinkedList<TRecord> List;
  for (int i = 1; i <= 3; ++i)
  {
    List.Append(TRecord(i));
  }
  EXPECT_EQ(3, List.Count());
  EXPECT_EQ((std::vector<int>{1, 2, 3}), Values(List));
  // Data is written in place.
  List.First()->Data().mValue = 10;
  EXPECT_EQ((std::vector<int>{10, 2, 3}), Values(List));
}

TEST_F(TLinkedListTest, RemoveMovesThePointerOnAndFreesTheNode)
{
  TLinkedList<TRecord> List;
  for (int i = 1; i <= 3; ++i)
  {
    List.Append(TRecord(i));
  }
  // Three data nodes plus the head and tail sentinels each hold a TRecord. The temporaries passed
  // to Append are already gone.
  EXPECT_EQ(5, sAlive);
  TPtr<TLinkedListNode<TRecord>> pNode = List.First()->Next();
  // Remove frees the node and moves the caller's pointer on to the next node, here the one holding
  // 3.
  List.Remove(pNode);
  EXPECT_EQ(3, pNode->Data().mValue);
  EXPECT_EQ(4, sAlive);
  EXPECT_EQ(2, List.Count());
  EXPECT_EQ((std::vector<int>{1, 3}), Values(List));
  // Removing a sentinel changes nothing.
  TPtr<TLinkedListNode<TRecord>> pTail = List.Tail();
  // Removing a sentinel is a no-op; it is neither freed nor unlinked.
  List.Remove(pTail);
  EXPECT_EQ(2, List.Count());
}

TEST_F(TLinkedListTest, RemovingTheOnlyNodeLeavesThePointerOnTheTail)
{
  TLinkedList<TRecord> List;
  List.Append(TRecord(7));
  TPtr<TLinkedListNode<TRecord>> pNode = List.First();
  List.Remove(pNode);
  // No data node followed the removed one, so the pointer lands on the tail sentinel.
  EXPECT_EQ(List.Tail(), pNode);
  EXPECT_EQ(List.Tail(), List.Head()->Next());
  EXPECT_EQ(0, List.Count());
}

TEST_F(TLinkedListTest, ClearAndDestructionFreeEveryNode)
{
  {
    TLinkedList<TRecord> List;
    for (int i = 0; i < 5; ++i)
    {
      List.Append(TRecord(i));
    }
    List.Clear();
    EXPECT_EQ(0, List.Count());
    // Clear frees every data node but keeps both sentinels, which is why two records stay alive.
    EXPECT_EQ(2, sAlive);
    List.Append(TRecord(1));
    List.Append(TRecord(2));
  }
  // The sentinels died too.
  EXPECT_EQ(0, sAlive);
}
