#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

// Locales the string tests switch to. "C.UTF-8" ships with the C library;
// a Latin-1 German locale (decimal comma, one byte per character) is built
// once per test program into a private folder that LOCPATH names, so the
// tests need no locale installed on the machine. Empty when it cannot be
// built (the tests that need it skip).
inline const char* GermanLatin1Locale()
{
  // The folder goes when the test program ends.
  struct TLocaleFolder
  {
    TLocaleFolder()
    {
      char Folder[] = "/tmp/sandhaven-locales-XXXXXX";
      if (!::mkdtemp(Folder))
      {
        return;
      }
      mFolder = Folder;
      const std::string Command = "localedef -i de_DE -f ISO-8859-1 " + mFolder
        + "/de_DE.ISO-8859-1 > /dev/null 2>&1";
      if (std::system(Command.c_str()) == 0)
      {
        ::setenv("LOCPATH", mFolder.c_str(), 1);
        mName = "de_DE.ISO-8859-1";
      }
    }
    ~TLocaleFolder()
    {
      if (!mFolder.empty())
      {
        std::error_code Ignored;
        std::filesystem::remove_all(mFolder, Ignored);
      }
    }
    std::string mFolder;
    std::string mName;
  };
  static const TLocaleFolder sFolder;
  return sFolder.mName.c_str();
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
