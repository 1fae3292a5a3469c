// Per-thread locale scopes.

#include "core/ScopedLocale.h"

#include "tests/core/StringTestLocales.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <future>
#include <langinfo.h>
#include <string>
#include <thread>
#include <wctype.h>

namespace
{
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
  const TScopedLocale Numeric(LC_NUMERIC, "C");
  EXPECT_FALSE(Numeric.Switched());
  EXPECT_EQ(LC_GLOBAL_LOCALE, uselocale((locale_t)0));
  const TScopedLocale All(LC_ALL, "C");
  EXPECT_FALSE(All.Switched());
}

TEST(ScopedLocale, UnknownLocaleChangesNothing)
{
  const TScopedLocale Unknown(LC_CTYPE, "xx_NO.SUCH-LOCALE");
  EXPECT_FALSE(Unknown.Switched());
  EXPECT_EQ(LC_GLOBAL_LOCALE, uselocale((locale_t)0));
}

TEST(ScopedLocale, EmptyNameTakesTheEnvironment)
{
  const TEnvironmentLocale Environment("C.UTF-8");
  EXPECT_EQ(wint_t(0xE9), ::towupper(0xE9));
  {
    const TScopedLocale Ctype(LC_CTYPE, "");
    EXPECT_TRUE(Ctype.Switched());
    EXPECT_EQ(wint_t(0xC9), ::towupper(0xE9));
  }
  EXPECT_EQ(wint_t(0xE9), ::towupper(0xE9));
  EXPECT_STREQ("C", setlocale(LC_CTYPE, nullptr));
}
