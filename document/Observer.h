#pragma once

#include "core/CommandQueueBlocker.h"
#include "core/Mutex.h"
#include "core/ReferenceCountable.h"
#include "core/StlAllocator.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>

class TSubject;

// TObserver: a party that reacts to subjects. It is reference counted and
// lives on a home thread kind (or none), to which notifications raised on
// other threads are queued as commands.
//
// It remembers how often it is attached to each subject, so that it can take
// itself off all of them when it goes. Released while notification commands
// for it are still queued, it stays allocated (receiving none of them) until
// the last of those commands has run and deletes it.
//
// Threads: attach, detach and release on any thread; a release off the GUI
// thread hands the detaching and the deletion to the GUI thread, like every
// counted object's. The subject counts are kept under the observer's lock;
// the pending count is atomic. The home kind never changes.
class TObserver : public TReferenceCountable
{
public:
  // Home kind: a thread kind 0..6, or -1 for an observer without a home
  // thread (it can only be called directly).
  explicit TObserver(int homeThreadKind);
  // Takes itself off every subject it is still attached to.
  ~TObserver() override;

  TObserver(const TObserver&) = delete;
  TObserver& operator=(const TObserver&) = delete;

  int HomeThreadKind() const { return mHomeThreadKind; }

  // Bookkeeping of Attach, Detach and AdoptObservers: how many entries of
  // each subject name this observer.
  void AddSubject(TSubject* pSubject);
  void RemoveSubject(TSubject* pSubject);
  // The number of entries of a subject that name this observer.
  int AttachCount(TSubject* pSubject);
  // The number of subjects this observer is attached to.
  int NumberOfSubjects();

  // Asked when the last reference has gone: takes the observer off all its
  // subjects, and agrees to the deletion only when no notification command
  // for it is still queued (the last such command then deletes it).
  bool MayBeDeleted() override;

  // Whether the command queue from the home kind to itself is blocked (an
  // undo or redo is replaying changes); false without a home thread.
  bool IsHomeQueueBlocked() const;
  bool HasPendingCommands() const { return IsHomeQueueBlocked(); }

  // Notification commands made for this observer and not yet executed.
  int64_t PendingNotificationCount() const
  {
    return mPendingAndLife.load(std::memory_order_acquire) >> 1;
  }

private:
  friend class TObserverNotificationCommandBase;

  // One notification command was made for this observer.
  void NotificationCommandCreated();
  // One has run (or was dropped). True when the caller must delete the
  // observer: it was released and this was the last pending command.
  bool NotificationCommandFinished();

  typedef std::map<TSubject*, int, std::less<TSubject*>,
    TStlMapAllocator<TSubject*, int>> TSubjectMap;

  // Takes the subject map out under the lock and then, without the lock,
  // removes this observer's entries from each subject. The observer's lock
  // is never held while a subject's lock is taken: a subject holds its lock
  // while it calls observers, which may then attach or detach.
  void RemoveFromAllSubjects();

  TMutex mMutex;
  TSubjectMap* mpSubjects;
  // Twice the number of pending notification commands, plus one while the
  // observer has not been released. Whoever takes it to zero, by one atomic
  // operation, deletes the observer: the last command or the release.
  std::atomic<int64_t> mPendingAndLife;
  const int mHomeThreadKind;
};

// TObserverCommandQueueBlocker: blocks the command queues of an observer's
// home kind while it lives (undo and redo hold one while they replay
// changes). A null observer, or one without a home thread, blocks nothing.
// Ends on the thread that made it.
class TObserverCommandQueueBlocker : public TCommandQueueBlocker
{
public:
  explicit TObserverCommandQueueBlocker(const TObserver* pObserver);
};
