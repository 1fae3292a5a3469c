/*
 * Implements an auto-reset event from a mutex, a condition variable timed on the monotonic clock,
 * and a signalled flag. Set raises the flag and wakes one waiter under the mutex; Wait sleeps
 * until the flag is raised or its deadline passes, then clears the flag. A Set with no waiter is
 * kept in the flag, so the next Wait returns at once.
 */
#include "core/ThreadEvent.h"

#include "core/ReadableException.h"
#include "core/String.h"

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace
{
  // The absolute monotonic deadline timeoutMs from now.
  timespec DeadlineAfter(int timeoutMs)
  {
    timespec deadline;
    ::clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += timeoutMs / 1000;
    // For example, 2500 ms adds 2 s and 500,000,000 ns.
    deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    // Starting from 700,000,000 ns, that sum is 1,200,000,000, so one second carries over; a
    // timedwait deadline needs nanoseconds below one billion.
    if (deadline.tv_nsec >= 1000000000L)
    {
      deadline.tv_sec += 1;
      deadline.tv_nsec -= 1000000000L;
    }
    return deadline;
  }
}

TThreadEvent::TThreadEvent()
  : mCondition(), mMutex(), mSignalled(false)
{
  pthread_condattr_t conditionAttributes;
  ::pthread_condattr_init(&conditionAttributes);
  // Timed waits must not follow steps of the wall clock.
  ::pthread_condattr_setclock(&conditionAttributes, CLOCK_MONOTONIC);
  const int conditionResult =
    ::pthread_cond_init(&mCondition, &conditionAttributes);
  ::pthread_condattr_destroy(&conditionAttributes);
  if (conditionResult != 0)
  {
    throw TReadableException(ExpandPlaceholders(TString(
      "Fatal Error: Failed to allocate a pthread condition for a thread "
      "event!")));
  }

  // The constructor leaves by throwing, so no destructor runs: the condition already made is
  // destroyed here.
  if (::pthread_mutex_init(&mMutex, nullptr) != 0)
  {
    ::perror("Failed to create a mutex");
    ::pthread_cond_destroy(&mCondition);
    throw TReadableException(ExpandPlaceholders(TString(
      "Fatal Error: Failed to allocate a pthread mutex for a thread event!")));
  }
}

TThreadEvent::~TThreadEvent()
{
  if (::pthread_cond_destroy(&mCondition) != 0)
    ::perror("Failed to destroy a pthread_cond");
  if (::pthread_mutex_destroy(&mMutex) != 0)
    ::perror("Failed to destroy a mutex");
}

void TThreadEvent::Set()
{
  const bool locked = ::pthread_mutex_lock(&mMutex) == 0;
  if (!locked)
    ::perror("Failed to lock a mutex");

  mSignalled = true;
  if (::pthread_cond_signal(&mCondition) != 0)
    ::perror("Failed to signal a pthread cond");

  if (locked && ::pthread_mutex_unlock(&mMutex) != 0)
    ::perror("Failed to unlock a mutex");
}

bool TThreadEvent::Wait(int timeoutMs)
{
  if (::pthread_mutex_lock(&mMutex) != 0)
  {
    ::perror("Failed to lock a mutex");
    return false;
  }

  // Spurious wake-ups go back to waiting, so that a false answer really
  // means the time passed without a Set.
  if (timeoutMs > 0)
  {
    const timespec deadline = DeadlineAfter(timeoutMs);
    while (!mSignalled)
    {
      if (::pthread_cond_timedwait(&mCondition, &mMutex, &deadline) ==
          ETIMEDOUT)
        break;
    }
  }
  else
  {
    while (!mSignalled)
      ::pthread_cond_wait(&mCondition, &mMutex);
  }

  // The flag, not the wait's return code, decides the answer: a Set landing just as the deadline
  // passes still yields true.
  const bool result = mSignalled;
  mSignalled = false;

  if (::pthread_mutex_unlock(&mMutex) != 0)
    ::perror("Failed to unlock a mutex");
  return result;
}
