#pragma once

#include "core/CommandQueue.h"
#include "core/Ptr.h"

class TCommand;

// TThreadCommandQueues: the process-wide matrix of command queues, one per
// (sender kind, receiver kind) pair and one per receiver for senders without
// a kind. Any thread posts to any kind without locking or waiting; a thread
// acting as a kind runs that kind's commands with ProcessPendingCommands.
//
// Commands of one sender run in posting order; senders take turns in kind
// order, senders without a kind last. Exceptions from commands are discarded.
//
// Threads: every function may be called from any thread between
// CreateInstance and DestroyInstance (both on the main thread).
class TThreadCommandQueues
{
public:
  // Runs around one processing of a receiver's queues, on that thread.
  typedef void (*TCallback)(void* pContext);

  // Also hands the deletion of counted objects that die off the GUI thread
  // to the GUI thread, and lets the allocator post its low-memory warning
  // there; DestroyInstance takes both back.
  static void CreateInstance();
  // Commands still queued are dropped without being run.
  static void DestroyInstance();
  static bool Exists();

  // Queues the command for the receiver kind (one reference is taken, so
  // the caller may drop its own at once). Receiver -1 does nothing.
  static void Post(int receiverKind, TCommand* pCommand);
  static void Post(TCommand* pCommand, int receiverKind)
  {
    Post(receiverKind, pCommand);
  }
  template <typename TCommandClass>
  static void Post(int receiverKind, const TPtr<TCommandClass>& command)
  {
    Post(receiverKind, static_cast<TCommand*>(command.Object()));
  }

  // Runs the commands queued for the calling thread's kind.
  static void ProcessPendingCommands();

  // Returns once the commands the calling thread's kind queued for the
  // receiver have run: runs them here on the receiver's behalf when no
  // thread acts as it, else waits (logging a timeout after 10 seconds).
  static void FlushCommandsTo(int receiverKind);
  // The same for every command the sender kind queued for other kinds.
  static void FlushCommandsFrom(int senderKind);

  static bool IsBlocked(int senderKind, int receiverKind);

  // Functions run before and after a receiver's queues are processed, on
  // the processing thread; a null function becomes the empty one. Set them
  // while no thread processes that receiver's queues.
  static void SetCallbacks(int receiverKind, TCallback before,
    TCallback after, void* pContext);
  static void ResetCallbacks(int receiverKind);

  // The queue of a pair; sender -1 gives the receiver's queue for senders
  // without a kind. Null without an instance or for invalid kinds.
  static TCommandQueue* Queue(int senderKind, int receiverKind);

  // The time a flush waits for a busy receiver (tests shorten it).
  static void SetFlushTimeoutMs(int timeoutMs);

private:
  static bool ActForIdleReceiver(int ownKind, int receiverKind,
    TCommandQueue* pQueue);
  static void RunWithCallbacks(int receiverKind, TCommandQueue* pQueue);
};
