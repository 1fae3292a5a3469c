#include "core/List.h"
#include "core/Memory.h"
#include "core/Ptr.h"
#include "core/WeakPtr.h"
#include "core/WeakReferenceable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace
{
  std::atomic<int> sDeleted{0};

  class TTarget : public TReferenceCountable, public TWeakReferenceable
  {
  public:
    ~TTarget() override { ++sDeleted; }
  };

  // An object whose class keeps it alive after its last reference.
  class TStubbornTarget : public TTarget
  {
  public:
    bool MayBeDeleted() override { return false; }
  };

  // Notes the order in which weak pointers are told.
  std::vector<const void*> sToldOwners;

  class TRecordingWeakPtr : public TWeakPtr<TTarget>
  {
  public:
    using TWeakPtr<TTarget>::TWeakPtr;
    using TWeakPtr<TTarget>::operator=;
    void WeakReferenceableDestroyed() override
    {
      sToldOwners.push_back(this);
      TWeakPtr<TTarget>::WeakReferenceableDestroyed();
    }
  };

  class TWeakPtrTest : public testing::Test
  {
  protected:
    void SetUp() override
    {
      sDeleted = 0;
      sToldOwners.clear();
      TWeakReferenceable::InitRegistry();
    }
    void TearDown() override { TWeakReferenceable::ExitRegistry(); }

    TMemory::TAssumeMainRunningScope mMainRunning;
  };
}

TEST_F(TWeakPtrTest, ReadsNullAfterTheTargetDied)
{
  TPtr<TTarget> pTarget(new TTarget());
  TWeakPtr<TTarget> pWeak(pTarget.Object());
  EXPECT_EQ(pTarget.Object(), pWeak.Object());
  EXPECT_EQ(1, TWeakReferenceable::RegisteredOwnerCount(pTarget.Object()));
  // A weak pointer does not keep the object alive.
  pTarget = nullptr;
  EXPECT_EQ(1, sDeleted.load());
  EXPECT_TRUE(pWeak.IsNull());
  // Its own destruction afterwards must not touch the dead target (the
  // address sanitizer would see it).
}

TEST_F(TWeakPtrTest, AllOwnersAreToldLowestAddressFirstAndForgotten)
{
  // Two owners in one array: the first element has the lower address.
  std::unique_ptr<TRecordingWeakPtr[]> Owners(new TRecordingWeakPtr[2]);
  TTarget* pTarget = new TTarget();
  TPtr<TTarget> pHolder(pTarget);
  Owners[1] = pTarget;
  Owners[0] = pTarget;
  EXPECT_EQ(2, TWeakReferenceable::RegisteredOwnerCount(pTarget));
  pHolder = nullptr;
  ASSERT_EQ(2u, sToldOwners.size());
  EXPECT_EQ(&Owners[0], sToldOwners[0]);
  EXPECT_EQ(&Owners[1], sToldOwners[1]);
  EXPECT_TRUE(Owners[0].IsNull());
  EXPECT_TRUE(Owners[1].IsNull());
  EXPECT_EQ(0, TWeakReferenceable::RegisteredOwnerCount(pTarget));
}

TEST_F(TWeakPtrTest, RemovedOwnerIsNotToldAtDeath)
{
  TPtr<TTarget> pTarget(new TTarget());
  TRecordingWeakPtr Kept(pTarget.Object());
  {
    TRecordingWeakPtr Removed(pTarget.Object());
    EXPECT_EQ(2, TWeakReferenceable::RegisteredOwnerCount(pTarget.Object()));
  }
  EXPECT_EQ(1, TWeakReferenceable::RegisteredOwnerCount(pTarget.Object()));
  pTarget = nullptr;
  ASSERT_EQ(1u, sToldOwners.size());
  EXPECT_EQ(&Kept, sToldOwners[0]);
}

TEST_F(TWeakPtrTest, AssignmentMovesTheRegistration)
{
  TPtr<TTarget> pFirst(new TTarget());
  TPtr<TTarget> pSecond(new TTarget());
  TWeakPtr<TTarget> pWeak(pFirst.Object());
  pWeak = pFirst.Object();
  EXPECT_EQ(1, TWeakReferenceable::RegisteredOwnerCount(pFirst.Object()));
  pWeak = pSecond.Object();
  EXPECT_EQ(0, TWeakReferenceable::RegisteredOwnerCount(pFirst.Object()));
  EXPECT_EQ(1, TWeakReferenceable::RegisteredOwnerCount(pSecond.Object()));
  TWeakPtr<TTarget> pCopy(pWeak);
  EXPECT_EQ(2, TWeakReferenceable::RegisteredOwnerCount(pSecond.Object()));
  pCopy = pWeak;
  EXPECT_EQ(2, TWeakReferenceable::RegisteredOwnerCount(pSecond.Object()));
  pCopy = nullptr;
  EXPECT_EQ(1, TWeakReferenceable::RegisteredOwnerCount(pSecond.Object()));
  // First dies unwatched; second's weak pointer is told.
  pFirst = nullptr;
  EXPECT_EQ(pSecond.Object(), pWeak.Object());
  pSecond = nullptr;
  EXPECT_TRUE(pWeak.IsNull());
}

