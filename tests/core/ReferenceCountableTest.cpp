/*
 * Tests the counting protocol on its own, with the thread layer replaced by a hook that records
 * what it is handed. HandToGui either keeps the pointer in sHandedToGui and returns true, or
 * returns false when sHookTakes is cleared, which makes the release delete in place. The fixture
 * resets these globals, removes the hook in TearDown so each test starts without one, and holds a
 * scope that treats main as running, which the hand-off needs. The tests cover counting, hand-off,
 * a declining hook, objects that may die anywhere, objects kept alive at -1, copies, allocation
 * and concurrent use.
 */
#include "core/Memory.h"
#include "core/Ptr.h"
#include "core/ReferenceCountable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace
{
  std::atomic<int> sDeleted{0};

  class TCounted : public TReferenceCountable
  {
  public:
    // The argument order is MayBeDeleted first, then DeleteInGui.
    explicit TCounted(bool MayBeDeleted = true, bool DeleteInGui = true)
      : mMayBeDeleted(MayBeDeleted), mDeleteInGui(DeleteInGui)
    {
    }
    ~TCounted() override { ++sDeleted; }

    bool MayBeDeleted() override { return mMayBeDeleted; }
    bool DeleteInGuiThread() override { return mDeleteInGui; }

    int64_t mPayload[4] = {};

  private:
    bool mMayBeDeleted;
    bool mDeleteInGui;
  };

  // Stands in for the thread layer: keeps what it is handed, as the GUI
  // thread's command queue would.
  std::vector<TReferenceCountable*> sHandedToGui;
  bool sHookTakes = true;

  bool HandToGui(TReferenceCountable* pObject)
  {
    if (!sHookTakes)
    {
      return false;
    }
    sHandedToGui.push_back(pObject);
    return true;
  }

  class TReferenceCountableTest : public testing::Test
  {
  protected:
    void SetUp() override
    {
      sDeleted = 0;
      sHandedToGui.clear();
      sHookTakes = true;
    }
    // Clears the hook so the next test starts without one, even when this test never installed it.
    void TearDown() override { TReferenceCountable::SetGuiThreadDeletionHook(nullptr); }

    TMemory::TAssumeMainRunningScope mMainRunning;
  };
}

TEST_F(TReferenceCountableTest, LastReferenceDeletesAtOnceWithoutTheThreadLayer)
{
  TPtr<TCounted> pFirst(new TCounted());
  EXPECT_EQ(1, pFirst->ReferenceCount());
  {
    TPtr<TCounted> pSecond = pFirst;
    EXPECT_EQ(2, pFirst->ReferenceCount());
  }
  EXPECT_EQ(1, pFirst->ReferenceCount());
  pFirst = nullptr;
  EXPECT_EQ(1, sDeleted.load());
}

TEST_F(TReferenceCountableTest, DeletionIsHandedToTheGuiThreadWhileMainRuns)
{
  TReferenceCountable::SetGuiThreadDeletionHook(HandToGui);
  TCounted* pObject = new TCounted();
  {
    TPtr<TCounted> pHolder(pObject);
  }
  // Leaving the block dropped the only reference, and the hook took the object instead of it being
  // deleted.
  ASSERT_EQ(1u, sHandedToGui.size());
  EXPECT_EQ(pObject, sHandedToGui[0]);
  EXPECT_EQ(0, sDeleted.load());
  // The count stays at -1 while the object waits to be deleted.
  EXPECT_EQ(-1, pObject->ReferenceCount());
  // What the GUI thread's deletion command does.
  TReferenceCountable::DeleteUnreferenced(sHandedToGui[0]);
  EXPECT_EQ(1, sDeleted.load());
}

TEST_F(TReferenceCountableTest, HookThatDeclinesMeansDeleteAtOnce)
{
  // As on the GUI thread itself.
  TReferenceCountable::SetGuiThreadDeletionHook(HandToGui);
  sHookTakes = false;
  TPtr<TCounted> pHolder(new TCounted());
  pHolder = nullptr;
  EXPECT_EQ(1, sDeleted.load());
}

