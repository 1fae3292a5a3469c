#include "document/Subject.h"

#include "core/Ptr.h"
#include "core/ThreadCommandQueues.h"
#include "core/ThreadManager.h"
#include "document/Observer.h"
#include "document/ObserverNotificationCommand.h"

namespace
{
  // Per thread kind: the kind that raised the notification being delivered,
  // kNotificationOriginNone outside a delivery. Each slot is written only by
  // the thread acting as its kind, so relaxed atomics suffice.
  std::atomic<int> sNotificationOrigins[TThreadManager::kNumberOfThreadKinds] = {
    {TSubject::kNotificationOriginNone}, {TSubject::kNotificationOriginNone},
    {TSubject::kNotificationOriginNone}, {TSubject::kNotificationOriginNone},
    {TSubject::kNotificationOriginNone}, {TSubject::kNotificationOriginNone},
    {TSubject::kNotificationOriginNone}};

  bool IsValidKind(int kind)
  {
    return kind >= 0 && kind < TThreadManager::kNumberOfThreadKinds;
  }
}

// -------------------------------------------------------------------------

TSubject::TNotificationOriginScope::TNotificationOriginScope(int kind, int origin)
  : mKind(kind), mPrevious(kNotificationOriginNone)
{
  if (IsValidKind(mKind))
  {
    mPrevious = sNotificationOrigins[mKind].exchange(origin, std::memory_order_relaxed);
  }
}

TSubject::TNotificationOriginScope::~TNotificationOriginScope()
{
  if (IsValidKind(mKind))
  {
    sNotificationOrigins[mKind].store(mPrevious, std::memory_order_relaxed);
  }
}

// -------------------------------------------------------------------------

// Holds the subject's lock for one Notify and registers its delivery frame;
// at the end, also by an exception, puts the delivery index back and lets
// go of the lock, unless a callback destroyed the subject meanwhile (its
// destructor has then let go of the lock for every frame).
class TSubject::TDeliveryScope
{
public:
  explicit TDeliveryScope(TSubject& subject) : mSubject(subject)
  {
    mSubject.mMutex.Lock();
    mFrame.mpOuter = mSubject.mpDeliveryFrames;
    mFrame.mSubjectDestroyed = false;
    mSubject.mpDeliveryFrames = &mFrame;
    mSavedIndex = mSubject.mDeliveryIndex;
    mSubject.mDeliveryIndex = 0;
  }

  ~TDeliveryScope()
  {
    if (mFrame.mSubjectDestroyed)
    {
      return;
    }
    mSubject.mDeliveryIndex = mSavedIndex;
    mSubject.mpDeliveryFrames = mFrame.mpOuter;
    mSubject.mMutex.Unlock();
  }

  TDeliveryScope(const TDeliveryScope&) = delete;
  TDeliveryScope& operator=(const TDeliveryScope&) = delete;

  bool SubjectDestroyed() const { return mFrame.mSubjectDestroyed; }

private:
  TSubject& mSubject;
  TDeliveryFrame mFrame;
  int mSavedIndex;
};

// -------------------------------------------------------------------------

TSubject::TSubject() : mEntryCount(0), mDeliveryIndex(-1), mpDeliveryFrames(nullptr)
{
}

TSubject::~TSubject()
{
  // Detaching through the callbacks tells every observer and gives back its
  // count; the derived parts are gone, so only this class's hooks run.
  for (;;)
  {
    TObserverCallback callback;
    {
      TMutexLock lock(mMutex);
      if (mObservers.Count() == 0)
      {
        break;
      }
      callback = mObservers.Last().mCallback;
    }
    Detach(callback);
  }

  // When a direct callback destroys the subject, the deliveries still on
  // this thread's stack must not go on with it, and the lock levels they
  // hold go with it. Frames left while this thread holds the lock are its own (a
  // delivery on another thread would hold the lock until it ends).
  mMutex.Lock();
  int heldLevels = 1;
  for (TDeliveryFrame* pFrame = mpDeliveryFrames; pFrame; pFrame = pFrame->mpOuter)
  {
    pFrame->mSubjectDestroyed = true;
    ++heldLevels;
  }
  mpDeliveryFrames = nullptr;
  while (heldLevels-- > 0)
  {
    mMutex.Unlock();
  }
}

void TSubject::Attach(const TObserverCallback& callback, int mode)
{
  TObserver* pObserver = callback.Target();
  if (!pObserver)
  {
    // Only observers can be attached: nothing would take the entry away.
    return;
  }
  {
    TMutexLock lock(mMutex);
    mObservers.Append(TObserverInfo(pObserver, callback, mode));
    mEntryCount.store(mObservers.Count(), std::memory_order_release);
  }
  ObserverAdded(pObserver, mode);
  pObserver->AddSubject(this);
  callback(this, kObserverAttached);
}

void TSubject::Detach(const TObserverCallback& callback)
{
  callback(this, kObserverDetached);
  TObserver* pObserver = callback.Target();
  if (pObserver)
  {
    pObserver->RemoveSubject(this);
  }
  ObserverRemoved(pObserver);

  TMutexLock lock(mMutex);
  for (int i = mObservers.Count() - 1; i >= 0; --i)
  {
    if (mObservers[i].mCallback == callback)
    {
      RemoveEntryAt(i);
      break;
    }
  }
}

