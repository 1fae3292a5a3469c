#pragma once

#include "core/ReferenceCountable.h"

#include <cstddef>

// TCommand: a counted unit of work that one thread posts to a thread kind
// (TThreadCommandQueues::Post) and that runs on a thread acting as that kind.
//
// Commands come from the command pools (TCommandPoolAllocator): the audio
// thread makes them without taking a lock, so they may be made and posted on
// the real-time thread. A command is deleted on whichever thread drops its
// last reference; deleting one never blocks.
//
// An exception leaving Execute is caught and discarded by the queue.
class TCommand : public TReferenceCountable
{
public:
  TCommand();
  ~TCommand() override;

  TCommand(const TCommand&) = delete;
  TCommand& operator=(const TCommand&) = delete;

  // Commands may be deleted on any thread.
  bool DeleteInGuiThread() override;

  // The work; runs on the receiving thread.
  virtual void Execute() = 0;

  // From the calling thread's command pool. Throws TReadableException for a
  // command class too large for a pool block.
  static void* operator new(std::size_t size);
  static void operator delete(void* pPayload);

private:
  friend class TCommandQueue;

  // The command posted before this one on the same queue.
  TCommand* mpNextInQueue;
};