TEST_F(TReferenceCountableTest, ObjectsThatMayDieAnywhereAreNotHandedOn)
{
  TReferenceCountable::SetGuiThreadDeletionHook(HandToGui);
  // May be deleted but not in the GUI thread, so the release deletes it at once and never calls
  // the hook.
  TPtr<TCounted> pHolder(new TCounted(true, false));
  pHolder = nullptr;
  EXPECT_TRUE(sHandedToGui.empty());
  EXPECT_EQ(1, sDeleted.load());
}

TEST_F(TReferenceCountableTest, OutsideMainDeletionIsAtOnce)
{
  TReferenceCountable::SetGuiThreadDeletionHook(HandToGui);
  TPtr<TCounted> pHolder(new TCounted());
  // Ends the fixture's main-running scope early, so the drop below happens as if main were not
  // running. The next line rebuilds it in place, so the fixture destroys a live object.
  mMainRunning.~TAssumeMainRunningScope();
  pHolder = nullptr;
  new (&mMainRunning) TMemory::TAssumeMainRunningScope();
  EXPECT_TRUE(sHandedToGui.empty());
  EXPECT_EQ(1, sDeleted.load());
}

TEST_F(TReferenceCountableTest, ObjectThatMayNotBeDeletedSurvivesWithCountMinusOne)
{
  TCounted* pObject = new TCounted(false);
  {
    TPtr<TCounted> pHolder(pObject);
  }
  EXPECT_EQ(0, sDeleted.load());
  // Without permission to be deleted the object is kept, with its count at -1.
  EXPECT_EQ(-1, pObject->ReferenceCount());
  // Its own class decides when it goes.
  delete pObject;
}

TEST_F(TReferenceCountableTest, NullIsIgnored)
{
  TReferenceCountable::DestroyUnreferenced(nullptr);
  TReferenceCountable::DeleteUnreferenced(nullptr);
}

TEST_F(TReferenceCountableTest, CopyStartsUnreferenced)
{
  TPtr<TCounted> pOriginal(new TCounted());
  // The copy constructor starts the new object at 0 and leaves the original's count at 1.
  TCounted* pCopy = new TCounted(*pOriginal);
  EXPECT_EQ(0, pCopy->ReferenceCount());
  TPtr<TCounted> pCopyHolder(pCopy);
  EXPECT_EQ(1, pOriginal->ReferenceCount());
}

TEST_F(TReferenceCountableTest, MemoryComesFromTaggedAllocation)
{
  // Resets the emergency heap before and after, so this test's block neither depends on nor
  // affects other tests.
  TMemory::ResetEmergencyHeapForTesting();
  TPtr<TCounted> pObject;
  {
    TMemory::TCAllocatorFailureScope Failing;
    // The C allocator fails inside this scope, so the object's memory has to come from the
    // emergency heap, which shows that operator new goes through TMemory.
    pObject = new TCounted();
  }
  EXPECT_TRUE(TMemory::IsEmergencyBlock(pObject.Object()));
  // The 64-bit atomic count needs its natural alignment.
  EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(pObject.Object()) % 16);
  pObject = nullptr;
  EXPECT_EQ(1, sDeleted.load());
  TMemory::ResetEmergencyHeapForTesting();
}

TEST_F(TReferenceCountableTest, ReferencesTakenAndDroppedOnManyThreadsDeleteOnce)
{
  for (int Round = 0; Round < 50; ++Round)
  {
    TPtr<TCounted> pShared(new TCounted());
    std::vector<std::thread> Threads;
    for (int t = 0; t < 4; ++t)
    {
      // Each thread captures its own TPtr by value, so whichever thread releases last performs the
      // deletion.
      Threads.emplace_back([pShared]() {
        for (int i = 0; i < 200; ++i)
        {
          TPtr<TCounted> pCopy = pShared;
          TPtr<TCounted> pSecond;
          // Assignment goes through a different path from copy construction, so both are
          // exercised.
          pSecond = pCopy;
        }
      });
    }
    pShared = nullptr;
    for (std::thread& Thread : Threads)
    {
      Thread.join();
    }
    // Exactly one deletion per round: after round 0 the count is 1, after round 49 it is 50.
    ASSERT_EQ(Round + 1, sDeleted.load());
  }
}
