/*
 * Tests TPtr, which counts references inside objects derived from TReferenceCountable, and
 * TOwnerPtr, which moves sole ownership on copy and assignment. Each test class bumps sDeleted in
 * its destructor, and the fixture resets it in SetUp, so every test can count destructions
 * exactly. The cases cover self-assignment, replacing a holder by an object reachable only through
 * the old one, a counted base that is not the first base, conversion to a base, and moves, plus
 * compile-time checks that a const owner cannot be copied.
 */
#include "core/Memory.h"
#include "core/OwnerPtr.h"
#include "core/Ptr.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

namespace
{
  int sDeleted = 0;

  class TNode : public TReferenceCountable
  {
  public:
    ~TNode() override { ++sDeleted; }
    // Lets one node hold the only reference to another, which the replacement test needs.
    TPtr<TNode> mpChild;
  };

  class TOtherBase
  {
  public:
    virtual ~TOtherBase() = default;
    int mOther = 7;
  };

  // The counted part is not the first base: object and counted pointers
  // differ.
  class TSecondBase : public TOtherBase, public TReferenceCountable
  {
  public:
    ~TSecondBase() override { ++sDeleted; }
  };

  class TValue
  {
  public:
    explicit TValue(int Value) : mValue(Value) {}
    virtual ~TValue() { ++sDeleted; }
    int mValue;
  };

  class TPtrTest : public testing::Test
  {
  protected:
    void SetUp() override { sDeleted = 0; }
    TMemory::TAssumeMainRunningScope mMainRunning;
  };
}

TEST_F(TPtrTest, AssigningTheHeldObjectChangesNoCount)
{
  TNode* pNode = new TNode();
  TPtr<TNode> pHolder(pNode);
  // Self-assignment, whether from the raw pointer or from the holder itself, leaves the count at
  // 1; assigning back the copy of the same object keeps it at 2.
  pHolder = pNode;
  EXPECT_EQ(1, pNode->ReferenceCount());
  pHolder = pHolder;
  EXPECT_EQ(1, pNode->ReferenceCount());
  TPtr<TNode> pCopy(pHolder);
  pHolder = pCopy;
  EXPECT_EQ(2, pNode->ReferenceCount());
}

TEST_F(TPtrTest, AssigningAnEmptyPointerToTheOnlyReferenceDestroys)
{
  TPtr<TNode> pHolder(new TNode());
  pHolder = TPtr<TNode>();
  EXPECT_TRUE(pHolder.IsNull());
  EXPECT_EQ(1, sDeleted);
}

TEST_F(TPtrTest, NewReferenceIsTakenBeforeTheOldOneIsDropped)
{
  // The child is reachable only through the parent that is being replaced.
  TPtr<TNode> pHolder(new TNode());
  pHolder->mpChild = new TNode();
  TNode* pChild = pHolder->mpChild.Object();
  // If the parent were released before the child's reference was taken, the parent's destruction
  // would drop the child's last reference and leave the holder pointing at a deleted child; the
  // expected result is one deletion (the parent) and a child count of 1.
  pHolder = pHolder->mpChild;
  EXPECT_EQ(1, sDeleted);
  EXPECT_EQ(pChild, pHolder.Object());
  EXPECT_EQ(1, pChild->ReferenceCount());
}

TEST_F(TPtrTest, CountsThroughTheCountedPartWhenItIsNotTheFirstBase)
{
  TSecondBase* pObject = new TSecondBase();
  TPtr<TSecondBase> pHolder(pObject);
  // With TOtherBase first, the TReferenceCountable subobject sits at a different address from the
  // object, so the count must go through Counted(); mOther still reading 7 shows the count did not
  // overwrite it.
  EXPECT_EQ(static_cast<TReferenceCountable*>(pObject), pHolder.Counted());
  EXPECT_NE(static_cast<void*>(pHolder.Object()), static_cast<void*>(pHolder.Counted()));
  EXPECT_EQ(7, pHolder->mOther);
  TPtr<TSecondBase> pCopy = pHolder;
  EXPECT_EQ(2, pObject->ReferenceCount());
  pHolder = nullptr;
  pCopy = nullptr;
  EXPECT_EQ(1, sDeleted);
}

TEST_F(TPtrTest, DerivedConvertsToBase)
{
  TPtr<TSecondBase> pDerived(new TSecondBase());
  // The base pointer shares the same count, 2, and the object survives until the last of the two
  // holders lets go.
  TPtr<TReferenceCountable> pBase(pDerived);
  EXPECT_EQ(2, pBase->ReferenceCount());
  pDerived = nullptr;
  EXPECT_EQ(0, sDeleted);
  pBase = nullptr;
  EXPECT_EQ(1, sDeleted);
}

TEST_F(TPtrTest, MovedPointerLeavesNullAndKeepsTheCount)
{
  TPtr<TNode> pHolder(new TNode());
  // A move leaves the source null and the count unchanged; move-assigning onto pOther deletes its
  // own node, hence one deletion.
  TPtr<TNode> pMoved(std::move(pHolder));
  EXPECT_TRUE(pHolder.IsNull());
  EXPECT_EQ(1, pMoved->ReferenceCount());
  TPtr<TNode> pOther(new TNode());
  pOther = std::move(pMoved);
  EXPECT_EQ(1, sDeleted);
  EXPECT_EQ(1, pOther->ReferenceCount());
}

TEST_F(TPtrTest, OwnerPtrSelfAssignmentKeepsTheObject)
{
  TOwnerPtr<TValue> pOwner(new TValue(3));
  TOwnerPtr<TValue>& rSame = pOwner;
  // Assigning an owner to itself through a reference must neither empty it nor delete the object.
  pOwner = rSame;
  ASSERT_FALSE(pOwner.IsNull());
  EXPECT_EQ(3, pOwner->mValue);
  EXPECT_EQ(0, sDeleted);
}

TEST_F(TPtrTest, OwnerPtrAssignmentTransfersAndDeletesTheOld)
{
  TOwnerPtr<TValue> pFirst(new TValue(1));
  TOwnerPtr<TValue> pSecond(new TValue(2));
  // Assignment from a non-const owner transfers: the source becomes null and the old object of
  // pFirst is deleted.
  pFirst = pSecond;
  EXPECT_TRUE(pSecond.IsNull());
  EXPECT_EQ(2, pFirst->mValue);
  EXPECT_EQ(1, sDeleted);
  {
    TOwnerPtr<TValue> pScoped(new TValue(5));
  }
  EXPECT_EQ(2, sDeleted);
}

TEST_F(TPtrTest, ConstOwnerPtrCannotBeCopied)
{
  // A const holder cannot be emptied, so a copy from it (directly, or by a
  // list copying its elements) would own and delete the object a second
  // time; it must not compile.
  static_assert(!std::is_constructible<TOwnerPtr<TValue>, const TOwnerPtr<TValue>&>::value,
    "copy from a const owner");
  static_assert(!std::is_assignable<TOwnerPtr<TValue>&, const TOwnerPtr<TValue>&>::value,
    "assignment from a const owner");
  // Transfer from a non-const lvalue and from an rvalue must still compile.
  static_assert(std::is_assignable<TOwnerPtr<TValue>&, TOwnerPtr<TValue>&>::value, "transfer");
  static_assert(std::is_constructible<TOwnerPtr<TValue>, TOwnerPtr<TValue>&&>::value, "move");
}
