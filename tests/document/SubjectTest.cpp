/*
 * Tests subjects and their observers. Attach and Detach report each call at once to the callback
 * as kObserverAttached or kObserverDetached. A notification reaches an entry directly on the
 * observer's home thread, through that home's command queue when it is raised elsewhere or
 * attached as queued, or at once on the notifying thread in immediate mode. Other tests check what
 * a callback may do during delivery (attach, detach, notify again, throw, destroy the subject) and
 * what NotificationOrigin reports. They also check observer lifetime: a released observer leaves
 * its subjects at once but lives until its queued notifications have run, and only one party
 * deletes it.
 */
#include "DocumentTestEnvironment.h"
#include "RecordingObserver.h"

#include "core/Ptr.h"
#include "core/WeakPtr.h"
#include "document/GuiObject.h"
#include "document/Observer.h"
#include "document/Subject.h"

#include <stdexcept>
#include <vector>

namespace
{
  const int kGui = TThreadManager::kGuiThread;
  const int kAudio = TThreadManager::kAudioThread;
  const int kFile = TThreadManager::kFileThread;

  // Reason lists, written either with the named constants or with their values 0 attached, 1
  // detached, 2 before, 3 after.
  typedef std::vector<int> TReasons;

  class SubjectTest : public TDocumentTestEnvironment
  {
  };
}

// Both attach calls are reported at once, whatever the delivery mode. The same callback attached
// twice counts 2 on the observer and on the subject, and each Detach removes one entry.
TEST_F(SubjectTest, AttachAndDetachCallTheObserverDirectlyAndKeepItsCounts)
{
  TSubject subject;
  TPtr<TRecordingObserver> pObserver(new TRecordingObserver(kGui));

  subject.Attach(pObserver->Callback(), TSubject::kDeliverQueued);
  subject.Attach(pObserver->Callback(), TSubject::kDeliverOnObserverThread);
  EXPECT_EQ(pObserver->Reasons(), (TReasons{TSubject::kObserverAttached, TSubject::kObserverAttached}));
  EXPECT_EQ(pObserver->AttachCount(&subject), 2);
  EXPECT_EQ(subject.Observers().Count(), 2);

  subject.Detach(pObserver->Callback());
  EXPECT_EQ(pObserver->AttachCount(&subject), 1);
  subject.Detach(pObserver->Callback());
  EXPECT_EQ(pObserver->AttachCount(&subject), 0);
  EXPECT_EQ(pObserver->NumberOfSubjects(), 0);
  EXPECT_FALSE(subject.HasObservers());
  // The reasons read attached, attached, detached, detached.
  EXPECT_EQ(pObserver->Reasons(), (TReasons{0, 0, 1, 1}));

  // Detaching what is not attached still tells the callback.
  subject.Detach(pObserver->Callback());
  EXPECT_EQ(pObserver->Reasons().back(), TSubject::kObserverDetached);
  EXPECT_EQ(pObserver->NumberOfSubjects(), 0);
}

TEST_F(SubjectTest, ACallbackAttachedTwiceIsNotifiedTwice)
{
  TSubject subject;
  TPtr<TRecordingObserver> pObserver(new TRecordingObserver(kGui));
  subject.Attach(pObserver->Callback());
  subject.Attach(pObserver->Callback());
  pObserver->ClearCalls();

  subject.NotifyAfterChange();
  // Each duplicate entry gets its own call, so one NotifyAfterChange records 3 twice.
  EXPECT_EQ(pObserver->Reasons(), (TReasons{3, 3}));
}

// In queued mode even a notification raised on the observer's own home thread waits in the queue.
// PendingNotificationCount rises to 2 and falls back to 0 once the queue has run.
TEST_F(SubjectTest, QueuedModeQueuesEvenOnTheHomeThread)
{
  TSubject subject;
  TPtr<TRecordingObserver> pObserver(new TRecordingObserver(kGui));
  subject.Attach(pObserver->Callback(), TSubject::kDeliverQueued);
  ASSERT_EQ(pObserver->Reasons(), (TReasons{0}));

  subject.NotifyBeforeChange();
  subject.NotifyAfterChange();
  EXPECT_EQ(pObserver->Reasons(), (TReasons{0}));
  EXPECT_EQ(pObserver->PendingNotificationCount(), 2);

  RunGuiQueue();
  EXPECT_EQ(pObserver->Reasons(), (TReasons{0, 2, 3}));
  EXPECT_EQ(pObserver->PendingNotificationCount(), 0);
  // Raised on the GUI thread, delivered on it.
  EXPECT_EQ(pObserver->Calls()[1].mOrigin, kGui);
}

