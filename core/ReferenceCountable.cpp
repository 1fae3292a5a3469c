/*
 * Implements the end of a counted object. DestroyUnreferenced marks it with count -1, then either
 * passes it to the installed hook for deletion on the GUI thread or deletes it at once through
 * DeleteUnreferenced, which asks MayBeDeleted first. The hook is held in an atomic pointer, so it
 * may be installed while other threads drop references.
 */
#include "core/ReferenceCountable.h"

#include "core/Memory.h"

namespace
{
  std::atomic<TReferenceCountable::TGuiThreadDeletionHook> spGuiThreadDeletionHook{nullptr};
}

TReferenceCountable::~TReferenceCountable() = default;

bool TReferenceCountable::MayBeDeleted()
{
  return true;
}

bool TReferenceCountable::DeleteInGuiThread()
{
  return true;
}

void* TReferenceCountable::operator new(size_t Size)
{
  return TMemory::Allocate("TReferenceCountable", Size);
}

void TReferenceCountable::operator delete(void* pMemory) noexcept
{
  TMemory::Free(pMemory);
}

void TReferenceCountable::DestroyUnreferenced(TReferenceCountable* pObject)
{
  if (!pObject)
  {
    return;
  }
  // The -1 marks the object as found unreferenced; TryAddReference only raises a count above zero,
  // so it can no longer revive the object.
  pObject->mRefCount.exchange(-1, std::memory_order_acq_rel);
  if (pObject->DeleteInGuiThread() && TMemory::IsMainRunning())
  {
    TGuiThreadDeletionHook pHook = spGuiThreadDeletionHook.load(std::memory_order_acquire);
    if (pHook && pHook(pObject))
    {
      return;
    }
  }
  DeleteUnreferenced(pObject);
}

void TReferenceCountable::DeleteUnreferenced(TReferenceCountable* pObject)
{
  if (pObject && pObject->MayBeDeleted())
  {
    delete pObject;
  }
}

void TReferenceCountable::SetGuiThreadDeletionHook(TGuiThreadDeletionHook pHook)
{
  spGuiThreadDeletionHook.store(pHook, std::memory_order_release);
}

TReferenceCountable::TGuiThreadDeletionHook TReferenceCountable::GuiThreadDeletionHook()
{
  return spGuiThreadDeletionHook.load(std::memory_order_acquire);
}
