/*
 * Pins each GUI object's observer home to the GUI thread kind and tags its heap allocations.
 */
#include "document/GuiObject.h"

#include "core/Memory.h"
#include "core/ThreadManager.h"

TGuiObject::TGuiObject() : TObserver(TThreadManager::kGuiThread)
{
}

TGuiObject::~TGuiObject()
{
}

void* TGuiObject::operator new(size_t size)
{
  return TMemory::Allocate("TGuiObject", size);
}

void TGuiObject::operator delete(void* pMemory) noexcept
{
  TMemory::Free(pMemory);
}
