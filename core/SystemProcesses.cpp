#include "core/System.h"

#include "core/File.h"
#include "core/Log.h"
#include "core/Memory.h"
#include "core/OutOfMemoryException.h"
#include "core/SystemStringUnits.h"

#include <dirent.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <string>
#include <vector>

using namespace SystemStringUnits;

namespace
{
  const size_t kMaxExecutablePathBytes = 4095;
  const size_t kProcPathBufferBytes = 4095;
  const int kMaxKillHandlers = 64;
  const int kMaxAffinityProcessors = 1024;

  std::atomic<int> sNumberOfProcessors{0};

  // Read by KillProcessGroup, which may run in a signal handler: a fixed
  // array and an atomic count, no lock on that side.
  TSystem::TKillHandler sKillHandlers[kMaxKillHandlers];
  std::atomic<int> sKillHandlerCount{0};

  // The children that LaunchProcess started and nobody has reaped yet. Only
  // these are ever waited for, so that children made elsewhere (system(),
  // popen) keep their exit status for their own callers.
  std::mutex& ChildrenMutex()
  {
    static std::mutex* spMutex = new std::mutex;
    return *spMutex;
  }

  std::set<pid_t>& LaunchedChildren()
  {
    static std::set<pid_t>* spChildren = new std::set<pid_t>;
    return *spChildren;
  }

  // Reaps the launched children that have ended. Children lock held.
  void ReapEndedChildrenLocked()
  {
    std::set<pid_t>& children = LaunchedChildren();
    for (auto it = children.begin(); it != children.end();)
    {
      const pid_t result = ::waitpid(*it, nullptr, WNOHANG);
      if (result == *it || (result < 0 && errno == ECHILD))
      {
        it = children.erase(it);
      }
      else
      {
        ++it;
      }
    }
  }

  // The state letter of /proc/<pid>/stat: 'Z' for a zombie, 'X' dead.
  char ProcessState(pid_t pid)
  {
    char path[128];
    std::snprintf(path, sizeof(path), "/proc/%d/stat", static_cast<int>(pid));
    FILE* pStat = std::fopen(path, "r");
    if (!pStat)
    {
      return 0;
    }
    char buffer[512];
    const size_t length = std::fread(buffer, 1, sizeof(buffer) - 1, pStat);
    std::fclose(pStat);
    buffer[length] = 0;
    // The command name in parentheses may hold anything, also ")".
    const char* pEnd = std::strrchr(buffer, ')');
    if (!pEnd || pEnd[1] != ' ')
    {
      return 0;
    }
    return pEnd[2];
  }
}

pid_t TSystem::LaunchProcess(const TString& path,
  const TList<TString>& arguments, bool wait)
{
  if (!TFile::FileExists(path))
  {
    return 0;
  }

  // Everything the child needs is made here: between fork and exec the
  // child of a threaded process may only make async-signal-safe calls.
  std::vector<std::string> words;
  words.reserve(static_cast<size_t>(arguments.Size()) + 1);
  words.push_back(Utf8(path).substr(0, kMaxExecutablePathBytes));
  for (int i = 0; i < arguments.Size(); ++i)
  {
    words.push_back(Utf8(arguments[i]));
  }
  std::vector<char*> vector;
  vector.reserve(words.size() + 1);
  for (std::string& word : words)
  {
    vector.push_back(&word[0]);
  }
  vector.push_back(nullptr);

  struct sigaction defaultAction;
  std::memset(&defaultAction, 0, sizeof(defaultAction));
  defaultAction.sa_handler = SIG_DFL;
  sigemptyset(&defaultAction.sa_mask);
  sigset_t allSignals, emptySignals, previousMask;
  sigfillset(&allSignals);
  sigemptyset(&emptySignals);

  std::unique_lock<std::mutex> lock(ChildrenMutex());
  ReapEndedChildrenLocked();

  // No signal handler of ours may run in the child before its dispositions
  // are reset.
  pthread_sigmask(SIG_SETMASK, &allSignals, &previousMask);
  const pid_t pid = ::fork();
  if (pid == 0)
  {
    for (int signal = 1; signal < NSIG; ++signal)
    {
      ::sigaction(signal, &defaultAction, nullptr);
    }
    ::sigprocmask(SIG_SETMASK, &emptySignals, nullptr);
    // A session of its own: a process-group kill inside the child (the
    // server ends its group when it cannot open the display) must never
    // reach us.
    ::setsid();
    ::execv(vector[0], vector.data());
    ::raise(SIGKILL);
    ::_exit(127);
  }
  const int forkError = errno;
  pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);

  if (pid < 0)
  {
    lock.unlock();
    TLog::Instance()->Printf("System",
      "Failed to fork a child process (error %d).", forkError);
    return 0;
  }
  if (!wait)
  {
    LaunchedChildren().insert(pid);
    return pid;
  }
  lock.unlock();
  pid_t result;
  do
  {
    result = ::waitpid(pid, nullptr, 0);
  }
  while (result < 0 && errno == EINTR);
  return result;
}

bool TSystem::KillProcess(pid_t pid)
{
  // 0 and negative ids name whole process groups (-1: every process we may
  // signal), never one process: a pid left at 0 by a failed start must not
  // end our own group.
  if (pid <= 0)
  {
    return false;
  }
  return ::kill(pid, SIGKILL) == 0;
}