// A default entry notified from the audio thread is queued for the GUI home. It runs there with
// the audio kind as its origin.
TEST_F(SubjectTest, NotificationFromAnotherKindWaitsForTheHomeThreadAndKnowsItsOrigin)
{
  TSubject subject;
  TPtr<TRecordingObserver> pObserver(new TRecordingObserver(kGui));
  subject.Attach(pObserver->Callback());
  pObserver->ClearCalls();

  // RunOnThreadOfKind joins the thread, so the notification has been queued before the next check
  // runs.
  RunOnThreadOfKind(kAudio, [&]() { subject.NotifyAfterChange(); });
  EXPECT_TRUE(pObserver->Calls().empty());

  RunGuiQueue();
  const std::vector<TRecordingObserver::TCall> calls = pObserver->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].mReason, TSubject::kAfterChange);
  EXPECT_EQ(calls[0].mThreadKind, kGui);
  EXPECT_EQ(calls[0].mOrigin, kAudio);
  EXPECT_EQ(calls[0].mpSubject, &subject);

  // Outside a delivery the origin slot is empty again.
  EXPECT_EQ(TSubject::NotificationOrigin(), TSubject::kNotificationOriginNone);
}

TEST_F(SubjectTest, DirectDeliveryOnTheHomeThreadSeesItsOwnKindAsOrigin)
{
  TSubject subject;
  TPtr<TRecordingObserver> pObserver(new TRecordingObserver(kGui));
  subject.Attach(pObserver->Callback());
  subject.NotifyAfterChange();
  // Two calls: the attach and the directly delivered after call.
  ASSERT_EQ(pObserver->Calls().size(), 2u);
  EXPECT_EQ(pObserver->Calls()[1].mOrigin, kGui);
  EXPECT_EQ(TSubject::NotificationOrigin(), TSubject::kNotificationOriginNone);
}

// Immediate mode skips the home thread: the callback runs on the audio thread, and nothing is left
// pending.
TEST_F(SubjectTest, ImmediateModeCallsOnTheNotifyingThread)
{
  TSubject subject;
  TPtr<TRecordingObserver> pObserver(new TRecordingObserver(kGui));
  subject.Attach(pObserver->Callback(), TSubject::kDeliverImmediately);
  pObserver->ClearCalls();

  RunOnThreadOfKind(kAudio, [&]() { subject.NotifyBeforeChange(); });
  const std::vector<TRecordingObserver::TCall> calls = pObserver->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].mThreadKind, kAudio);
  EXPECT_EQ(calls[0].mOrigin, kAudio);
  EXPECT_EQ(pObserver->PendingNotificationCount(), 0);
}

TEST_F(SubjectTest, ThreadWithoutKindHasNoOrigin)
{
  int origin = 0;
  // A thread with no kind reads -1 as the notification origin.
  RunOnThreadOfKind(-1, [&]() { origin = TSubject::NotificationOrigin(); });
  EXPECT_EQ(origin, -1);
}

// An observer whose home kind is -1 has no queue to receive queued notifications. The notification
// is neither counted as pending nor delivered later.
TEST_F(SubjectTest, QueuedNotificationForObserverWithoutHomeThreadIsDropped)
{
  TSubject subject;
  TPtr<TRecordingObserver> pObserver(new TRecordingObserver(-1));
  subject.Attach(pObserver->Callback(), TSubject::kDeliverQueued);
  pObserver->ClearCalls();

  subject.NotifyAfterChange();
  EXPECT_EQ(pObserver->PendingNotificationCount(), 0);
  RunGuiQueue();
  EXPECT_TRUE(pObserver->Calls().empty());
}

