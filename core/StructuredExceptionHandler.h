#pragma once

#include <csetjmp>
#include <utility>

// TStructuredExceptionHandler: crash guards. A thread that calls code which
// may crash (a plugin's entry points, probing X extensions) pushes a jump
// frame first; the crash signal handler (SIGSEGV, SIGBUS, SIGILL) jumps back
// into the innermost frame of the faulting thread. Guards nest.
//
// Use the TGuard scope; sigsetjmp must run in the guarded caller's own frame:
//
//   TStructuredExceptionHandler::TGuard guard;
//   if (sigsetjmp(guard.JumpBuffer(), 1) == 0)
//     CallThatMayCrash();
//   else
//     ... the call crashed ...
//
// or CallGuarded, which does the same around a callable.
//
// Threads: each thread has its own frames. PushFrame/PopFrame/TGuard on the
// calling thread, between CreateRegistry and DestroyRegistry. IsActive and
// JumpToInnermost are for signal handlers: they only read the calling
// thread's existing record (none means inactive), never allocate or lock.
class TStructuredExceptionHandler
{
public:
  struct TSigJmpBuffer
  {
    sigjmp_buf mJmpBuf;
  };

  // Start-up and shutdown of the crash-guard registry. Main thread.
  static void CreateRegistry();
  static void DestroyRegistry();

  // A new zeroed innermost frame, to be given to sigsetjmp at once: it stays
  // valid only until the next push on this thread.
  static TSigJmpBuffer* PushFrame();
  // Removes the innermost frame.
  static void PopFrame();

  // The calling thread has at least one frame. Async-signal-safe.
  static bool IsActive();
  // siglongjmp into the innermost frame with value 1. Only from a signal
  // handler, after IsActive said true (without a frame it aborts).
  [[noreturn]] static void JumpToInnermost();

  // The number of threads that have used crash guards since the registry
  // was made (their records stay until it is destroyed).
  static int NumberOfThreadRecords();

  // Pushes a frame when made, pops it when the scope ends.
  class TGuard
  {
  public:
    TGuard() : mpFrame(PushFrame()) {}
    ~TGuard() { PopFrame(); }

    TGuard(const TGuard&) = delete;
    TGuard& operator=(const TGuard&) = delete;

    // Give to sigsetjmp right away, before any other guard is made.
    sigjmp_buf& JumpBuffer() { return mpFrame->mJmpBuf; }

  private:
    TSigJmpBuffer* mpFrame;
  };

  // Calls function inside a guard. False when it crashed. Objects on the
  // stack between the guard and the crash are not destroyed.
  template <typename TFunction>
  static bool CallGuarded(TFunction&& function)
  {
    TGuard guard;
    if (sigsetjmp(guard.JumpBuffer(), 1) == 0)
    {
      std::forward<TFunction>(function)();
      return true;
    }
    return false;
  }

private:
  TStructuredExceptionHandler();
  ~TStructuredExceptionHandler();

  static TStructuredExceptionHandler* Create();
  static void Destroy(TStructuredExceptionHandler* pHandler);

  template <typename T> friend class TThreadLocalRegistry;

  TSigJmpBuffer* mpFrames;
  int mCapacity;
  int mCount;
};
