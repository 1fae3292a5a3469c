#pragma once

#include "document/Serializable.h"

// TConstValue: a typed value that can be read. Controls read their model
// through it.
//
// Threads: as TSerializable.
template <class T>
class TConstValue : public TSerializable
{
public:
  typedef T TValueType;

  virtual const T& Value() const = 0;
};

// TValue: a typed value that can also be set. SetValue notifies before and
// after a change only when the value differs; SetValueAlways notifies in
// any case.
//
// Threads: as TSerializable.
template <class T>
class TValue : public TConstValue<T>
{
public:
  virtual void SetValue(const T& value) = 0;
  virtual void SetValueAlways(const T& value) = 0;
};
