#pragma once

#include <pthread.h>

// TThreadEvent: an auto-reset event between threads of one process. Set wakes
// one waiter (or lets the next Wait return at once); a successful Wait clears
// the event again. Any thread may Set; any thread may Wait.
//
// Deadlines are measured on the monotonic clock, so stepping the wall clock
// neither stretches nor cuts a wait.
class TThreadEvent
{
public:
  // Throws TReadableException when the condition or mutex cannot be made.
  TThreadEvent();
  ~TThreadEvent();

  TThreadEvent(const TThreadEvent&) = delete;
  TThreadEvent& operator=(const TThreadEvent&) = delete;

  void Set();

  // Waits up to timeoutMs milliseconds (0 or less: without limit) for the
  // event. True when it was set; the event is cleared in every case.
  bool Wait(int timeoutMs);

private:
  pthread_cond_t mCondition;
  pthread_mutex_t mMutex;
  bool mSignalled;
};
