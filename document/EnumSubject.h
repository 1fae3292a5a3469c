#pragma once

#include "document/EnumSubjectBase.h"

// TEnumDisplayNames: the display names of an enum type, in enumerator order.
// Each enum used with TEnumSubject specialises it:
//
//   template <> struct TEnumDisplayNames<TMidiMapping::TNoteMode>
//   {
//     static TList<TString> Names();
//   };
template <class E>
struct TEnumDisplayNames;

// TEnumSubject: an observable value of an enum type E, stored and shown as
// its enumerator's display name.
//
// Threads: as TBaseSubject.
template <class E>
class TEnumSubject : public TEnumSubjectBase
{
public:
  explicit TEnumSubject(E value) : TEnumSubjectBase(int(value)) {}

  E EnumValue() const { return E(Value()); }
  void SetEnumValue(E value) { SetValue(int(value)); }

  TList<TString> DisplayNames() const override { return TEnumDisplayNames<E>::Names(); }
};
