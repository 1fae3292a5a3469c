#pragma once

// What the process pipe test programs share: text conversions, checks of
// files and semaphores from outside the classes, the log lines failures
// leave, and the environment every program runs in.

#include "core/Log.h"
#include "core/String.h"
#include "core/System.h"

#include <gtest/gtest.h>

#include <semaphore.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

inline std::string PipeTestUtf8(const TString& text)
{
  return text.CString(1);
}

inline TString PipeTestFromUtf8(const std::string& text)
{
  return TString(text.c_str(), 1);
}

inline bool PipeTestPathExists(const std::string& path)
{
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

inline bool PipeTestSemaphoreExists(const std::string& name)
{
  sem_t* semaphore = ::sem_open(name.c_str(), 0);
  if (semaphore == SEM_FAILED)
  {
    return false;
  }
  ::sem_close(semaphore);
  return true;
}

inline std::string PipeTestReadFile(const std::string& path)
{
  std::ifstream file(path, std::ios::binary);
  std::stringstream contents;
  contents << file.rdbuf();
  return contents.str();
}

// Every failure of a pipe must leave its line in the log file.
inline ::testing::AssertionResult PipeLogHasLine(const std::string& line)
{
  const std::string text = PipeTestReadFile(PipeTestUtf8(TLog::Instance()->FilePath()));
  if (text.find("ProcessPipe: " + line + "\n") != std::string::npos)
  {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "no line \"ProcessPipe: " << line
    << "\" in the log:\n" << text;
}

// The log and the temporary folder for the whole program; the folder goes
// at the end so that no pipe memory stays behind in /tmp.
class TPipeTestEnvironment : public ::testing::Environment
{
public:
  void SetUp() override { InitLog(); }
  void TearDown() override
  {
    ExitLog();
    TSystem::DeleteTempDirectory();
  }
};
