#include "core/CommandQueue.h"

#include "core/Command.h"
#include "core/StopWatch.h"
#include "core/System.h"

namespace
{
  const int kWaitSliceMs = 10;
}

TCommandQueue::TCommandQueue()
  : mRunningCount(0), mBlockedCount(0), mpHead(nullptr)
{
}

TCommandQueue::~TCommandQueue() = default;

void TCommandQueue::Push(TCommand* pCommand)
{
  pCommand->AddReference();
  TCommand* pHead = mpHead.load(std::memory_order_relaxed);
  do
  {
    pCommand->mpNextInQueue = pHead;
  } while (!mpHead.compare_exchange_weak(pHead, pCommand,
    std::memory_order_release, std::memory_order_relaxed));
}

void TCommandQueue::Run()
{
  if (mBlockedCount.load() != 0 || mpHead.load() == nullptr)
    return;

  // One compare-and-swap claims the run: testing and then incrementing
  // would let two threads run this queue at once.
  int64_t notRunning = 0;
  if (!mRunningCount.compare_exchange_strong(notRunning, 1))
    return;

  TCommand* pTaken = mpHead.exchange(nullptr, std::memory_order_acquire);

  // The stack holds the latest command first; run the earliest first.
  TCommand* pOrdered = nullptr;
  while (pTaken)
  {
    TCommand* pNext = pTaken->mpNextInQueue;
    pTaken->mpNextInQueue = pOrdered;
    pOrdered = pTaken;
    pTaken = pNext;
  }

  while (pOrdered)
  {
    TCommand* pCommand = pOrdered;
    pOrdered = pCommand->mpNextInQueue;
    pCommand->mpNextInQueue = nullptr;
    try
    {
      pCommand->Execute();
    }
    catch (...)
    {
      // A failing command must not stop the ones behind it.
    }
    pCommand->ReleaseReference();
  }

  mRunningCount.fetch_sub(1);
}

bool TCommandQueue::WaitUntilIdle(int timeoutMs)
{
  TStopWatch watch;
  for (;;)
  {
    if (IsIdle() || IsBlocked())
      return true;
    TSystem::Sleep(kWaitSliceMs);
    if (watch.ElapsedMs() > static_cast<float>(timeoutMs))
      return false;
  }
}

bool TCommandQueue::IsEmpty() const
{
  return mpHead.load() == nullptr;
}

bool TCommandQueue::IsRunning() const
{
  return mRunningCount.load() != 0;
}

bool TCommandQueue::IsBlocked() const
{
  return mBlockedCount.load() > 0;
}

void TCommandQueue::Block()
{
  mBlockedCount.fetch_add(1);
}

void TCommandQueue::Unblock()
{
  mBlockedCount.fetch_sub(1);
}
