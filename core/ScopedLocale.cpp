#include "core/ScopedLocale.h"

#include <langinfo.h>
#include <string.h>

namespace
{
  int CategoryMask(int Category)
  {
    switch (Category)
    {
      case LC_ALL: return LC_ALL_MASK;
      case LC_CTYPE: return LC_CTYPE_MASK;
      case LC_NUMERIC: return LC_NUMERIC_MASK;
      case LC_TIME: return LC_TIME_MASK;
      case LC_COLLATE: return LC_COLLATE_MASK;
      case LC_MONETARY: return LC_MONETARY_MASK;
      case LC_MESSAGES: return LC_MESSAGES_MASK;
      default: return 0;
    }
  }
}

const char* TScopedLocale::CurrentName(int Category)
{
  locale_t Current = uselocale((locale_t)0);
  if (Current == LC_GLOBAL_LOCALE)
  {
    // The thread follows the process's locale.
    const char* pName = ::setlocale(Category, nullptr);
    return pName ? pName : "";
  }
  if (Category == LC_ALL)
  {
    // A mixed locale has no one name; LC_ALL counts as set to a name only
    // when the categories that matter for texts and numbers carry it.
    const char* pCtype = nl_langinfo_l(_NL_LOCALE_NAME(LC_CTYPE), Current);
    const char* pNumeric = nl_langinfo_l(_NL_LOCALE_NAME(LC_NUMERIC), Current);
    return (::strcmp(pCtype, pNumeric) == 0) ? pCtype : "";
  }
  return nl_langinfo_l(_NL_LOCALE_NAME(Category), Current);
}

TScopedLocale::TScopedLocale(int Category, const char* pName)
  : mPreviousLocale((locale_t)0),
    mSwitchedLocale((locale_t)0)
{
  const int Mask = CategoryMask(Category);
  if (Mask == 0 || pName == nullptr)
  {
    return;
  }
  // "" always switches: it names the environment, never a current setting.
  if (pName[0] != '\0' && ::strcmp(CurrentName(Category), pName) == 0)
  {
    return;
  }

  locale_t Previous = uselocale((locale_t)0);
  locale_t Base = duplocale(Previous);
  if (Base == (locale_t)0)
  {
    return;
  }
  locale_t Switched = newlocale(Mask, pName, Base);
  if (Switched == (locale_t)0)
  {
    // Unknown locale: keep the current one, as setlocale would.
    freelocale(Base);
    return;
  }
  uselocale(Switched);
  mPreviousLocale = Previous;
  mSwitchedLocale = Switched;
}

TScopedLocale::~TScopedLocale()
{
  if (mSwitchedLocale != (locale_t)0)
  {
    uselocale(mPreviousLocale);
    freelocale(mSwitchedLocale);
  }
}