void TSystem::KillProcessGroup()
{
  const int count = sKillHandlerCount.load(std::memory_order_acquire);
  for (int i = 0; i < count; ++i)
  {
    sKillHandlers[i]();
  }
  ::kill(0, SIGKILL);
  ::raise(SIGKILL);
  ::_exit(1);
}

void TSystem::AddKillHandler(TKillHandler pHandler)
{
  std::lock_guard<std::mutex> lock(ChildrenMutex());
  const int count = sKillHandlerCount.load(std::memory_order_relaxed);
  if (pHandler && count < kMaxKillHandlers)
  {
    sKillHandlers[count] = pHandler;
    sKillHandlerCount.store(count + 1, std::memory_order_release);
  }
}

bool TSystem::IsProcessAlive(pid_t pid)
{
  if (pid <= 0)
  {
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(ChildrenMutex());
    std::set<pid_t>& children = LaunchedChildren();
    if (children.count(pid))
    {
      const pid_t result = ::waitpid(pid, nullptr, WNOHANG);
      if (result == 0)
      {
        return true;
      }
      children.erase(pid);
      if (result == pid)
      {
        return false;
      }
    }
  }
  char path[128];
  std::snprintf(path, sizeof(path), "/proc/%d", static_cast<int>(pid));
  struct stat info;
  if (::stat(path, &info) != 0)
  {
    return false;
  }
  // An ended process that its parent has not reaped yet keeps its /proc
  // entry; it runs no more.
  const char state = ProcessState(pid);
  return state != 'Z' && state != 'X';
}

TList<TString> TSystem::RunningExecutablePaths()
{
  TList<TString> paths;
  DIR* pProc = ::opendir("/proc");
  if (!pProc)
  {
    return paths;
  }
  char* pTarget = static_cast<char*>(std::malloc(kProcPathBufferBytes));
  char* pLinkPath = static_cast<char*>(std::malloc(kProcPathBufferBytes));
  if (!pTarget || !pLinkPath)
  {
    std::free(pTarget);
    std::free(pLinkPath);
    ::closedir(pProc);
    throw TOutOfMemoryException();
  }
  try
  {
    while (const struct dirent* pEntry = ::readdir(pProc))
    {
      if (!std::isdigit(static_cast<unsigned char>(pEntry->d_name[0])))
      {
        continue;
      }
      std::snprintf(pLinkPath, kProcPathBufferBytes, "/proc/%s/exe",
        pEntry->d_name);
      const ssize_t length = ::readlink(pLinkPath, pTarget,
        kProcPathBufferBytes - 1);
      if (length > 0)
      {
        pTarget[length] = 0;
        paths.Append(TString(pTarget, 1));
      }
    }
  }
  catch (...)
  {
    std::free(pTarget);
    std::free(pLinkPath);
    ::closedir(pProc);
    throw;
  }
  std::free(pTarget);
  std::free(pLinkPath);
  ::closedir(pProc);
  return paths;
}

pid_t TSystem::CurrentProcessId()
{
  return ::getpid();
}

void TSystem::Sleep(int milliseconds)
{
  if (milliseconds == 0)
  {
    ::sched_yield();
    return;
  }
  struct timespec duration;
  duration.tv_sec = milliseconds / 1000;
  duration.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  ::nanosleep(&duration, nullptr);
}

bool TSystem::YieldThread()
{
  return ::sched_yield() == 0;
}

void TSystem::CountProcessors()
{
  cpu_set_t saved;
  CPU_ZERO(&saved);
  const bool haveSaved = ::sched_getaffinity(0, sizeof(saved), &saved) == 0;

  int count = 0;
  const long configured = ::sysconf(_SC_NPROCESSORS_CONF);
  for (long processor = 0; processor < configured; ++processor)
  {
    // A processor outside the process's own mask (taskset, cpusets) can
    // still be pinned to, but the process was told not to run there.
    if (haveSaved && (processor >= kMaxAffinityProcessors ||
      !CPU_ISSET(static_cast<int>(processor), &saved)))
    {
      continue;
    }
    cpu_set_t only;
    CPU_ZERO(&only);
    if (processor < kMaxAffinityProcessors)
    {
      CPU_SET(static_cast<int>(processor), &only);
    }
    if (::sched_setaffinity(0, sizeof(only), &only) == 0)
    {
      ++count;
      ::sleep(0);
    }
  }
  if (haveSaved)
  {
    ::sched_setaffinity(0, sizeof(saved), &saved);
  }
  ::sleep(0);
  // A sandbox may refuse every pinning; the process still runs somewhere,
  // and a count of 0 would be counted again on every call.
  if (count < 1)
  {
    count = 1;
  }
  sNumberOfProcessors.store(count, std::memory_order_release);
}

int TSystem::NumberOfProcessors()
{
  if (sNumberOfProcessors.load(std::memory_order_acquire) == 0)
  {
    CountProcessors();
  }
  return sNumberOfProcessors.load(std::memory_order_acquire);
}

size_t TSystem::PageSize()
{
  // The memory layer asks for it before the system layer exists; one cache.
  return TMemory::PageSize();
}

TString TSystem::OperatingSystemVersion()
{
  FILE* pVersion = std::fopen("/proc/version", "r");
  if (!pVersion)
  {
    return TString("Unknown Linux Version ");
  }
  TString text;
  char piece[99];
  while (std::fgets(piece, sizeof(piece), pVersion))
  {
    text += TString(piece, 0);
  }
  std::fclose(pVersion);
  return text;
}
