/*
 * Keeps a process-wide matrix of command queues, one for each sender and receiver kind pair and
 * one per receiver for senders without a kind, plus before and after callbacks for each receiver.
 * CreateInstance publishes the matrix through an atomic pointer. Post picks the queue from the
 * calling thread's kind, and ProcessPendingCommands drains every queue aimed at the caller's kind
 * between its callbacks. The flush functions make sure queued commands have run: if no thread is
 * busy as the receiver kind, the flushing thread runs them itself under that kind's mutex;
 * otherwise it waits, with a timeout.
 */
#include "core/ThreadCommandQueues.h"

#include "core/Command.h"
#include "core/DeleteReferenceCountableCommand.h"
#include "core/Log.h"
#include "core/Memory.h"
#include "core/MemoryLowMemoryWarningCommand.h"
#include "core/StopWatch.h"
#include "core/ThreadManager.h"

#include <atomic>

namespace
{
  const int kKinds = TThreadManager::kNumberOfThreadKinds;
  // How long a flush toward an idle audio kind leaves the audio thread the
  // chance to pick its commands up itself, before acting for it.
  const float kAudioPickUpSpinMs = 200.0f;

  void EmptyCallback(void*)
  {
  }

  struct TReceiverCallbacks
  {
    // The empty default lets callbacks be called without null checks.
    TThreadCommandQueues::TCallback mBefore = &EmptyCallback;
    TThreadCommandQueues::TCallback mAfter = &EmptyCallback;
    void* mpContext = nullptr;
  };

  struct TMatrix
  {
    // Pair queues are indexed as sender * kKinds + receiver; with 3 kinds, sender 1 and receiver 2
    // use entry 5.
    TCommandQueue mQueues[kKinds * kKinds];
    TCommandQueue mNoKindQueues[kKinds];
    TReceiverCallbacks mCallbacks[kKinds];
  };

  // Null before CreateInstance and after DestroyInstance; Queue and the public entry points return
  // early while it is null.
  std::atomic<TMatrix*> spMatrix{nullptr};
  std::atomic<int> sFlushTimeoutMs{TCommandQueue::kDefaultWaitTimeoutMs};

  bool IsValidKind(int kind)
  {
    return kind >= 0 && kind < kKinds;
  }

  void LogFlushTimeout(int receiverKind)
  {
    TLog::Instance()->Printf("Threads",
      "Timeout while waiting for Thread%d to finish its commands!!",
      receiverKind);
  }

  // Counted objects whose last reference goes off the GUI thread die there.
  bool PostDeletionToGuiThread(TReferenceCountable* pObject)
  {
    // Returning false leaves the deletion to the caller, here when the queues are missing or the
    // caller is already the GUI thread.
    if (!TThreadManager::Exists() || !TThreadCommandQueues::Exists() ||
        TThreadManager::IsCurrentThreadKind(TThreadManager::kGuiThread))
      return false;
    try
    {
      TThreadCommandQueues::Post(TThreadManager::kGuiThread,
        new TDeleteReferenceCountableCommand(pObject));
      return true;
    }
    catch (...)
    {
      // No memory for the command: deleting here beats leaking.
      return false;
    }
  }

  void PostLowMemoryWarning()
  {
    if (!TThreadManager::Exists() || !TThreadCommandQueues::Exists())
      return;
    try
    {
      TThreadCommandQueues::Post(TThreadManager::kGuiThread,
        new TMemoryLowMemoryWarningCommand());
    }
    catch (...)
    {
      // Memory is running out already; the warning is not worth a crash.
    }
  }
}

void TThreadCommandQueues::CreateInstance()
{
  // A second CreateInstance replaces the matrix and deletes the old one, dropping its queued
  // commands.
  delete spMatrix.exchange(new TMatrix());
  TReferenceCountable::SetGuiThreadDeletionHook(&PostDeletionToGuiThread);
  TMemory::SetLowMemoryWarningHook(&PostLowMemoryWarning);
}

