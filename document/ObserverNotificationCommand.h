#pragma once

#include "core/Command.h"
#include "core/Ptr.h"
#include "document/ObserverCallback.h"

class TOneShotBangSubject;
class TSubject;

// TObserverNotificationCommandBase: what the two notification commands
// share. Making one counts it as pending on its observer; running it calls
// the observer on its home thread, with the notification origin set to the
// kind that raised it, unless the observer has been released meanwhile.
// The last pending command of a released observer deletes it.
//
// Threads: made on the notifying thread, executed on the observer's home
// kind; may be deleted on any thread.
class TObserverNotificationCommandBase : public TCommand
{
public:
  TObserverNotificationCommandBase(TSubject* pSubject, const TObserverCallback& callback,
    int reason);
  // A command dropped without running still gives back its pending count.
  ~TObserverNotificationCommandBase() override;

  void Execute() override;

  TSubject* Subject() const { return mpSubject; }
  int Reason() const { return mReason; }
  const TObserverCallback& Callback() const { return mCallback; }
  // The kind of the thread that made the command, -1 for none.
  int SenderThreadKind() const { return mSenderThreadKind; }

protected:
  // Runs between the call and the pending-count decrement.
  virtual void AfterCallback() {}

private:
  void Finish();

  TSubject* mpSubject;
  int mReason;
  TObserverCallback mCallback;
  int mSenderThreadKind;
  bool mFinished;
};

// TObserverNotificationCommand: a queued notification of a plain subject,
// which it does not keep alive (a list flushes these before it deletes an
// element).
class TObserverNotificationCommand : public TObserverNotificationCommandBase
{
public:
  TObserverNotificationCommand(TSubject* pSubject, const TObserverCallback& callback,
    int reason);
};

// TOneShotObserverNotificationCommand: a queued notification of a one-shot
// event subject, which it keeps alive until it has run, so that the event's
// data is still there when the observer reads it on its home thread.
class TOneShotObserverNotificationCommand : public TObserverNotificationCommandBase
{
public:
  TOneShotObserverNotificationCommand(TOneShotBangSubject* pSubject,
    const TObserverCallback& callback, int reason);
  ~TOneShotObserverNotificationCommand() override;

protected:
  void AfterCallback() override;

private:
  TPtr<TOneShotBangSubject> mpOneShotSubject;
};