TEST_F(TWeakPtrTest, WithoutRegistryNothingIsRegistered)
{
  TWeakReferenceable::ExitRegistry();
  TTarget* pTarget = new TTarget();
  {
    TWeakPtr<TTarget> pWeak(pTarget);
    EXPECT_EQ(0, TWeakReferenceable::RegisteredOwnerCount(pTarget));
  }
  delete pTarget;
  TWeakReferenceable::InitRegistry();
}

TEST_F(TWeakPtrTest, OwnerMayRegisterWhileBeingTold)
{
  // Told with the registry's lock held; the lock is recursive, so it may
  // watch another object from inside the call.
  struct TRewatchingPtr : public TWeakPtr<TTarget>
  {
    using TWeakPtr<TTarget>::TWeakPtr;
    TTarget* mpNext = nullptr;
    void WeakReferenceableDestroyed() override
    {
      TWeakPtr<TTarget>::WeakReferenceableDestroyed();
      *this = mpNext;
    }
  };
  TPtr<TTarget> pFirst(new TTarget());
  TPtr<TTarget> pNext(new TTarget());
  TRewatchingPtr pWeak(pFirst.Object());
  pWeak.mpNext = pNext.Object();
  pFirst = nullptr;
  EXPECT_EQ(pNext.Object(), pWeak.Object());
  EXPECT_EQ(1, TWeakReferenceable::RegisteredOwnerCount(pNext.Object()));
}

TEST_F(TWeakPtrTest, CountedReferenceFromAWeakOne)
{
  TPtr<TTarget> pTarget(new TTarget());
  TWeakPtr<TTarget> pWeak(pTarget.Object());
  TPtr<TTarget> pTaken = pWeak.Ptr();
  EXPECT_EQ(pTarget.Object(), pTaken.Object());
  EXPECT_EQ(2, pTarget->ReferenceCount());
  pTarget = nullptr;
  EXPECT_EQ(0, sDeleted.load());
  pTaken = nullptr;
  EXPECT_EQ(1, sDeleted.load());
  EXPECT_TRUE(pWeak.Ptr().IsNull());
}

TEST_F(TWeakPtrTest, NoCountedReferenceOnceTheCountReachedZero)
{
  TStubbornTarget* pTarget = new TStubbornTarget();
  TPtr<TTarget> pHolder(pTarget);
  TWeakPtr<TTarget> pWeak(pTarget);
  pHolder = nullptr;
  // Alive (its class keeps it) and still watched, but unreferenced: it must
  // not come back, or it would be destroyed a second time.
  ASSERT_EQ(pTarget, pWeak.Object());
  EXPECT_TRUE(pWeak.Ptr().IsNull());
  EXPECT_EQ(-1, pTarget->ReferenceCount());
  EXPECT_EQ(0, sDeleted.load());
  delete pTarget;
  EXPECT_TRUE(pWeak.IsNull());
}

TEST_F(TWeakPtrTest, NoCountedReferenceFromInsideTheDyingObject)
{
  // The derived destructor runs while the weak pointer still names the
  // object.
  struct TCheckingTarget : public TTarget
  {
    TWeakPtr<TTarget>* mpWeak = nullptr;
    bool* mpResult = nullptr;
    ~TCheckingTarget() override { *mpResult = !mpWeak->Ptr().IsNull(); }
  };
  bool GotReference = true;
  TCheckingTarget* pTarget = new TCheckingTarget();
  TWeakPtr<TTarget> pWeak(pTarget);
  pTarget->mpWeak = &pWeak;
  pTarget->mpResult = &GotReference;
  TPtr<TTarget> pHolder(pTarget);
  pHolder = nullptr;
  EXPECT_FALSE(GotReference);
  EXPECT_EQ(1, sDeleted.load());
  EXPECT_TRUE(pWeak.IsNull());
}