// The second of three observers detaches one of them while a notification
// is delivered: the entries after it are reached once each, none is skipped
// or repeated, and a detached later entry is not reached any more.
TEST_F(SubjectTest, DetachingDuringDeliveryNeitherSkipsNorRepeats)
{
  struct TCase
  {
    // Which of the three observers observer 1 detaches during the after call.
    int mDetached;
    TReasons mExpected[3];
  };
  // Detaching itself, observer 1 gets the after call and then its detach, and observer 2 is still
  // reached once. Detaching observer 0, which was already reached, still lets observers 1 and 2
  // get one call each. Detaching observer 2, which has not been reached yet, means it only gets
  // the detach.
  const TCase cases[] = {
    {1, {{3}, {3, 1}, {3}}},
    {0, {{3, 1}, {3}, {3}}},
    {2, {{3}, {3}, {1}}},
  };
  for (const TCase& c : cases)
  {
    SCOPED_TRACE(c.mDetached);
    TSubject subject;
    TPtr<TRecordingObserver> pObservers[3];
    for (TPtr<TRecordingObserver>& pObserver : pObservers)
    {
      pObserver = new TRecordingObserver(kGui);
      subject.Attach(pObserver->Callback());
    }
    // Taken before delivery, so the lambda detaches exactly this entry.
    const TObserverCallback detached = pObservers[c.mDetached]->Callback();
    pObservers[1]->mOnCall = [&](TSubject*, int reason) {
      if (reason == TSubject::kAfterChange)
      {
        subject.Detach(detached);
      }
    };
    for (TPtr<TRecordingObserver>& pObserver : pObservers)
    {
      pObserver->ClearCalls();
    }

    subject.NotifyAfterChange();
    for (int i = 0; i < 3; ++i)
    {
      EXPECT_EQ(pObservers[i]->Reasons(), c.mExpected[i]) << "observer " << i;
    }
  }
}

// An entry attached during a pass is reached later in that same pass, so pLate records the attach
// and then the after call. The empty check attaches it only once.
TEST_F(SubjectTest, EntryAttachedDuringDeliveryGetsTheRunningNotification)
{
  TSubject subject;
  TPtr<TRecordingObserver> pFirst(new TRecordingObserver(kGui));
  TPtr<TRecordingObserver> pLate(new TRecordingObserver(kGui));
  subject.Attach(pFirst->Callback());
  pFirst->mOnCall = [&](TSubject*, int reason) {
    if (reason == TSubject::kAfterChange && pLate->Calls().empty())
    {
      subject.Attach(pLate->Callback());
    }
  };

  subject.NotifyAfterChange();
  EXPECT_EQ(pLate->Reasons(), (TReasons{0, 3}));
}

// pFirst's before call starts a nested after pass that reaches both observers. Only then does the
// outer before pass go on to pSecond, giving {2, 3} and {3, 2}.
TEST_F(SubjectTest, NestedNotifyMakesItsOwnPassAndTheOuterOneContinues)
{
  TSubject subject;
  TPtr<TRecordingObserver> pFirst(new TRecordingObserver(kGui));
  TPtr<TRecordingObserver> pSecond(new TRecordingObserver(kGui));
  subject.Attach(pFirst->Callback());
  subject.Attach(pSecond->Callback());
  pFirst->mOnCall = [&](TSubject*, int reason) {
    if (reason == TSubject::kBeforeChange)
    {
      subject.NotifyAfterChange();
    }
  };
  pFirst->ClearCalls();
  pSecond->ClearCalls();

  subject.NotifyBeforeChange();
  EXPECT_EQ(pFirst->Reasons(), (TReasons{2, 3}));
  EXPECT_EQ(pSecond->Reasons(), (TReasons{3, 2}));
}

// The exception leaves NotifyAfterChange, pAfter is not reached, and the origin is reset.
TEST_F(SubjectTest, ThrowingCallbackLeavesTheSubjectUsable)
{
  TSubject subject;
  TPtr<TRecordingObserver> pThrowing(new TRecordingObserver(kGui));
  TPtr<TRecordingObserver> pAfter(new TRecordingObserver(kGui));
  subject.Attach(pThrowing->Callback());
  subject.Attach(pAfter->Callback());
  pThrowing->mOnCall = [](TSubject*, int reason) {
    if (reason == TSubject::kAfterChange)
    {
      throw std::runtime_error("callback failed");
    }
  };
  pAfter->ClearCalls();

  EXPECT_THROW(subject.NotifyAfterChange(), std::runtime_error);
  EXPECT_TRUE(pAfter->Calls().empty());
  EXPECT_EQ(TSubject::NotificationOrigin(), TSubject::kNotificationOriginNone);

  // The lock was released: another thread can notify, and the delivery
  // index is back, so a later pass reaches everyone.
  pThrowing->mOnCall = nullptr;
  // Queued from the audio thread and then run on the GUI thread, this later pass reaches pAfter
  // with the before call.
  RunOnThreadOfKind(kAudio, [&]() { subject.NotifyBeforeChange(); });
  RunGuiQueue();
  EXPECT_EQ(pAfter->Reasons(), (TReasons{2}));
  subject.Detach(pThrowing->Callback());
  EXPECT_EQ(subject.Observers().Count(), 1);
}

