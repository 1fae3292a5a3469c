#pragma once

#include <cstddef>

// TOwnerPtr: owning pointer to one object, deleted through its virtual
// destructor. Assignment from another owning pointer transfers the object
// (the source becomes null), which is also how a list of owning pointers
// moves its elements when it grows or inserts.
//
// Threads: one thread at a time.
template <class T>
class TOwnerPtr
{
public:
  TOwnerPtr() : mpObject(nullptr) {}
  TOwnerPtr(T* pObject) : mpObject(pObject) {}
  TOwnerPtr(TOwnerPtr& Other) : mpObject(Other.Release()) {}
  TOwnerPtr(TOwnerPtr&& Other) noexcept : mpObject(Other.Release()) {}
  // A const holder cannot give its object away; without these the object
  // would reach the copy through operator T* and be owned, and deleted, twice.
  TOwnerPtr(const TOwnerPtr&) = delete;
  TOwnerPtr& operator=(const TOwnerPtr&) = delete;
  ~TOwnerPtr()
  {
    T* pObject = mpObject;
    mpObject = nullptr;
    delete pObject;
  }

  TOwnerPtr& operator=(TOwnerPtr& Other) noexcept
  {
    Transfer(Other);
    return *this;
  }
  TOwnerPtr& operator=(TOwnerPtr&& Other) noexcept
  {
    Transfer(Other);
    return *this;
  }
  // Deletes the held object (unless it is the same) and owns the new one.
  TOwnerPtr& operator=(T* pObject)
  {
    if (pObject != mpObject)
    {
      T* pOld = mpObject;
      mpObject = pObject;
      delete pOld;
    }
    return *this;
  }

  // Gives up ownership without deleting.
  T* Release()
  {
    T* pObject = mpObject;
    mpObject = nullptr;
    return pObject;
  }

  T* Object() const { return mpObject; }
  bool IsNull() const { return mpObject == nullptr; }
  operator T*() const { return mpObject; }
  T* operator->() const { return mpObject; }
  T& operator*() const { return *mpObject; }

private:
  void Transfer(TOwnerPtr& Other)
  {
    if (&Other == this)
    {
      return;
    }
    T* pOld = mpObject;
    mpObject = Other.Release();
    delete pOld;
  }

  T* mpObject;
};
