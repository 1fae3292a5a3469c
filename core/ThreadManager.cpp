#include "core/ThreadManager.h"

#include "core/CrashSignalHandler.h"
#include "core/Log.h"
#include "core/System.h"
#include "core/ThreadLocalRegistry.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <new>
#include <sched.h>

namespace
{
  const char* const kThreadKindNames[TThreadManager::kNumberOfThreadKinds] = {
    "MIDI", "MIDI Server", "Audio", "GUI", "GUI Idle", "FILE", "FILE Preload"};

  std::atomic<TThreadManager*> spInstance{nullptr};

  bool IsValidKind(int kind)
  {
    return kind >= 0 && kind < TThreadManager::kNumberOfThreadKinds;
  }

  // Real-time scheduling is not asked for while a debugger is the parent:
  // a real-time thread stopped at a breakpoint can freeze the machine.
  bool IsDebuggerParent()
  {
    return TSystem::IsDebuggerParent();
  }

  // What the new thread needs; made by CreateThread, deleted by the thread.
  struct TStartRecord
  {
    void* mpUserData;
    TThreadManager::TThreadFunction mFunction;
    int mKind;
  };

  void* ThreadEntry(void* pArgument)
  {
    TStartRecord* pRecord = static_cast<TStartRecord*>(pArgument);
    // For the whole run of the thread, so that a stack overflow here still
    // reaches the crash handler (and a crash guard).
    TAlternateSignalStack alternateSignalStack;
    const int kind = pRecord->mKind;
    if (kind != -1)
      TThreadManager::EnterThreadKind(kind);
    else
    {
      // Make the thread's record now, so that a real-time thread that takes
      // a kind per block later never allocates inside a block.
      TThreadManager::CurrentThreadKind();
    }

    const int result = pRecord->mFunction(pRecord->mpUserData);

    if (kind != -1)
      TThreadManager::LeaveThreadKind(kind);
    delete pRecord;
    // Detached: nobody reads the result, but hand it on anyway.
    return reinterpret_cast<void*>(static_cast<intptr_t>(result));
  }

  bool CreateWithAttributes(pthread_t& thread, pthread_attr_t& attributes,
    TStartRecord* pRecord)
  {
    return ::pthread_create(&thread, &attributes, &ThreadEntry, pRecord) == 0;
  }

  bool CreateRealTime(pthread_t& thread, TStartRecord* pRecord, int policy,
    bool systemScope)
  {
    pthread_attr_t attributes;
    ::pthread_attr_init(&attributes);
    ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    ::pthread_attr_setinheritsched(&attributes, PTHREAD_EXPLICIT_SCHED);
    ::pthread_attr_setschedpolicy(&attributes, policy);
    if (systemScope)
      ::pthread_attr_setscope(&attributes, PTHREAD_SCOPE_SYSTEM);

    sched_param parameters = {};
    parameters.sched_priority = TThreadManager::RealTimePriority(policy);
    ::pthread_attr_setschedparam(&attributes, &parameters);

    const bool created = CreateWithAttributes(thread, attributes, pRecord);
    ::pthread_attr_destroy(&attributes);
    return created;
  }
}

struct TThreadManager::TImpl
{
  static TLocalThreadInfo* NewInfo()
  {
    return new TLocalThreadInfo{-1, -1};
  }
  static void DeleteInfo(TLocalThreadInfo* pInfo)
  {
    delete pInfo;
  }

  TImpl() : mRegistry(&NewInfo, &DeleteInfo)
  {
    for (std::atomic<int64_t>& count : mBusyCounts)
      count.store(0);
  }

  TMutex mKindMutexes[kNumberOfThreadKinds];
  // The number of threads acting as each kind right now.
  std::atomic<int64_t> mBusyCounts[kNumberOfThreadKinds];
  TThreadLocalRegistry<TLocalThreadInfo> mRegistry;
};

TThreadManager::TThreadManager()
  : mpImpl(new TImpl())
{
}

TThreadManager::~TThreadManager()
{
  delete mpImpl;
}

void TThreadManager::CreateInstance()
{
  TThreadManager* pManager = new TThreadManager();
  delete spInstance.exchange(pManager);
  EnterThreadKind(kGuiThread);
}

void TThreadManager::DestroyInstance()
{
  delete spInstance.exchange(nullptr);
}