void TThreadCommandQueues::DestroyInstance()
{
  // The hooks are taken back before the matrix is freed, so no new deletion or warning is routed
  // toward queues that are about to go.
  TReferenceCountable::SetGuiThreadDeletionHook(nullptr);
  TMemory::SetLowMemoryWarningHook(nullptr);
  delete spMatrix.exchange(nullptr);
}

bool TThreadCommandQueues::Exists()
{
  return spMatrix.load(std::memory_order_acquire) != nullptr;
}

TCommandQueue* TThreadCommandQueues::Queue(int senderKind, int receiverKind)
{
  TMatrix* pMatrix = spMatrix.load(std::memory_order_acquire);
  if (!pMatrix || !IsValidKind(receiverKind))
    return nullptr;
  if (IsValidKind(senderKind))
    return &pMatrix->mQueues[senderKind * kKinds + receiverKind];
  // Any other invalid sender, such as -2, gets no queue.
  if (senderKind == -1)
    return &pMatrix->mNoKindQueues[receiverKind];
  return nullptr;
}

void TThreadCommandQueues::Post(int receiverKind, TCommand* pCommand)
{
  if (receiverKind == -1 || !pCommand)
    return;
  TCommandQueue* pQueue =
    Queue(TThreadManager::CurrentThreadKind(), receiverKind);
  // Without an instance or for an invalid receiver, the command is not queued.
  if (pQueue)
    pQueue->Push(pCommand);
}

void TThreadCommandQueues::ProcessPendingCommands()
{
  const int kind = TThreadManager::CurrentThreadKind();
  TMatrix* pMatrix = spMatrix.load(std::memory_order_acquire);
  if (!pMatrix || !IsValidKind(kind))
    return;

  // Everything is checked first so that the callbacks only run when at least one command is
  // waiting.
  bool anythingToDo = !Queue(-1, kind)->IsIdle();
  for (int sender = 0; sender < kKinds && !anythingToDo; ++sender)
    anythingToDo = !Queue(sender, kind)->IsIdle();
  if (!anythingToDo)
    return;

  const TReceiverCallbacks& callbacks = pMatrix->mCallbacks[kind];
  callbacks.mBefore(callbacks.mpContext);
  // Senders are run in kind order, and senders without a kind run last.
  for (int sender = 0; sender < kKinds; ++sender)
    Queue(sender, kind)->Run();
  Queue(-1, kind)->Run();
  callbacks.mAfter(callbacks.mpContext);
}

void TThreadCommandQueues::RunWithCallbacks(int receiverKind,
  TCommandQueue* pQueue)
{
  TMatrix* pMatrix = spMatrix.load(std::memory_order_acquire);
  // There is no null check here; callers only arrive with a queue that Queue returned, which
  // implies an instance and a valid receiver.
  const TReceiverCallbacks& callbacks = pMatrix->mCallbacks[receiverKind];
  callbacks.mBefore(callbacks.mpContext);
  pQueue->Run();
  callbacks.mAfter(callbacks.mpContext);
}

bool TThreadCommandQueues::ActForIdleReceiver(int /*ownKind*/,
  int receiverKind, TCommandQueue* pQueue)
{
  // The audio kind gets up to 200 ms to become busy or to drain the queue on its own; if the queue
  // is drained by then, the flush is done.
  if (receiverKind == TThreadManager::kAudioThread)
  {
    TStopWatch watch;
    while (!TThreadManager::IsThreadKindBusy(receiverKind) &&
           !pQueue->IsIdle() && watch.ElapsedMs() < kAudioPickUpSpinMs)
    {
    }
    if (pQueue->IsIdle())
      return true;
  }

  // Held until the commands have run: a second flush toward the receiver
  // waits here, and a thread that enters the receiver kind meanwhile waits
  // for this one to be done, so the commands never overlap its own work.
  TMutexLock lock(TThreadManager::ThreadKindMutex(receiverKind));
  // The check is repeated under the mutex, because the receiver may have turned busy or emptied
  // its queue since the unlocked check.
  if (TThreadManager::IsThreadKindBusy(receiverKind) || pQueue->IsIdle())
    return false;

  // Carry the receiver's kind while its commands run, so that they see the
  // kind they were posted to. The own kind stays marked busy meanwhile: no
  // one else may run its commands while this thread is away from them.
  TThreadManager::TActForKindScope actAsReceiver(receiverKind);
  // If the kind cannot be taken on, the caller falls back to waiting.
  if (!actAsReceiver.IsActing())
    return false;
  RunWithCallbacks(receiverKind, pQueue);
  return true;
}

