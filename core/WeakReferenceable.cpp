#include "core/WeakReferenceable.h"

#include "core/Mutex.h"
#include "core/StlAllocator.h"

#include <functional>
#include <map>
#include <new>
#include <set>

namespace
{
  typedef std::set<TWeakRefOwner*, std::less<TWeakRefOwner*>, TStlAllocator<TWeakRefOwner*, true>>
    TOwnerSet;
  typedef std::map<TWeakReferenceable*, TOwnerSet, std::less<TWeakReferenceable*>,
    TStlMapAllocator<TWeakReferenceable*, TOwnerSet, true>>
    TRegistryMap;

  // Made on first use and never destroyed: weak pointers in static objects
  // may unregister after every other static is gone.
  TMutex& RegistryMutex()
  {
    alignas(TMutex) static unsigned char sStorage[sizeof(TMutex)];
    static TMutex* const spMutex = new (sStorage) TMutex();
    return *spMutex;
  }

  struct TRegistryMutexStartUp
  {
    TRegistryMutexStartUp() { RegistryMutex(); }
  } sRegistryMutexStartUp;

  // Null before start-up and after shutdown. Read and written under the
  // registry mutex only.
  TRegistryMap* spRegistry = nullptr;
}

TWeakReferenceable::~TWeakReferenceable()
{
  InvalidateWeakRefOwners();
}

void TWeakReferenceable::AddWeakRefOwner(TWeakRefOwner* pOwner)
{
  TMutexLock Lock(RegistryMutex());
  if (!spRegistry)
  {
    return;
  }
  (*spRegistry)[this].insert(pOwner);
  mRegistrationCount.fetch_add(1, std::memory_order_relaxed);
}

void TWeakReferenceable::RemoveWeakRefOwner(TWeakRefOwner* pOwner)
{
  TMutexLock Lock(RegistryMutex());
  if (!spRegistry)
  {
    return;
  }
  mRegistrationCount.fetch_sub(1, std::memory_order_relaxed);
  TRegistryMap::iterator Entry = spRegistry->find(this);
  if (Entry != spRegistry->end() && Entry->second.erase(pOwner) > 0 && Entry->second.empty())
  {
    spRegistry->erase(Entry);
  }
}

void TWeakReferenceable::InvalidateWeakRefOwners()
{
  // Objects nobody watches die without touching the registry's lock.
  if (mRegistrationCount.load(std::memory_order_relaxed) <= 0)
  {
    return;
  }
  TMutexLock Lock(RegistryMutex());
  if (!spRegistry || mRegistrationCount.load(std::memory_order_relaxed) <= 0)
  {
    return;
  }
  // Looked up anew after every call: an owner may register or unregister
  // weak pointers (for this object too) while it is told.
  for (;;)
  {
    TRegistryMap::iterator Entry = spRegistry->find(this);
    if (Entry == spRegistry->end())
    {
      return;
    }
    if (Entry->second.empty())
    {
      spRegistry->erase(Entry);
      return;
    }
    TWeakRefOwner* pOwner = *Entry->second.begin();
    pOwner->WeakReferenceableDestroyed();
    mRegistrationCount.fetch_sub(1, std::memory_order_relaxed);
    Entry = spRegistry->find(this);
    if (Entry != spRegistry->end())
    {
      Entry->second.erase(pOwner);
    }
  }
}

void TWeakReferenceable::InitRegistry()
{
  TMutexLock Lock(RegistryMutex());
  TRegistryMap* pOld = spRegistry;
  spRegistry = new TRegistryMap();
  delete pOld;
}

void TWeakReferenceable::ExitRegistry()
{
  TMutexLock Lock(RegistryMutex());
  TRegistryMap* pOld = spRegistry;
  spRegistry = nullptr;
  delete pOld;
}

bool TWeakReferenceable::RegistryExists()
{
  TMutexLock Lock(RegistryMutex());
  return spRegistry != nullptr;
}

int TWeakReferenceable::RegisteredOwnerCount(const TWeakReferenceable* pObject)
{
  TMutexLock Lock(RegistryMutex());
  if (!spRegistry)
  {
    return 0;
  }
  TRegistryMap::const_iterator Entry =
    spRegistry->find(const_cast<TWeakReferenceable*>(pObject));
  return Entry == spRegistry->end() ? 0 : int(Entry->second.size());
}

TWeakReferenceable::TRegistryLock::TRegistryLock()
{
  RegistryMutex().Lock();
}

TWeakReferenceable::TRegistryLock::~TRegistryLock()
{
  RegistryMutex().Unlock();
}
