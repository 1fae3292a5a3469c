#pragma once

#include <cstddef>
#include <cstdint>

// TMemory: the entry points through which every heap block of the framework
// is taken and given back. Requests go to the C library first; when it fails,
// small requests (up to 1,048,575 bytes) are served from a static 4 MB
// emergency heap, so that the program can still warn the user and save, and
// anything else throws TOutOfMemoryException.
//
// Every allocating entry point takes a tag: a zero-terminated text naming
// what is allocated ("TReferenceCountable", "#StringBuffer", a container
// allocator's type name). It is not stored and does not change how the
// request is served; it only documents the call site.
//
// Threads: all entry points may run on any thread at once. The fill
// primitives are set once at start-up, before other threads exist.
//
// Frees are dropped before `main` starts and after it returns: static objects
// destroyed at exit leave their blocks to the operating system, so no
// destructor can run into half-destroyed allocator state.
class TMemory
{
public:
  // Requests above this size never go to the emergency heap.
  static constexpr size_t kLargestEmergencyRequest = 0xFFFFF;
  // Size of the static emergency heap and of the reserve given back to the
  // C library when memory runs low for the first time.
  static constexpr size_t kEmergencyHeapSize = 4194304;
  // Every emergency payload starts on this boundary: counted objects hold
  // 64-bit atomics and audio buffers are read with aligned SSE moves.
  static constexpr size_t kEmergencyAlignment = 16;

  // Null for size 0; throws TOutOfMemoryException.
  static void* Allocate(const char* pTag, size_t Size);
  // The same as Allocate; pairs with FreeObject by convention.
  static void* AllocateObject(const char* pTag, size_t Size);
  // Alignment: a power of two, at least 4. Null for size 0. Give the block
  // to FreeAligned only.
  static void* AllocateAligned(const char* pTag, size_t Size, size_t Alignment);
  // pBlock may be null. A new size of 0 frees the block and returns null.
  // Throws TOutOfMemoryException; the old block then stays valid.
  static void* Reallocate(void* pBlock, size_t NewSize);

  // Blocks of Allocate, AllocateObject and Reallocate may go to any of these
  // three. Null is ignored.
  static void Free(void* pBlock);
  static void FreeObject(void* pBlock);
  static void FreeBlock(void* pBlock);
  // Only for blocks of AllocateAligned.
  static void FreeAligned(void* pBlock);

  // Process-wide fill primitives; null until InitFillPrimitives.
  // Fill: byte value into Count bytes. Fill16/Fill32: the value into Count
  // 16-bit units or 32-bit words, with 128-bit stores where aligned.
  static void (*Fill)(void* pDest, int Value, size_t Count);
  static void (*Fill16)(void* pDest, uint16_t Value, size_t Count);
  static void (*Fill32)(void* pDest, uint32_t Value, size_t Count);
  // Framework start-up: sets the fill primitives. Call before other threads
  // exist.
  static void InitFillPrimitives();

  // The system page size, asked once and cached. Any thread.
  static size_t PageSize();

  // Throws TOutOfMemoryException, for headers that cannot include it (the
  // exception's text is a TString, which is built on lists).
  [[noreturn]] static void ThrowOutOfMemory();

  // True while `main` runs (TSystem::IsMainRunning), or inside a
  // TAssumeMainRunningScope. Frees and the hand-off of deletions to the GUI
  // thread depend on it.
  static bool IsMainRunning();

  // ---- Hooks, wired by the thread and command layer ----

  // Called once per process, when the emergency heap is used for the first
  // time, on the thread that used it and after the heap's lock is given
  // back: the hook may allocate and take other locks. The command layer
  // installs a hook that posts the low-memory warning command to the GUI
  // thread. Until one is set, one line goes to standard error.
  typedef void (*TLowMemoryWarningHook)();
  static void SetLowMemoryWarningHook(TLowMemoryWarningHook pHook);

  // The warning the hook shows to the user as a warning message, before the
  // product placeholders are expanded.
  static const char* LowMemoryWarningText();

  // ---- Test seams ----

  // While one exists (on any thread), the C library's allocator is treated
  // as failing: malloc, memalign and realloc report no memory.
  class TCAllocatorFailureScope
  {
  public:
    TCAllocatorFailureScope();
    ~TCAllocatorFailureScope();
    TCAllocatorFailureScope(const TCAllocatorFailureScope&) = delete;
    TCAllocatorFailureScope& operator=(const TCAllocatorFailureScope&) = delete;
  };

  // While one exists, IsMainRunning answers true, so that programs without
  // the framework's `main` (tests) really free their blocks.
  class TAssumeMainRunningScope
  {
  public:
    TAssumeMainRunningScope();
    ~TAssumeMainRunningScope();
    TAssumeMainRunningScope(const TAssumeMainRunningScope&) = delete;
    TAssumeMainRunningScope& operator=(const TAssumeMainRunningScope&) = delete;
  };

  // Inspection of the emergency heap, for tests.
  static bool IsEmergencyBlock(const void* pBlock);
  static bool EmergencyHeapWasUsed();
  static bool EmergencyReserveHeld();
  // Payload size recorded for an emergency block (after rounding).
  static size_t EmergencyBlockSize(const void* pBlock);
  // Puts the emergency heap back into its state at load: one free block,
  // reserve held, first-use flag clear. Only while no emergency block is in
  // use by anyone.
  static void ResetEmergencyHeapForTesting();
};