void TThreadCommandQueues::FlushCommandsTo(int receiverKind)
{
  const int ownKind = TThreadManager::CurrentThreadKind();
  // A thread without a kind, or one flushing to itself, has nothing to wait for.
  if (ownKind == -1 || ownKind == receiverKind)
    return;
  TCommandQueue* pQueue = Queue(ownKind, receiverKind);
  if (!pQueue || pQueue->IsIdle() || pQueue->IsBlocked())
    return;

  // If acting for the receiver fails, the flush falls through to a timed wait.
  if (!TThreadManager::IsThreadKindBusy(receiverKind) &&
      ActForIdleReceiver(ownKind, receiverKind, pQueue))
    return;

  // After a timeout the commands may still be queued; only a log line records it.
  if (!pQueue->WaitUntilIdle(sFlushTimeoutMs.load()))
    LogFlushTimeout(receiverKind);
}

void TThreadCommandQueues::FlushCommandsFrom(int senderKind)
{
  if (!IsValidKind(senderKind))
    return;
  const int ownKind = TThreadManager::CurrentThreadKind();

  for (int receiver = 0; receiver < kKinds; ++receiver)
  {
    if (receiver == senderKind)
      continue;
    TCommandQueue* pQueue = Queue(senderKind, receiver);
    if (!pQueue || pQueue->IsIdle())
      continue;

    // Only the sender kind's own thread acts for an idle receiver, since its own queues stay
    // marked busy while it does.
    if (!TThreadManager::IsThreadKindBusy(receiver) && ownKind == senderKind &&
        ActForIdleReceiver(ownKind, receiver, pQueue))
      continue;

    // When the caller is the receiver, it runs that queue directly instead of waiting on itself.
    if (receiver == ownKind)
      RunWithCallbacks(receiver, pQueue);
    else if (!pQueue->WaitUntilIdle(sFlushTimeoutMs.load()))
      LogFlushTimeout(receiver);
  }
}

bool TThreadCommandQueues::IsBlocked(int senderKind, int receiverKind)
{
  if (!IsValidKind(senderKind) || !IsValidKind(receiverKind))
    return false;
  TCommandQueue* pQueue = Queue(senderKind, receiverKind);
  return pQueue && pQueue->IsBlocked();
}

void TThreadCommandQueues::SetCallbacks(int receiverKind, TCallback before,
  TCallback after, void* pContext)
{
  TMatrix* pMatrix = spMatrix.load(std::memory_order_acquire);
  if (!pMatrix || !IsValidKind(receiverKind))
    return;
  TReceiverCallbacks& callbacks = pMatrix->mCallbacks[receiverKind];
  // Null functions become the empty one, so ResetCallbacks restores the defaults.
  callbacks.mBefore = before ? before : &EmptyCallback;
  callbacks.mAfter = after ? after : &EmptyCallback;
  callbacks.mpContext = pContext;
}

void TThreadCommandQueues::ResetCallbacks(int receiverKind)
{
  SetCallbacks(receiverKind, nullptr, nullptr, nullptr);
}

void TThreadCommandQueues::SetFlushTimeoutMs(int timeoutMs)
{
  // The new value applies to the next wait in FlushCommandsTo or FlushCommandsFrom.
  sFlushTimeoutMs.store(timeoutMs);
}
