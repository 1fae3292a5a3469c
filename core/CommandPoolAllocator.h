#pragma once

#include "core/Mutex.h"
#include "core/ReferenceCountable.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

// TCommandPoolAllocator: where commands live. A pool is a list of fixed-size
// blocks (one page, at least 4096 bytes), preallocated at start-up (256 KB)
// and grown by whole blocks; inside a block, chunks of a 16-byte header and a
// 16-byte aligned payload are handed out first-fit.
//
// The process has an audio pool that threads acting as "Audio" use without
// any lock (so the real-time thread makes commands without blocking or
// touching the heap), one pool per audio slave index, and a shared pool for
// every other thread under the shared-pool mutex.
//
// Threads: one thread at a time allocates from a pool. The lock-free pools
// are claimed for each allocation (TryClaim); a second thread acting as
// "Audio" at the same moment takes the overflow audio pool, then the shared
// pool. Free may run on any thread at any time and never blocks: it flips
// one size word and clears its block's cached free size.
//
// Built with SANDHAVEN_COMMAND_POOL_USES_HEAP, commands come from the plain
// heap instead (so sanitizers see every command); the pools still exist and
// work when asked directly.
class TCommandPoolAllocator : public TReferenceCountable
{
public:
  // One block of a pool: its memory and the cached size of its largest free
  // chunk (-1: unknown, scan it; -2 while the pool's thread scans it).
  class TMemoryBlock : public TReferenceCountable
  {
  public:
    TMemoryBlock(unsigned char* pMemory, std::size_t size);
    ~TMemoryBlock() override;

    // Blocks die with their pool, on the pool's thread.
    bool DeleteInGuiThread() override { return false; }

    unsigned char* Memory() const { return mpMemory; }
    std::size_t Size() const { return mSize; }

    std::atomic<int64_t> mLargestFree;

  private:
    unsigned char* mpMemory;
    std::size_t mSize;
  };

  static const std::size_t kHeaderSize = 16;
  static const std::size_t kPreallocatedBytes = 262144;

  TCommandPoolAllocator();
  ~TCommandPoolAllocator() override;

  TCommandPoolAllocator(const TCommandPoolAllocator&) = delete;
  TCommandPoolAllocator& operator=(const TCommandPoolAllocator&) = delete;

  // A pool dies on the thread that releases it last (shutdown).
  bool DeleteInGuiThread() override { return false; }

  // A 16-byte aligned payload of at least size bytes; null for 0. Throws
  // TReadableException for a request larger than a block can hold, and
  // TOutOfMemoryException when a new block cannot be had. Only the thread
  // that currently allocates from this pool.
  void* Allocate(std::size_t size);
  // Returns a payload from any pool. Any thread; never blocks.
  static void Free(void* pPayload);

  // Claims the pool for one allocation; false when another thread has it.
  bool TryClaim();
  void ReleaseClaim();

  std::size_t BlockSize() const { return mBlockSize; }
  // The largest request a pool can serve.
  std::size_t MaxAllocationSize() const { return mBlockSize - kHeaderSize; }
  int NumberOfBlocks() const;
  // The payload lies in one of this pool's blocks.
  bool Owns(const void* pPayload) const;

  // ---- the process-wide pools ----

  // Start-up: the audio pools, one slave pool per logical processor (none
  // on a single-processor machine), then the shared pool. Main thread.
  static void CreatePools();
  static void CreatePools(int numberOfProcessors);
  // Shutdown: releases them all. Main thread.
  static void DestroyPools();
  static bool PoolsExist();

  static TCommandPoolAllocator* AudioPool();
  static TCommandPoolAllocator* OverflowAudioPool();
  static TCommandPoolAllocator* SharedPool();
  static int NumberOfSlavePools();
  static TCommandPoolAllocator* SlavePool(int slaveIndex);
  // Taken around every allocation from the shared pool.
  static TMutex& SharedPoolMutex();

  // TCommand::operator new and delete: from the calling thread's pool.
  static void* AllocateForCurrentThread(std::size_t size);
  static void FreeForCurrentThread(void* pPayload);

  // The 16 bytes in front of every payload.
  struct TChunkHeader;

private:

  void* TryAllocateInBlock(TMemoryBlock* pBlock, std::size_t size);
  TMemoryBlock* AppendBlock();
  static void* AllocateFromPool(TCommandPoolAllocator* pPool, std::size_t size);

  mutable TMutex mMutex;
  std::vector<TMemoryBlock*> mBlocks;
  std::size_t mBlockSize;
  std::atomic<bool> mClaimed;
};
