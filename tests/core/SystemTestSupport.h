#pragma once

#include "core/String.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

// Helpers shared by the system-layer tests: a fresh scratch folder per test,
// whole-file reads and writes, and running a check in a forked child.

inline std::string Utf8Of(const TString& text)
{
  return std::string(text.CString(1));
}

inline TString FromUtf8Text(const std::string& text)
{
  return TString(text.c_str(), 1);
}

inline std::string ReadWholeFile(const std::string& path)
{
  std::ifstream stream(path, std::ios::binary);
  std::ostringstream contents;
  contents << stream.rdbuf();
  return contents.str();
}

inline void WriteWholeFile(const std::string& path, const std::string& contents)
{
  std::ofstream stream(path, std::ios::binary | std::ios::trunc);
  stream << contents;
}

inline bool PathExists(const std::string& path)
{
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

// A scratch folder made for one test and removed after it. Its path ends
// in "/".
class TScratchFolderTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    char pattern[] = "/tmp/sandhaven-system-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    mFolder = std::string(pattern) + "/";
  }

  void TearDown() override
  {
    const std::string command = "rm -rf -- '" + mFolder + "'";
    if (std::system(command.c_str()) != 0)
    {
      ADD_FAILURE() << "could not remove " << mFolder;
    }
  }

  std::string Path(const std::string& name) const { return mFolder + name; }

  std::string mFolder;
};

// Runs the check in a forked child (its own process group, so that nothing
// it kills or signals reaches the test runner) and returns the child's exit
// code, or 128 + signal when a signal ended it.
inline int RunInChild(const std::function<int()>& check)
{
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = ::fork();
  if (child == 0)
  {
    ::setpgid(0, 0);
    const int code = check();
    std::fflush(stdout);
    ::_exit(code);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0)
  {
  }
  if (WIFSIGNALED(status))
  {
    return 128 + WTERMSIG(status);
  }
  return WEXITSTATUS(status);
}

// Sets an environment variable for one scope.
class TScopedEnvironment
{
public:
  TScopedEnvironment(const char* pName, const char* pValue)
    : mName(pName)
  {
    const char* pOld = std::getenv(pName);
    mHadValue = pOld != nullptr;
    mOldValue = pOld ? pOld : "";
    if (pValue)
    {
      ::setenv(pName, pValue, 1);
    }
    else
    {
      ::unsetenv(pName);
    }
  }

  ~TScopedEnvironment()
  {
    if (mHadValue)
    {
      ::setenv(mName.c_str(), mOldValue.c_str(), 1);
    }
    else
    {
      ::unsetenv(mName.c_str());
    }
  }

private:
  std::string mName;
  bool mHadValue;
  std::string mOldValue;
};
