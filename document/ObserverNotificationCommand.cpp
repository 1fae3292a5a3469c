/*
 * Carries one notification to a bound callback as a command and keeps the observer's pending count
 * in step: raised at construction, lowered once by Finish, whether the command runs or is
 * destroyed unrun. The one-shot variant drops its event when it finishes.
 */
#include "document/ObserverNotificationCommand.h"

#include "core/ThreadManager.h"
#include "document/BangSubject.h"
#include "document/Observer.h"
#include "document/Subject.h"

TObserverNotificationCommandBase::TObserverNotificationCommandBase(TSubject* pSubject,
  const TObserverCallback& callback, int reason)
  : mpSubject(pSubject),
    mReason(reason),
    mCallback(callback),
    mSenderThreadKind(TThreadManager::CurrentThreadKind()),
    mFinished(false)
{
  // Counting before queuing means a release in between leaves the observer to this command.
  if (TObserver* pObserver = mCallback.Target())
  {
    pObserver->NotificationCommandCreated();
  }
}

TObserverNotificationCommandBase::~TObserverNotificationCommandBase()
{
  Finish();
}

void TObserverNotificationCommandBase::Execute()
{
  if (mFinished)
  {
    return;
  }
  TObserver* pObserver = mCallback.Target();
  if (pObserver && pObserver->ReferenceCount() >= 0)
  {
    // The guard finishes the command even when the callback throws.
    struct TAfter
    {
      TObserverNotificationCommandBase* mpCommand;
      ~TAfter() { mpCommand->Finish(); }
    } after{this};
    // The callback sees the firing thread's kind, recorded at construction, as its origin.
    TSubject::TNotificationOriginScope origin(
      TThreadManager::CurrentThreadKind(), mSenderThreadKind);
    mCallback(mpSubject, mReason);
  }
  else
  {
    Finish();
  }
}

void TObserverNotificationCommandBase::Finish()
{
  if (mFinished)
  {
    return;
  }
  mFinished = true;
  AfterCallback();
  TObserver* pObserver = mCallback.Target();
  // True only when the observer was released and this was its last pending command, so one party
  // deletes it.
  if (pObserver && pObserver->NotificationCommandFinished())
  {
    delete pObserver;
  }
}

// -------------------------------------------------------------------------

TObserverNotificationCommand::TObserverNotificationCommand(TSubject* pSubject,
  const TObserverCallback& callback, int reason)
  : TObserverNotificationCommandBase(pSubject, callback, reason)
{
}

// -------------------------------------------------------------------------

TOneShotObserverNotificationCommand::TOneShotObserverNotificationCommand(
  TOneShotBangSubject* pSubject, const TObserverCallback& callback, int reason)
  : TObserverNotificationCommandBase(pSubject, callback, reason),
    mpOneShotSubject(pSubject)
{
}

TOneShotObserverNotificationCommand::~TOneShotObserverNotificationCommand()
{
}

void TOneShotObserverNotificationCommand::AfterCallback()
{
  mpOneShotSubject = nullptr;
}
