/*
 * Tests TReadWriteLock across threads: recursive read and write locks, a reader upgrading to
 * writer, refusal of a second upgrade while one is waiting, writers waiting ahead of new readers
 * but not of readers that already hold the lock, and unlocks that must change nothing. The threads
 * are put in step with TThreadEvent Set/Wait pairs and atomics, which every thread reads and
 * writes.
 */
#include "core/ReadWriteLock.h"
#include "core/ThreadEvent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
  TEST(ReadWriteLockTest, ReadersAndTheWriterRecurse)
  {
    TReadWriteLock lock;
    lock.LockRead();
    lock.LockRead();
    lock.UnlockRead();
    lock.UnlockRead();

    ASSERT_TRUE(lock.LockWrite());
    ASSERT_TRUE(lock.LockWrite());
    // The writer may read too.
    lock.LockRead();
    lock.UnlockRead();
    lock.UnlockWrite();
    lock.UnlockWrite();
  }

  TEST(ReadWriteLockTest, TheOnlyReaderMayUpgrade)
  {
    TReadWriteLock lock;
    lock.LockRead();
    EXPECT_TRUE(lock.LockWrite());
    lock.UnlockWrite();
    lock.UnlockRead();
  }

  TEST(ReadWriteLockTest, UpgradeWaitsForTheOtherReader)
  {
    TReadWriteLock lock;
    TThreadEvent otherReads, otherMayStop;
    std::atomic<bool> otherStopped{false};
    std::thread other([&] {
      lock.LockRead();
      otherReads.Set();
      otherMayStop.Wait(0);
      otherStopped = true;
      lock.UnlockRead();
    });
    otherReads.Wait(0);

    lock.LockRead();
    otherMayStop.Set();
    // The upgrade must wait until the other thread's read lock is gone; otherStopped is set before
    // that thread's UnlockRead, so reading true shows the wait happened.
    EXPECT_TRUE(lock.LockWrite());
    EXPECT_TRUE(otherStopped.load());
    lock.UnlockWrite();
    lock.UnlockRead();
    other.join();
  }

  // Two readers that both ask to write would wait for each other for ever:
  // whichever asks second is refused, keeps reading, and once it stops the
  // first one writes.
  TEST(ReadWriteLockTest, SecondConcurrentUpgradeIsRefused)
  {
    TReadWriteLock lock;
    TThreadEvent otherReads, mainReads;
    std::atomic<bool> otherWrote{false};
    std::thread other([&] {
      lock.LockRead();
      otherReads.Set();
      mainReads.Wait(0);
      // Exactly one of the two upgrades succeeds; the refused thread keeps its read lock, which is
      // why UnlockRead runs whether or not it wrote.
      otherWrote = lock.LockWrite();
      if (otherWrote)
        lock.UnlockWrite();
      lock.UnlockRead();
    });
    lock.LockRead();
    mainReads.Set();
    otherReads.Wait(0);

    const bool mainWrote = lock.LockWrite();
    if (mainWrote)
      lock.UnlockWrite();
    lock.UnlockRead();
    other.join();

    EXPECT_NE(mainWrote, otherWrote.load());
  }

  TEST(ReadWriteLockTest, WaitingWriterHoldsOffNewReadersButNotOldOnes)
  {
    TReadWriteLock lock;
    lock.LockRead();

    std::atomic<bool> writerDone{false};
    std::thread writer([&] {
      EXPECT_TRUE(lock.LockWrite());
      writerDone = true;
      lock.UnlockWrite();
    });
    // Spins until the writer is queued, so the reads that follow happen while a writer waits.
    while (lock.WaitingWriters() == 0)
      std::this_thread::yield();

    // An existing reader reads again even while the writer waits.
    lock.LockRead();
    lock.UnlockRead();

    std::atomic<bool> writerWasFirst{false};
    // A reader that holds nothing yet must queue behind the waiting writer, so it sees writerDone
    // already true.
    std::thread reader([&] {
      lock.LockRead();
      writerWasFirst = writerDone.load();
      lock.UnlockRead();
    });

    // Dropping the last old read lock lets the writer in before the queued reader.
    lock.UnlockRead();
    writer.join();
    reader.join();
    EXPECT_TRUE(writerWasFirst.load());
  }

  TEST(ReadWriteLockTest, UnlockWithoutLockChangesNothing)
  {
    TReadWriteLock lock;
    // Unlocks of a lock nobody holds are ignored, so the LockWrite that follows still succeeds.
    lock.UnlockRead();
    lock.UnlockWrite();
    ASSERT_TRUE(lock.LockWrite());
    std::atomic<bool> otherRead{false};
    // An UnlockWrite from a thread that is not the writer is ignored, so the reader below stays
    // blocked until the real writer unlocks.
    std::thread([&] {
      // Not the writer: its unlock must not release the lock.
      lock.UnlockWrite();
    }).join();
    std::thread reader([&] {
      lock.LockRead();
      otherRead = true;
      lock.UnlockRead();
    });
    EXPECT_FALSE(otherRead.load());
    lock.UnlockWrite();
    reader.join();
    EXPECT_TRUE(otherRead.load());
  }
}
