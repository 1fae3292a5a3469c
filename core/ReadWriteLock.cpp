/*
 * Implements the recursive read-write lock. One mutex guards the reader list, the writer's
 * identity and recursion count, the upgrade flag and the waiting-writer count. A thread that
 * cannot enter drops the mutex, waits on the released event for at most 5 ms and tests again.
 * Unlocks set that event when a thread's last read or its outermost write ends.
 */
#include "core/ReadWriteLock.h"

#include "core/System.h"

namespace
{
  const int kWaitSliceMs = 5;
}

TReadWriteLock::TReadWriteLock()
  : mMutex(), mReleasedEvent(), mReaders(), mWaitingWriters(0),
    mWriteRecursion(0), mWriter(), mHasWriter(false), mHasUpgrader(false)
{
  // Reserves one reader slot per processor, so that many readers can enter before the list has to
  // reallocate under the mutex.
  mReaders.reserve(TSystem::NumberOfProcessors());
}

TReadWriteLock::~TReadWriteLock() = default;

int TReadWriteLock::FindReader(pthread_t thread) const
{
  for (size_t i = 0; i < mReaders.size(); ++i)
  {
    if (::pthread_equal(mReaders[i].mThread, thread))
      return static_cast<int>(i);
  }
  return -1;
}

void TReadWriteLock::LockRead()
{
  const pthread_t self = ::pthread_self();
  for (;;)
  {
    {
      TMutexLock lock(mMutex);
      const int index = FindReader(self);
      if (index != -1)
      {
        ++mReaders[index].mReadCount;
        return;
      }
      const bool isWriter = mHasWriter && ::pthread_equal(mWriter, self);
      // A new reader enters only while no write is held and no writer waits, which is the writer
      // preference; the writer itself may always read.
      if ((mWriteRecursion == 0 && mWaitingWriters == 0) || isWriter)
      {
        mReaders.push_back(TThreadInfo{self, 1});
        return;
      }
    }
    mReleasedEvent.Wait(kWaitSliceMs);
  }
}

void TReadWriteLock::UnlockRead()
{
  TMutexLock lock(mMutex);
  const int index = FindReader(::pthread_self());
  if (index == -1)
    return;
  if (--mReaders[index].mReadCount == 0)
  {
    mReaders.erase(mReaders.begin() + index);
    mReleasedEvent.Set();
  }
}

bool TReadWriteLock::CanWrite(pthread_t self) const
{
  if (mHasWriter && ::pthread_equal(mWriter, self))
    return true;
  if (mWriteRecursion != 0)
    return false;
  if (mReaders.empty())
    return true;
  // A thread that is the sole reader may write, which is the upgrade; a reader on any other thread
  // blocks the writer.
  return mReaders.size() == 1 && ::pthread_equal(mReaders[0].mThread, self);
}

bool TReadWriteLock::LockWrite()
{
  const pthread_t self = ::pthread_self();
  bool upgrading = false;
  TMutexLock lock(mMutex);
  for (;;)
  {
    if (CanWrite(self))
    {
      if (upgrading)
        mHasUpgrader = false;
      ++mWriteRecursion;
      mWriter = self;
      mHasWriter = true;
      return true;
    }

    if (!upgrading && FindReader(self) != -1)
    {
      // Two readers that both wait to write would each wait for the other
      // to stop reading: refuse the second one.
      if (mHasUpgrader)
        return false;
      mHasUpgrader = true;
      upgrading = true;
    }

    // Counted as waiting up to the next test, so that no new reader slips
    // in between.
    ++mWaitingWriters;
    // LockWrite holds the mutex through its whole loop except this wait, so its test and its
    // waiting-writer count never race with entering readers.
    mMutex.Unlock();
    mReleasedEvent.Wait(kWaitSliceMs);
    mMutex.Lock();
    --mWaitingWriters;
  }
}

int TReadWriteLock::WaitingWriters() const
{
  TMutexLock lock(mMutex);
  return mWaitingWriters;
}

void TReadWriteLock::UnlockWrite()
{
  TMutexLock lock(mMutex);
  if (!mHasWriter || !::pthread_equal(mWriter, ::pthread_self()))
    return;
  if (--mWriteRecursion == 0)
  {
    mHasWriter = false;
    mWriter = pthread_t();
    mReleasedEvent.Set();
  }
}
