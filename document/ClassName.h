#pragma once

#include "core/String.h"

// Class names of run-time types, for the document format and for messages:
// "13TSubjectState" gives "TSubjectState", a template instance gives e.g.
// "TDocumentList<TDocumentByteBag>". Results are cached per type-name
// address for the life of the document core module.
//
// Threads: any thread (the cache has its own lock).

// The demangled class name; "unknown Type" for a name that does not
// demangle (never cached).
TString ClassNameFromTypeInfoName(const char* pMangledTypeName);

// Empties the cache (the application does so when it loads another
// document).
void ClearClassNameCache();
// Number of cached names, for tests.
int ClassNameCacheSize();

// Module start-up (creates the empty cache) and stop (deletes it). Without
// a cache names are demangled on every call.
void InitSerializables();
void ExitSerializables();