// A direct callback may destroy the subject it is called for (a list
// removing the element whose change it reports): the delivery stops there,
// on every level of a nested one, without touching the subject again.
TEST_F(SubjectTest, SubjectDestroyedByItsOwnCallbackStopsTheDelivery)
{
  // The subject is destroyed during its direct pass, during a nested after pass started from the
  // first observer's before call, or just before the callback throws.
  enum TWay
  {
    kInTheDelivery,
    kInANestedDelivery,
    kAndThenThrowing
  };
  for (TWay way : {kInTheDelivery, kInANestedDelivery, kAndThenThrowing})
  {
    SCOPED_TRACE(int(way));
    TSubject* pSubject = new TSubject();
    TPtr<TRecordingObserver> pFirst(new TRecordingObserver(kGui));
    TPtr<TRecordingObserver> pDestroyer(new TRecordingObserver(kGui));
    TPtr<TRecordingObserver> pLast(new TRecordingObserver(kGui));
    pSubject->Attach(pFirst->Callback());
    pSubject->Attach(pDestroyer->Callback());
    pSubject->Attach(pLast->Callback());
    pFirst->mOnCall = [&](TSubject*, int reason) {
      if (way == kInANestedDelivery && reason == TSubject::kBeforeChange)
      {
        pSubject->NotifyAfterChange();
      }
    };
    pDestroyer->mOnCall = [&](TSubject*, int reason) {
      // pSubject is set to null before the delete, which stops a second deletion and lets the
      // check below see that the subject is gone.
      if (reason == TSubject::kAfterChange && pSubject)
      {
        TSubject* pDying = pSubject;
        pSubject = nullptr;
        delete pDying;
        if (way == kAndThenThrowing)
        {
          throw std::runtime_error("after destroying");
        }
      }
    };
    pLast->ClearCalls();

    // The address is kept because the callback sets pSubject to null during delivery.
    TSubject* pNotified = pSubject;
    if (way == kAndThenThrowing)
    {
      EXPECT_THROW(pNotified->NotifyAfterChange(), std::runtime_error);
    }
    else if (way == kInANestedDelivery)
    {
      pNotified->NotifyBeforeChange();
    }
    else
    {
      pNotified->NotifyAfterChange();
    }

    // In every way, pLast gets only the detach from the subject's destruction and never the
    // notification. Both remaining observers hold no subjects, and the origin is reset.
    EXPECT_EQ(pSubject, nullptr);
    EXPECT_EQ(pLast->Reasons(), (TReasons{TSubject::kObserverDetached}));
    EXPECT_EQ(pFirst->NumberOfSubjects(), 0);
    EXPECT_EQ(pLast->NumberOfSubjects(), 0);
    EXPECT_EQ(TSubject::NotificationOrigin(), TSubject::kNotificationOriginNone);
  }
}

// Destroying the subject detaches its entries in reverse attach order, so the detach calls come 2,
// 1, 0.
TEST_F(SubjectTest, DestroyedSubjectDetachesEveryObserverLastAttachedFirst)
{
  std::vector<int> order;
  TPtr<TRecordingObserver> pObservers[3];
  TSubject* pSubject = new TSubject();
  for (int i = 0; i < 3; ++i)
  {
    pObservers[i] = new TRecordingObserver(kGui);
    pObservers[i]->mOnCall = [&order, i](TSubject*, int reason) {
      if (reason == TSubject::kObserverDetached)
      {
        order.push_back(i);
      }
    };
    pSubject->Attach(pObservers[i]->Callback());
  }

  delete pSubject;
  EXPECT_EQ(order, (std::vector<int>{2, 1, 0}));
  for (int i = 0; i < 3; ++i)
  {
    EXPECT_EQ(pObservers[i]->AttachCount(pSubject), 0);
    EXPECT_EQ(pObservers[i]->NumberOfSubjects(), 0);
  }
}

