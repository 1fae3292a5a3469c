#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

// Locales the string tests switch to. "C.UTF-8" ships with the C library;
// the others are built once per test program into a private folder that
// LOCPATH names, so the tests need no locale installed on the machine:
// a Latin-1 German locale (decimal comma, one byte per character), and a
// locale whose character set iconv does not know. Each name is empty when
// its locale cannot be built (the tests that need it skip).
class TTestLocales
{
public:
  static TTestLocales& Instance()
  {
    static TTestLocales sLocales;
    return sLocales;
  }

  const char* GermanLatin1()
  {
    if (!mGermanTried)
    {
      mGermanTried = true;
      if (Build("-f ISO-8859-1 " + mFolder + "/de_DE.ISO-8859-1"))
      {
        mGerman = "de_DE.ISO-8859-1";
      }
    }
    return mGerman.c_str();
  }

  const char* UnknownCharacterSet()
  {
    if (!mUnknownTried)
    {
      mUnknownTried = true;
      // Latin-1 under a character-set name of its own.
      const std::string Charmap = mFolder + "/charmap";
      const std::string Command = "zcat /usr/share/i18n/charmaps/ISO-8859-1.gz 2>/dev/null"
        " | sed -e 's/^<code_set_name> .*/<code_set_name> SANDHAVEN-NONE/' -e '/^% alias/d' > "
        + Charmap;
      if (!mFolder.empty() && std::system(Command.c_str()) == 0
          && Build("-f " + Charmap + " " + mFolder + "/de_DE.SANDHAVEN-NONE"))
      {
        mUnknown = "de_DE.SANDHAVEN-NONE";
      }
    }
    return mUnknown.c_str();
  }

private:
  TTestLocales()
  {
    char Folder[] = "/tmp/sandhaven-locales-XXXXXX";
    if (::mkdtemp(Folder))
    {
      mFolder = Folder;
    }
  }
  // The folder goes when the test program ends.
  ~TTestLocales()
  {
    if (!mFolder.empty())
    {
      std::error_code Ignored;
      std::filesystem::remove_all(mFolder, Ignored);
    }
  }

  bool Build(const std::string& Arguments)
  {
    if (mFolder.empty())
    {
      return false;
    }
    const std::string Command = "localedef -i de_DE " + Arguments + " > /dev/null 2>&1";
    if (std::system(Command.c_str()) != 0)
    {
      return false;
    }
    ::setenv("LOCPATH", mFolder.c_str(), 1);
    return true;
  }

  std::string mFolder;
  bool mGermanTried = false;
  std::string mGerman;
  bool mUnknownTried = false;
  std::string mUnknown;
};

inline const char* GermanLatin1Locale()
{
  return TTestLocales::Instance().GermanLatin1();
}

inline const char* UnknownCharacterSetLocale()
{
  return TTestLocales::Instance().UnknownCharacterSet();
}

// Sets the environment's locale (what the "" locale name selects) for the
// life of the object.
class TEnvironmentLocale
{
public:
  explicit TEnvironmentLocale(const char* pName)
  {
    const char* pOld = std::getenv("LC_ALL");
    mHadOld = pOld != nullptr;
    if (mHadOld)
    {
      mOld = pOld;
    }
    ::setenv("LC_ALL", pName, 1);
  }
  ~TEnvironmentLocale()
  {
    if (mHadOld)
    {
      ::setenv("LC_ALL", mOld.c_str(), 1);
    }
    else
    {
      ::unsetenv("LC_ALL");
    }
  }
  TEnvironmentLocale(const TEnvironmentLocale&) = delete;
  TEnvironmentLocale& operator=(const TEnvironmentLocale&) = delete;

private:
  bool mHadOld = false;
  std::string mOld;
};
