/*
 * Maps an enum subject's index to and from its display name, fetching the names afresh on each
 * call.
 */
#include "document/EnumSubjectBase.h"

bool TEnumSubjectBase::NeedsNoEscaping() const
{
  return false;
}

TString TEnumSubjectBase::ToString() const
{
  const TList<TString> names = DisplayNames();
  if (mValue < 0 || mValue >= names.Count())
  {
    return TString();
  }
  return names[mValue];
}

bool TEnumSubjectBase::FromString(const TString& text)
{
  if (text.IsEmpty())
  {
    return false;
  }
  const TList<TString> names = DisplayNames();
  for (int i = 0; i < names.Count(); ++i)
  {
    // With duplicate names the first index wins.
    if (names[i] == text)
    {
      SetValue(i);
      return true;
    }
  }
  return false;
}
