#pragma once

#include "core/Mutex.h"

#include <pthread.h>
#include <vector>

// TThreadLocalRegistry<T>: one T per thread, made on the thread's first Get
// and kept (also after its thread has ended) until the registry is destroyed,
// which destroys them all in the order they were made.
//
// Threads: Get and Find from any thread; construction and destruction on one
// thread while no other uses the registry.
template <typename T>
class TThreadLocalRegistry
{
public:
  typedef T* (*TCreateFunction)();
  typedef void (*TDestroyFunction)(T*);

  // Throws TReadableException when no thread-local slot is left.
  TThreadLocalRegistry(TCreateFunction create, TDestroyFunction destroy);
  ~TThreadLocalRegistry();

  TThreadLocalRegistry(const TThreadLocalRegistry&) = delete;
  TThreadLocalRegistry& operator=(const TThreadLocalRegistry&) = delete;

  // The calling thread's object, made now when it has none.
  T* Get();
  // The calling thread's object, null when it has none. Never allocates.
  T* Find() const { return static_cast<T*>(::pthread_getspecific(mKey)); }

  // The number of objects made so far.
  int Count() const;

private:
  void AddToList(T* pObject);

  mutable TMutex mMutex;
  std::vector<T*> mObjects;
  pthread_key_t mKey;
  bool mHasKey;
  TCreateFunction mCreate;
  TDestroyFunction mDestroy;
};

// Helpers so this header stays free of the log and exception headers.
void ThreadLocalRegistryKeyFailed();
void ThreadLocalRegistryReport(const char* what);

template <typename T>
TThreadLocalRegistry<T>::TThreadLocalRegistry(TCreateFunction create,
  TDestroyFunction destroy)
  : mKey(), mHasKey(false), mCreate(create), mDestroy(destroy)
{
  if (::pthread_key_create(&mKey, nullptr) != 0)
    ThreadLocalRegistryKeyFailed();
  mHasKey = true;
}

template <typename T>
TThreadLocalRegistry<T>::~TThreadLocalRegistry()
{
  for (T* pObject : mObjects)
    mDestroy(pObject);
  mObjects.clear();
  if (mHasKey && ::pthread_key_delete(mKey) != 0)
    ThreadLocalRegistryReport("pthread_key_delete failed");
}

template <typename T>
T* TThreadLocalRegistry<T>::Get()
{
  if (T* pExisting = Find())
    return pExisting;

  T* pObject = mCreate();
  AddToList(pObject);
  if (::pthread_setspecific(mKey, pObject) != 0)
    ThreadLocalRegistryReport("pthread_setspecific failed");
  return pObject;
}

template <typename T>
int TThreadLocalRegistry<T>::Count() const
{
  TMutexLock lock(mMutex);
  return static_cast<int>(mObjects.size());
}

template <typename T>
void TThreadLocalRegistry<T>::AddToList(T* pObject)
{
  TMutexLock lock(mMutex);
  try
  {
    mObjects.push_back(pObject);
  }
  catch (...)
  {
    mDestroy(pObject);
    throw;
  }
}
