/*
 * Turns mangled type-info names into readable class names with the ABI demangler, caching results
 * by name address under one mutex. The cache exists only between InitSerializables and
 * ExitSerializables; outside that window every call demangles.
 */
#include "document/ClassName.h"

#include "core/Mutex.h"
#include "core/StlAllocator.h"

#include <cstdlib>
#include <cxxabi.h>
#include <functional>
#include <map>

namespace
{
  typedef std::map<const char*, TString, std::less<const char*>,
    TStlMapAllocator<const char*, TString>> TClassNameCache;

  TClassNameCache* spClassNameCache = nullptr;

  TMutex& CacheMutex()
  {
    static TMutex sMutex;
    return sMutex;
  }
}

TString ClassNameFromTypeInfoName(const char* pMangledTypeName)
{
  if (!pMangledTypeName)
  {
    return TString("unknown Type");
  }
  {
    // The lock covers only the lookup; demangling runs unlocked, so two threads may both demangle
    // one name.
    TMutexLock lock(CacheMutex());
    if (spClassNameCache)
    {
      TClassNameCache::const_iterator it = spClassNameCache->find(pMangledTypeName);
      if (it != spClassNameCache->end())
      {
        return it->second;
      }
    }
  }

  int status = 0;
  char* pDemangled = abi::__cxa_demangle(pMangledTypeName, nullptr, nullptr, &status);
  // A failed demangle is not cached, so it is tried again on the next call.
  if (status != 0 || !pDemangled)
  {
    std::free(pDemangled);
    return TString("unknown Type");
  }
  const TString name(pDemangled);
  std::free(pDemangled);

  TMutexLock lock(CacheMutex());
  if (spClassNameCache)
  {
    // insert keeps an entry another thread added meanwhile, and a cache deleted while unlocked is
    // skipped.
    spClassNameCache->insert(TClassNameCache::value_type(pMangledTypeName, name));
  }
  return name;
}

void ClearClassNameCache()
{
  TMutexLock lock(CacheMutex());
  if (spClassNameCache)
  {
    spClassNameCache->clear();
  }
}

int ClassNameCacheSize()
{
  TMutexLock lock(CacheMutex());
  return spClassNameCache ? int(spClassNameCache->size()) : 0;
}

void InitSerializables()
{
  TMutexLock lock(CacheMutex());
  delete spClassNameCache;
  spClassNameCache = new TClassNameCache();
}

void ExitSerializables()
{
  TMutexLock lock(CacheMutex());
  delete spClassNameCache;
  spClassNameCache = nullptr;
}
