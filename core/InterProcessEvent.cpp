/*
 * Wraps one named POSIX semaphore. Create and Open first close whatever this object held, then
 * record the new name. Post and Wait act on the held handle, and Close releases it, unlinking the
 * name only when Create made it. Names reach the C library as ASCII text.
 */
#include "core/InterProcessEvent.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>

namespace
{
  constexpr int kAscii = 2;
  constexpr long kNanosecondsPerSecond = 1000000000L;
}

TInterProcessEvent::TInterProcessEvent()
  : mpSemaphore(nullptr), mCreated(false)
{
}

TInterProcessEvent::~TInterProcessEvent()
{
  Close();
}

bool TInterProcessEvent::Create(const TString& name)
{
  // Close runs before the name changes, so a semaphore this object created is unlinked under its
  // old name.
  Close();
  mName = name;
  mCreated = false;

  // The name goes to the C library as it is, without a leading "/": it puts
  // it into its own semaphore folder.
  sem_t* semaphore = ::sem_open(mName.CString(kAscii), O_CREAT | O_EXCL, 0644, 0u);
  if (semaphore == SEM_FAILED)
  {
    return false;
  }
  mpSemaphore = semaphore;
  mCreated = true;
  return true;
}

bool TInterProcessEvent::Open(const TString& name)
{
  Close();
  mName = name;
  mCreated = false;

  // Flag 0 never creates, so a name nobody has created fails here.
  sem_t* semaphore = ::sem_open(mName.CString(kAscii), 0);
  if (semaphore == SEM_FAILED)
  {
    return false;
  }
  mpSemaphore = semaphore;
  return true;
}

bool TInterProcessEvent::IsOpen() const
{
  return mpSemaphore != nullptr;
}

bool TInterProcessEvent::IsCreator() const
{
  return mCreated;
}

void TInterProcessEvent::Post()
{
  if (mpSemaphore != nullptr)
  {
    ::sem_post(mpSemaphore);
  }
}

bool TInterProcessEvent::Wait(int milliseconds)
{
  if (mpSemaphore == nullptr)
  {
    return false;
  }
  if (milliseconds == -1)
  {
    return ::sem_wait(mpSemaphore) == 0;
  }
  if (milliseconds < 0)
  {
    return false;
  }
  if (milliseconds == 0)
  {
    return ::sem_trywait(mpSemaphore) == 0;
  }

  // Monotonic, so that setting the wall clock neither stretches nor cuts
  // the wait of the audio thread or of the request loop.
  timespec deadline;
  if (::clock_gettime(CLOCK_MONOTONIC, &deadline) != 0)
  {
    return false;
  }
  // Example: 1500 ms at tv_nsec 700000000 adds 1 s and 500000000 ns, giving 1200000000, which the
  // carry below turns into one more second and 200000000 ns; one carry always suffices.
  deadline.tv_sec += milliseconds / 1000;
  deadline.tv_nsec += long(milliseconds % 1000) * 1000000L;
  if (deadline.tv_nsec >= kNanosecondsPerSecond)
  {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= kNanosecondsPerSecond;
  }
  // A time-out or an interrupting signal makes sem_clockwait return nonzero, so both give false.
  return ::sem_clockwait(mpSemaphore, CLOCK_MONOTONIC, &deadline) == 0;
}

void TInterProcessEvent::Close()
{
  if (mpSemaphore == nullptr)
  {
    return;
  }
  ::sem_close(mpSemaphore);
  // Nulled before unlinking, so a second Close returns at once; mCreated stays, so IsCreator still
  // reports it.
  mpSemaphore = nullptr;
  if (mCreated)
  {
    ::sem_unlink(mName.CString(kAscii));
  }
}

// Works while closed too, with the last name given to Create or Open.
bool TInterProcessEvent::Unlink()
{
  return ::sem_unlink(mName.CString(kAscii)) == 0;
}

TString TInterProcessEvent::Name() const
{
  return mName;
}
