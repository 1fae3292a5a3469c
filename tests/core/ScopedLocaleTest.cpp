// Per-thread locale scopes.

#include "core/ScopedLocale.h"

#include "tests/core/StringTestLocales.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <langinfo.h>
#include <string>
#include <thread>
#include <vector>
#include <wctype.h>

namespace
{
  // %.1f uses the decimal point of the thread's LC_NUMERIC, so 0.5 prints as "0.5" under C and
  // "0,5" under the German locale.
  std::string Printed(double Value)
  {
    char Buffer[32];
    std::snprintf(Buffer, sizeof(Buffer), "%.1f", Value);
    return Buffer;
  }

  // Skips the calling test when the German locale could not be built.
  const char* German()
  {
    return GermanLatin1Locale();
  }
}

TEST(ScopedLocale, SwitchesAndRestoresOneCategory)
{
  if (German()[0] == 0)
  {
    GTEST_SKIP() << "localedef could not build a German locale";
  }
  EXPECT_EQ("0.5", Printed(0.5));
  {
    const TScopedLocale Numeric(LC_NUMERIC, German());
    EXPECT_TRUE(Numeric.Switched());
    EXPECT_EQ("0,5", Printed(0.5));
    EXPECT_STREQ(German(), TScopedLocale::CurrentName(LC_NUMERIC));
    // Only the one category changes.
    EXPECT_STREQ("C", TScopedLocale::CurrentName(LC_CTYPE));
  }
  EXPECT_EQ("0.5", Printed(0.5));
  // Passing a null locale_t to uselocale only queries. LC_GLOBAL_LOCALE shows the scope put the
  // thread back on the global locale rather than leaving a thread locale in place.
  EXPECT_EQ(LC_GLOBAL_LOCALE, uselocale((locale_t)0));
}

TEST(ScopedLocale, ScopesNest)
{
  if (German()[0] == 0)
  {
    GTEST_SKIP() << "localedef could not build a German locale";
  }
  const TScopedLocale Outer(LC_NUMERIC, German());
  {
    // Switches back to C inside the German scope. On exit the German numeric locale returns, as
    // the check after the block shows.
    const TScopedLocale Inner(LC_NUMERIC, "C");
    EXPECT_TRUE(Inner.Switched());
    EXPECT_EQ("0.5", Printed(0.5));
  }
  EXPECT_EQ("0,5", Printed(0.5));
}

TEST(ScopedLocale, OtherThreadsKeepTheirLocale)
{
  if (German()[0] == 0)
  {
    GTEST_SKIP() << "localedef could not build a German locale";
  }
  std::promise<void> Switched;
  std::promise<void> Checked;
  // The two promises order the steps: the main thread checks only after the switch, and the
  // switcher stays in its scope until that check is done.
  std::thread Switcher([&]
  {
    const TScopedLocale Numeric(LC_NUMERIC, German());
    Switched.set_value();
    Checked.get_future().wait();
    EXPECT_EQ("0,5", Printed(0.5));
  });
  Switched.get_future().wait();
  EXPECT_EQ("0.5", Printed(0.5));
  EXPECT_STREQ(".", nl_langinfo(RADIXCHAR));
  Checked.set_value();
  Switcher.join();
}

TEST(ScopedLocale, TheSameNameChangesNothing)
{
  // The name matches the current one, so nothing is switched and the thread stays on the global
  // locale.
  const TScopedLocale Numeric(LC_NUMERIC, "C");
  EXPECT_FALSE(Numeric.Switched());
  EXPECT_EQ(LC_GLOBAL_LOCALE, uselocale((locale_t)0));
  const TScopedLocale All(LC_ALL, "C");
  EXPECT_FALSE(All.Switched());
}