// Two notifications from the audio thread are queued for the GUI home. Dropping the last TPtr
// leaves the observer alive but off the subject.
TEST_F(SubjectTest, ReleasedObserverLivesUntilItsLastQueuedNotificationHasRun)
{
  std::atomic<int> destroyed(0);
  TSubject subject;
  TPtr<TRecordingObserver> pObserver(new TRecordingObserver(kGui, &destroyed));
  TRecordingObserver* pRaw = pObserver;
  subject.Attach(pObserver->Callback());
  pObserver->ClearCalls();

  RunOnThreadOfKind(kAudio, [&]() {
    subject.NotifyBeforeChange();
    subject.NotifyAfterChange();
  });
  ASSERT_EQ(pRaw->PendingNotificationCount(), 2);

  // Counted outside the observer, which is gone when the commands are done.
  std::atomic<int> callsAfterRelease(0);
  pRaw->mOnCall = [&callsAfterRelease](TSubject*, int) { ++callsAfterRelease; };
  pObserver = nullptr;
  EXPECT_EQ(destroyed.load(), 0);
  EXPECT_EQ(pRaw->ReferenceCount(), -1);
  // It took itself off the subject at once.
  EXPECT_FALSE(subject.HasObservers());

  // Running the queue skips the released observer's callback, so callsAfterRelease stays 0. The
  // last command then destroys the observer, exactly once.
  RunGuiQueue();
  EXPECT_EQ(destroyed.load(), 1);
  EXPECT_EQ(callsAfterRelease.load(), 0);
}

// The release happens on the audio thread, so the deletion waits until the GUI queue runs.
TEST_F(SubjectTest, ObserverReleasedOffTheGuiThreadDiesOnIt)
{
  std::atomic<int> destroyed(0);
  TSubject subject;
  TPtr<TRecordingObserver> pObserver(new TRecordingObserver(kGui, &destroyed));
  TRecordingObserver* pRaw = pObserver;
  subject.Attach(pObserver->Callback());
  pRaw->ClearCalls();

  RunOnThreadOfKind(kAudio, [&]() {
    subject.NotifyAfterChange();
    pObserver = nullptr;
  });
  EXPECT_EQ(destroyed.load(), 0);

  RunGuiQueue();
  EXPECT_EQ(destroyed.load(), 1);
  EXPECT_FALSE(subject.HasObservers());
}

// An observer released on another thread while its subject dies on the GUI
// thread: the release only hands the deletion to the GUI thread, so the
// subject's destruction and the observer's detaching run one after the
// other there, and neither side touches the other once it is gone.
TEST_F(SubjectTest, ObserverReleasedElsewhereWhileItsSubjectDiesOnTheGuiThread)
{
  std::atomic<int> destroyed(0);
  TSubject* pSubject = new TSubject();
  TPtr<TRecordingObserver> pObserver(new TRecordingObserver(kGui, &destroyed));
  TRecordingObserver* pRaw = pObserver;
  pSubject->Attach(pObserver->Callback());
  // Two callbacks give two entries for the same observer, so its attach count for the subject is
  // 2.
  pSubject->Attach(pObserver->OtherCallback());
  pRaw->ClearCalls();

  RunOnThreadOfKind(kAudio, [&]() {
    pSubject->NotifyAfterChange();
    pObserver = nullptr;
  });
  EXPECT_EQ(destroyed.load(), 0);
  EXPECT_EQ(pRaw->ReferenceCount(), -1);
  EXPECT_EQ(pRaw->AttachCount(pSubject), 2);

  // The subject's destruction detaches both entries from the released observer, which records two
  // detach calls.
  delete pSubject;
  EXPECT_EQ(pRaw->NumberOfSubjects(), 0);
  EXPECT_EQ(pRaw->Reasons(), TReasons({TSubject::kObserverDetached, TSubject::kObserverDetached}));

  // The queued notifications and the deletion ran after the subject had
  // gone: the commands skip the released observer, the last one deletes.
  RunGuiQueue();
  EXPECT_EQ(destroyed.load(), 1);
}

namespace
{
  // Lets the last queued notification run on another thread while its
  // release is under way.
  class TSlowlyReleasedObserver : public TRecordingObserver
  {
  public:
    // File-homed. At release it signals the start, then spins until the file thread has run its
    // commands. This forces the last queued notification to run during the release.
    TSlowlyReleasedObserver(std::atomic<int>* pDestroyed, std::atomic<bool>* pReleasing,
      std::atomic<bool>* pCommandsRun)
      : TRecordingObserver(kFile, pDestroyed), mpReleasing(pReleasing), mpCommandsRun(pCommandsRun) {}

    bool MayBeDeleted() override
    {
      *mpReleasing = true;
      while (!mpCommandsRun->load())
      {
      }
      return TRecordingObserver::MayBeDeleted();
    }

  private:
    std::atomic<bool>* mpReleasing;
    std::atomic<bool>* mpCommandsRun;
  };
}