void TSubject::RemoveEntryAt(int index)
{
  if (mDeliveryIndex != -1 && index <= mDeliveryIndex)
  {
    --mDeliveryIndex;
  }
  mObservers.Remove(index);
  mEntryCount.store(mObservers.Count(), std::memory_order_release);
}

bool TSubject::NotifyAndSurvive(int reason)
{
  if (mEntryCount.load(std::memory_order_acquire) == 0)
  {
    return true;
  }

  TDeliveryScope delivery(*this);

  const int callerKind = TThreadManager::CurrentThreadKind();
  const int effectiveKind =
    callerKind != -1 ? callerKind : TThreadManager::CurrentSlaveThreadKind();

  while (mDeliveryIndex < mObservers.Count())
  {
    // A copy: the callback may change the entry array.
    const TObserverInfo entry = mObservers[mDeliveryIndex];
    TObserver* pObserver = entry.mpObserver;

    // A negative count: the observer is being destroyed.
    if (pObserver->ReferenceCount() >= 0)
    {
      const int homeKind = pObserver->HomeThreadKind();
      if (entry.mMode == kDeliverImmediately ||
          (entry.mMode == kDeliverOnObserverThread && homeKind == effectiveKind))
      {
        TNotificationOriginScope origin(effectiveKind, callerKind);
        entry.mCallback(this, reason);
      }
      else if (homeKind != -1)
      {
        // Held while posting, so that the command dies even when the queue
        // takes no reference.
        TPtr<TCommand> pCommand(CreateNotificationCommand(entry.mCallback, reason));
        TThreadCommandQueues::Post(homeKind, pCommand.Object());
      }
      // An observer without a home thread cannot be reached from another
      // thread: the notification is dropped and no command is made.
    }
    if (delivery.SubjectDestroyed())
    {
      return false;
    }
    ++mDeliveryIndex;
  }
  return true;
}

void TSubject::AdoptObservers(TSubject* pOther)
{
  if (!pOther || pOther == this)
  {
    return;
  }
  TMutexLock lock(mMutex);
  TMutexLock otherLock(pOther->mMutex);

  mObservers.Reserve(mObservers.Count() + pOther->mObservers.Count());
  for (int i = 0; i < pOther->mObservers.Count(); ++i)
  {
    const TObserverInfo entry = pOther->mObservers[i];
    mObservers.Append(entry);
    mEntryCount.store(mObservers.Count(), std::memory_order_release);
    entry.mpObserver->AddSubject(this);
  }
}

void TSubject::AdoptObserversAndNotifyBeforeChange(TSubject* pOther)
{
  AdoptObservers(pOther);
  Notify(kBeforeChange);
}

void TSubject::AdoptObserversAndNotifyAfterChange(TSubject* pOther)
{
  AdoptObservers(pOther);
  Notify(kAfterChange);
}

void TSubject::RemoveObserverEntries(TObserver* pObserver)
{
  TMutexLock lock(mMutex);
  for (int i = mObservers.Count() - 1; i >= 0; --i)
  {
    if (mObservers[i].mpObserver == pObserver)
    {
      RemoveEntryAt(i);
    }
  }
}

TList<TObserver*> TSubject::Observers()
{
  TMutexLock lock(mMutex);
  TList<TObserver*> observers;
  observers.Reserve(mObservers.Count());
  for (int i = 0; i < mObservers.Count(); ++i)
  {
    observers.Append(mObservers[i].mpObserver);
  }
  return observers;
}

void TSubject::FlushPendingNotifications()
{
  const int callerKind = TThreadManager::CurrentThreadKind();
  if (callerKind == -1)
  {
    return;
  }
  const TList<TObserver*> observers = Observers();
  for (int i = 0; i < observers.Count(); ++i)
  {
    const int homeKind = observers[i]->HomeThreadKind();
    if (homeKind != -1 && homeKind != callerKind)
    {
      TThreadCommandQueues::FlushCommandsTo(homeKind);
    }
  }
}

int TSubject::NotificationOrigin()
{
  const int kind = TThreadManager::CurrentThreadKind();
  if (!IsValidKind(kind))
  {
    return -1;
  }
  return sNotificationOrigins[kind].load(std::memory_order_relaxed);
}

TCommand* TSubject::CreateNotificationCommand(const TObserverCallback& callback, int reason)
{
  return new TObserverNotificationCommand(this, callback, reason);
}

bool TSubject::IsList() const
{
  return false;
}

void TSubject::SetParentNode(TDocumentNode*)
{
}

void TSubject::SetXmlNode(TXmlNode*)
{
}

void TSubject::ObserverAdded(TObserver*, int)
{
}

void TSubject::ObserverRemoved(TObserver*)
{
}

void TSubject::InitSubjects()
{
  for (std::atomic<int>& origin : sNotificationOrigins)
  {
    origin.store(kNotificationOriginNone, std::memory_order_relaxed);
  }
}

void TSubject::ExitSubjects()
{
}
