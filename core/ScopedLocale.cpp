#include "core/ScopedLocale.h"

#include <langinfo.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace
{
  // Making the environment's locale loads its data from disk (several file
  // opens, a map and a parse of the character tables), and freeing the last
  // locale that uses that data unloads it again. A conversion in the
  // locale's character set makes and frees one such locale, so every log
  // line would read the files anew. Each thread therefore keeps one locale
  // made from the environment for the categories it last switched to it:
  // while that lives, the C library keeps the data loaded and newlocale
  // finds it in memory. The scopes still make their locale exactly as
  // before, from the environment as it is at that moment; the keeper only
  // saves the loading, and follows the environment when it changes.
  class TEnvironmentLocaleKeeper
  {
  public:
    TEnvironmentLocaleKeeper() : mKept((locale_t)0), mMask(0) {}
    ~TEnvironmentLocaleKeeper() { Drop(); }

    TEnvironmentLocaleKeeper(const TEnvironmentLocaleKeeper&) = delete;
    TEnvironmentLocaleKeeper& operator=(const TEnvironmentLocaleKeeper&) = delete;

    // Switched: the locale a scope has just made from the environment for
    // the categories of Mask. Never throws: without memory for the key the
    // thread simply keeps nothing.
    void Keep(int Mask, locale_t Switched) noexcept
    {
      try
      {
        const std::string Key = KeyOf(Mask, Switched);
        if (mKept != (locale_t)0 && Mask == mMask && Key == mKey)
        {
          return;
        }
        Drop();
        // The data is loaded (Switched uses it), so this costs no file
        // access.
        mKept = newlocale(Mask, "", (locale_t)0);
        if (mKept != (locale_t)0)
        {
          mMask = Mask;
          mKey = Key;
        }
      }
      catch (...)
      {
        Drop();
      }
    }

  private:
    // The names the environment gave each category of Mask, and the folder
    // the locale data came from.
    static std::string KeyOf(int Mask, locale_t Locale)
    {
      std::string Key;
      const char* pLocalePath = ::getenv("LOCPATH");
      if (pLocalePath)
      {
        Key = pLocalePath;
      }
      for (int Category = 0; Category <= LC_IDENTIFICATION; ++Category)
      {
        if (Category != LC_ALL && (Mask & (1 << Category)) != 0)
        {
          Key += '\n';
          Key += nl_langinfo_l(_NL_LOCALE_NAME(Category), Locale);
        }
      }
      return Key;
    }

    void Drop() noexcept
    {
      if (mKept != (locale_t)0)
      {
        freelocale(mKept);
        mKept = (locale_t)0;
      }
      mMask = 0;
      mKey.clear();
    }

    locale_t mKept;
    int mMask;
    std::string mKey;
  };

  thread_local TEnvironmentLocaleKeeper tEnvironmentLocale;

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
  if (pName[0] == '\0')
  {
    tEnvironmentLocale.Keep(Mask, Switched);
  }
}

TScopedLocale::~TScopedLocale()
{
  if (mSwitchedLocale != (locale_t)0)
  {
    uselocale(mPreviousLocale);
    freelocale(mSwitchedLocale);
  }
}