bool TThreadManager::Exists()
{
  return spInstance.load(std::memory_order_acquire) != nullptr;
}

TThreadManager::TLocalThreadInfo* TThreadManager::LocalInfo()
{
  TThreadManager* pManager = spInstance.load(std::memory_order_acquire);
  return pManager ? pManager->mpImpl->mRegistry.Get() : nullptr;
}

void TThreadManager::MarkBusy(int kind)
{
  TThreadManager* pManager = spInstance.load(std::memory_order_acquire);
  if (pManager && IsValidKind(kind))
    pManager->mpImpl->mBusyCounts[kind].fetch_add(1);
}

void TThreadManager::MarkIdle(int kind)
{
  TThreadManager* pManager = spInstance.load(std::memory_order_acquire);
  if (!pManager || !IsValidKind(kind))
    return;
  std::atomic<int64_t>& count = pManager->mpImpl->mBusyCounts[kind];
  int64_t value = count.load();
  while (value > 0 && !count.compare_exchange_weak(value, value - 1))
  {
  }
}

int TThreadManager::CurrentThreadKind()
{
  const TLocalThreadInfo* pInfo = LocalInfo();
  if (!pInfo || pInfo->mSlaveIndex != -1)
    return -1;
  return pInfo->mKind;
}

bool TThreadManager::IsCurrentThreadKind(int kind)
{
  return CurrentThreadKind() == kind;
}

int TThreadManager::CurrentSlaveIndex()
{
  const TLocalThreadInfo* pInfo = LocalInfo();
  return pInfo ? pInfo->mSlaveIndex : -1;
}

int TThreadManager::CurrentSlaveThreadKind()
{
  const TLocalThreadInfo* pInfo = LocalInfo();
  if (!pInfo || pInfo->mSlaveIndex == -1)
    return -1;
  return pInfo->mKind;
}

bool TThreadManager::IsCurrentThreadSlaveOf(int kind)
{
  const TLocalThreadInfo* pInfo = LocalInfo();
  return pInfo && pInfo->mSlaveIndex != -1 && pInfo->mKind == kind;
}

const char* TThreadManager::ThreadKindName(int kind)
{
  return IsValidKind(kind) ? kThreadKindNames[kind] : "???";
}

const char* TThreadManager::CurrentThreadName()
{
  const int kind = CurrentThreadKind();
  if (kind != -1)
    return ThreadKindName(kind);
  if (IsCurrentThreadSlaveOf(kAudioThread))
    return "AUDIO Slaves";
  return "???";
}

void TThreadManager::EnterThreadKind(int kind)
{
  TMutexLock lock(ThreadKindMutex(kind));
  TLocalThreadInfo* pInfo = LocalInfo();
  if (!pInfo || !IsValidKind(kind))
    return;
  if (IsPlainKind(*pInfo) && pInfo->mKind == kind)
    return;
  if (IsPlainKind(*pInfo))
    MarkIdle(pInfo->mKind);
  MarkBusy(kind);
  *pInfo = TLocalThreadInfo{kind, -1};
}

void TThreadManager::LeaveThreadKind(int /*kind*/)
{
  TLocalThreadInfo* pInfo = LocalInfo();
  if (!pInfo)
    return;
  // Whatever kind the thread really acts as stops being counted, so that
  // a mismatched call cannot leave a kind busy for ever. The count goes
  // last: once the kind reads idle, this thread is done with the manager.
  const TLocalThreadInfo old = *pInfo;
  *pInfo = TLocalThreadInfo{-1, -1};
  if (IsPlainKind(old))
    MarkIdle(old.mKind);
}

bool TThreadManager::IsThreadKindBusy(int kind)
{
  TThreadManager* pManager = spInstance.load(std::memory_order_acquire);
  return pManager && IsValidKind(kind) &&
    pManager->mpImpl->mBusyCounts[kind].load() > 0;
}

TMutex* TThreadManager::ThreadKindMutex(int kind)
{
  TThreadManager* pManager = spInstance.load(std::memory_order_acquire);
  if (!pManager || !IsValidKind(kind))
    return nullptr;
  return &pManager->mpImpl->mKindMutexes[kind];
}