// The release of an observer and the run of its last queued notification on
// another thread race for the deletion: exactly one of them may delete.
TEST_F(SubjectTest, LastQueuedNotificationRunningDuringTheReleaseDeletesOnce)
{
  std::atomic<int> destroyed(0);
  std::atomic<bool> releasing(false);
  std::atomic<bool> commandsRun(false);
  TSubject subject;
  TPtr<TSlowlyReleasedObserver> pObserver(
    new TSlowlyReleasedObserver(&destroyed, &releasing, &commandsRun));
  TSlowlyReleasedObserver* pRaw = pObserver;
  subject.Attach(pObserver->Callback());
  pRaw->ClearCalls();
  // Queues one notification for the file home, because the main thread is the GUI kind.
  subject.NotifyAfterChange();

  // Waits for the release to begin, then runs the file queue while the release is held in
  // MayBeDeleted.
  std::thread fileThread([&]() {
    TThreadManager::TThreadKindScope scope(kFile);
    while (!releasing.load())
    {
    }
    TThreadCommandQueues::ProcessPendingCommands();
    commandsRun = true;
  });
  pObserver = nullptr;
  fileThread.join();
  EXPECT_EQ(destroyed.load(), 1);
}

TEST_F(SubjectTest, ReleaseRacingTheLastQueuedNotificationDeletesOnce)
{
  // Without forced ordering, the queue run and the release start at about the same time. Over 200
  // rounds, each round must end with exactly one deletion.
  for (int round = 0; round < 200; ++round)
  {
    std::atomic<int> destroyed(0);
    TSubject subject;
    TPtr<TRecordingObserver> pObserver(new TRecordingObserver(kFile, &destroyed));
    subject.Attach(pObserver->Callback());
    subject.NotifyAfterChange();

    std::atomic<bool> go(false);
    std::thread fileThread([&go]() {
      TThreadManager::TThreadKindScope scope(kFile);
      while (!go.load())
      {
      }
      TThreadCommandQueues::ProcessPendingCommands();
    });
    go = true;
    pObserver = nullptr;
    fileThread.join();
    ASSERT_EQ(destroyed.load(), 1) << "round " << round;
  }
}

namespace
{
  // Signals when its release begins, so that a notifying thread can touch
  // it while the release runs.
  class TSignallingObserver : public TRecordingObserver
  {
  public:
    // GUI-homed. It reports that its release has begun, then carries on as usual.
    explicit TSignallingObserver(std::atomic<bool>* pReleasing)
      : TRecordingObserver(kGui), mpReleasing(pReleasing) {}

    bool MayBeDeleted() override
    {
      *mpReleasing = true;
      return TRecordingObserver::MayBeDeleted();
    }

  private:
    std::atomic<bool>* mpReleasing;
  };
}

// A direct callback runs under the subject's lock and may detach another
// observer (taking that observer's lock) while the observer is being
// released on another thread (which takes the subject's lock): neither may
// wait for the other.
TEST_F(SubjectTest, ReleaseDuringADirectCallbackThatDetachesDoesNotDeadlock)
{
  // The audio thread's immediate callback spins inside delivery until the release begins, then
  // detaches the released observer from other while the main thread releases it.
  for (int round = 0; round < 50; ++round)
  {
    TSubject subject;
    TSubject other;
    std::atomic<bool> releasing(false);
    std::atomic<bool> inCallback(false);
    // Home kind audio with immediate delivery, so the callback runs on the notifying audio thread.
    TPtr<TRecordingObserver> pNotified(new TRecordingObserver(kAudio));
    TSignallingObserver* pReleased = new TSignallingObserver(&releasing);
    TPtr<TSignallingObserver> pReleasedRef(pReleased);
    subject.Attach(pReleased->Callback(), TSubject::kDeliverImmediately);
    other.Attach(pReleased->Callback(), TSubject::kDeliverImmediately);
    subject.Attach(pNotified->Callback(), TSubject::kDeliverImmediately);
    // Taken while the observer is held, so the callback can name the entry after the reference has
    // been dropped.
    TObserverCallback releasedCallback = pReleased->Callback();
    pNotified->mOnCall = [&](TSubject*, int reason) {
      if (reason == TSubject::kAfterChange)
      {
        inCallback = true;
        while (!releasing.load())
        {
        }
        other.Detach(releasedCallback);
      }
    };

    std::thread audioThread([&]() {
      TThreadManager::TThreadKindScope scope(kAudio);
      subject.NotifyAfterChange();
    });
    while (!inCallback.load())
    {
    }
    pReleasedRef = nullptr;
    audioThread.join();
    // The round finished: other is empty, and the release took pReleased off subject, leaving only
    // pNotified.
    EXPECT_FALSE(other.HasObservers());
    EXPECT_EQ(subject.Observers().Count(), 1);
  }
}

