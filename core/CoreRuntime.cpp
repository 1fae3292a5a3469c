/*
 * Brings the framework up in a fixed list of steps and takes it down in its own list. After each
 * start-up step returns, the last completed step number is recorded and the after-hook runs. Each
 * shutdown step runs the before-hook and then acts only if the start-up step it undoes is
 * recorded. A step that throws is never recorded, so shutdown undoes only finished steps. Progress
 * is zeroed at both ends, so a second ExitCoreRuntime only calls hooks.
 */
#include "core/CoreRuntime.h"

#include "core/CommandPoolAllocator.h"
#include "core/Directory.h"
#include "core/Log.h"
#include "core/Memory.h"
#include "core/OutOfMemoryException.h"
#include "core/ScriptingEngineHooks.h"
#include "core/StructuredExceptionHandler.h"
#include "core/System.h"
#include "core/ThreadCommandQueues.h"
#include "core/ThreadManager.h"
#include "core/WeakReferenceable.h"

#include <cstdlib>
#include <sys/time.h>

namespace
{
  // The steps, numbered as the step hooks see them. Steps that do nothing
  // keep their numbers so that the order stays readable against the list.
  enum TStartupStep
  {
    kSeedRandomGenerator = 1,
    kCountProcessors = 2,
    kInstallFillPrimitives = 4,
    kCreateThreadManager = 5,
    kCreateCommandQueues = 6,
    kCreateWeakReferenceRegistry = 7,
    kCreateStringConstants = 8,
    kInitDictionaries = 9,
    kPrepareOutOfMemoryText = 10,
    kCreateCrashGuardRegistry = 11,
    kInitScriptingEngine = 12,
    kAddScriptingEngineHooks = 13,
    kCreateCommandPools = 15,
    kCreateLog = 16,
    // Has no work of its own. Progress reaches this value only when every step before it returned.
    kLastStartupStep = 17
  };

  enum TShutdownStep
  {
    kRunPendingCommands = 1,
    kDeleteTempDirectory = 2,
    kReleaseLog = 3,
    kExitScriptingEngine = 5,
    kDestroyCommandPools = 6,
    kClearOutOfMemoryText = 7,
    kDestroyCrashGuardRegistry = 8,
    kExitDictionaries = 9,
    kDestroyStringConstants = 10,
    kDestroyWeakReferenceRegistry = 11,
    kDestroyCommandQueues = 12,
    kDestroyThreadManager = 13
  };

  // The last start-up step that completed; 0 when nothing is up. The
  // shutdown undoes a step only when its start-up step completed.
  int sStartupProgress = 0;

  TCoreRuntimeStepHook sAfterStartupStep = nullptr;
  TCoreRuntimeStepHook sBeforeShutdownStep = nullptr;

  TDirectory& DictionariesFolder()
  {
    static TDirectory sFolder;
    return sFolder;
  }

  void EmptyScriptingEngineFinalizer(TScriptingEngine&)
  {
  }

  // Progress is stored before the hook runs, so a hook that throws after step N still leaves N to
  // be undone by shutdown.
  void Completed(int step)
  {
    sStartupProgress = step;
    if (sAfterStartupStep)
    {
      sAfterStartupStep(step);
    }
  }

  // The hook runs even for steps that are then skipped, so tests see every shutdown number.
  // Example: with progress 9, kReleaseLog (needs 16) is skipped, while kExitDictionaries (needs 9)
  // runs.
  bool StartingShutdownStep(int step, int startupStepToUndo)
  {
    if (sBeforeShutdownStep)
    {
      sBeforeShutdownStep(step);
    }
    return sStartupProgress >= startupStepToUndo;
  }
}