pthread_t TThreadManager::CreateThread(TThreadFunction function,
  void* pUserData, int kind, int priorityLevel)
{
  TStartRecord* pRecord = new TStartRecord{pUserData, function, kind};
  pthread_t thread = 0;

  if (priorityLevel == kRealTimePriority && !IsDebuggerParent())
  {
    if (CreateRealTime(thread, pRecord, SCHED_RR, true))
      return thread;
    TLog::Instance()->Printf("System", "Failed to create a RT thread. "
      "Trying again as FIFO thread on process scope...");

    if (CreateRealTime(thread, pRecord, SCHED_FIFO, false))
      return thread;
    TLog::Instance()->Printf("System", "Failed to create a FIFO thread. "
      "Trying again with the default scheduler mode...");
  }

  pthread_attr_t attributes;
  ::pthread_attr_init(&attributes);
  ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  const bool created = CreateWithAttributes(thread, attributes, pRecord);
  ::pthread_attr_destroy(&attributes);
  if (!created)
  {
    TLog::Instance()->Printf("System", "Creating a new thread FAILED!");
    delete pRecord;
    return 0;
  }

  SetThreadPriority(thread, priorityLevel);
  return thread;
}

int TThreadManager::PriorityForLevel(int policy, int level)
{
  const int minimum = ::sched_get_priority_min(policy);
  const int maximum = ::sched_get_priority_max(policy);
  switch (level)
  {
  case 1:
    return (maximum + 2 * minimum) / 3;
  case 2:
    return (maximum + minimum) / 2;
  case 3:
    return (2 * maximum + minimum) / 3;
  case 4:
  case 5:
    return maximum;
  default:
    return minimum;
  }
}

int TThreadManager::RealTimePriority(int policy)
{
  return std::min(PriorityForLevel(policy, kRealTimePriority),
    kMaxRealTimePriority);
}

void TThreadManager::SetThreadPriority(pthread_t thread, int level)
{
  int policy = SCHED_OTHER;
  sched_param parameters = {};
  const int queryError = ::pthread_getschedparam(thread, &policy, &parameters);
  if (queryError != 0)
  {
    TLog::Instance()->Printf("System", "Failed to query a threads "
      "scope/policy. Assuming SCHED_OTHER (Error: %d)!", queryError);
    policy = SCHED_OTHER;
  }

  int priority = PriorityForLevel(policy, level);
  if (policy == SCHED_RR || policy == SCHED_FIFO)
    priority = std::min(priority, kMaxRealTimePriority);
  parameters.sched_priority = priority;
  const int setError = ::pthread_setschedparam(thread, policy, &parameters);
  if (setError != 0)
  {
    TLog::Instance()->Printf("System", "Changing a threads priority to '%d' "
      "FAILED (error: %d)!", priority, setError);
  }
}

TThreadManager::TThreadKindScope::TThreadKindScope(int kind, int slaveIndex)
  : mOld{-1, -1}, mNew{kind, slaveIndex}
{
  TLocalThreadInfo* pInfo = LocalInfo();
  if (!pInfo)
    return;
  mOld = *pInfo;

  TMutexLock lock(ThreadKindMutex(kind));
  if (IsPlainKind(mOld))
    MarkIdle(mOld.mKind);
  if (IsPlainKind(mNew))
    MarkBusy(mNew.mKind);
  *pInfo = mNew;
}

TThreadManager::TThreadKindScope::~TThreadKindScope()
{
  TLocalThreadInfo* pInfo = LocalInfo();
  if (!pInfo)
    return;
  if (IsPlainKind(mNew))
    MarkIdle(mNew.mKind);
  if (IsPlainKind(mOld))
    MarkBusy(mOld.mKind);
  *pInfo = mOld;
}

TThreadManager::TActForKindScope::TActForKindScope(int kind)
  : mOld{-1, -1}, mKind(kind)
{
  TLocalThreadInfo* pInfo = LocalInfo();
  if (!pInfo)
    return;
  mOld = *pInfo;
  MarkBusy(kind);
  *pInfo = TLocalThreadInfo{kind, -1};
}

TThreadManager::TActForKindScope::~TActForKindScope()
{
  TLocalThreadInfo* pInfo = LocalInfo();
  if (!pInfo)
    return;
  MarkIdle(mKind);
  *pInfo = mOld;
}
