#pragma once

#include "core/ReferenceCountable.h"

#include <cstddef>
#include <utility>

template <class T> class TWeakPtr;

// TPtr: counted pointer to a TReferenceCountable object. It keeps both the
// object and its TReferenceCountable part, since the two differ in address
// when the counted base is not the first base of T; counting goes through
// the second, all use of the object through the first.
//
// Threads: one TPtr is used by one thread at a time; copies of it may be
// taken and dropped on different threads (the count is atomic).
template <class T>
class TPtr
{
public:
  TPtr() : mpObject(nullptr), mpCounted(nullptr) {}
  TPtr(T* pObject) : mpObject(pObject), mpCounted(pObject)
  {
    if (mpCounted)
    {
      mpCounted->AddReference();
    }
  }
  TPtr(const TPtr& Other) : mpObject(Other.mpObject), mpCounted(Other.mpCounted)
  {
    if (mpCounted)
    {
      mpCounted->AddReference();
    }
  }
  TPtr(TPtr&& Other) noexcept : mpObject(Other.mpObject), mpCounted(Other.mpCounted)
  {
    Other.mpObject = nullptr;
    Other.mpCounted = nullptr;
  }
  // From a counted pointer to a derived class.
  template <class U>
  TPtr(const TPtr<U>& Other) : mpObject(Other.Object()), mpCounted(Other.Counted())
  {
    if (mpCounted)
    {
      mpCounted->AddReference();
    }
  }

  ~TPtr()
  {
    if (mpCounted)
    {
      mpCounted->ReleaseReference();
    }
  }

  // The new reference is taken before the old one is dropped, so an object
  // reachable only through the old one stays alive while it is assigned.
  TPtr& operator=(const TPtr& Other)
  {
    Assign(Other.mpObject, Other.mpCounted);
    return *this;
  }
  TPtr& operator=(T* pObject)
  {
    Assign(pObject, pObject);
    return *this;
  }
  TPtr& operator=(TPtr&& Other) noexcept
  {
    if (Other.mpObject != mpObject)
    {
      TReferenceCountable* pOld = mpCounted;
      mpObject = Other.mpObject;
      mpCounted = Other.mpCounted;
      Other.mpObject = nullptr;
      Other.mpCounted = nullptr;
      if (pOld)
      {
        pOld->ReleaseReference();
      }
    }
    return *this;
  }
  template <class U>
  TPtr& operator=(const TPtr<U>& Other)
  {
    Assign(Other.Object(), Other.Counted());
    return *this;
  }

  T* Object() const { return mpObject; }
  TReferenceCountable* Counted() const { return mpCounted; }
  bool IsNull() const { return mpObject == nullptr; }

  operator T*() const { return mpObject; }
  T* operator->() const { return mpObject; }
  T& operator*() const { return *mpObject; }

private:
  template <class U> friend class TWeakPtr;

  // Adopts a reference the caller has already taken.
  struct TAdoptTag {};
  TPtr(T* pObject, TAdoptTag) : mpObject(pObject), mpCounted(pObject) {}

  void Assign(T* pObject, TReferenceCountable* pCounted)
  {
    if (pObject == mpObject)
    {
      return;
    }
    if (pCounted)
    {
      pCounted->AddReference();
    }
    TReferenceCountable* pOld = mpCounted;
    mpObject = pObject;
    mpCounted = pCounted;
    if (pOld)
    {
      pOld->ReleaseReference();
    }
  }

  T* mpObject;
  TReferenceCountable* mpCounted;
};
