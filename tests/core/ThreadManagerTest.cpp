/*
 * Tests the thread manager's per-thread kinds, kind names, busy flags, slave scopes, thread
 * creation and priority mapping. Each fixture test builds a fresh runtime, and the creating thread
 * becomes the GUI thread (kind 3). A kind scope sets the current thread's kind and restores the
 * old one on exit. A kind counts as busy while any thread acts as it. Created threads run their
 * entry function inside their kind and at a priority derived from a level. The scheduling tests
 * read the real policy and priority back with pthread_getschedparam, so their expectations adapt
 * to what the machine grants.
 */
#include "core/ThreadEvent.h"
#include "core/ThreadManager.h"
#include "tests/core/ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <sched.h>
#include <string>
#include <thread>

namespace
{
  // Each test gets its own runtime, so kinds and busy flags never leak from one test to the next.
  class ThreadManagerTest : public ::testing::Test
  {
  protected:
    TThreadRuntimeScope mRuntime;
  };

  TEST_F(ThreadManagerTest, TheCreatingThreadBecomesTheGuiThread)
  {
    EXPECT_EQ(TThreadManager::CurrentThreadKind(), TThreadManager::kGuiThread);
    EXPECT_TRUE(TThreadManager::IsCurrentThreadKind(3));
    EXPECT_STREQ(TThreadManager::CurrentThreadName(), "GUI");
    EXPECT_EQ(TThreadManager::CurrentSlaveIndex(), -1);
    EXPECT_EQ(TThreadManager::CurrentSlaveThreadKind(), -1);
    EXPECT_TRUE(TThreadManager::IsThreadKindBusy(3));
  }

  TEST_F(ThreadManagerTest, KindNames)
  {
    const char* const expected[] = {"MIDI", "MIDI Server", "Audio", "GUI",
      "GUI Idle", "FILE", "FILE Preload"};
    for (int kind = 0; kind < TThreadManager::kNumberOfThreadKinds; ++kind)
    {
      // The second argument is the slave index; -1 makes the thread act as the kind itself, so its
      // name is the kind's name.
      TThreadManager::TThreadKindScope scope(kind, -1);
      EXPECT_STREQ(TThreadManager::CurrentThreadName(), expected[kind]);
      EXPECT_STREQ(TThreadManager::ThreadKindName(kind), expected[kind]);
    }
    EXPECT_STREQ(TThreadManager::ThreadKindName(-1), "???");
    EXPECT_STREQ(TThreadManager::ThreadKindName(7), "???");
  }

  TEST_F(ThreadManagerTest, AThreadWithoutKindIsNamedQuestionMarks)
  {
    // A plain std::thread that never entered a kind has kind -1.
    std::thread([] {
      EXPECT_EQ(TThreadManager::CurrentThreadKind(), -1);
      EXPECT_STREQ(TThreadManager::CurrentThreadName(), "???");
    }).join();
  }

  TEST_F(ThreadManagerTest, ScopeSwapsBusyFlagsAndRestoresThem)
  {
    {
      // The scope replaces GUI on this thread: Audio becomes busy and GUI idle, and the destructor
      // swaps both back.
      TThreadManager::TThreadKindScope scope(TThreadManager::kAudioThread, -1);
      EXPECT_EQ(TThreadManager::CurrentThreadKind(), 2);
      EXPECT_TRUE(TThreadManager::IsThreadKindBusy(2));
      EXPECT_FALSE(TThreadManager::IsThreadKindBusy(3));
    }
    EXPECT_EQ(TThreadManager::CurrentThreadKind(), 3);
    EXPECT_TRUE(TThreadManager::IsThreadKindBusy(3));
    EXPECT_FALSE(TThreadManager::IsThreadKindBusy(2));
  }

  TEST_F(ThreadManagerTest, ScopeWithoutKindLeavesTheThreadKindless)
  {
    // Kind -1 leaves the thread kindless, and GUI goes idle because this thread was its only user.
    TThreadManager::TThreadKindScope scope(-1, -1);
    EXPECT_EQ(TThreadManager::CurrentThreadKind(), -1);
    EXPECT_FALSE(TThreadManager::IsThreadKindBusy(3));
  }

