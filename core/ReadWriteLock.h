#pragma once

#include "core/Mutex.h"
#include "core/ThreadEvent.h"

#include <pthread.h>
#include <vector>

// TReadWriteLock: many readers or one writer, recursive for both, with
// writer preference: while a writer waits, new readers wait too, but a thread
// that already reads may read again. The writer may also read. A thread that
// is the only reader may take the write lock (upgrade); when a second reader
// asks to upgrade while one upgrade is pending, that would deadlock both, so
// LockWrite refuses it at once and returns false.
//
// Waits poll in 5 ms slices. Any thread; each unlock on the thread that
// locked.
class TReadWriteLock
{
public:
  TReadWriteLock();
  ~TReadWriteLock();

  TReadWriteLock(const TReadWriteLock&) = delete;
  TReadWriteLock& operator=(const TReadWriteLock&) = delete;

  void LockRead();
  // A thread that does not read changes nothing.
  void UnlockRead();

  // True when the write lock is held; false only for a refused upgrade
  // (the caller still holds its read lock then).
  bool LockWrite();
  // A thread that does not write changes nothing.
  void UnlockWrite();

  // The number of threads waiting for the write lock right now.
  int WaitingWriters() const;

  struct TThreadInfo
  {
    pthread_t mThread;
    int mReadCount;
  };

private:
  int FindReader(pthread_t thread) const;
  bool CanWrite(pthread_t self) const;

  mutable TMutex mMutex;
  TThreadEvent mReleasedEvent;
  std::vector<TThreadInfo> mReaders;
  int mWaitingWriters;
  int mWriteRecursion;
  pthread_t mWriter;
  bool mHasWriter;
  // A reader is waiting to become the writer.
  bool mHasUpgrader;
};

// Scoped forms, used on the thread that takes the lock. A read lock always
// holds; a write lock may be refused (a second upgrade from read), which
// IsLocked tells, and then releases nothing.
class TReadLock
{
public:
  explicit TReadLock(TReadWriteLock& lock) : mLock(lock) { mLock.LockRead(); }
  ~TReadLock() { mLock.UnlockRead(); }
  TReadLock(const TReadLock&) = delete;
  TReadLock& operator=(const TReadLock&) = delete;

private:
  TReadWriteLock& mLock;
};

class TWriteLock
{
public:
  explicit TWriteLock(TReadWriteLock& lock)
    : mLock(lock), mLocked(lock.LockWrite()) {}
  ~TWriteLock()
  {
    if (mLocked)
      mLock.UnlockWrite();
  }
  TWriteLock(const TWriteLock&) = delete;
  TWriteLock& operator=(const TWriteLock&) = delete;

  // False when an upgrade was refused.
  bool IsLocked() const { return mLocked; }

private:
  TReadWriteLock& mLock;
  bool mLocked;
};
