#pragma once

#include <cstring>
#include <type_traits>

class TObserver;
class TSubject;

// TObserverCallback: a member function taking (subject, reason), bound to
// the object it is called on. Subjects store one per observer entry; two
// callbacks are equal when they name the same object and the same member
// function, which is how Detach finds the entry to remove.
//
// The bound object is normally a TObserver (the subject then keeps track of
// it as that entry's observer); a forwarding observer may also bind a plain
// object, whose callbacks are only ever called through the forwarder.
//
// Threads: a plain value; copy it freely. Calling it runs the member
// function on the calling thread.
class TObserverCallback
{
public:
  TObserverCallback() : mpInvoker(nullptr), mpObserver(nullptr), mpObject(nullptr)
  {
    std::memset(mMethod, 0, sizeof(mMethod));
  }

  template <class TTarget, class TClass>
  TObserverCallback(TTarget* pTarget, void (TClass::*pMethod)(TSubject*, int))
    : mpInvoker(&Invoke<TClass>),
      mpObserver(ObserverOf(pTarget)),
      mpObject(static_cast<TClass*>(pTarget))
  {
    typedef void (TClass::*TMethod)(TSubject*, int);
    static_assert(sizeof(TMethod) <= sizeof(mMethod), "member function pointer too large");
    std::memset(mMethod, 0, sizeof(mMethod));
    std::memcpy(mMethod, &pMethod, sizeof(TMethod));
  }

  // The observer the callback is bound to; null for a plain object or an
  // empty callback.
  TObserver* Target() const { return mpObserver; }
  bool IsEmpty() const { return mpInvoker == nullptr; }

  void operator()(TSubject* pSubject, int reason) const
  {
    if (mpInvoker)
    {
      mpInvoker(*this, pSubject, reason);
    }
  }

  bool operator==(const TObserverCallback& other) const
  {
    return mpObject == other.mpObject &&
      std::memcmp(mMethod, other.mMethod, sizeof(mMethod)) == 0;
  }
  bool operator!=(const TObserverCallback& other) const { return !(*this == other); }

private:
  typedef void (*TInvoker)(const TObserverCallback&, TSubject*, int);

  template <class TClass>
  static void Invoke(const TObserverCallback& callback, TSubject* pSubject, int reason)
  {
    typedef void (TClass::*TMethod)(TSubject*, int);
    TMethod pMethod;
    std::memcpy(&pMethod, callback.mMethod, sizeof(TMethod));
    (static_cast<TClass*>(callback.mpObject)->*pMethod)(pSubject, reason);
  }

  template <class TTarget>
  static TObserver* ObserverOf(TTarget* pTarget)
  {
    if constexpr (std::is_base_of<TObserver, TTarget>::value)
    {
      return pTarget;
    }
    else
    {
      return nullptr;
    }
  }

  TInvoker mpInvoker;
  TObserver* mpObserver;
  void* mpObject;
  unsigned char mMethod[16];
};
