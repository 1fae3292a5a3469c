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

  // A kind's busy word: the number of threads acting as the kind (a flush
  // acting for it included), plus this bit while a flush acts for the kind
  // on another thread's behalf.
  const int64_t kFlushActsBit = int64_t(1) << 40;
  const int64_t kActingCountMask = kFlushActsBit - 1;

  // The kinds the calling thread acts for as a flush (one bit per kind). A
  // plain thread-local word: reading it never allocates or locks.
  thread_local unsigned tFlushActsForKinds
    __attribute__((tls_model("initial-exec"))) = 0;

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
    // The level the thread applies to itself first (threads made with
    // default attributes); -1 for none.
    int mPriorityLevel;
  };

  void* ThreadEntry(void* pArgument)
  {
    TStartRecord* pRecord = static_cast<TStartRecord*>(pArgument);
    // Applied here rather than by the creator: the thread is detached, so
    // once it may have ended, its id may already name another new thread.
    if (pRecord->mPriorityLevel != -1)
      TThreadManager::SetThreadPriority(::pthread_self(),
        pRecord->mPriorityLevel);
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
  // The busy word of each kind (kFlushActsBit and the acting count).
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

void TThreadManager::JoinKind(int kind)
{
  TThreadManager* pManager = spInstance.load(std::memory_order_acquire);
  if (!pManager || !IsValidKind(kind))
    return;
  std::atomic<int64_t>& word = pManager->mpImpl->mBusyCounts[kind];
  int64_t value = word.load();
  for (;;)
  {
    if ((value & kFlushActsBit) != 0 &&
        (tFlushActsForKinds & (1u << kind)) == 0)
    {
      // Another thread runs this kind's commands for it right now: they
      // must be done before a thread acts as the kind. That flush holds the
      // kind's mutex until it is done. Nothing else makes entering wait.
      TMutexLock waitForFlush(pManager->mpImpl->mKindMutexes[kind]);
      value = word.load();
      continue;
    }
    if (word.compare_exchange_weak(value, value + 1))
      return;
  }
}

void TThreadManager::MarkIdle(int kind)
{
  TThreadManager* pManager = spInstance.load(std::memory_order_acquire);
  if (!pManager || !IsValidKind(kind))
    return;
  std::atomic<int64_t>& word = pManager->mpImpl->mBusyCounts[kind];
  int64_t value = word.load();
  while ((value & kActingCountMask) > 0 &&
         !word.compare_exchange_weak(value, value - 1))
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
  TLocalThreadInfo* pInfo = LocalInfo();
  if (!pInfo || !IsValidKind(kind))
    return;
  if (IsPlainKind(*pInfo) && pInfo->mKind == kind)
    return;
  if (IsPlainKind(*pInfo))
    MarkIdle(pInfo->mKind);
  JoinKind(kind);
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
    pManager->mpImpl->mBusyCounts[kind].load() != 0;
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
  TStartRecord* pRecord = new TStartRecord{pUserData, function, kind, -1};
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

  // The new thread applies the level to itself before anything else.
  pRecord->mPriorityLevel = priorityLevel == -1 ? 0 : priorityLevel;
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

  // No lock here: the server's real-time audio thread enters "Audio" for
  // every block and must not wait for a thread that merely enters or acts
  // as "Audio" too (the request loop does, for requests of that kind).
  if (IsPlainKind(mOld))
    MarkIdle(mOld.mKind);
  if (IsPlainKind(mNew))
    JoinKind(mNew.mKind);
  *pInfo = mNew;
}

TThreadManager::TThreadKindScope::~TThreadKindScope()
{
  TLocalThreadInfo* pInfo = LocalInfo();
  if (!pInfo)
    return;
  if (IsPlainKind(mNew))
    MarkIdle(mNew.mKind);
  // Coming back is entering too: while this thread was away, a flush may
  // have found its kind idle and be running the kind's commands for it.
  if (IsPlainKind(mOld))
    JoinKind(mOld.mKind);
  *pInfo = mOld;
}

TThreadManager::TActForKindScope::TActForKindScope(int kind)
  : mOld{-1, -1}, mKind(kind), mActing(false)
{
  TThreadManager* pManager = spInstance.load(std::memory_order_acquire);
  TLocalThreadInfo* pInfo = LocalInfo();
  if (!pManager || !pInfo || !IsValidKind(kind))
    return;
  // Only a kind nobody acts as is taken over, in one step, so that a thread
  // entering the kind at the same moment either comes first (and the flush
  // leaves the commands to it) or waits for the flush.
  int64_t idle = 0;
  if (!pManager->mpImpl->mBusyCounts[kind].compare_exchange_strong(idle,
        kFlushActsBit + 1))
    return;
  mActing = true;
  tFlushActsForKinds |= 1u << kind;
  mOld = *pInfo;
  *pInfo = TLocalThreadInfo{kind, -1};
}

TThreadManager::TActForKindScope::~TActForKindScope()
{
  if (!mActing)
    return;
  *LocalInfo() = mOld;
  tFlushActsForKinds &= ~(1u << mKind);
  std::atomic<int64_t>& word =
    spInstance.load(std::memory_order_acquire)->mpImpl->mBusyCounts[mKind];
  // A command that left the kind has taken this thread's count already; the
  // count never goes below 0, or the kind would read busy for ever.
  int64_t value = word.load();
  int64_t next = 0;
  do
  {
    next = value - kFlushActsBit;
    if ((next & kActingCountMask) > 0)
      --next;
  } while (!word.compare_exchange_weak(value, next));
}
