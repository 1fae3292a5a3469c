/*
 * Tests the command pool allocator: one pool's block count, 16-byte aligned first-fit chunks,
 * merging of freed neighbours, growth by one block that is kept, and frees from other threads, one
 * of them racing a scan. It then tests the process-wide pools, which pool a new command comes from
 * for each thread kind, and that dropping commands neither corrupts chunks nor waits on the shared
 * pool's mutex. Free is static and takes only a payload, so any thread can return a chunk to the
 * pool it came from.
 */
#include "core/Command.h"
#include "core/CommandPoolAllocator.h"
#include "core/ReadableException.h"
#include "core/ThreadEvent.h"
#include "core/ThreadManager.h"
#include "tests/core/ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace
{
#if defined(SANDHAVEN_COMMAND_POOL_USES_HEAP) && SANDHAVEN_COMMAND_POOL_USES_HEAP
  // Mirrors the build switch that makes commands come from the heap; the pool ownership test skips
  // itself then.
  const bool kCommandsUseHeap = true;
#else
  const bool kCommandsUseHeap = false;
#endif

  class CommandPoolAllocatorTest : public ::testing::Test
  {
  protected:
    TMemory::TAssumeMainRunningScope mAssumeMainRunning;
  };

  bool IsAligned(const void* pPointer)
  {
    return reinterpret_cast<uintptr_t>(pPointer) % 16 == 0;
  }

  TEST_F(CommandPoolAllocatorTest, PreallocatesAQuarterMegabyte)
  {
    TCommandPoolAllocator pool;
    // The block count is the preallocated bytes over the block size: with 4096-byte blocks a
    // quarter megabyte, 262144 bytes, gives 64.
    EXPECT_GE(pool.BlockSize(), 4096u);
    EXPECT_EQ(static_cast<size_t>(pool.NumberOfBlocks()),
      TCommandPoolAllocator::kPreallocatedBytes / pool.BlockSize());
  }

  TEST_F(CommandPoolAllocatorTest, ZeroBytesGiveNull)
  {
    TCommandPoolAllocator pool;
    EXPECT_EQ(pool.Allocate(0), nullptr);
  }

  TEST_F(CommandPoolAllocatorTest, PayloadsAre16ByteAlignedAndDisjoint)
  {
    TCommandPoolAllocator pool;
    std::vector<unsigned char*> payloads;
    // Sizes below, on and just over multiples of 16; each payload is filled with its own size, so
    // an overlap shows when the second loop reads the patterns back.
    for (size_t size : {1u, 7u, 16u, 17u, 33u, 100u, 250u})
    {
      unsigned char* pPayload = static_cast<unsigned char*>(pool.Allocate(size));
      ASSERT_NE(pPayload, nullptr);
      EXPECT_TRUE(IsAligned(pPayload)) << size;
      EXPECT_TRUE(pool.Owns(pPayload));
      std::memset(pPayload, static_cast<int>(size), size);
      payloads.push_back(pPayload);
    }
    size_t index = 0;
    for (size_t size : {1u, 7u, 16u, 17u, 33u, 100u, 250u})
    {
      for (size_t i = 0; i < size; ++i)
        ASSERT_EQ(payloads[index][i], static_cast<unsigned char>(size));
      TCommandPoolAllocator::Free(payloads[index++]);
    }
  }

  TEST_F(CommandPoolAllocatorTest, RequestLargerThanABlockFailsClearly)
  {
    TCommandPoolAllocator pool;
    // MaxAllocationSize is the largest payload a block takes: one byte more, or two whole blocks,
    // throws, while exactly the maximum succeeds.
    EXPECT_THROW(pool.Allocate(pool.MaxAllocationSize() + 1),
      TReadableException);
    EXPECT_THROW(pool.Allocate(pool.BlockSize() * 2), TReadableException);
    void* pLargest = pool.Allocate(pool.MaxAllocationSize());
    EXPECT_NE(pLargest, nullptr);
    TCommandPoolAllocator::Free(pLargest);
  }

  // Fills every preallocated block with one chunk each.
  std::vector<void*> FillEveryBlock(TCommandPoolAllocator& pool, size_t size)
  {
    std::vector<void*> payloads;
    // Read once, so the loop makes as many chunks as there were blocks even if the pool grows.
    const int blocks = pool.NumberOfBlocks();
    for (int i = 0; i < blocks; ++i)
      payloads.push_back(pool.Allocate(size));
    return payloads;
  }

  TEST_F(CommandPoolAllocatorTest, FullPoolGrowsByOneBlockAndKeepsIt)
  {
    TCommandPoolAllocator pool;
    const int preallocated = pool.NumberOfBlocks();
    // Half a block plus its header leaves less than half a block free, so each block takes one of
    // these chunks and the pool keeps its preallocated count.
    std::vector<void*> payloads = FillEveryBlock(pool, pool.BlockSize() / 2);
    EXPECT_EQ(pool.NumberOfBlocks(), preallocated);

    // Every block is full, so this request adds exactly one block.
    payloads.push_back(pool.Allocate(pool.BlockSize() / 2));
    EXPECT_EQ(pool.NumberOfBlocks(), preallocated + 1);

    for (void* pPayload : payloads)
      TCommandPoolAllocator::Free(pPayload);
    // Freeing everything keeps the added block.
    EXPECT_EQ(pool.NumberOfBlocks(), preallocated + 1);
  }

  // A new block whose first chunk leaves less than a header and a minimal
  // payload: the chunk keeps the whole block and nothing is written past
  // it (the sanitizer build sees the block's real bounds).
  TEST_F(CommandPoolAllocatorTest, NewBlockTailTooSmallForAChunkIsKept)
  {
    TCommandPoolAllocator pool;
    const size_t nearlyAll = pool.MaxAllocationSize() - 16;
    std::vector<void*> payloads = FillEveryBlock(pool, nearlyAll);
    const int before = pool.NumberOfBlocks();

    void* pTail = pool.Allocate(nearlyAll);
    ASSERT_NE(pTail, nullptr);
    EXPECT_EQ(pool.NumberOfBlocks(), before + 1);
    std::memset(pTail, 0xAB, nearlyAll);

    // The block is still a valid chain: freed, the same space comes back.
    TCommandPoolAllocator::Free(pTail);
    void* pAgain = pool.Allocate(nearlyAll);
    // The same address comes back and no block is added, so the chunk reached the block's end
    // correctly.
    EXPECT_EQ(pAgain, pTail);
    EXPECT_EQ(pool.NumberOfBlocks(), before + 1);

    TCommandPoolAllocator::Free(pAgain);
    for (void* pPayload : payloads)
      TCommandPoolAllocator::Free(pPayload);
  }

  TEST_F(CommandPoolAllocatorTest, FreedNeighboursMergeForALargerRequest)
  {
    TCommandPoolAllocator pool;
    // A maximum-size chunk fills a block alone.
    std::vector<void*> fillers = FillEveryBlock(pool, pool.MaxAllocationSize());
    // Everything full: the next chunks come from a new block, in order.
    void* pFirst = pool.Allocate(32);
    void* pSecond = pool.Allocate(32);
    void* pThird = pool.Allocate(32);
    // Consecutive 32-byte requests sit 48 bytes apart in the new block.
    ASSERT_EQ(static_cast<unsigned char*>(pSecond),
      static_cast<unsigned char*>(pFirst) + 48);

    TCommandPoolAllocator::Free(pFirst);
    TCommandPoolAllocator::Free(pSecond);
    // Freed, the two chunks span 48 + 32 = 80 bytes from pFirst, enough for 64 where either alone
    // (32) is not, so first fit returns pFirst.
    EXPECT_EQ(pool.Allocate(64), pFirst);

    // pSecond is now part of the chunk at pFirst, so only pFirst and pThird are freed.
    TCommandPoolAllocator::Free(pFirst);
    TCommandPoolAllocator::Free(pThird);
    for (void* pPayload : fillers)
      TCommandPoolAllocator::Free(pPayload);
  }

  TEST_F(CommandPoolAllocatorTest, FreeOnAnotherThreadReturnsToTheSamePool)
  {
    TCommandPoolAllocator pool;
    void* pPayload = pool.Allocate(48);
    // Freed by a thread that never used the pool; the next request of the same size gets the chunk
    // back.
    std::thread([pPayload] { TCommandPoolAllocator::Free(pPayload); }).join();
    EXPECT_EQ(pool.Allocate(48), pPayload);
    TCommandPoolAllocator::Free(pPayload);
  }

  // A free on another thread while the pool's thread scans the same block
  // must not be hidden by the size the scan caches for the block: a chunk
  // freed behind the scan would otherwise stay unused (a block whose last
  // chunk it was, for good), and the pool would grow instead.
  TEST_F(CommandPoolAllocatorTest, FreeDuringAFailedScanStaysVisible)
  {
    TCommandPoolAllocator pool;
    unsigned char* const pFirst = static_cast<unsigned char*>(pool.Allocate(80));
    // In a fresh pool the first chunk sits at the start of its block, with its header in front.
    unsigned char* const pBlockStart = pFirst - TCommandPoolAllocator::kHeaderSize;
    auto inFirstBlock = [&](void* pPayload) {
      unsigned char* pByte = static_cast<unsigned char*>(pPayload);
      return pByte >= pBlockStart && pByte < pBlockStart + pool.BlockSize();
    };
    // Fill the rest of the first block with chunks too small to matter.
    std::vector<void*> fillers;
    // Takes 48-byte chunks until one lands in another block, and frees that one again at once.
    for (;;)
    {
      void* pPayload = pool.Allocate(48);
      if (!inFirstBlock(pPayload))
      {
        TCommandPoolAllocator::Free(pPayload);
        break;
      }
      fillers.push_back(pPayload);
    }
    TCommandPoolAllocator::Free(pFirst);
    // 64 bytes fit the freed 80-byte first chunk, and first fit finds it there.
    ASSERT_EQ(pool.Allocate(64), pFirst);

    int hidden = 0;
    for (int round = 0; round < 3000 && hidden == 0; ++round)
    {
      // The scan for 96 bytes walks the whole first block and fails there,
      // while the other thread frees its first chunk.
      std::atomic<int> ready{0};
      void* pLarger = nullptr;
      std::thread scanner([&] {
        ++ready;
        while (ready.load() < 2)
        {
        }
        // 96 bytes fit neither the 80-byte first chunk nor a 48-byte filler, so the scan crosses
        // the whole first block without a match.
        pLarger = pool.Allocate(96);
      });
      std::thread freer([&] {
        ++ready;
        while (ready.load() < 2)
        {
        }
        // A delay of 0 to 399 iterations, changing with the round, moves the free to different
        // points of the scan.
        for (volatile int spin = 0; spin < round % 400; spin = spin + 1)
        {
        }
        TCommandPoolAllocator::Free(pFirst);
      });
      scanner.join();
      freer.join();

      // First fit: the freed first chunk is what a 64-byte request gets.
      void* pAgain = pool.Allocate(64);
      // Another address means the free stayed hidden from the allocator.
      if (pAgain != pFirst)
      {
        ++hidden;
        TCommandPoolAllocator::Free(pAgain);
      }
      TCommandPoolAllocator::Free(pLarger);
    }
    EXPECT_EQ(hidden, 0);

    for (void* pPayload : fillers)
      TCommandPoolAllocator::Free(pPayload);
  }

  TEST_F(CommandPoolAllocatorTest, SlavePoolsFollowTheProcessorCount)
  {
    // One processor gives no slave pools and SlavePool(0) is null; eight give indexes 0 to 7.
    TCommandPoolAllocator::CreatePools(1);
    EXPECT_EQ(TCommandPoolAllocator::NumberOfSlavePools(), 0);
    EXPECT_EQ(TCommandPoolAllocator::SlavePool(0), nullptr);
    TCommandPoolAllocator::CreatePools(8);
    EXPECT_EQ(TCommandPoolAllocator::NumberOfSlavePools(), 8);
    EXPECT_NE(TCommandPoolAllocator::SlavePool(7), nullptr);
    EXPECT_NE(TCommandPoolAllocator::AudioPool(), nullptr);
    EXPECT_NE(TCommandPoolAllocator::SharedPool(), nullptr);
    TCommandPoolAllocator::DestroyPools();
    EXPECT_FALSE(TCommandPoolAllocator::PoolsExist());
    EXPECT_EQ(TCommandPoolAllocator::SharedPool(), nullptr);
  }

  class TSmallCommand : public TCommand
  {
  public:
    void Execute() override {}
    // Small enough for a pool chunk; the churn tests write and check these bytes.
    unsigned char mPayload[16] = {};
  };

  class TTooLargeCommand : public TCommand
  {
  public:
    void Execute() override {}
    // 8192 bytes of data: new for this class is expected to throw in every build.
    unsigned char mPayload[8192] = {};
  };

  class CommandAllocationTest : public ::testing::Test
  {
  protected:
    TThreadRuntimeScope mRuntime{8};
  };

  TEST_F(CommandAllocationTest, CommandsComeFromTheCallingThreadsPool)
  {
    // Pool ownership means nothing when commands come from the heap.
    if (kCommandsUseHeap)
      GTEST_SKIP() << "commands come from the heap in this build";

    TPtr<TCommand> fromGui(new TSmallCommand());
    // The test's own thread takes the shared pool.
    EXPECT_TRUE(TCommandPoolAllocator::SharedPool()->Owns(fromGui.Object()));

    TPtr<TCommand> fromAudio;
    std::thread([&fromAudio] {
      // The audio kind with index -1 takes the audio pool; with index 3, below, it takes slave
      // pool 3.
      TThreadManager::TThreadKindScope audio(TThreadManager::kAudioThread, -1);
      fromAudio = new TSmallCommand();
    }).join();
    EXPECT_TRUE(TCommandPoolAllocator::AudioPool()->Owns(fromAudio.Object()));

    TPtr<TCommand> fromSlave;
    std::thread([&fromSlave] {
      TThreadManager::TThreadKindScope slave(TThreadManager::kAudioThread, 3);
      fromSlave = new TSmallCommand();
    }).join();
    EXPECT_TRUE(
      TCommandPoolAllocator::SlavePool(3)->Owns(fromSlave.Object()));

    TPtr<TCommand> fromNoKind;
    // A thread with no kind falls back to the shared pool.
    std::thread([&fromNoKind] { fromNoKind = new TSmallCommand(); }).join();
    EXPECT_TRUE(TCommandPoolAllocator::SharedPool()->Owns(fromNoKind.Object()));
  }

  // Threads without a kind share one pool; its mutex keeps their chunks
  // apart, and commands dropped on other threads go back to it.
  TEST_F(CommandAllocationTest, ThreadsWithoutKindShareOnePoolSafely)
  {
    std::atomic<bool> corrupted{false};
    // Each thread writes its own pattern, yields so that others can take chunks meanwhile, then
    // checks that the pattern is intact.
    auto churn = [&corrupted](unsigned char pattern) {
      for (int round = 0; round < 2000; ++round)
      {
        TSmallCommand* pCommand = new TSmallCommand();
        std::memset(pCommand->mPayload, pattern, sizeof(pCommand->mPayload));
        std::this_thread::yield();
        for (unsigned char byte : pCommand->mPayload)
          if (byte != pattern)
            corrupted = true;
        delete pCommand;
      }
    };
    std::vector<std::thread> threads;
    for (unsigned char pattern = 1; pattern <= 4; ++pattern)
      threads.emplace_back(churn, pattern);
    for (std::thread& thread : threads)
      thread.join();
    EXPECT_FALSE(corrupted.load());
  }

  // The real-time thread drops commands too: that must never wait for a
  // lock another thread holds.
  TEST_F(CommandAllocationTest, DroppingACommandNeverWaitsForTheSharedPool)
  {
    TCommand* pCommand = nullptr;
    std::thread([&pCommand] {
      TThreadManager::TThreadKindScope audio(TThreadManager::kAudioThread, -1);
      pCommand = new TSmallCommand();
    }).join();

    TThreadEvent holding, release;
    std::thread holder([&] {
      // Holds the shared pool's mutex until the command is deleted; if the delete waited for it,
      // release would never be set and the test would hang.
      TMutexLock lock(TCommandPoolAllocator::SharedPoolMutex());
      holding.Set();
      release.Wait(0);
    });
    holding.Wait(0);
    // An audio-pool command, dropped while the shared mutex is held.
    delete pCommand;
    release.Set();
    holder.join();
  }

  TEST_F(CommandAllocationTest, OversizedCommandClassFailsInEveryBuild)
  {
    // Not skipped for heap builds: the size check applies in either.
    EXPECT_THROW(new TTooLargeCommand(), TReadableException);
  }

  // Two threads acting as "Audio" at once make and drop commands: the
  // lock-free audio pool must never hand one chunk to both.
  TEST_F(CommandAllocationTest, TwoThreadsActingAsAudioNeverShareAChunk)
  {
    class TPatternCommand : public TCommand
    {
    public:
      explicit TPatternCommand(unsigned char pattern)
      {
        std::memset(mBytes, pattern, sizeof(mBytes));
      }
      void Execute() override {}
      bool Intact(unsigned char pattern) const
      {
        for (unsigned char byte : mBytes)
          if (byte != pattern)
            return false;
        return true;
      }
      unsigned char mBytes[40];
    };

    std::atomic<bool> corrupted{false};
    std::atomic<bool> go{false};
    auto churn = [&](unsigned char pattern) {
      // Both threads take the audio kind with index -1, so both use the audio pool at once.
      TThreadManager::TThreadKindScope audio(TThreadManager::kAudioThread, -1);
      while (!go)
        std::this_thread::yield();
      std::vector<TPatternCommand*> alive;
      for (int round = 0; round < 3000; ++round)
      {
        alive.push_back(new TPatternCommand(pattern));
        // Every 21 commands the batch is checked and deleted, so chunks are freed and reused while
        // the other thread does the same.
        if (alive.size() > 20)
        {
          for (TPatternCommand* pCommand : alive)
          {
            if (!pCommand->Intact(pattern))
              corrupted = true;
            delete pCommand;
          }
          alive.clear();
        }
      }
      // Leftover commands are deleted without a check.
      for (TPatternCommand* pCommand : alive)
        delete pCommand;
    };
    std::thread first(churn, 0x11), second(churn, 0x22);
    go = true;
    first.join();
    second.join();
    EXPECT_FALSE(corrupted.load());
  }
}
