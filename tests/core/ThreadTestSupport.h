#pragma once

// Shared set-up of the thread, command and crash-guard tests: the runtime
// pieces they need, a way to read what the log received, and a forked child
// for code that installs signal handlers.

#include "core/CommandPoolAllocator.h"
#include "core/File.h"
#include "core/Log.h"
#include "core/Memory.h"
#include "core/String.h"
#include "core/StructuredExceptionHandler.h"
#include "core/ThreadCommandQueues.h"
#include "core/ThreadManager.h"

#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

// The thread manager (this thread becomes the GUI thread), the command
// queues, the command pools and the crash-guard registry, for one test.
class TThreadRuntimeScope
{
public:
  explicit TThreadRuntimeScope(int numberOfProcessors = 2)
  {
    TThreadManager::CreateInstance();
    TThreadCommandQueues::CreateInstance();
    TCommandPoolAllocator::CreatePools(numberOfProcessors);
    TStructuredExceptionHandler::CreateRegistry();
  }
  ~TThreadRuntimeScope()
  {
    TThreadCommandQueues::ProcessPendingCommands();
    TStructuredExceptionHandler::DestroyRegistry();
    TCommandPoolAllocator::DestroyPools();
    TThreadCommandQueues::DestroyInstance();
    TThreadManager::DestroyInstance();
  }

private:
  // Frees really free, and deletions may go to the GUI thread.
  TMemory::TAssumeMainRunningScope mAssumeMainRunning;
};

// The process-wide log for one test, in the test's HOME. Other test
// programs may share that HOME and append to the same file at the same
// time, so the file is never removed and only what came after the scope
// began is looked at.
class TTestLogScope
{
public:
  TTestLogScope()
  {
    InitLog();
    mPath = TLog::Instance()->FilePath().CString(1);
    std::ifstream file(mPath, std::ios::binary | std::ios::ate);
    mStart = file ? static_cast<std::streamoff>(file.tellg()) : 0;
  }
  ~TTestLogScope() { ExitLog(); }

  // Everything written to the log file since the scope began.
  std::string Contents() const
  {
    std::ifstream file(mPath, std::ios::binary);
    file.seekg(mStart);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

  bool Contains(const std::string& text) const
  {
    return Contents().find(text) != std::string::npos;
  }

private:
  std::string mPath;
  std::streamoff mStart = 0;
};

// Runs body in a forked child in its own process group and returns the
// child's exit code (or 128 + signal when a signal ended it).
inline int RunInChild(const std::function<int()>& body)
{
  const pid_t child = ::fork();
  if (child == 0)
  {
    ::setpgid(0, 0);
    int code = 99;
    try
    {
      code = body();
    }
    catch (...)
    {
      code = 98;
    }
    ::_exit(code);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFEXITED(status))
    return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}
