#pragma once

#include "core/Memory.h"
#include "document/Value.h"
#include "document/ValueTraits.h"

#include <cstddef>

// TConstBaseSubject: an observable value that keeps what its constructor
// gave it: the setters and FromString do nothing.
//
// Threads: as TSerializable.
template <class T>
class TConstBaseSubject : public TValue<T>
{
public:
  TConstBaseSubject() : mValue(TValueTraits<T>::DefaultValue()) {}
  explicit TConstBaseSubject(const T& value) : mValue(value) {}

  const T& Value() const override { return mValue; }

  bool NeedsNoEscaping() const override { return TValueTraits<T>::NeedsNoEscaping(); }
  TString ToString() const override { return TValueTraits<T>::ToString(mValue); }
  bool FromString(const TString&) override { return false; }

  void SetValue(const T&) override {}
  void SetValueAlways(const T&) override {}

  // Value subjects made on the heap (list elements, controls' models) are
  // tagged allocations.
  static void* operator new(size_t size) { return TMemory::AllocateObject("TBaseSubject", size); }
  static void* operator new(size_t, void* pPlace) noexcept { return pPlace; }
  static void operator delete(void* pMemory) noexcept { TMemory::FreeObject(pMemory); }
  static void operator delete(void*, void*) noexcept {}

protected:
  T mValue;
};

// TBaseSubject: an observable value of type T that notifies its observers
// before and after every change (kBeforeChange, then kAfterChange).
// Instances: bool, int, int64_t, float, double, TString, TColor, TPoint
// (see TValueTraits for their text forms and equality).
//
// Threads: the setters run on the calling thread and notify from there; the
// value is written by one thread at a time, while observers elsewhere get
// queued notifications and read the value when they run.
template <class T>
class TBaseSubject : public TConstBaseSubject<T>
{
public:
  TBaseSubject() = default;
  // Stores the value without any notification.
  explicit TBaseSubject(const T& value) : TConstBaseSubject<T>(value) {}

  void SetValue(const T& value) override
  {
    if (!TValueTraits<T>::Equal(this->mValue, value))
    {
      Change(value);
    }
  }

  void SetValueAlways(const T& value) override { Change(value); }

  bool FromString(const TString& text) override
  {
    T value(this->mValue);
    if (!TValueTraits<T>::FromString(value, text))
    {
      return false;
    }
    // SetValue: an unchanged value sends nothing.
    this->SetValue(value);
    return true;
  }

private:
  void Change(const T& value)
  {
    // A copy: value may be an alias of something an observer changes.
    const T newValue(value);
    if (!this->NotifyAndSurvive(TSubject::kBeforeChange))
    {
      return;
    }
    this->mValue = newValue;
    this->NotifyAfterChange();
  }
};
