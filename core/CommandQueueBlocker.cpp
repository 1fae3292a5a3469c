/*
 * Blocks every queue from one sender kind to each receiver kind for this object's lifetime; the
 * destructor unblocks those same queues again.
 */
#include "core/CommandQueueBlocker.h"

#include "core/ThreadCommandQueues.h"
#include "core/ThreadManager.h"

TCommandQueueBlocker::TCommandQueueBlocker(int senderKind)
  : mSenderKind(senderKind)
{
  for (int receiver = 0; receiver < TThreadManager::kNumberOfThreadKinds;
       ++receiver)
  {
    // Sender -1 is skipped even when a queue exists for it.
    if (TCommandQueue* pQueue = TThreadCommandQueues::Queue(mSenderKind, receiver);
        pQueue && mSenderKind != -1)
      pQueue->Block();
  }
}

TCommandQueueBlocker::~TCommandQueueBlocker()
{
  for (int receiver = 0; receiver < TThreadManager::kNumberOfThreadKinds;
       ++receiver)
  {
    if (TCommandQueue* pQueue = TThreadCommandQueues::Queue(mSenderKind, receiver);
        pQueue && mSenderKind != -1)
      pQueue->Unblock();
  }
}
