/*
 * Wraps a pthread mutex initialised as recursive, plus a scope guard that locks it on construction
 * and unlocks it on destruction when it is not null.
 */
#include "core/Mutex.h"

TMutex::TMutex()
  : mMutex(), mpMutex(&mMutex)
{
  pthread_mutexattr_t attributes;
  ::pthread_mutexattr_init(&attributes);
  ::pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  ::pthread_mutex_init(&mMutex, &attributes);
  ::pthread_mutexattr_destroy(&attributes);
}

TMutex::~TMutex()
{
  ::pthread_mutex_destroy(mpMutex);
}

void TMutex::Lock()
{
  ::pthread_mutex_lock(mpMutex);
}

void TMutex::Unlock()
{
  ::pthread_mutex_unlock(mpMutex);
}

bool TMutex::TryLock()
{
  // Any nonzero result, whether busy or an error, is reported as failure.
  return ::pthread_mutex_trylock(mpMutex) == 0;
}

TMutexLock::TMutexLock(TMutex* pMutex)
  : mpMutex(pMutex)
{
  if (mpMutex)
    mpMutex->Lock();
}

TMutexLock::TMutexLock(TMutex& mutex)
  : TMutexLock(&mutex)
{
}

TMutexLock::~TMutexLock()
{
  if (mpMutex)
    mpMutex->Unlock();
}
