/*
 * Heap bang subjects of both kinds are tagged TMemory allocations under their own class names, and
 * one-shot events build one-shot notification commands.
 */
#include "document/BangSubject.h"

#include "core/Memory.h"
#include "document/ObserverNotificationCommand.h"

void* TBangSubject::operator new(size_t size)
{
  return TMemory::Allocate("TBangSubject", size);
}

void TBangSubject::operator delete(void* pMemory) noexcept
{
  TMemory::Free(pMemory);
}

// Each queued command holds the event until it finishes, so observers can still read its data.
TCommand* TOneShotBangSubject::CreateNotificationCommand(
  const TObserverCallback& callback, int reason)
{
  return new TOneShotObserverNotificationCommand(this, callback, reason);
}

void* TOneShotBangSubject::operator new(size_t size)
{
  return TMemory::Allocate("TOneShotBangSubject", size);
}

void TOneShotBangSubject::operator delete(void* pMemory) noexcept
{
  TMemory::Free(pMemory);
}