TEST(ScopedLocale, UnknownLocaleChangesNothing)
{
  // A name that cannot be loaded leaves the thread on the global locale.
  const TScopedLocale Unknown(LC_CTYPE, "xx_NO.SUCH-LOCALE");
  EXPECT_FALSE(Unknown.Switched());
  EXPECT_EQ(LC_GLOBAL_LOCALE, uselocale((locale_t)0));
}

TEST(ScopedLocale, EmptyNameTakesTheEnvironment)
{
  const TEnvironmentLocale Environment("C.UTF-8");
  // Under the global C ctype, 0xE9 has no upper case, while under C.UTF-8 towupper gives 0xC9.
  EXPECT_EQ(wint_t(0xE9), ::towupper(0xE9));
  {
    const TScopedLocale Ctype(LC_CTYPE, "");
    EXPECT_TRUE(Ctype.Switched());
    EXPECT_EQ(wint_t(0xC9), ::towupper(0xE9));
  }
  EXPECT_EQ(wint_t(0xE9), ::towupper(0xE9));
  // The process-wide locale was never touched: only the thread's locale changed.
  EXPECT_STREQ("C", setlocale(LC_CTYPE, nullptr));
}

TEST(ScopedLocale, EmptyNameFollowsTheEnvironmentAsItChanges)
{
  struct TCase
  {
    const char* mpEnvironment;
    const char* mpCodeset;
  };
  // With German available the sequence becomes C.UTF-8, German, C, C.UTF-8, German, so each
  // environment follows a different one.
  std::vector<TCase> Cases = {{"C.UTF-8", "UTF-8"}, {"C", "ANSI_X3.4-1968"}, {"C.UTF-8", "UTF-8"}};
  if (German()[0] != 0)
  {
    Cases.insert(Cases.begin() + 1, TCase{German(), "ISO-8859-1"});
    Cases.push_back(TCase{German(), "ISO-8859-1"});
  }
  // One thread, one environment after the other: what the thread keeps from
  // an earlier scope never shows through.
  for (const TCase& Case : Cases)
  {
    const TEnvironmentLocale Environment(Case.mpEnvironment);
    const TScopedLocale Ctype(LC_CTYPE, "");
    EXPECT_TRUE(Ctype.Switched()) << Case.mpEnvironment;
    EXPECT_STREQ(Case.mpEnvironment, TScopedLocale::CurrentName(LC_CTYPE));
    EXPECT_STREQ(Case.mpCodeset, nl_langinfo(CODESET)) << Case.mpEnvironment;
  }
  EXPECT_EQ(LC_GLOBAL_LOCALE, uselocale((locale_t)0));
}

TEST(ScopedLocale, EnvironmentLocaleDataStaysLoadedAfterItsScope)
{
  if (German()[0] == 0)
  {
    GTEST_SKIP() << "localedef could not build a German locale";
  }
  // A private copy of the locale's files, deleted after the first use: the
  // next switch finds the data still in memory instead of reading the files
  // again (which would fail now).
  const std::string Built = std::getenv("LOCPATH");
  // mkdtemp replaces the X characters to make a fresh directory, and LOCPATH then points at the
  // copy.
  char Folder[] = "/tmp/sandhaven-locale-copy-XXXXXX";
  ASSERT_NE(nullptr, ::mkdtemp(Folder));
  std::filesystem::copy(Built, Folder, std::filesystem::copy_options::recursive);
  ::setenv("LOCPATH", Folder, 1);
  {
    const TEnvironmentLocale Environment(German());
    {
      const TScopedLocale First(LC_CTYPE, "");
      ASSERT_TRUE(First.Switched());
    }
    // Removes the copy while the environment still names German, so the next switch can only
    // succeed from data already loaded.
    std::filesystem::remove_all(Folder);
    {
      const TScopedLocale Again(LC_CTYPE, "");
      EXPECT_TRUE(Again.Switched());
      EXPECT_STREQ("ISO-8859-1", nl_langinfo(CODESET));
    }
  }
  ::setenv("LOCPATH", Built.c_str(), 1);
}
