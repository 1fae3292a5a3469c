#pragma once

#include "core/Ptr.h"
#include "core/WeakReferenceable.h"

#include <cstddef>

// TWeakPtr: a pointer that does not keep its object alive and reads null once
// the object has died. It registers itself with the object's
// TWeakReferenceable part in the process-wide registry, which nulls it on the
// thread where the object dies.
//
// Threads: one thread at a time. It is nulled on the dying object's thread;
// code on another thread that needs the object takes a counted reference
// with Ptr(), which fails once the object is dying. It may be destroyed,
// reassigned or copied while its object dies on another thread.
template <class T>
class TWeakPtr : public TWeakRefOwner
{
public:
  TWeakPtr() : mpObject(nullptr), mpTarget(nullptr) {}
  TWeakPtr(T* pObject) : mpObject(pObject), mpTarget(pObject)
  {
    if (mpTarget)
    {
      mpTarget->AddWeakRefOwner(this);
    }
  }
  // The other weak pointer is read under the registry's lock: its target
  // may be dying on another thread (see Unregister).
  TWeakPtr(const TWeakPtr& Other) : TWeakRefOwner(), mpObject(nullptr), mpTarget(nullptr)
  {
    const TWeakReferenceable::TRegistryLock Lock;
    Assign(Other.mpObject);
  }
  template <class U>
  TWeakPtr(const TWeakPtr<U>& Other) : mpObject(nullptr), mpTarget(nullptr)
  {
    const TWeakReferenceable::TRegistryLock Lock;
    Assign(Other.Object());
  }

  ~TWeakPtr() override { Unregister(); }

  // The old registration is removed before the new one is made.
  TWeakPtr& operator=(const TWeakPtr& Other)
  {
    const TWeakReferenceable::TRegistryLock Lock;
    Assign(Other.mpObject);
    return *this;
  }
  TWeakPtr& operator=(T* pObject)
  {
    Assign(pObject);
    return *this;
  }
  template <class U>
  TWeakPtr& operator=(const TWeakPtr<U>& Other)
  {
    const TWeakReferenceable::TRegistryLock Lock;
    Assign(Other.Object());
    return *this;
  }

  // Null once the object has died.
  T* Object() const { return mpObject; }
  bool IsNull() const { return mpObject == nullptr; }
  operator T*() const { return mpObject; }
  T* operator->() const { return mpObject; }
  T& operator*() const { return *mpObject; }

  // A counted reference to the object, or null when it has died or its last
  // reference is being dropped: an object is never brought back once its
  // count has reached zero. Needs T to be counted.
  TPtr<T> Ptr() const
  {
    TWeakReferenceable::TRegistryLock Lock;
    if (mpObject && static_cast<TReferenceCountable*>(mpObject)->TryAddReference())
    {
      return TPtr<T>(mpObject, typename TPtr<T>::TAdoptTag());
    }
    return TPtr<T>();
  }

  // Called by the registry, with its lock held, when the object dies.
  void WeakReferenceableDestroyed() override
  {
    mpObject = nullptr;
    __atomic_store_n(&mpTarget, static_cast<TWeakReferenceable*>(nullptr), __ATOMIC_RELAXED);
  }

private:
  // The target may be dying on another thread at this moment: it tells its
  // owners under the registry's lock and its memory goes right after. So
  // the target is read again under that lock, where a target still named
  // here is known to be alive until the lock is given back; unregistering
  // a target already gone would touch freed memory.
  void Unregister()
  {
    if (__atomic_load_n(&mpTarget, __ATOMIC_RELAXED) == nullptr)
    {
      return;
    }
    const TWeakReferenceable::TRegistryLock Lock;
    if (mpTarget)
    {
      mpTarget->RemoveWeakRefOwner(this);
    }
  }

  void Assign(T* pObject)
  {
    if (pObject == mpObject)
    {
      return;
    }
    const TWeakReferenceable::TRegistryLock Lock;
    if (mpTarget)
    {
      mpTarget->RemoveWeakRefOwner(this);
    }
    mpObject = pObject;
    mpTarget = pObject;
    if (mpTarget)
    {
      mpTarget->AddWeakRefOwner(this);
    }
  }

  T* mpObject;
  TWeakReferenceable* mpTarget;
};