void InitCoreRuntime()
{
  // Reset first, so a start-up that fails in its first step leaves nothing recorded for shutdown.
  sStartupProgress = 0;

  timeval now;
  ::gettimeofday(&now, nullptr);
  // Seeds std::rand with only the microsecond part of the current time.
  std::srand(unsigned(now.tv_usec));
  Completed(kSeedRandomGenerator);

  // Counted once here and handed to the command pools later in the start-up.
  const int numberOfProcessors = TSystem::NumberOfProcessors();
  Completed(kCountProcessors);

  TMemory::InitFillPrimitives();
  Completed(kInstallFillPrimitives);

  TThreadManager::CreateInstance();
  Completed(kCreateThreadManager);

  TThreadCommandQueues::CreateInstance();
  Completed(kCreateCommandQueues);

  TWeakReferenceable::InitRegistry();
  Completed(kCreateWeakReferenceRegistry);

  TString::InitConstants();
  Completed(kCreateStringConstants);

  InitDictionaries();
  Completed(kInitDictionaries);

  TOutOfMemoryException::PrepareText();
  Completed(kPrepareOutOfMemoryText);

  TStructuredExceptionHandler::CreateRegistry();
  Completed(kCreateCrashGuardRegistry);

  InitScriptingEngine();
  Completed(kInitScriptingEngine);

  AddScriptingEngineInitializer(TScriptingEngineHook(&RegisterLuaLibraryExtensions));
  AddScriptingEngineFinalizer(TScriptingEngineHook(&EmptyScriptingEngineFinalizer));
  Completed(kAddScriptingEngineHooks);

  TCommandPoolAllocator::CreatePools(numberOfProcessors);
  Completed(kCreateCommandPools);

  InitLog();
  Completed(kCreateLog);

  Completed(kLastStartupStep);
}

void ExitCoreRuntime()
{
  // Runs first, while everything the pending commands may use still exists.
  if (StartingShutdownStep(kRunPendingCommands, kCreateCommandQueues))
  {
    TThreadCommandQueues::ProcessPendingCommands();
  }
  // Removes the folder only when this process made it: asking for its path
  // here must not create it.
  if (StartingShutdownStep(kDeleteTempDirectory, kSeedRandomGenerator))
  {
    TSystem::DeleteTempDirectory();
  }
  if (StartingShutdownStep(kReleaseLog, kCreateLog))
  {
    ExitLog();
  }
  if (StartingShutdownStep(kExitScriptingEngine, kInitScriptingEngine))
  {
    ExitScriptingEngine();
  }
  // Pools go before the queues; the queue destructor leaves any still-queued commands alone.
  if (StartingShutdownStep(kDestroyCommandPools, kCreateCommandPools))
  {
    TCommandPoolAllocator::DestroyPools();
  }
  if (StartingShutdownStep(kClearOutOfMemoryText, kPrepareOutOfMemoryText))
  {
    TOutOfMemoryException::ClearText();
  }
  if (StartingShutdownStep(kDestroyCrashGuardRegistry, kCreateCrashGuardRegistry))
  {
    TStructuredExceptionHandler::DestroyRegistry();
  }
  if (StartingShutdownStep(kExitDictionaries, kInitDictionaries))
  {
    ExitDictionaries();
  }
  if (StartingShutdownStep(kDestroyStringConstants, kCreateStringConstants))
  {
    TString::ExitConstants();
  }
  if (StartingShutdownStep(kDestroyWeakReferenceRegistry, kCreateWeakReferenceRegistry))
  {
    TWeakReferenceable::ExitRegistry();
  }
  if (StartingShutdownStep(kDestroyCommandQueues, kCreateCommandQueues))
  {
    TThreadCommandQueues::DestroyInstance();
  }
  if (StartingShutdownStep(kDestroyThreadManager, kCreateThreadManager))
  {
    TThreadManager::DestroyInstance();
  }
  // Reset so that a repeated call undoes nothing.
  sStartupProgress = 0;
}

void InitDictionaries()
{
  // Works on a copy and assigns only once Append has run, so the stored folder always holds the
  // full path.
  TDirectory folder = TSystem::PreferencesDirectory();
  folder.Append(TString("Dictionaries"));
  DictionariesFolder() = folder;
}

void ExitDictionaries()
{
  // Replaced by an empty directory, which DictionariesDirectory then returns.
  DictionariesFolder() = TDirectory();
}

TDirectory DictionariesDirectory()
{
  return DictionariesFolder();
}

TList<TString> CommandLineArguments(int argc, const char* const* argv)
{
  const TString marker("file://");
  TList<TString> arguments;
  for (int index = 0; index < argc; ++index)
  {
    TString argument(argv[index], 1);
    argument.RemoveFirst(marker);
    arguments.Append(argument);
  }
  return arguments;
}

void SetCoreRuntimeStepHooks(TCoreRuntimeStepHook afterStartupStep,
  TCoreRuntimeStepHook beforeShutdownStep)
{
  // Both hooks are replaced together; passing null for one removes only that hook.
  sAfterStartupStep = afterStartupStep;
  sBeforeShutdownStep = beforeShutdownStep;
}
