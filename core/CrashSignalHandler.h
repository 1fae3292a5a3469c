#pragma once

#include <cstddef>

// The process entry's handling of crash signals (SIGSEGV, SIGBUS, SIGILL)
// and of SIGTRAP.
//
// A crash inside a crash guard jumps back into the thread's innermost guard;
// any other crash writes "<program>: Caught signal <n>. Terminating..." on
// standard output and ends the process with exit code 1 at once. The
// handler uses only async-signal-safe calls (the message is prepared when
// the handler is installed), since the crash may have struck inside malloc
// or stdio.
//
// A stack overflow is only caught on a thread that has an alternate signal
// stack: every thread that can crash holds a TAlternateSignalStack for as
// long as it runs (main does, and so must the start routine of every thread
// the framework creates).

// The handler itself; installed for SIGSEGV, SIGBUS and SIGILL.
void CrashSignalHandler(int signal);
// Does nothing; installed for SIGTRAP when no debugger is the parent, so
// that a stray SIGTRAP does not end the process.
void EmptySignalHandler(int signal);

// Installs CrashSignalHandler for SIGSEGV, then SIGBUS, then SIGILL (empty
// mask, SA_NODEFER | SA_ONSTACK) and prepares its message from
// TSystem::ProgramName. Main thread, before other threads exist.
void InstallEntryCrashSignalHandler();
// Installs EmptySignalHandler for SIGTRAP (empty mask, SA_NODEFER).
void InstallEmptyTrapSignalHandler();

// An alternate signal stack for the calling thread, in place from
// construction to destruction, so that the crash handler can still run when
// the thread's own stack is used up. A guard page below it turns an
// overflow of the handler itself into a fault instead of silent damage.
// When a stack cannot be had the thread simply runs without one. Made and
// destroyed on the thread it serves; scopes nest (the outer stack is put
// back).
class TAlternateSignalStack
{
public:
  TAlternateSignalStack();
  ~TAlternateSignalStack();

  TAlternateSignalStack(const TAlternateSignalStack&) = delete;
  TAlternateSignalStack& operator=(const TAlternateSignalStack&) = delete;

  // True when this scope's stack is the thread's alternate signal stack.
  bool IsInstalled() const;

private:
  void* mpMapping;
  std::size_t mMappingSize;
  bool mInstalled;
  // The thread's previous alternate stack, put back at destruction.
  void* mpPreviousStack;
  std::size_t mPreviousSize;
  int mPreviousFlags;
};
