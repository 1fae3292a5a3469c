#pragma once

#include <locale.h>

// TScopedLocale: switches one locale category (LC_ALL, LC_CTYPE,
// LC_NUMERIC, ...) of the calling thread to a named locale for the life of
// the object: "C" for number and XML texts, "" for the user's environment
// around conversions in the locale's character set and around plugin
// loading. The previous setting comes back at the end of the scope.
//
// Only the calling thread sees the switch (newlocale/uselocale): other
// threads keep converting numbers and texts under their own setting
// meanwhile. Scopes nest; make and destroy one on the same thread. When the
// category already carries the requested name, or the locale does not
// exist, nothing changes. A thread that has switched to the environment
// ("") keeps that locale's data loaded, so the switches of every log line
// do not read the locale files again.
class TScopedLocale
{
public:
  // pName: a locale name ("C", "", "de_DE.UTF-8", ...).
  TScopedLocale(int Category, const char* pName);
  ~TScopedLocale();

  TScopedLocale(const TScopedLocale&) = delete;
  TScopedLocale& operator=(const TScopedLocale&) = delete;

  // True when this scope switched the thread's locale.
  bool Switched() const { return mSwitchedLocale != (locale_t)0; }

  // The name of Category in the calling thread's current locale.
  static const char* CurrentName(int Category);

private:
  // The thread's locale before the switch (LC_GLOBAL_LOCALE when it used the
  // process's locale) and the one this scope made; 0 when nothing changed.
  locale_t mPreviousLocale;
  locale_t mSwitchedLocale;
};