  TEST_F(ThreadManagerTest, SlaveScopes)
  {
    {
      // With slave index 1, the thread has no kind of its own. It counts only as a slave of Audio,
      // named "AUDIO Slaves".
      TThreadManager::TThreadKindScope scope(TThreadManager::kAudioThread, 1);
      EXPECT_EQ(TThreadManager::CurrentThreadKind(), -1);
      EXPECT_EQ(TThreadManager::CurrentSlaveIndex(), 1);
      EXPECT_EQ(TThreadManager::CurrentSlaveThreadKind(), 2);
      EXPECT_TRUE(TThreadManager::IsCurrentThreadSlaveOf(2));
      EXPECT_FALSE(TThreadManager::IsCurrentThreadSlaveOf(3));
      EXPECT_STREQ(TThreadManager::CurrentThreadName(), "AUDIO Slaves");
      // A slave does not make its kind busy.
      EXPECT_FALSE(TThreadManager::IsThreadKindBusy(2));
    }
    {
      TThreadManager::TThreadKindScope scope(TThreadManager::kFileThread, 0);
      EXPECT_STREQ(TThreadManager::CurrentThreadName(), "???");
    }
  }

  TEST_F(ThreadManagerTest, EnterAndLeave)
  {
    std::thread([] {
      // The explicit Enter and Leave pair works on a fresh thread, like a scope does.
      TThreadManager::EnterThreadKind(TThreadManager::kFileThread);
      EXPECT_EQ(TThreadManager::CurrentThreadKind(), 5);
      EXPECT_TRUE(TThreadManager::IsThreadKindBusy(5));
      TThreadManager::LeaveThreadKind(TThreadManager::kFileThread);
      EXPECT_EQ(TThreadManager::CurrentThreadKind(), -1);
      EXPECT_FALSE(TThreadManager::IsThreadKindBusy(5));
    }).join();
  }

  // The server's request loop acts as the kind of a request (which may be
  // "Audio") while the audio thread acts as "Audio" for a block: the kind
  // must stay busy until both have left it.
  TEST_F(ThreadManagerTest, KindStaysBusyWhileAnyOfTwoThreadsActsAsIt)
  {
    // The events force this order: audio enters, then the main thread enters and leaves, and only
    // then may audio leave.
    TThreadEvent audioEntered, mainLeft, audioMayLeave;
    std::atomic<bool> busyAfterMainLeft{false};

    std::thread audio([&] {
      TThreadManager::TThreadKindScope scope(TThreadManager::kAudioThread, -1);
      audioEntered.Set();
      audioMayLeave.Wait(0);
    });
    audioEntered.Wait(0);
    {
      TThreadManager::TThreadKindScope scope(TThreadManager::kAudioThread, -1);
      EXPECT_EQ(TThreadManager::CurrentThreadKind(), 2);
    }
    // Sampled while audio is still inside. A single flag cleared on any leave would read idle here
    // and fail the test.
    busyAfterMainLeft = TThreadManager::IsThreadKindBusy(2);
    audioMayLeave.Set();
    audio.join();

    EXPECT_TRUE(busyAfterMainLeft.load());
    EXPECT_FALSE(TThreadManager::IsThreadKindBusy(2));
    // Leaving the main thread's scope made GUI busy again.
    EXPECT_TRUE(TThreadManager::IsThreadKindBusy(3));
  }

  // The real-time audio thread enters "Audio" for every block and must never
  // wait there for another thread: not for one that acts as "Audio" too (the
  // request loop), nor for one that holds the kind's mutex (a flush deciding
  // whether "Audio" is idle).
  TEST_F(ThreadManagerTest, EnteringAKindNeverWaitsForOtherThreadsOfIt)
  {
    TThreadEvent requestActing, requestMayLeave;
    std::thread request([&] {
      TThreadManager::TThreadKindScope scope(TThreadManager::kAudioThread, -1);
      requestActing.Set();
      requestMayLeave.Wait(0);
    });
    requestActing.Wait(0);

    // Holding the kind's mutex on the test thread plays the part of a flush that is checking
    // whether Audio is idle.
    TMutex* pKindMutex = TThreadManager::ThreadKindMutex(2);
    ASSERT_NE(pKindMutex, nullptr);
    TThreadEvent blockDone;
    std::atomic<int> kindInBlock{-99};
    std::thread audio;
    {
      // If entering Audio waited for this mutex, blockDone.Wait would time out. The audio thread
      // would then finish after the guard is released, so join still returns.
      TMutexLock heldByAnotherThread(pKindMutex);
      audio = std::thread([&] {
        for (int block = 0; block < 3; ++block)
        {
          // kindInBlock reading 2 shows that this one-argument scope makes the thread act as Audio
          // itself.
          TThreadManager::TThreadKindScope scope(TThreadManager::kAudioThread);
          kindInBlock = TThreadManager::CurrentThreadKind();
        }
        TThreadManager::EnterThreadKind(TThreadManager::kAudioThread);
        TThreadManager::LeaveThreadKind(TThreadManager::kAudioThread);
        blockDone.Set();
      });
      // The limit only keeps a regression from hanging the test.
      EXPECT_TRUE(blockDone.Wait(10000));
    }
    audio.join();
    EXPECT_EQ(kindInBlock.load(), 2);
    // Audio is still busy because the request thread has not left yet.
    EXPECT_TRUE(TThreadManager::IsThreadKindBusy(2));

    requestMayLeave.Set();
    request.join();
    EXPECT_FALSE(TThreadManager::IsThreadKindBusy(2));
  }

