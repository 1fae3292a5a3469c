#pragma once

#include <cstddef>
#include <cstring>

// TAbstractSetMemberFuncPtr<TArgs...>: a callback value that stores either a
// member function bound to an object or a free function, behind an invoker
// that knows the types. Copied by value; no allocation. Calling an empty
// callback does nothing.
//
//   TAbstractSetMemberFuncPtr<TScriptingEngine&> hook(&RegisterSomething);
//   TAbstractSetMemberFuncPtr<> click(this, &TMyView::OnClick);
//
// Two callbacks are the same target when they hold the same object and the
// same function, whatever invoker made them.
//
// Threads: a value is used by one thread at a time, like any small value.
template <typename... TArgs>
class TAbstractSetMemberFuncPtr
{
public:
  typedef void (*TInvoker)(const TAbstractSetMemberFuncPtr& callback,
    TArgs... args);
  typedef void (*TFunction)(TArgs...);

  static const std::size_t kPointerBytes = 16;

  TAbstractSetMemberFuncPtr() { ClearTarget(); }

  template <typename TObject>
  TAbstractSetMemberFuncPtr(TObject* pObject,
    void (TObject::*member)(TArgs...))
  {
    SetTarget(pObject, member);
  }

  explicit TAbstractSetMemberFuncPtr(TFunction function)
  {
    SetTarget(function);
  }

  template <typename TObject>
  void SetTarget(TObject* pObject, void (TObject::*member)(TArgs...))
  {
    static_assert(sizeof(member) <= kPointerBytes,
      "member function pointer does not fit");
    SetTarget(static_cast<void*>(pObject), &member, sizeof(member));
    mInvoker = &InvokeMember<TObject>;
  }

  void SetTarget(TFunction function)
  {
    static_assert(sizeof(function) <= kPointerBytes,
      "function pointer does not fit");
    SetTarget(nullptr, &function, sizeof(function));
    mInvoker = function ? &InvokeFunction : &InvokeNothing;
  }

  // The raw form: stores the object and up to 16 pointer bytes, zero-padded.
  // The invoker is left as it is (see SetInvoker).
  void SetTarget(void* pObject, const void* pPointerBytes, std::size_t length)
  {
    if (length > kPointerBytes)
      length = kPointerBytes;
    mpObject = pObject;
    std::memset(mPointerBytes, 0, kPointerBytes);
    if (length > 0)
      std::memcpy(mPointerBytes, pPointerBytes, length);
  }

  void SetInvoker(TInvoker invoker)
  {
    mInvoker = invoker ? invoker : &InvokeNothing;
  }

  // Object null, pointer bytes zero: the empty callback.
  void ClearTarget()
  {
    mInvoker = &InvokeNothing;
    mpObject = nullptr;
    std::memset(mPointerBytes, 0, kPointerBytes);
  }

  bool IsEmpty() const { return mInvoker == &InvokeNothing; }

  bool IsSameTarget(const TAbstractSetMemberFuncPtr& other) const
  {
    return mpObject == other.mpObject &&
      std::memcmp(mPointerBytes, other.mPointerBytes, kPointerBytes) == 0;
  }

  void* Object() const { return mpObject; }
  const void* PointerBytes() const { return mPointerBytes; }

  void operator()(TArgs... args) const { mInvoker(*this, args...); }

private:
  static void InvokeNothing(const TAbstractSetMemberFuncPtr&, TArgs...) {}

  static void InvokeFunction(const TAbstractSetMemberFuncPtr& callback,
    TArgs... args)
  {
    TFunction function;
    std::memcpy(&function, callback.mPointerBytes, sizeof(function));
    function(args...);
  }

  template <typename TObject>
  static void InvokeMember(const TAbstractSetMemberFuncPtr& callback,
    TArgs... args)
  {
    void (TObject::*member)(TArgs...);
    std::memcpy(&member, callback.mPointerBytes, sizeof(member));
    (static_cast<TObject*>(callback.mpObject)->*member)(args...);
  }

  TInvoker mInvoker;
  void* mpObject;
  alignas(void*) unsigned char mPointerBytes[kPointerBytes];
};