TEST_F(TWeakPtrTest, RacingWeakReferencesNeverDestroyTwice)
{
  for (int Round = 0; Round < 300; ++Round)
  {
    TPtr<TTarget> pTarget(new TTarget());
    TWeakPtr<TTarget> pWeak(pTarget.Object());
    std::atomic<bool> Started{false};
    std::thread Taker([&pWeak, &Started]() {
      Started = true;
      for (int i = 0; i < 200; ++i)
      {
        TPtr<TTarget> pTaken = pWeak.Ptr();
        if (pTaken.IsNull())
        {
          break;
        }
      }
    });
    while (!Started)
    {
      std::this_thread::yield();
    }
    pTarget = nullptr;
    Taker.join();
    ASSERT_EQ(Round + 1, sDeleted.load());
    ASSERT_TRUE(pWeak.IsNull());
  }
}

TEST_F(TWeakPtrTest, WeakPointersInAGrowingListStayRegistered)
{
  TPtr<TTarget> pTarget(new TTarget());
  TList<TWeakPtr<TTarget>> List;
  for (int i = 0; i < 20; ++i)
  {
    List.Append(pTarget.Object());
  }
  List.Insert(pTarget.Object(), 0);
  List.Remove(5);
  // Exactly the live elements are registered: moved-from and vacated slots
  // gave their registrations back.
  EXPECT_EQ(20, TWeakReferenceable::RegisteredOwnerCount(pTarget.Object()));
  pTarget = nullptr;
  for (const TWeakPtr<TTarget>& pWeak : List)
  {
    EXPECT_TRUE(pWeak.IsNull());
  }
}

TEST_F(TWeakPtrTest, WeakPointerDyingWhileItsTargetDiesOnAnotherThread)
{
  // The target tells its owners one by one under the registry's lock and is
  // freed right after; a weak pointer destroyed meanwhile on another thread
  // must not unregister from the freed target (the address sanitizer sees
  // it). Many owners keep the target's death busy; the racing one lies last
  // in address order, so it is told last.
  constexpr int kOwners = 64;
  typedef TWeakPtr<TTarget> TWeak;
  alignas(TWeak) unsigned char Storage[(kOwners + 1) * sizeof(TWeak)];
  TWeak* const pOwners = reinterpret_cast<TWeak*>(Storage);
  for (int Round = 0; Round < 300; ++Round)
  {
    TPtr<TTarget> pTarget(new TTarget());
    for (int i = 0; i <= kOwners; ++i)
    {
      new (&pOwners[i]) TWeak(pTarget.Object());
    }
    std::atomic<int> Ready{0};
    std::thread Other([&Ready, pOwners]() {
      ++Ready;
      while (Ready.load() < 2)
      {
      }
      pOwners[kOwners].~TWeak();
    });
    ++Ready;
    while (Ready.load() < 2)
    {
    }
    pTarget = nullptr;
    Other.join();
    ASSERT_EQ(Round + 1, sDeleted.load());
    for (int i = 0; i < kOwners; ++i)
    {
      ASSERT_TRUE(pOwners[i].IsNull());
      pOwners[i].~TWeak();
    }
  }
}

TEST_F(TWeakPtrTest, WeakPointerCopiedWhileItsTargetDiesOnAnotherThread)
{
  // As above, but the other thread copies the last-told weak pointer, by
  // construction and by assignment: a copy must either see the target alive
  // and be told of its death, or read null; it must never register with the
  // freed target (which left a dangling copy and a stale registry entry).
  constexpr int kOwners = 64;
  typedef TWeakPtr<TTarget> TWeak;
  alignas(TWeak) unsigned char Storage[(kOwners + 1) * sizeof(TWeak)];
  TWeak* const pOwners = reinterpret_cast<TWeak*>(Storage);
  for (int Round = 0; Round < 300; ++Round)
  {
    TPtr<TTarget> pTarget(new TTarget());
    TTarget* const pDying = pTarget.Object();
    for (int i = 0; i <= kOwners; ++i)
    {
      new (&pOwners[i]) TWeak(pTarget.Object());
    }
    const bool ByAssignment = Round % 2 == 1;
    TWeak Copy;
    std::atomic<int> Ready{0};
    std::thread Other([&Ready, &Copy, pOwners, ByAssignment]() {
      ++Ready;
      while (Ready.load() < 2)
      {
      }
      if (ByAssignment)
      {
        Copy = pOwners[kOwners];
      }
      else
      {
        Copy.~TWeak();
        new (&Copy) TWeak(pOwners[kOwners]);
      }
    });
    ++Ready;
    while (Ready.load() < 2)
    {
    }
    pTarget = nullptr;
    Other.join();
    ASSERT_EQ(Round + 1, sDeleted.load());
    ASSERT_TRUE(Copy.IsNull()) << (ByAssignment ? "assigned" : "constructed");
    ASSERT_EQ(0, TWeakReferenceable::RegisteredOwnerCount(pDying));
    for (int i = 0; i <= kOwners; ++i)
    {
      ASSERT_TRUE(pOwners[i].IsNull());
      pOwners[i].~TWeak();
    }
  }
}
