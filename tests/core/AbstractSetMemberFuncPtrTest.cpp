/*
 * Tests the callback holder: it calls a member function on an object or a free function, does
 * nothing when empty or after ClearTarget, compares targets by object and member but not by
 * invoker, and stores raw target bytes padded with zeros.
 */
#include "core/AbstractSetMemberFuncPtr.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
  class TTarget
  {
  public:
    void Add(int value) { mSum += value; }
    void Subtract(int value) { mSum -= value; }
    void Touch() { ++mTouches; }
    int mSum = 0;
    int mTouches = 0;
  };

  std::string sFreeLog;
  void FreeAppend(const std::string& text) { sFreeLog += text; }

  void OtherInvoker(const TAbstractSetMemberFuncPtr<int>&, int) {}

  TEST(AbstractSetMemberFuncPtrTest, CallsMemberAndFreeFunctions)
  {
    TTarget target;
    TAbstractSetMemberFuncPtr<int> add(&target, &TTarget::Add);
    // Two calls add up on the same object: 5 + 2 gives 7.
    add(5);
    add(2);
    EXPECT_EQ(target.mSum, 7);

    // With no template argument the callback takes no parameter.
    TAbstractSetMemberFuncPtr<> touch(&target, &TTarget::Touch);
    touch();
    EXPECT_EQ(target.mTouches, 1);

    sFreeLog.clear();
    TAbstractSetMemberFuncPtr<const std::string&> append(&FreeAppend);
    append("ab");
    append("c");
    EXPECT_EQ(sFreeLog, "abc");
  }

  TEST(AbstractSetMemberFuncPtrTest, EmptyCallbacksDoNothing)
  {
    TAbstractSetMemberFuncPtr<int> empty;
    EXPECT_TRUE(empty.IsEmpty());
    // Calling an empty callback must just return.
    empty(3);

    TTarget target;
    TAbstractSetMemberFuncPtr<int> add(&target, &TTarget::Add);
    EXPECT_FALSE(add.IsEmpty());
    add.ClearTarget();
    EXPECT_TRUE(add.IsEmpty());
    EXPECT_EQ(add.Object(), nullptr);
    // After ClearTarget the call reaches nothing, and the sum stays 0.
    add(3);
    EXPECT_EQ(target.mSum, 0);
  }

  TEST(AbstractSetMemberFuncPtrTest, SameTargetIgnoresTheInvoker)
  {
    TTarget first, second;
    TAbstractSetMemberFuncPtr<int> a(&first, &TTarget::Add);
    TAbstractSetMemberFuncPtr<int> b(&first, &TTarget::Add);
    TAbstractSetMemberFuncPtr<int> otherObject(&second, &TTarget::Add);
    TAbstractSetMemberFuncPtr<int> otherMember(&first, &TTarget::Subtract);
    EXPECT_TRUE(a.IsSameTarget(b));
    EXPECT_FALSE(a.IsSameTarget(otherObject));
    EXPECT_FALSE(a.IsSameTarget(otherMember));

    // A new invoker leaves object and member as they were, so the targets still match.
    b.SetInvoker(&OtherInvoker);
    EXPECT_TRUE(a.IsSameTarget(b));

    // Copies are the same target.
    TAbstractSetMemberFuncPtr<int> copy = a;
    EXPECT_TRUE(copy.IsSameTarget(a));
    copy(4);
    EXPECT_EQ(first.mSum, 4);
  }

  TEST(AbstractSetMemberFuncPtrTest, RawTargetIsZeroPadded)
  {
    TAbstractSetMemberFuncPtr<int> callback;
    const unsigned char bytes[3] = {1, 2, 3};
    int object = 0;
    // Three bytes of pointer data: the stored buffer keeps them, and every byte after them up to
    // kPointerBytes must be zero.
    callback.SetTarget(&object, bytes, sizeof(bytes));
    const unsigned char* pStored =
      static_cast<const unsigned char*>(callback.PointerBytes());
    EXPECT_EQ(pStored[0], 1);
    EXPECT_EQ(pStored[2], 3);
    for (size_t i = 3; i < TAbstractSetMemberFuncPtr<int>::kPointerBytes; ++i)
      EXPECT_EQ(pStored[i], 0) << i;
    EXPECT_EQ(callback.Object(), &object);
  }
}
