#include "core/System.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace
{
  // Incremented as main's first act, decremented as its last one.
  std::atomic<int> sInMainCounter{0};

  // argv[0] as received. Written before any signal handler exists and never
  // changed while one may read it.
  std::atomic<const char*> sProgramName{nullptr};

  // -1 not tested yet, 0 no, 1 yes.
  std::atomic<int> sDebuggerParent{-1};

  bool ParentIsDebugger()
  {
    char path[32];
    std::snprintf(path, sizeof(path), "/proc/%d/cmdline", int(::getppid()));
    FILE* file = std::fopen(path, "r");
    if (file == nullptr)
    {
      return false;
    }
    // The words of a command line are separated by NUL bytes, so the text
    // up to the first NUL is the parent's program word.
    char line[1024] = {};
    const bool read = std::fgets(line, sizeof(line), file) != nullptr;
    std::fclose(file);
    return read && (std::strcmp(line, "gdb") == 0 || std::strcmp(line, "/usr/bin/gdb") == 0);
  }
}

bool TSystem::IsMainRunning()
{
  return sInMainCounter.load(std::memory_order_acquire) > 0;
}

bool TSystem::IsDebuggerParent()
{
  int answer = sDebuggerParent.load(std::memory_order_acquire);
  if (answer == -1)
  {
    answer = ParentIsDebugger() ? 1 : 0;
    sDebuggerParent.store(answer, std::memory_order_release);
  }
  return answer != 0;
}

const char* TSystem::ProgramName()
{
  return sProgramName.load(std::memory_order_acquire);
}

void TSystem::EnterMain(const char* programName)
{
  sInMainCounter.fetch_add(1, std::memory_order_acq_rel);
  sProgramName.store(programName, std::memory_order_release);
}

void TSystem::LeaveMain()
{
  sInMainCounter.fetch_sub(1, std::memory_order_acq_rel);
}
