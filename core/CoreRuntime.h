#pragma once

#include "core/List.h"
#include "core/String.h"

class TDirectory;

// The framework start-up and shutdown around the program's main routine:
// InitCoreRuntime brings up, in a fixed order, the thread manager (the
// calling thread becomes the GUI thread), the command queues, the weak
// references, the string constants, the preference folder, the crash guards,
// the scripting hooks, the command pools and the log; ExitCoreRuntime runs
// the main thread's pending commands, removes the process's temporary folder
// and takes the rest down again.
//
// ExitCoreRuntime undoes exactly the steps that InitCoreRuntime completed,
// so it is safe after a start-up that failed part-way (or never ran) and
// after a second call; it creates nothing (not even the temporary folder it
// removes).
//
// Threads: main thread only. InitCoreRuntime runs before any other thread of
// the system exists, ExitCoreRuntime after every such thread has stopped.

void InitCoreRuntime();
void ExitCoreRuntime();

// The dictionaries folder: "Dictionaries" in the preference folder. Setting
// it is the first thing of the start-up that asks for the preference
// folder, so that is where the folder is made on a first run.
void InitDictionaries();
void ExitDictionaries();
// Empty outside InitDictionaries .. ExitDictionaries.
TDirectory DictionariesDirectory();

// The command line as strings: one per word, argv[0] first, each decoded as
// UTF-8 with its first "file://" (in any letter case, wherever it stands)
// removed.
TList<TString> CommandLineArguments(int argc, const char* const* argv);

// For tests: called with the step's number after each start-up step
// (1 .. 17) and before each shutdown step (1 .. 13), numbered as the steps
// are listed in CoreRuntime.cpp. A hook may throw to fail the start-up at
// that point. Null removes a hook.
typedef void (*TCoreRuntimeStepHook)(int step);
void SetCoreRuntimeStepHooks(TCoreRuntimeStepHook afterStartupStep,
  TCoreRuntimeStepHook beforeShutdownStep);
