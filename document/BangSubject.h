#pragma once

#include "core/ReferenceCountable.h"
#include "document/Subject.h"

#include <cstddef>

// TBangSubject: an event without a value. Firing it is a before-change and
// an after-change notification (or only the latter).
//
// Threads: as TSubject.
class TBangSubject : public TSubject
{
public:
  TBangSubject() = default;

  static void* operator new(size_t size);
  static void* operator new(size_t, void* pPlace) noexcept { return pPlace; }
  static void operator delete(void* pMemory) noexcept;
  static void operator delete(void*, void*) noexcept {}
};

// TOneShotBangSubject: a counted event subject made for one event, whose
// subclasses carry that event's data. It is fired to the observers of a
// long-lived subject:
//
//   TPtr<TMyEvent> pEvent(new TMyEvent(data));
//   pEvent->AdoptObserversAndNotifyAfterChange(&mLongLivedSubject);
//
// Observers reached directly have run when the call returns; each queued
// notification keeps the event alive until it has run on its observer's
// home thread, so the data is still there when they read it.
//
// Threads: made on the firing thread; its last reference may go on any
// thread (off the GUI thread its deletion moves to the GUI thread).
class TOneShotBangSubject : public TBangSubject, public TReferenceCountable
{
public:
  TOneShotBangSubject() = default;

  TCommand* CreateNotificationCommand(const TObserverCallback& callback, int reason) override;

  static void* operator new(size_t size);
  static void* operator new(size_t, void* pPlace) noexcept { return pPlace; }
  static void operator delete(void* pMemory) noexcept;
  static void operator delete(void*, void*) noexcept {}
};