// While an observer is released, another thread fires a one-shot event to
// the observers of one of its subjects: the event copies the observer's
// entry after the release has collected its subjects. The release must take
// the observer off the event too: otherwise the entry stays until the
// observer's last queued notification deletes it, which may happen on
// another thread while the event is being destroyed here.
TEST_F(SubjectTest, ReleaseAlsoLeavesAnEventThatAdoptedTheObserverMeanwhile)
{
  TSubject persistent;
  TSubject event;
  std::atomic<bool> releasing(false);
  std::atomic<bool> inCallback(false);
  TSignallingObserver* pReleased = new TSignallingObserver(&releasing);
  TPtr<TSignallingObserver> pReleasedRef(pReleased);
  TPtr<TRecordingObserver> pFiring(new TRecordingObserver(kAudio));
  persistent.Attach(pReleased->Callback(), TSubject::kDeliverImmediately);
  persistent.Attach(pFiring->Callback(), TSubject::kDeliverImmediately);
  // A queued notification keeps the released observer allocated, so that
  // only the release itself can take it off the event.
  TSubject queuedSource;
  // Only attach calls are delivered directly here; the after notification stays queued for the GUI
  // home.
  queuedSource.Attach(pReleased->Callback(), TSubject::kDeliverQueued);
  queuedSource.NotifyAfterChange();
  pFiring->mOnCall = [&](TSubject* pSubject, int reason) {
    if (reason != TSubject::kAfterChange || pSubject != &persistent)
    {
      return;
    }
    inCallback = true;
    // The release has taken its subject map out and now waits for this
    // subject's lock, which the running notification holds.
    while (!releasing.load() || pReleased->NumberOfSubjects() != 0)
    {
    }
    // Copies the entries persistent holds at this moment into event.
    event.AdoptObservers(&persistent);
  };

  std::thread audioThread([&]() {
    TThreadManager::TThreadKindScope scope(kAudio);
    persistent.NotifyAfterChange();
  });
  while (!inCallback.load())
  {
  }
  pReleasedRef = nullptr;
  audioThread.join();
  // The queued notification is still pending, so the observer is still allocated when the event's
  // entries are checked.
  ASSERT_EQ(pReleased->PendingNotificationCount(), 1);

  const TList<TObserver*> eventObservers = event.Observers();
  ASSERT_EQ(eventObservers.Count(), 1);
  // The only entry is pFiring's, so the release took pReleased off the event as well.
  EXPECT_EQ(eventObservers[0], static_cast<TObserver*>(pFiring));
  EXPECT_EQ(persistent.Observers().Count(), 1);
  pFiring->ClearCalls();
  event.NotifyAfterChange();
  EXPECT_EQ(pFiring->Reasons(), TReasons({TSubject::kAfterChange}));
  // Runs the pending notification, which then deletes the released observer.
  RunGuiQueue();
}

// Notifying a subject that has no observers changes no origin. Inside the outer callback the
// origin is still the GUI kind, and it is reset once the outer delivery ends.
TEST_F(SubjectTest, NotifyWithoutObserversLeavesTheOriginAlone)
{
  TSubject subject;
  TPtr<TRecordingObserver> pObserver(new TRecordingObserver(kGui));
  TSubject other;
  other.Attach(pObserver->Callback());
  pObserver->mOnCall = [&](TSubject*, int reason) {
    if (reason == TSubject::kAfterChange)
    {
      subject.NotifyAfterChange();
      EXPECT_EQ(TSubject::NotificationOrigin(), kGui);
    }
  };
  other.NotifyAfterChange();
  subject.NotifyAfterChange();
  EXPECT_EQ(TSubject::NotificationOrigin(), TSubject::kNotificationOriginNone);
}

