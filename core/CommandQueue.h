#pragma once

#include <atomic>
#include <cstdint>

class TCommand;

// TCommandQueue: one lock-free stack of commands posted by one sender kind
// (or by threads without a kind) to one receiver kind.
//
// Threads: any thread may Push at any time; Run is claimed by one thread at a
// time (a second caller returns at once); WaitUntilIdle from any thread.
class TCommandQueue
{
public:
  TCommandQueue();
  // Commands still queued are neither run nor released: by the time the
  // queues go, the command pools that hold them are gone already.
  ~TCommandQueue();

  TCommandQueue(const TCommandQueue&) = delete;
  TCommandQueue& operator=(const TCommandQueue&) = delete;

  // Takes one reference on the command and pushes it. Never blocks.
  void Push(TCommand* pCommand);

  // Runs everything queued so far in posting order, unless the queue is
  // blocked, empty or run by another thread right now.
  void Run();

  // Waits in 10 ms steps until the queue is empty and not running (or is
  // blocked). False when timeoutMs passed first.
  bool WaitUntilIdle(int timeoutMs = kDefaultWaitTimeoutMs);

  bool IsEmpty() const;
  bool IsRunning() const;
  bool IsBlocked() const;
  // Empty and not running.
  bool IsIdle() const { return IsEmpty() && !IsRunning(); }

  void Block();
  void Unblock();

  static const int kDefaultWaitTimeoutMs = 10000;

private:
  std::atomic<int64_t> mRunningCount;
  std::atomic<int64_t> mBlockedCount;
  std::atomic<TCommand*> mpHead;
};
