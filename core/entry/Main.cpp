#include "core/CoreRuntime.h"
#include "core/CrashSignalHandler.h"
#include "core/System.h"
#include "core/entry/PluginServerMain.h"

#include <clocale>
#include <cstdio>

namespace
{
  // Counts main as running for exactly as long as it runs, on every way
  // out.
  class TInMainScope
  {
  public:
    explicit TInMainScope(const char* programName)
    {
      TSystem::EnterMain(programName);
    }
    ~TInMainScope()
    {
      TSystem::LeaveMain();
    }
    TInMainScope(const TInMainScope&) = delete;
    TInMainScope& operator=(const TInMainScope&) = delete;
  };

  int RunFramework(int argc, char** argv)
  {
    int result = 1;
    try
    {
      InitCoreRuntime();
      {
        const TList<TString> arguments = CommandLineArguments(argc, argv);
        result = PluginServerMain(arguments);
      }
    }
    catch (...)
    {
      // A TReadableException has logged itself when it was made; the
      // program's own phases show theirs to the user.
      ExitCoreRuntime();
      return 1;
    }
    ExitCoreRuntime();
    return result;
  }
}

int main(int argc, char** argv)
{
  TInMainScope inMain(argc > 0 && argv[0] != nullptr ? argv[0] : "");
  const char* programName = TSystem::ProgramName();

  // Lives until main returns, so that a stack overflow of the main thread
  // still reaches the crash handler.
  TAlternateSignalStack alternateSignalStack;
  InstallEntryCrashSignalHandler();

  if (TSystem::IsDebuggerParent())
  {
    std::printf("%s: Running in GDB. Will pass SIGTRAPS to the debugger...\n", programName);
    std::fflush(stdout);
  }
  else
  {
    InstallEmptyTrapSignalHandler();
  }

  if (std::setlocale(LC_ALL, "C") == nullptr)
  {
    std::fprintf(stderr, "%s: warning: could not set default locale to 'C'\n", programName);
  }

  return RunFramework(argc, argv);
}