// Adopting copies persistent's entries without attach calls and notifies with the event as
// subject. Ending the event sends each adopted entry a detach, but the observers stay on
// persistent.
TEST_F(SubjectTest, AdoptObserversCopiesEntriesWithoutAttachCalls)
{
  TSubject persistent;
  TPtr<TRecordingObserver> pFirst(new TRecordingObserver(kGui));
  TPtr<TRecordingObserver> pSecond(new TRecordingObserver(kGui));
  persistent.Attach(pFirst->Callback());
  persistent.Attach(pSecond->Callback());
  pFirst->ClearCalls();
  pSecond->ClearCalls();

  {
    TSubject event;
    event.AdoptObserversAndNotifyAfterChange(&persistent);
    EXPECT_EQ(pFirst->AttachCount(&event), 1);
    EXPECT_EQ(pFirst->Calls().size(), 1u);
    EXPECT_EQ(pFirst->Calls()[0].mpSubject, &event);
    EXPECT_EQ(pFirst->Calls()[0].mReason, TSubject::kAfterChange);
    EXPECT_EQ(pSecond->Reasons(), (TReasons{3}));
  }
  // The event's end detaches its adopted entries.
  EXPECT_EQ(pFirst->Reasons(), (TReasons{3, 1}));
  EXPECT_EQ(pFirst->NumberOfSubjects(), 1);
  EXPECT_EQ(persistent.Observers().Count(), 2);
}

// The audio thread's flush returns only after its queued notification has run on the GUI thread.
// The main thread keeps running the queue until the flag is set, and the audio thread sees one
// call right after the flush.
TEST_F(SubjectTest, FlushPendingNotificationsWaitsForTheHomeThread)
{
  TSubject subject;
  TPtr<TRecordingObserver> pObserver(new TRecordingObserver(kGui));
  subject.Attach(pObserver->Callback());
  pObserver->ClearCalls();

  std::atomic<bool> flushed(false);
  size_t callsSeenAfterFlush = 0;
  std::thread audioThread([&]() {
    TThreadManager::TThreadKindScope scope(kAudio);
    subject.NotifyAfterChange();
    subject.FlushPendingNotifications();
    callsSeenAfterFlush = pObserver->Calls().size();
    flushed = true;
  });
  while (!flushed.load())
  {
    RunGuiQueue();
    std::this_thread::yield();
  }
  audioThread.join();
  EXPECT_EQ(callsSeenAfterFlush, 1u);
}

// No thread acts as the file kind, so the flush runs the file queue on the calling thread. The
// callback sees the file kind as its thread kind and the GUI kind as its origin.
TEST_F(SubjectTest, FlushRunsTheCommandsForAKindNobodyActsAs)
{
  TSubject subject;
  TPtr<TRecordingObserver> pObserver(new TRecordingObserver(kFile));
  subject.Attach(pObserver->Callback());
  pObserver->ClearCalls();

  subject.NotifyAfterChange();
  EXPECT_TRUE(pObserver->Calls().empty());
  subject.FlushPendingNotifications();
  ASSERT_EQ(pObserver->Calls().size(), 1u);
  EXPECT_EQ(pObserver->Calls()[0].mThreadKind, kFile);
  EXPECT_EQ(pObserver->Calls()[0].mOrigin, kGui);
}

// While the blocker is alive, the observer's home queue counts as blocked and shows pending
// commands. A blocker for null or for a homeless observer blocks nothing.
TEST_F(SubjectTest, HomeQueueBlockedFollowsTheBlocker)
{
  TPtr<TRecordingObserver> pGui(new TRecordingObserver(kGui));
  TPtr<TRecordingObserver> pHomeless(new TRecordingObserver(-1));
  EXPECT_FALSE(pGui->IsHomeQueueBlocked());
  {
    TObserverCommandQueueBlocker blocker(pGui);
    EXPECT_TRUE(pGui->IsHomeQueueBlocked());
    EXPECT_TRUE(pGui->HasPendingCommands());
    TObserverCommandQueueBlocker nothing(nullptr);
    TObserverCommandQueueBlocker homeless(pHomeless);
    EXPECT_FALSE(pHomeless->IsHomeQueueBlocked());
  }
  // Leaving the scope unblocks the queue.
  EXPECT_FALSE(pGui->IsHomeQueueBlocked());
}

// An object derived from TGuiObject has the GUI kind as its home. Dropped on the GUI thread, it is
// deleted at once, so its weak pointer turns null without a queue run.
TEST_F(SubjectTest, GuiObjectLivesOnTheGuiThreadAndIsWatchable)
{
  class TWindowLike : public TGuiObject
  {
  };
  TPtr<TWindowLike> pObject(new TWindowLike());
  EXPECT_EQ(pObject->HomeThreadKind(), kGui);
  TWeakPtr<TWindowLike> pWeak(pObject.Object());
  pObject = nullptr;
  EXPECT_TRUE(pWeak.IsNull());
}
