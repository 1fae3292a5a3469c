#include "core/StructuredExceptionHandler.h"

#include "core/Memory.h"
#include "core/Mutex.h"
#include "core/NewArrayCapacity.h"
#include "core/ThreadLocalRegistry.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace
{
  const int kInitialFrames = 8;

  typedef TThreadLocalRegistry<TStructuredExceptionHandler> TRegistry;

  std::atomic<TRegistry*> spRegistry{nullptr};
  // Changes whenever the registry is made or destroyed, so that a thread's
  // cached handler from an earlier registry is never trusted.
  std::atomic<unsigned> sGeneration{1};

  TMutex& RegistryMutex()
  {
    static TMutex sMutex;
    return sMutex;
  }

  // The calling thread's handler as the signal handler reads it: a plain
  // thread-local slot in the static TLS block, so reading it neither
  // allocates nor locks.
  struct TThreadHandlerRef
  {
    TStructuredExceptionHandler* mpHandler;
    unsigned mGeneration;
  };
  thread_local TThreadHandlerRef tHandlerRef
    __attribute__((tls_model("initial-exec"))) = {nullptr, 0};
}

TStructuredExceptionHandler::TStructuredExceptionHandler()
  : mpFrames(nullptr), mCapacity(0), mCount(0)
{
  mpFrames = static_cast<TSigJmpBuffer*>(TMemory::Allocate(
    "TDefaultArrayAllocator<TStructuredExceptionHandler::TSigJmpBuffer>",
    kInitialFrames * sizeof(TSigJmpBuffer)));
  mCapacity = kInitialFrames;
}

TStructuredExceptionHandler::~TStructuredExceptionHandler()
{
  TMemory::Free(mpFrames);
}

TStructuredExceptionHandler* TStructuredExceptionHandler::Create()
{
  return new TStructuredExceptionHandler();
}

void TStructuredExceptionHandler::Destroy(TStructuredExceptionHandler* pHandler)
{
  delete pHandler;
}

void TStructuredExceptionHandler::CreateRegistry()
{
  TMutexLock lock(RegistryMutex());
  TRegistry* pRegistry = new TRegistry(&Create, &Destroy);
  sGeneration.fetch_add(1);
  delete spRegistry.exchange(pRegistry);
}

void TStructuredExceptionHandler::DestroyRegistry()
{
  TMutexLock lock(RegistryMutex());
  sGeneration.fetch_add(1);
  delete spRegistry.exchange(nullptr);
}

TStructuredExceptionHandler::TSigJmpBuffer* TStructuredExceptionHandler::PushFrame()
{
  const unsigned generation = sGeneration.load();
  TStructuredExceptionHandler* pHandler = tHandlerRef.mpHandler;
  if (!pHandler || tHandlerRef.mGeneration != generation)
  {
    TMutexLock lock(RegistryMutex());
    // Guards used outside start-up and shutdown still work: the registry
    // is then made on first use.
    if (!spRegistry.load())
    {
      spRegistry.store(new TRegistry(&Create, &Destroy));
      sGeneration.fetch_add(1);
    }
    pHandler = spRegistry.load()->Get();
    tHandlerRef.mpHandler = pHandler;
    tHandlerRef.mGeneration = sGeneration.load();
  }

  if (pHandler->mCount == pHandler->mCapacity)
  {
    const int newCapacity =
      NewArrayCapacity(static_cast<int>(sizeof(TSigJmpBuffer)),
        pHandler->mCapacity);
    pHandler->mpFrames = static_cast<TSigJmpBuffer*>(TMemory::Reallocate(
      pHandler->mpFrames, newCapacity * sizeof(TSigJmpBuffer)));
    pHandler->mCapacity = newCapacity;
  }

  TSigJmpBuffer* pFrame = &pHandler->mpFrames[pHandler->mCount];
  std::memset(static_cast<void*>(pFrame), 0, sizeof(TSigJmpBuffer));
  // Published last: a crash from here on finds a complete frame.
  __atomic_store_n(&pHandler->mCount, pHandler->mCount + 1, __ATOMIC_RELEASE);
  return pFrame;
}

void TStructuredExceptionHandler::PopFrame()
{
  TStructuredExceptionHandler* pHandler = tHandlerRef.mpHandler;
  if (!pHandler || tHandlerRef.mGeneration != sGeneration.load() ||
      pHandler->mCount == 0)
    return;
  const int last = pHandler->mCount - 1;
  __atomic_store_n(&pHandler->mCount, last, __ATOMIC_RELEASE);
  std::memset(static_cast<void*>(&pHandler->mpFrames[last]), 0,
    sizeof(TSigJmpBuffer));
}

bool TStructuredExceptionHandler::IsActive()
{
  const TStructuredExceptionHandler* pHandler = tHandlerRef.mpHandler;
  if (!pHandler || tHandlerRef.mGeneration != sGeneration.load())
    return false;
  return __atomic_load_n(&pHandler->mCount, __ATOMIC_ACQUIRE) > 0;
}

void TStructuredExceptionHandler::JumpToInnermost()
{
  // Without a frame there is nowhere to go back to; ending the process is
  // the only async-signal-safe answer left.
  if (!IsActive())
    ::abort();
  TStructuredExceptionHandler* pHandler = tHandlerRef.mpHandler;
  const int count = __atomic_load_n(&pHandler->mCount, __ATOMIC_ACQUIRE);
  ::siglongjmp(pHandler->mpFrames[count - 1].mJmpBuf, 1);
}

int TStructuredExceptionHandler::NumberOfThreadRecords()
{
  TMutexLock lock(RegistryMutex());
  TRegistry* pRegistry = spRegistry.load();
  return pRegistry ? pRegistry->Count() : 0;
}
