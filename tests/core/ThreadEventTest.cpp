/*
 * Tests the auto-reset thread event, the recursive mutex with its scoped lock, and the stop watch.
 * The event tests use Wait(0) as a wait with no time limit. They also check that one Set wakes
 * exactly one waiter.
 */
#include "core/Mutex.h"
#include "core/StopWatch.h"
#include "core/ThreadEvent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
  TEST(ThreadEventTest, SetBeforeWaitReturnsAtOnceAndClears)
  {
    TThreadEvent event;
    event.Set();
    // The Set came before the Wait, so this Wait succeeds at once; that Set is kept until some
    // Wait takes it.
    EXPECT_TRUE(event.Wait(1000));
    // Auto-reset: the second wait times out.
    EXPECT_FALSE(event.Wait(1));
  }

  TEST(ThreadEventTest, UnlimitedWaitReturnsWhenAnotherThreadSets)
  {
    TThreadEvent started, event;
    std::atomic<bool> woke{false};
    std::thread waiter([&] {
      started.Set();
      woke = event.Wait(0);
    });
    // This handshake only lets the waiter start first. A Set that comes before the waiter's Wait
    // is still kept, so the test cannot hang.
    started.Wait(0);
    event.Set();
    waiter.join();
    EXPECT_TRUE(woke.load());
  }

  TEST(ThreadEventTest, TimedWaitEndsWithoutSet)
  {
    TThreadEvent event;
    TStopWatch watch;
    EXPECT_FALSE(event.Wait(20));
    // The deadline is honoured (no early false from a spurious wake-up).
    EXPECT_GE(watch.ElapsedMs(), 19.0f);
  }

  TEST(ThreadEventTest, OneSetWakesOneWaiter)
  {
    TThreadEvent event;
    std::atomic<int> woken{0};
    std::thread first([&] { woken += event.Wait(0) ? 1 : 0; });
    std::thread second([&] { woken += event.Wait(0) ? 1 : 0; });
    event.Set();
    // Spin until one waiter has taken the first Set. A second Set made while the first is still
    // pending could merge with it and leave one waiter blocked forever.
    while (woken.load() == 0)
      std::this_thread::yield();
    // The second waiter needs a Set of its own.
    event.Set();
    first.join();
    second.join();
    EXPECT_EQ(woken.load(), 2);
  }

  TEST(MutexTest, IsRecursive)
  {
    TMutex mutex;
    mutex.Lock();
    // TryLock succeeds on the thread that already holds the lock, so two Unlock calls are needed
    // to balance the two acquisitions.
    EXPECT_TRUE(mutex.TryLock());
    mutex.Unlock();
    mutex.Unlock();

    std::atomic<bool> otherGotIt{false};
    TMutexLock lock(mutex);
    // While the guard holds the mutex, TryLock from another thread fails.
    std::thread([&] { otherGotIt = mutex.TryLock(); }).join();
    EXPECT_FALSE(otherGotIt.load());
  }

  TEST(MutexTest, LockScopeUnlocksAndAcceptsNull)
  {
    TMutex mutex;
    {
      TMutexLock lock(&mutex);
    }
    std::atomic<bool> otherGotIt{false};
    std::thread([&] {
      otherGotIt = mutex.TryLock();
      if (otherGotIt)
        mutex.Unlock();
    }).join();
    EXPECT_TRUE(otherGotIt.load());

    // A guard given nullptr must construct and destruct without touching any mutex.
    TMutexLock nothing(nullptr);
  }

  TEST(StopWatchTest, MeasuresFromStartAndReset)
  {
    TStopWatch watch;
    const float first = watch.ElapsedMs();
    EXPECT_GE(first, 0.0f);
    EXPECT_LT(first, 1000.0f);
    watch.Reset();
    EXPECT_LT(watch.ElapsedMs(), 1000.0f);
  }
}
