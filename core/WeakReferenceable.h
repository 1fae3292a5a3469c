#pragma once

#include <atomic>
#include <cstdint>

// TWeakRefOwner: the holder of a weak reference (TWeakPtr), told when the
// object it watches dies.
//
// Threads: WeakReferenceableDestroyed runs on the thread where the target
// dies, with the weak-reference registry's lock held.
class TWeakRefOwner
{
public:
  TWeakRefOwner() = default;
  TWeakRefOwner(const TWeakRefOwner&) = default;
  TWeakRefOwner& operator=(const TWeakRefOwner&) = default;
  virtual ~TWeakRefOwner() = default;

  // The watched object dies. The registry forgets this owner itself, so the
  // owner must not unregister here (it may register other weak references:
  // the lock is recursive).
  virtual void WeakReferenceableDestroyed() = 0;
};

// TWeakReferenceable: base of objects that weak pointers may watch. Weak
// pointers register with it in one process-wide registry (a map from object
// to the set of its owners, under one recursive lock), and every registered
// owner is told when the object dies.
//
// Threads: any thread; all registry access is under the registry lock.
class TWeakReferenceable
{
public:
  TWeakReferenceable() : mRegistrationCount(0) {}
  // A copy is a new object: nobody watches it yet.
  TWeakReferenceable(const TWeakReferenceable&) : mRegistrationCount(0) {}
  TWeakReferenceable& operator=(const TWeakReferenceable&) { return *this; }
  // Tells every registered owner (base-class destructor: runs after the
  // derived classes' destructors).
  virtual ~TWeakReferenceable();

  // Registers the owner for this object; nothing before the registry exists.
  void AddWeakRefOwner(TWeakRefOwner* pOwner);
  // Unregisters it; a pair the registry does not hold changes nothing but
  // the registration count.
  void RemoveWeakRefOwner(TWeakRefOwner* pOwner);
  // Tells every registered owner, lowest address first, and forgets them.
  void InvalidateWeakRefOwners();

  // Framework start-up and shutdown: create and destroy the registry (its
  // owners are not told when it is destroyed). Registry operations before
  // start-up and after shutdown do nothing.
  static void InitRegistry();
  static void ExitRegistry();
  static bool RegistryExists();

  // Number of owners the registry holds for the object; 0 when it has no
  // entry. For tests and diagnostics.
  static int RegisteredOwnerCount(const TWeakReferenceable* pObject);

  // Holds the registry's recursive lock: while it is held no weak pointer is
  // nulled, so a target still named by a weak pointer is not yet past its
  // weak-reference destructor. Any thread.
  class TRegistryLock
  {
  public:
    TRegistryLock();
    ~TRegistryLock();
    TRegistryLock(const TRegistryLock&) = delete;
    TRegistryLock& operator=(const TRegistryLock&) = delete;
  };

private:
  // Raised by each registration, lowered by each removal and by each owner
  // told at death; lets the death of an unwatched object skip the registry.
  std::atomic<int32_t> mRegistrationCount;
};
