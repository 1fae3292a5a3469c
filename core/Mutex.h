#pragma once

#include <pthread.h>

// TMutex: a recursive mutex. Lock and unlock may be called from any thread;
// a thread may lock it again while it holds it. Static instances are safe to
// use from static constructors of other files (the emergency heap and the
// shared command pool lock theirs before main runs).
class TMutex
{
public:
  TMutex();
  ~TMutex();

  TMutex(const TMutex&) = delete;
  TMutex& operator=(const TMutex&) = delete;

  void Lock();
  void Unlock();
  // Takes the lock only when that does not have to wait.
  bool TryLock();

private:
  pthread_mutex_t mMutex;
  pthread_mutex_t* mpMutex;
};

// TMutexLock: holds a TMutex for the lifetime of the scope. A null mutex is
// allowed and makes the scope do nothing.
class TMutexLock
{
public:
  explicit TMutexLock(TMutex* pMutex);
  explicit TMutexLock(TMutex& mutex);
  ~TMutexLock();

  TMutexLock(const TMutexLock&) = delete;
  TMutexLock& operator=(const TMutexLock&) = delete;

private:
  TMutex* mpMutex;
};