  // The value -99 tells "never written" apart from -1, which a kindless thread writes.
  struct TThreadProbe
  {
    TThreadEvent mDone;
    std::atomic<int> mKind{-99};
    std::atomic<bool> mBusyInside{false};
    std::atomic<int> mPolicy{-1};
  };

  // Entry function for created threads. It records the thread's kind, whether that kind reads
  // busy, and its scheduling policy, then signals mDone.
  int ProbeThread(void* pData)
  {
    TThreadProbe* pProbe = static_cast<TThreadProbe*>(pData);
    pProbe->mKind = TThreadManager::CurrentThreadKind();
    if (pProbe->mKind >= 0)
      pProbe->mBusyInside = TThreadManager::IsThreadKindBusy(pProbe->mKind);
    int policy = 0;
    sched_param parameters;
    ::pthread_getschedparam(::pthread_self(), &policy, &parameters);
    pProbe->mPolicy = policy;
    pProbe->mDone.Set();
    return 7;
  }

  // A created thread of a kind is done with the thread manager once its
  // kind reads idle again.
  void WaitUntilKindIdle(int kind)
  {
    // This ensures the next iteration or the fixture teardown never finds the previous thread
    // still inside the manager.
    while (kind >= 0 && TThreadManager::IsThreadKindBusy(kind))
      std::this_thread::yield();
  }

  TEST_F(ThreadManagerTest, CreatedThreadsActAsTheirKind)
  {
    for (int kind : {-1, 0, 5})
    {
      TThreadProbe probe;
      // The arguments are entry function, data, kind and priority level. A return of 0 means the
      // thread could not be created.
      ASSERT_NE(TThreadManager::CreateThread(&ProbeThread, &probe, kind, 2), 0u);
      ASSERT_TRUE(probe.mDone.Wait(10000));
      EXPECT_EQ(probe.mKind.load(), kind);
      if (kind >= 0)
      {
        EXPECT_TRUE(probe.mBusyInside.load());
      }
      WaitUntilKindIdle(kind);
    }
  }

  TEST_F(ThreadManagerTest, RealTimeThreadGetsWhateverTheMachineGrants)
  {
    TTestLogScope log;
    TThreadProbe probe;
    ASSERT_NE(TThreadManager::CreateThread(&ProbeThread, &probe,
      TThreadManager::kAudioThread, TThreadManager::kRealTimePriority), 0u);
    ASSERT_TRUE(probe.mDone.Wait(10000));
    EXPECT_EQ(probe.mKind.load(), 2);
    WaitUntilKindIdle(2);

    const int policy = probe.mPolicy.load();
    const std::string text = log.Contents();
    const bool rrFailed = text.find("Failed to create a RT thread. Trying "
      "again as FIFO thread on process scope...") != std::string::npos;
    const bool fifoFailed = text.find("Failed to create a FIFO thread. Trying "
      "again with the default scheduler mode...") != std::string::npos;
    // SCHED_RR means the first attempt worked and nothing was logged. SCHED_FIFO means only the
    // round-robin attempt failed. Any other policy means both real-time attempts failed and were
    // logged.
    if (policy == SCHED_RR)
    {
      EXPECT_FALSE(rrFailed);
    }
    else if (policy == SCHED_FIFO)
    {
      EXPECT_TRUE(rrFailed);
      EXPECT_FALSE(fifoFailed);
    }
    else
    {
      EXPECT_TRUE(rrFailed);
      EXPECT_TRUE(fifoFailed);
    }
  }

