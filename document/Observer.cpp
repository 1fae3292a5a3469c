#include "document/Observer.h"

#include "core/ThreadCommandQueues.h"
#include "document/Subject.h"

namespace
{
  // The life bit of the pending count: set until the observer is released.
  const int64_t kLife = 1;
  // One pending notification command.
  const int64_t kPendingCommand = 2;
}

TObserver::TObserver(int homeThreadKind)
  : mpSubjects(nullptr), mPendingAndLife(kLife), mHomeThreadKind(homeThreadKind)
{
}

TObserver::~TObserver()
{
  // Normally empty by now (MayBeDeleted); an observer deleted without being
  // released (a plain member or a stack object) takes itself off here.
  RemoveFromAllSubjects();
}

void TObserver::AddSubject(TSubject* pSubject)
{
  TMutexLock lock(mMutex);
  if (!mpSubjects)
  {
    mpSubjects = new TSubjectMap();
  }
  ++(*mpSubjects)[pSubject];
}

void TObserver::RemoveSubject(TSubject* pSubject)
{
  TMutexLock lock(mMutex);
  if (!mpSubjects)
  {
    return;
  }
  TSubjectMap::iterator it = mpSubjects->find(pSubject);
  if (it == mpSubjects->end())
  {
    return;
  }
  if (--it->second <= 0)
  {
    mpSubjects->erase(it);
  }
  if (mpSubjects->empty())
  {
    delete mpSubjects;
    mpSubjects = nullptr;
  }
}

int TObserver::AttachCount(TSubject* pSubject)
{
  TMutexLock lock(mMutex);
  if (!mpSubjects)
  {
    return 0;
  }
  TSubjectMap::const_iterator it = mpSubjects->find(pSubject);
  return it == mpSubjects->end() ? 0 : it->second;
}

int TObserver::NumberOfSubjects()
{
  TMutexLock lock(mMutex);
  return mpSubjects ? int(mpSubjects->size()) : 0;
}

void TObserver::RemoveFromAllSubjects()
{
  // Another thread may copy this observer's entry from one of its subjects
  // to a one-shot event (AdoptObservers) until the entry is gone from that
  // subject; the event then shows up in a new map, which the next round
  // takes off as well.
  for (;;)
  {
    TSubjectMap* pSubjects = nullptr;
    {
      TMutexLock lock(mMutex);
      pSubjects = mpSubjects;
      mpSubjects = nullptr;
    }
    if (!pSubjects)
    {
      return;
    }
    for (TSubjectMap::const_iterator it = pSubjects->begin(); it != pSubjects->end(); ++it)
    {
      it->first->RemoveObserverEntries(this);
    }
    delete pSubjects;
  }
}

bool TObserver::MayBeDeleted()
{
  RemoveFromAllSubjects();

  // Clearing the life bit and reading the pending commands is one atomic
  // step: either no command is pending and the release deletes, or the
  // last command to finish sees zero and deletes. Never both.
  const int64_t before = mPendingAndLife.fetch_and(~kLife, std::memory_order_acq_rel);
  if (!(before & kLife))
  {
    // Released once already: that release or a command decides.
    return false;
  }
  return before == kLife;
}

void TObserver::NotificationCommandCreated()
{
  mPendingAndLife.fetch_add(kPendingCommand, std::memory_order_acq_rel);
}

bool TObserver::NotificationCommandFinished()
{
  return mPendingAndLife.fetch_sub(kPendingCommand, std::memory_order_acq_rel) ==
    kPendingCommand;
}

bool TObserver::IsHomeQueueBlocked() const
{
  if (mHomeThreadKind == -1)
  {
    return false;
  }
  return TThreadCommandQueues::IsBlocked(mHomeThreadKind, mHomeThreadKind);
}

// -------------------------------------------------------------------------

TObserverCommandQueueBlocker::TObserverCommandQueueBlocker(const TObserver* pObserver)
  : TCommandQueueBlocker(pObserver ? pObserver->HomeThreadKind() : -1)
{
}
