/*
 * Out-of-line helpers for the registry template: a key failure throws TReadableException; other
 * failures go to perror.
 */
#include "core/ThreadLocalRegistry.h"

#include "core/ReadableException.h"
#include "core/String.h"

#include <cstdio>

void ThreadLocalRegistryKeyFailed()
{
  throw TReadableException(ExpandPlaceholders(TString(
    "Fatal Error: Failed to allocate a thread local storage slot!")));
}

void ThreadLocalRegistryReport(const char* what)
{
  ::perror(what);
}
