#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// TReferenceCountable: base of objects shared through counted pointers
// (TPtr). It carries the atomic reference count and decides, when the count
// falls to zero, whether the object is deleted at once or handed to the GUI
// thread, so that objects the GUI may still be drawing or observing die
// there.
//
// Threads: references may be taken and dropped on any thread; exactly one
// thread sees the count go from 1 to 0 and calls DestroyUnreferenced.
class TReferenceCountable
{
public:
  TReferenceCountable() : mRefCount(0) {}
  // A copy is a new object: it starts unreferenced.
  TReferenceCountable(const TReferenceCountable&) : mRefCount(0) {}
  TReferenceCountable& operator=(const TReferenceCountable&) { return *this; }
  virtual ~TReferenceCountable();

  // Asked when the count has fallen to zero; false keeps the object alive
  // (with count -1) and leaves its deletion to its own class.
  virtual bool MayBeDeleted();
  // True: an object whose count falls to zero off the GUI thread while
  // `main` runs is deleted on the GUI thread. Classes that may die anywhere
  // (commands) answer false.
  virtual bool DeleteInGuiThread();

  // Counted objects take their memory through TMemory.
  static void* operator new(size_t Size);
  static void* operator new(size_t, void* pPlace) noexcept { return pPlace; }
  static void operator delete(void* pMemory) noexcept;
  static void operator delete(void*, void*) noexcept {}

  // Takes one reference (atomic increment). Any thread.
  void AddReference() { mRefCount.fetch_add(1, std::memory_order_relaxed); }
  // Drops one reference; the thread that lowers the count from 1 to 0 calls
  // DestroyUnreferenced. Any thread.
  void ReleaseReference()
  {
    if (mRefCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
    {
      DestroyUnreferenced(this);
    }
  }
  // Takes one reference only while the count is above zero, so that an
  // object whose last reference is being dropped on another thread is not
  // brought back to life (which would destroy it twice). False when the
  // count is 0 or below. Any thread, but the caller must know the object's
  // memory is still there (TWeakPtr::Ptr holds the weak-reference lock).
  bool TryAddReference()
  {
    int64_t Count = mRefCount.load(std::memory_order_relaxed);
    while (Count > 0)
    {
      if (mRefCount.compare_exchange_weak(Count, Count + 1, std::memory_order_acq_rel,
            std::memory_order_relaxed))
      {
        return true;
      }
    }
    return false;
  }

  // 0 when built, -1 once found unreferenced.
  int64_t ReferenceCount() const { return mRefCount.load(std::memory_order_acquire); }

  // Called by whoever lowered the count from 1 to 0; null is ignored.
  static void DestroyUnreferenced(TReferenceCountable* pObject);

  // The deletion step of an object already found unreferenced: deletes it
  // when MayBeDeleted agrees. The GUI thread's deletion command calls this.
  static void DeleteUnreferenced(TReferenceCountable* pObject);

  // Hand-off of deletions to the GUI thread, installed by the thread and
  // command layer once thread kinds and command queues exist. Called with an
  // object whose count is already -1 and whose class wants to die on the GUI
  // thread, while `main` runs. It returns true when it has posted the
  // deletion (a command that later calls DeleteUnreferenced on the GUI
  // thread), false when the object should be deleted at once (no thread
  // manager yet, or the caller is the GUI thread). Without a hook, objects
  // are deleted at once on the thread that dropped them.
  typedef bool (*TGuiThreadDeletionHook)(TReferenceCountable* pObject);
  static void SetGuiThreadDeletionHook(TGuiThreadDeletionHook pHook);
  static TGuiThreadDeletionHook GuiThreadDeletionHook();

private:
  std::atomic<int64_t> mRefCount;
};
