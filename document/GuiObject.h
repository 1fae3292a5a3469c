#pragma once

#include "core/WeakReferenceable.h"
#include "document/Observer.h"

#include <cstddef>

// TGuiObject: base of the objects that live on the GUI thread (the
// application object, event listeners, the view toolkit's event targets):
// a counted observer whose home thread is the GUI thread, which weak
// pointers may watch.
//
// Threads: made, used and destroyed on the GUI thread; notifications from
// other threads reach it through the GUI thread's command queue.
class TGuiObject : public TObserver, public TWeakReferenceable
{
public:
  TGuiObject();
  ~TGuiObject() override;

  static void* operator new(size_t size);
  static void* operator new(size_t, void* pPlace) noexcept { return pPlace; }
  static void operator delete(void* pMemory) noexcept;
  static void operator delete(void*, void*) noexcept {}
};