  struct TPriorityProbe
  {
    TThreadEvent mDone;
    std::atomic<int> mPriority{-1};
  };

  int PriorityProbeThread(void* pData)
  {
    TPriorityProbe* pProbe = static_cast<TPriorityProbe*>(pData);
    int policy = 0;
    sched_param parameters;
    ::pthread_getschedparam(::pthread_self(), &policy, &parameters);
    pProbe->mPriority = parameters.sched_priority;
    pProbe->mDone.Set();
    return 0;
  }

  // A thread made with default attributes inherits its creator's policy and
  // runs at its level's priority within it from its first instruction on;
  // the level is never applied later through an id that the ended, detached
  // thread may have handed on to another new thread.
  TEST_F(ThreadManagerTest, CreatedThreadRunsAtItsLevelFromItsStart)
  {
    // The creator first asks for SCHED_FIFO at its minimum priority. On a machine that refuses, it
    // returns and the test is skipped.
    std::atomic<bool> realTimeGranted{false};
    TPriorityProbe probe;
    std::thread creator([&] {
      sched_param fifo = {};
      fifo.sched_priority = ::sched_get_priority_min(SCHED_FIFO);
      if (::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &fifo) != 0)
        return;
      realTimeGranted = true;
      // The new thread is kindless at level 3. The probe reads its own priority as its first
      // action.
      if (TThreadManager::CreateThread(&PriorityProbeThread, &probe, -1, 3) != 0)
        probe.mDone.Wait(10000);
    });
    creator.join();
    if (!realTimeGranted)
      GTEST_SKIP() << "this machine grants no real-time scheduling";
    // With the usual Linux FIFO range of 1 to 99, level 3 gives (2*99 + 1) / 3 = 66.
    EXPECT_EQ(probe.mPriority.load(),
      TThreadManager::PriorityForLevel(SCHED_FIFO, 3));
  }

  // Levels 0 to 4 split the range in thirds, rounded down. Level 5 reads as the maximum, while 6
  // and negative levels read as the minimum. For 1 to 99, levels 1, 2 and 3 give 33, 50 and 66.
  TEST(ThreadPriorityTest, LevelsWithinAPolicy)
  {
    for (int policy : {SCHED_OTHER, SCHED_RR, SCHED_FIFO})
    {
      const int minimum = ::sched_get_priority_min(policy);
      const int maximum = ::sched_get_priority_max(policy);
      const struct
      {
        int mLevel;
        int mPriority;
      } cases[] = {
        {0, minimum},
        {1, (maximum + 2 * minimum) / 3},
        {2, (maximum + minimum) / 2},
        {3, (2 * maximum + minimum) / 3},
        {4, maximum},
        {5, maximum},
        {6, minimum},
        {-3, minimum},
      };
      for (const auto& entry : cases)
      {
        EXPECT_EQ(TThreadManager::PriorityForLevel(policy, entry.mLevel),
          entry.mPriority) << "policy " << policy << " level " << entry.mLevel;
      }
    }
    // The default policy of Linux has one priority only.
    EXPECT_EQ(TThreadManager::PriorityForLevel(SCHED_OTHER, 4), 0);
  }

  // Both real-time policies stop at 95, the FIFO fall-back included.
  TEST(ThreadPriorityTest, RealTimePriorityIsCappedForBothPolicies)
  {
    // The cap is 95 or the policy maximum, whichever is lower. On Linux, where the maximum is 99,
    // this gives 95.
    for (int policy : {SCHED_RR, SCHED_FIFO})
    {
      EXPECT_EQ(TThreadManager::RealTimePriority(policy),
        std::min(::sched_get_priority_max(policy), 95)) << policy;
      EXPECT_LE(TThreadManager::RealTimePriority(policy), 95);
    }
  }

  // Without a manager instance, every thread reads kindless, Enter is ignored, and there is no
  // kind mutex.
  TEST(ThreadManagerWithoutInstanceTest, ThreadsHaveNoKind)
  {
    EXPECT_FALSE(TThreadManager::Exists());
    EXPECT_EQ(TThreadManager::CurrentThreadKind(), -1);
    TThreadManager::EnterThreadKind(3);
    EXPECT_EQ(TThreadManager::CurrentThreadKind(), -1);
    EXPECT_EQ(TThreadManager::ThreadKindMutex(3), nullptr);
  }
}
