#pragma once

#include "core/List.h"
#include "core/Mutex.h"
#include "core/WeakReferenceable.h"
#include "document/ObserverCallback.h"

#include <atomic>

class TCommand;
class TDocumentNode;
class TObserver;
class TXmlNode;

// TSubject: the observable base of the framework. Every value, list, event
// and document member that others react to is a subject; the parties that
// react are observers (TObserver), each attached with a bound callback and a
// delivery mode.
//
// Delivery is thread-aware: each observer lives on a home thread kind. A
// notification raised on another kind is turned into a command for the
// observer's home queue, unless the observer asked to be called directly
// whatever the thread; it may also ask for queued delivery always.
//
// A subject holds no reference on its observers and they hold none on it:
// each side removes itself from the other when it goes.
//
// Threads: every thread may attach, detach and notify. The subject's
// recursive lock is held for the whole of Notify, so direct callbacks run
// with it held (the delivering thread may re-enter; others wait).
// A subject is destroyed by its owner on the owner's thread: for everything
// observed across threads that is the GUI thread, where released observers
// take themselves off their subjects as well (counted objects die there).
// Its destruction must not run beside the release of one of its observers
// on another thread: neither side would know when the other has gone. A
// direct callback may destroy the subject it is called for: the delivery
// stops there.
class TSubject : public TWeakReferenceable
{
public:
  // Notification reasons.
  enum
  {
    kObserverAttached = 0, // sent to the attached observer only
    kObserverDetached = 1, // sent to the detached observer only
    kBeforeChange = 2,
    kAfterChange = 3
  };

  // Delivery modes.
  enum
  {
    // Direct on the observer's home thread, queued to it from elsewhere.
    kDeliverOnObserverThread = 0,
    // Always queued to the home thread, also when notified on it.
    kDeliverQueued = 1,
    // Always a direct call on the notifying thread.
    kDeliverImmediately = 2
  };

  // The origin slot of a thread kind while it delivers no notification.
  enum
  {
    kNotificationOriginNone = -2
  };

  // One observer entry.
  struct TObserverInfo
  {
    TObserverInfo() : mpObserver(nullptr), mMode(kDeliverOnObserverThread) {}
    TObserverInfo(TObserver* pObserver, const TObserverCallback& callback, int mode)
      : mpObserver(pObserver), mCallback(callback), mMode(mode) {}

    TObserver* mpObserver;
    TObserverCallback mCallback;
    int mMode;
  };

  TSubject();
  // Detaches every observer, the last attached first (each gets reason 1).
  ~TSubject() override;

  TSubject(const TSubject&) = delete;
  TSubject& operator=(const TSubject&) = delete;

  // Adds an entry for the callback's observer and calls it at once with
  // kObserverAttached, whatever the mode. Attaching a callback twice makes
  // two entries.
  void Attach(const TObserverCallback& callback, int mode = kDeliverOnObserverThread);
  // Calls the callback with kObserverDetached and removes its last entry
  // (also when it has none: the call and the hook still happen).
  void Detach(const TObserverCallback& callback);

  // Delivers a reason to every entry, directly or queued by mode.
  void Notify(int reason) { NotifyAndSurvive(reason); }
  // Notify, answering false when a direct callback destroyed the subject
  // (a list removing the element whose change it reports): the caller must
  // not touch the subject any more then.
  bool NotifyAndSurvive(int reason);
  void NotifyBeforeChange() { Notify(kBeforeChange); }
  void NotifyAfterChange() { Notify(kAfterChange); }

  // Copies the other subject's entries onto this one (no attach calls).
  // Used to fire a one-shot event subject to a long-lived subject's
  // observers.
  void AdoptObservers(TSubject* pOther);
  void AdoptObserversAndNotifyBeforeChange(TSubject* pOther);
  void AdoptObserversAndNotifyAfterChange(TSubject* pOther);

  // Removes every entry of the observer without calling anything (a dying
  // observer takes itself off).
  void RemoveObserverEntries(TObserver* pObserver);

  // The observers of all entries, in attach order, copied under the lock.
  TList<TObserver*> Observers();
  // True when at least one entry exists. Lock-free; a hint only when other
  // threads attach or detach at the same time.
  bool HasObservers() const { return mEntryCount.load(std::memory_order_acquire) > 0; }

  // Returns once the commands that the calling thread's kind queued for
  // the home kinds of this subject's observers have run, so that none of
  // them still names the subject. A thread without a kind flushes nothing.
  void FlushPendingNotifications();

  // The origin slot of the calling thread's kind: inside a direct delivery
  // the kind that notified, inside a queued delivery the kind that raised
  // it, kNotificationOriginNone outside any delivery; -1 for a thread
  // without a kind.
  static int NotificationOrigin();

  // ---- the subject's virtual operations ----

  // The command that carries a queued notification; one-shot subjects make
  // one that keeps them alive until it has run.
  virtual TCommand* CreateNotificationCommand(const TObserverCallback& callback, int reason);
  virtual bool IsList() const;
  // Lists remember the document node they belong to and their XML node;
  // plain subjects ignore both.
  virtual void SetParentNode(TDocumentNode* pNode);
  virtual void SetXmlNode(TXmlNode* pNode);
  // Hooks around attaching and detaching.
  virtual void ObserverAdded(TObserver* pObserver, int mode);
  virtual void ObserverRemoved(TObserver* pObserver);

  // ---- module start-up and stop ----

  // Sets every origin slot to kNotificationOriginNone.
  static void InitSubjects();
  static void ExitSubjects();

  // Sets the origin slot of a kind for a scope and restores it afterwards
  // (also when the scope is left by an exception). Kind -1 sets nothing.
  class TNotificationOriginScope
  {
  public:
    TNotificationOriginScope(int kind, int origin);
    ~TNotificationOriginScope();

    TNotificationOriginScope(const TNotificationOriginScope&) = delete;
    TNotificationOriginScope& operator=(const TNotificationOriginScope&) = delete;

  private:
    int mKind;
    int mPrevious;
  };

private:
  // One running Notify of this subject, on the stack of the delivering
  // thread; the innermost is first. The destructor marks them, so that a
  // delivery whose callback destroyed the subject leaves it alone.
  struct TDeliveryFrame
  {
    TDeliveryFrame* mpOuter;
    bool mSubjectDestroyed;
  };
  class TDeliveryScope;

  // Removes the entry at an index, moving the running delivery back when
  // it removes at or before the entry being delivered. Under the lock.
  void RemoveEntryAt(int index);

  TMutex mMutex;
  TList<TObserverInfo> mObservers;
  std::atomic<int> mEntryCount;
  int mDeliveryIndex;
  TDeliveryFrame* mpDeliveryFrames;
};

// The module start-up and stop of subjects, under the names the document
// framework's start-up calls them by.
inline void InitSubjects()
{
  TSubject::InitSubjects();
}

inline void ExitSubjects()
{
  TSubject::ExitSubjects();
}
