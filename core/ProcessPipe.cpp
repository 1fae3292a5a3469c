#include "core/ProcessPipe.h"

#include "core/Directory.h"
#include "core/Log.h"
#include "core/System.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <semaphore.h>
#include <unistd.h>

namespace
{
  constexpr int kLocale = 0;
  constexpr int kAscii = 2;
  constexpr const char* kCategory = "ProcessPipe";

  // Independent of each other; a value once taken is never offered again
  // within this process, whether or not its name was used.
  std::atomic<int> sMemoryCounter{0};
  std::atomic<int> sTriggerCounter{0};
  std::atomic<int> sWaitCounter{0};

  TString MemoryFileName(int number)
  {
    char text[48];
    std::snprintf(text, sizeof(text), "PipeMemory-%d", number);
    return TString(text);
  }

  // Another semaphore of this name exists, also one that we may not open.
  // Any other failure (no descriptors left, ...) counts as free: the create
  // that follows then fails and reports it, instead of probing forever.
  bool SemaphoreNameIsTaken(const TString& name)
  {
    sem_t* semaphore = ::sem_open(name.CString(kAscii), 0);
    if (semaphore == SEM_FAILED)
    {
      return errno == EACCES;
    }
    ::sem_close(semaphore);
    return true;
  }

  TString FreeSemaphoreName(const char* prefix, std::atomic<int>& counter)
  {
    const int processId = int(::getpid());
    for (;;)
    {
      char text[96];
      std::snprintf(text, sizeof(text), "%s%d-%d", prefix, processId, counter.fetch_add(1));
      const TString name(text);
      if (!SemaphoreNameIsTaken(name))
      {
        return name;
      }
    }
  }

  void LogFailure(const char* format, const TString& nameOrPath)
  {
    try
    {
      TLog::Instance()->Printf(kCategory, format, nameOrPath.CString(kLocale));
    }
    catch (...)
    {
      // Out of memory for the text: the false result still tells.
    }
  }
}

// -------------------------------------------------------------------------

TProcessPipe::TNames::TNames() = default;

TProcessPipe::TNames::TNames(const TString& memoryFilePath,
  const TString& triggerEventName, const TString& waitEventName)
  : mMemoryFilePath(memoryFilePath),
    mTriggerEventName(triggerEventName),
    mWaitEventName(waitEventName)
{
}

// -------------------------------------------------------------------------

TProcessPipe::TProcessPipe() = default;

TProcessPipe::~TProcessPipe() = default;

bool TProcessPipe::Create(int size)
{
  // No temporary folder of our own, or no memory for a name: a failure like
  // any other, reported and answered with false.
  try
  {
    return CreateNamed(size);
  }
  catch (...)
  {
    Close();
    LogFailure("Failed to create mem mapped file: '%s'", mMemory.Path());
    return false;
  }
}

bool TProcessPipe::Open(const TNames& names, int expectedSize)
{
  try
  {
    return OpenNamed(names, expectedSize);
  }
  catch (...)
  {
    Close();
    LogFailure("Failed to open mem mapped file: '%s'", names.MemoryFilePath());
    return false;
  }
}

bool TProcessPipe::CreateNamed(int size)
{
  Close();
  mMemory.SetPath(TString());

  const TString folder = TSystem::TempDirectory().Path();
  do
  {
    mMemory.SetPath(folder + MemoryFileName(sMemoryCounter.fetch_add(1)));
  } while (mMemory.PathIsTaken());

  const TString triggerName = FreeSemaphoreName("TVL_PipeTrigger-", sTriggerCounter);
  const TString waitName = FreeSemaphoreName("TVL_PipeWait-", sWaitCounter);

  // A negative int must not widen into a huge unsigned size.
  if (size <= 0 || !mMemory.Map(1, std::uint64_t(size)))
  {
    LogFailure("Failed to create mem mapped file: '%s'", mMemory.Path());
    return false;
  }

  // On failure only what this call made goes: the memory file and (through
  // Close) a semaphore that Create made. A name that someone else holds
  // stays theirs.
  if (!mTriggerEvent.Create(triggerName))
  {
    Close();
    mMemory.DeleteFile();
    LogFailure("Failed to create trigger event: '%s'", triggerName);
    return false;
  }
  if (!mWaitEvent.Create(waitName))
  {
    Close();
    mMemory.DeleteFile();
    LogFailure("Failed to create wait event : '%s'", waitName);
    return false;
  }
  return true;
}

bool TProcessPipe::OpenNamed(const TNames& names, int expectedSize)
{
  Close();

  // The names come from another process's command line or message: map
  // only a regular file of exactly the agreed size, so that neither a
  // shorter file (a fault on access) nor some other file gets written. On
  // failure nothing of the creator's is deleted or unlinked.
  mMemory.SetPath(names.MemoryFilePath());
  if (expectedSize <= 0 || !mMemory.MapExisting(1, std::uint64_t(expectedSize)))
  {
    LogFailure("Failed to open mem mapped file: '%s'", names.MemoryFilePath());
    return false;
  }
  if (!mTriggerEvent.Open(names.WaitEventName()))
  {
    Close();
    LogFailure("Failed to open trigger event: '%s'", names.WaitEventName());
    return false;
  }
  if (!mWaitEvent.Open(names.TriggerEventName()))
  {
    Close();
    LogFailure("Failed to open wait event: '%s'", names.TriggerEventName());
    return false;
  }
  return true;
}

TProcessPipe::TNames TProcessPipe::Names() const
{
  return TNames(mMemory.Path(), mTriggerEvent.Name(), mWaitEvent.Name());
}

void TProcessPipe::Close()
{
  mMemory.Unmap();
  mTriggerEvent.Close();
  mWaitEvent.Close();
}

bool TProcessPipe::Unlink()
{
  return mMemory.DeleteFile() && mTriggerEvent.Unlink() && mWaitEvent.Unlink();
}

bool TProcessPipe::IsOpen() const
{
  return mMemory.IsMapped();
}

void* TProcessPipe::Memory() const
{
  return mMemory.Memory();
}

int TProcessPipe::Size() const
{
  return int(mMemory.Size());
}

void TProcessPipe::Trigger()
{
  mTriggerEvent.Post();
}

bool TProcessPipe::Wait(int milliseconds)
{
  return mWaitEvent.Wait(milliseconds);
}

void TProcessPipe::CancelWait()
{
  mWaitEvent.Post();
}
