#pragma once

#include "core/List.h"
#include "core/String.h"

// The program's main routine, called by `main` between the framework
// start-up and shutdown with the command line as strings (the program path
// first). It returns the process's exit code: 0 after a clean run, 1 after a
// failed phase. The program that links the process entry supplies it.
int PluginServerMain(const TList<TString>& arguments);
