#pragma once

#include "core/List.h"
#include "document/BaseSubject.h"

// TEnumSubjectBase: an observable enumerator index (-1 for none) whose text
// form is the enumerator's display name, so that documents store names, not
// numbers. Subclasses list the names.
//
// Threads: as TBaseSubject.
class TEnumSubjectBase : public TBaseSubject<int>
{
public:
  explicit TEnumSubjectBase(int value = -1) : TBaseSubject<int>(value) {}

  // The names are escaped like any text.
  bool NeedsNoEscaping() const override;
  // The display name of the index; empty for -1 or an index without one.
  TString ToString() const override;
  // Sets the index of the first name equal to the text (case-sensitive);
  // an empty text or an unknown name changes nothing and answers false.
  bool FromString(const TString& text) override;

  // The display names in enumerator order.
  virtual TList<TString> DisplayNames() const = 0;
};
