// A stand-in for the server program: the framework's own `main` runs it,
// and its PluginServerMain does what the first argument asks, so that
// LifecycleTest can watch a whole process from start to exit.
//
// Environment: LIFECYCLE_TRACE=1 prints a line before and after every
// framework step with the objects that exist at that point;
// LIFECYCLE_FAIL_AFTER=<step> makes the start-up fail after that step.

#include "core/CommandPoolAllocator.h"
#include "core/CoreRuntime.h"
#include "core/Directory.h"
#include "core/Log.h"
#include "core/ReadableException.h"
#include "core/ScriptingEngineHooks.h"
#include "core/StructuredExceptionHandler.h"
#include "core/System.h"
#include "core/ThreadCommandQueues.h"
#include "core/ThreadManager.h"
#include "core/WeakReferenceable.h"
#include "core/entry/PluginServerMain.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
  // One letter per framework object that exists, '-' for one that does not.
  // (The string constants are left out: strings make them on first use.)
  std::string ExistingObjects()
  {
    std::string text;
    text += TThreadManager::Exists() ? 'T' : '-';
    text += TThreadCommandQueues::Exists() ? 'Q' : '-';
    text += TWeakReferenceable::RegistryExists() ? 'W' : '-';
    text += DictionariesDirectory().IsEmpty() ? '-' : 'D';
    text += TCommandPoolAllocator::PoolsExist() ? 'P' : '-';
    text += TLog::Exists() ? 'L' : '-';
    return text;
  }

  int sFailAfterStep = -1;

  void AfterStartupStep(int step)
  {
    if (std::getenv("LIFECYCLE_TRACE"))
    {
      std::printf("START %d %s\n", step, ExistingObjects().c_str());
    }
    if (step == sFailAfterStep)
    {
      // Not a framework exception: early steps run before strings exist.
      throw std::bad_alloc();
    }
  }

  void BeforeShutdownStep(int step)
  {
    if (std::getenv("LIFECYCLE_TRACE"))
    {
      std::printf("STOP %d %s\n", step, ExistingObjects().c_str());
    }
  }

  void AfterMain()
  {
    if (std::getenv("LIFECYCLE_TRACE"))
    {
      std::printf("AFTER main=%d %s\n", TSystem::IsMainRunning() ? 1 : 0,
        ExistingObjects().c_str());
    }
  }

  // Installed before main, as a program would install its own hooks.
  struct THookInstaller
  {
    THookInstaller()
    {
      // Lines must reach the test also when the process ends by _exit.
      std::setvbuf(stdout, nullptr, _IONBF, 0);
      const char* failAfter = std::getenv("LIFECYCLE_FAIL_AFTER");
      sFailAfterStep = failAfter ? std::atoi(failAfter) : -1;
      SetCoreRuntimeStepHooks(&AfterStartupStep, &BeforeShutdownStep);
      std::atexit(&AfterMain);
    }
  } sHookInstaller;

  std::string Utf8(const TString& text)
  {
    return text.CString(1);
  }

  // A write into a page that may not be touched: a real SIGSEGV, which the
  // sanitizers let through (a null pointer they would report themselves).
  void WriteToForbiddenPage()
  {
    void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    volatile int* volatile forbidden = static_cast<volatile int*>(page);
    *forbidden = 1;
  }

  volatile bool sKeepRecursing = true;

  int Recurse(int depth)
  {
    volatile char frame[512];
    frame[0] = char(depth);
    return (sKeepRecursing ? Recurse(depth + 1) : 0) + frame[0];
  }

  int OverflowStack(void*)
  {
    return Recurse(0);
  }

  int RunChild(const TList<TString>& arguments)
  {
    // arguments: [program, "spawn", child's program name, child's mode...]
    const pid_t child = ::fork();
    if (child < 0)
      return 90;
    if (child == 0)
    {
      std::string words[8];
      char* argv[9] = {};
      int count = 0;
      for (int index = 2; index < arguments.Size() && count < 8; ++index, ++count)
      {
        words[count] = Utf8(arguments[index]);
        argv[count] = &words[count][0];
      }
      ::execv("/proc/self/exe", argv);
      ::_exit(91);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFSIGNALED(status))
    {
      std::printf("CHILD-SIGNAL=%d\n", WTERMSIG(status));
      return 0;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 92;
  }
}

int PluginServerMain(const TList<TString>& arguments)
{
  const std::string mode = arguments.Size() > 1 ? Utf8(arguments[1]) : std::string();

  if (mode == "arguments")
  {
    for (int index = 0; index < arguments.Size(); ++index)
      std::printf("ARG%d=%s\n", index, Utf8(arguments[index]).c_str());
    return 0;
  }
  if (mode == "state")
  {
    const bool luaHookAdded = ScriptingEngineInitializerCount() > 0 &&
      ScriptingEngineInitializer(ScriptingEngineInitializerCount() - 1)
        .IsSameTarget(TScriptingEngineHook(&RegisterLuaLibraryExtensions));
    std::printf("RUN main=%d kind=%d lua-hook=%d finalizers=%d %s\n",
      TSystem::IsMainRunning() ? 1 : 0, TThreadManager::CurrentThreadKind(),
      luaHookAdded ? 1 : 0, ScriptingEngineFinalizerCount(), ExistingObjects().c_str());
    return 0;
  }
  if (mode == "exit-code")
  {
    return arguments.Size() > 2 ? std::atoi(Utf8(arguments[2]).c_str()) : 99;
  }
  if (mode == "throw-readable")
  {
    throw TReadableException(TString("the run failed"));
  }
  if (mode == "throw-other")
  {
    throw 42;
  }
  if (mode == "crash")
  {
    WriteToForbiddenPage();
    return 0;
  }
  if (mode == "crash-on-thread")
  {
    std::thread crasher(&WriteToForbiddenPage);
    crasher.join();
    return 0;
  }
  if (mode == "overflow-stack")
  {
    return Recurse(0);
  }
  if (mode == "overflow-stack-on-framework-thread")
  {
    if (TThreadManager::CreateThread(&OverflowStack, nullptr, -1, 0) == 0)
      return 96;
    // The crash ends the process long before this.
    ::sleep(20);
    return 97;
  }
  if (mode == "crash-guarded")
  {
    const bool returned = TStructuredExceptionHandler::CallGuarded(&WriteToForbiddenPage);
    std::printf("GUARDED returned=%d active=%d\n", returned ? 1 : 0,
      TStructuredExceptionHandler::IsActive() ? 1 : 0);
    return 0;
  }
  if (mode == "sigtrap")
  {
    std::raise(SIGTRAP);
    std::printf("SURVIVED-SIGTRAP\n");
    return 0;
  }
  if (mode == "debugger-parent")
  {
    std::printf("DEBUGGER-PARENT=%d\n", TSystem::IsDebuggerParent() ? 1 : 0);
    return 0;
  }
  if (mode == "spawn")
  {
    return RunChild(arguments);
  }
  if (mode == "touch-temp")
  {
    const std::string folder = Utf8(TSystem::TempDirectory().Path());
    std::FILE* file = std::fopen((folder + "inside.txt").c_str(), "w");
    if (file)
      std::fclose(file);
    std::printf("TEMP=%s\n", folder.c_str());
    return 0;
  }
  std::printf("UNKNOWN MODE %s\n", mode.c_str());
  return 98;
}
