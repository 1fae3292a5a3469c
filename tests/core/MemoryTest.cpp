/*
 * Exercises the memory layer that falls back to a fixed emergency heap when the C allocator fails,
 * together with the fill primitives, the page size query and the local allocator.
 * TCAllocatorFailureScope makes the C allocator fail while it lives, so allocations inside it come
 * from the emergency heap, whose blocks carry a 4-byte header and span whole 16-byte units. The
 * fixture resets that heap before and after each test, counts low-memory warnings through the
 * hook, and keeps a TAssumeMainRunningScope alive so that frees take effect. Many tests compare
 * exact addresses and sizes, so they rely on freed space being reused at the lowest address that
 * fits.
 */
#include "core/LocalAllocator.h"
#include "core/Memory.h"
#include "core/OutOfMemoryException.h"
#include "core/Ptr.h"
#include "core/System.h"
#include "tests/core/ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
  // Low-memory warnings since SetUp; atomic because the hook runs on whichever thread makes the
  // first emergency allocation.
  std::atomic<int> sWarnings{0};

  void CountWarning()
  {
    ++sWarnings;
  }

  // Checks the address itself, not the block size.
  bool IsAligned16(const void* pBlock)
  {
    return reinterpret_cast<uintptr_t>(pBlock) % 16 == 0;
  }

  // Each test starts with a fresh emergency heap, frees that really free,
  // and a warning hook that counts.
  class TMemoryTest : public testing::Test
  {
  protected:
    void SetUp() override
    {
      TMemory::ResetEmergencyHeapForTesting();
      TMemory::SetLowMemoryWarningHook(CountWarning);
      sWarnings = 0;
    }
    void TearDown() override
    {
      TMemory::SetLowMemoryWarningHook(nullptr);
      TMemory::ResetEmergencyHeapForTesting();
    }

    // Destroyed and rebuilt by hand in FreeOutsideMainLeavesTheBlockInPlace to switch the
    // main-running state off for one call.
    TMemory::TAssumeMainRunningScope mMainRunning;
  };

  // Payload size the heap gives a request (blocks span whole 16-byte units).
  size_t Rounded(size_t Size)
  {
    // Adds the 4-byte header, rounds up to a 16-byte unit and takes the header off again: 1 gives
    // 12, 13 gives 28, 1,048,575 gives 1,048,588, a span of 1,048,592.
    return ((Size + 4 + 15) & ~size_t(15)) - 4;
  }
}

TEST_F(TMemoryTest, ZeroBytesAreNullAndTouchNothing)
{
  TMemory::TCAllocatorFailureScope Failing;
  // Zero-byte requests return null before the emergency heap is tried, so the reserve stays held.
  EXPECT_EQ(nullptr, TMemory::Allocate("Test", 0));
  EXPECT_EQ(nullptr, TMemory::AllocateObject("Test", 0));
  EXPECT_EQ(nullptr, TMemory::AllocateAligned("Test", 0, 16));
  EXPECT_FALSE(TMemory::EmergencyHeapWasUsed());
  EXPECT_TRUE(TMemory::EmergencyReserveHeld());
}

TEST_F(TMemoryTest, CAllocatorServesFirst)
{
  void* pBlock = TMemory::Allocate("Test", 64);
  ASSERT_NE(nullptr, pBlock);
  // While the C allocator works, the emergency heap is left alone.
  EXPECT_FALSE(TMemory::IsEmergencyBlock(pBlock));
  EXPECT_FALSE(TMemory::EmergencyHeapWasUsed());
  TMemory::Free(pBlock);
}

TEST_F(TMemoryTest, LargestEmergencyRequestIsServedOneMoreThrows)
{
  TMemory::TCAllocatorFailureScope Failing;
  // 1,048,576 rounds to the same 1,048,588-byte payload as 1,048,575, so the refusal depends on
  // the requested size itself, not on free space.
  EXPECT_THROW(TMemory::Allocate("Test", 1048576), TOutOfMemoryException);
  EXPECT_THROW(TMemory::AllocateAligned("Test", 1048576, 16), TOutOfMemoryException);
  // The refused large request did not touch the emergency heap.
  EXPECT_FALSE(TMemory::EmergencyHeapWasUsed());

  void* pBlock = TMemory::Allocate("Test", 1048575);
  ASSERT_NE(nullptr, pBlock);
  EXPECT_TRUE(TMemory::IsEmergencyBlock(pBlock));
  // Touches every payload byte, so a block shorter than asked for would be written past its end.
  std::memset(pBlock, 0x5A, 1048575);
  TMemory::Free(pBlock);
}

TEST_F(TMemoryTest, EmergencyPayloadsAreAlignedTo16Bytes)
{
  TMemory::TCAllocatorFailureScope Failing;
  std::vector<void*> Blocks;
  // Sizes on both sides of the 12- and 28-byte payloads check that header plus payload always
  // fills whole 16-byte units.
  for (size_t Size : {1, 3, 4, 5, 11, 12, 13, 16, 17, 28, 100, 1000, 4099})
  {
    void* pBlock = TMemory::Allocate("Test", Size);
    ASSERT_TRUE(TMemory::IsEmergencyBlock(pBlock)) << Size;
    EXPECT_TRUE(IsAligned16(pBlock)) << Size;
    EXPECT_EQ(Rounded(Size), TMemory::EmergencyBlockSize(pBlock)) << Size;
    // Each block is filled with its own size as a byte value, so an overlap would leave a foreign
    // byte in some block.
    std::memset(pBlock, int(Size), Size);
    Blocks.push_back(pBlock);
  }
  // No two payloads overlap: every block still holds its own pattern.
  size_t Index = 0;
  for (size_t Size : {1, 3, 4, 5, 11, 12, 13, 16, 17, 28, 100, 1000, 4099})
  {
    const unsigned char* pBytes = static_cast<const unsigned char*>(Blocks[Index++]);
    for (size_t i = 0; i < Size; ++i)
    {
      ASSERT_EQ(static_cast<unsigned char>(Size), pBytes[i]) << Size;
    }
  }
  for (void* pBlock : Blocks)
  {
    TMemory::Free(pBlock);
  }
}

TEST_F(TMemoryTest, FirstEmergencyUseFreesTheReserveAndWarnsOnce)
{
  TMemory::TCAllocatorFailureScope Failing;
  // The reserve is held until the first emergency allocation releases it and calls the warning
  // hook.
  EXPECT_TRUE(TMemory::EmergencyReserveHeld());
  void* pFirst = TMemory::Allocate("Test", 10);
  EXPECT_EQ(1, sWarnings.load());
  EXPECT_FALSE(TMemory::EmergencyReserveHeld());
  EXPECT_TRUE(TMemory::EmergencyHeapWasUsed());
  void* pSecond = TMemory::Allocate("Test", 10);
  // Later emergency allocations do not warn again.
  EXPECT_EQ(1, sWarnings.load());
  TMemory::Free(pFirst);
  TMemory::Free(pSecond);
}

TEST_F(TMemoryTest, WarningComesEvenWhenTheFirstEmergencyRequestFails)
{
  TMemory::TCAllocatorFailureScope Failing;
  std::vector<void*> Blocks;
  for (int i = 0; i < 3; ++i)
  {
    Blocks.push_back(TMemory::Allocate("Test", 1048575));
  }
  // Only the first of the three emergency allocations warned.
  EXPECT_EQ(1, sWarnings.load());
  // Three rounded blocks leave 4,194,304 - 3 x 1,048,592 - 4 bytes.
  EXPECT_THROW(TMemory::Allocate("Test", 1048575), TOutOfMemoryException);
  // A refused request after the warning does not warn a second time.
  EXPECT_EQ(1, sWarnings.load());
  for (void* pBlock : Blocks)
  {
    TMemory::Free(pBlock);
  }
}

TEST_F(TMemoryTest, LastFreeBlockServesExactlyItsPayloadAndNoMore)
{
  TMemory::TCAllocatorFailureScope Failing;
  std::vector<void*> Blocks;
  for (int i = 0; i < 3; ++i)
  {
    Blocks.push_back(TMemory::Allocate("Test", 1048575));
  }
  // 4,194,304 - 3 x 1,048,592 - 4 = 1,048,524: the payload of the last free block once its own
  // 4-byte header is taken off.
  const size_t Remaining = TMemory::kEmergencyHeapSize - 3 * (Rounded(1048575) + 4) - 4;
  ASSERT_EQ(1048524u, Remaining);

  // One byte more rounds to a larger span than is left and is refused.
  EXPECT_THROW(TMemory::Allocate("Test", Remaining + 1), TOutOfMemoryException);
  void* pLast = TMemory::Allocate("Test", Remaining);
  ASSERT_NE(nullptr, pLast);
  EXPECT_EQ(Remaining, TMemory::EmergencyBlockSize(pLast));
  std::memset(pLast, 0x11, Remaining);
  // Nothing is left, not even for one byte.
  EXPECT_THROW(TMemory::Allocate("Test", 1), TOutOfMemoryException);

  // Freed, the same block serves a request one granule smaller and leaves a
  // free block of 12 bytes behind it, which then serves a small request.
  TMemory::Free(pLast);
  // 1,048,508 is already a payload size, so this block spans 1,048,512 of the 1,048,528 bytes
  // freed.
  void* pSmaller = TMemory::Allocate("Test", Remaining - 16);
  EXPECT_EQ(pLast, pSmaller);
  void* pTiny = TMemory::Allocate("Test", 12);
  // The tiny block's payload starts after the smaller payload and its own 4-byte header.
  EXPECT_EQ(static_cast<char*>(pSmaller) + Remaining - 16 + 4, pTiny);
  EXPECT_THROW(TMemory::Allocate("Test", 1), TOutOfMemoryException);

  TMemory::Free(pTiny);
  TMemory::Free(pSmaller);
  for (void* pBlock : Blocks)
  {
    TMemory::Free(pBlock);
  }
}

TEST_F(TMemoryTest, AdjacentFreedBlocksAreMergedByTheNextAllocationThatReachesThem)
{
  TMemory::TCAllocatorFailureScope Failing;
  void* pA = TMemory::Allocate("Test", 100);
  void* pB = TMemory::Allocate("Test", 100);
  void* pC = TMemory::Allocate("Test", 100);
  TMemory::Free(pA);
  TMemory::Free(pB);
  // Freeing does not merge: A still reports its own 108-byte payload although B is free right
  // behind it.
  EXPECT_EQ(Rounded(100), TMemory::EmergencyBlockSize(pA));

  // Too big for A and B together: taken behind C, but A and B are merged on
  // the way.
  void* pD = TMemory::Allocate("Test", 1000);
  // 1000 bytes need more than the merged 220 bytes of A and B, so the block is placed after C.
  EXPECT_GT(pD, pC);
  // The search merged A and B on its way: 108 + B's 4-byte header + 108 = 220.
  EXPECT_EQ(2 * Rounded(100) + 4, TMemory::EmergencyBlockSize(pA));

  // A request that fits only the merged block lands at A.
  void* pE = TMemory::Allocate("Test", 200);
  // 200 bytes round to 204, too big for a single 108-byte block but within the merged 220.
  EXPECT_EQ(pA, pE);

  TMemory::Free(pC);
  TMemory::Free(pD);
  TMemory::Free(pE);
}

TEST_F(TMemoryTest, ReallocateOfEmergencyBlockKeepsContents)
{
  const char kText[] = "emergency contents";
  void* pBlock;
  {
    TMemory::TCAllocatorFailureScope Failing;
    pBlock = TMemory::Allocate("Test", sizeof(kText));
    std::memcpy(pBlock, kText, sizeof(kText));
    // With the C library still failing, the bigger block stays in the
    // emergency heap.
    pBlock = TMemory::Reallocate(pBlock, 5000);
    EXPECT_TRUE(TMemory::IsEmergencyBlock(pBlock));
    EXPECT_STREQ(kText, static_cast<const char*>(pBlock));
  }
  // Once the C library serves again, the block goes back to it.
  pBlock = TMemory::Reallocate(pBlock, 6000);
  EXPECT_FALSE(TMemory::IsEmergencyBlock(pBlock));
  EXPECT_STREQ(kText, static_cast<const char*>(pBlock));
  TMemory::Free(pBlock);
}

TEST_F(TMemoryTest, ReallocateOfTheLastEmergencyBlockCopiesOnlyItsPayload)
{
  std::vector<void*> Blocks;
  void* pLast;
  {
    TMemory::TCAllocatorFailureScope Failing;
    for (int i = 0; i < 3; ++i)
    {
      Blocks.push_back(TMemory::Allocate("Test", 1048575));
    }
    pLast = TMemory::Allocate("Test", 1048524);
    std::memset(pLast, 0x77, 1048524);
  }
  // Larger than the block: the copy must stop at the end of the heap area
  // (the address sanitizer sees any read beyond it).
  unsigned char* pMoved = static_cast<unsigned char*>(TMemory::Reallocate(pLast, 2000000));
  ASSERT_FALSE(TMemory::IsEmergencyBlock(pMoved));
  EXPECT_EQ(0x77, pMoved[0]);
  // Both ends of the copied payload hold the pattern.
  EXPECT_EQ(0x77, pMoved[1048523]);
  TMemory::Free(pMoved);
  // The old block is free again.
  TMemory::TCAllocatorFailureScope Failing;
  // Reallocate released the old emergency block after the move, so a request of its size lands on
  // it again.
  EXPECT_EQ(pLast, TMemory::Allocate("Test", 1048524));
  for (void* pBlock : Blocks)
  {
    TMemory::Free(pBlock);
  }
}

TEST_F(TMemoryTest, ReallocateToZeroFreesAndReturnsNull)
{
  TMemory::TCAllocatorFailureScope Failing;
  void* pBlock = TMemory::Allocate("Test", 64);
  EXPECT_EQ(nullptr, TMemory::Reallocate(pBlock, 0));
  // The freed block is reused at the same address by the next request of its size.
  EXPECT_EQ(pBlock, TMemory::Allocate("Test", 64));
}

TEST_F(TMemoryTest, FailingReallocateThrowsAndKeepsTheOldBlock)
{
  char* pBlock = static_cast<char*>(TMemory::Allocate("Test", 32));
  std::strcpy(pBlock, "kept");
  {
    TMemory::TCAllocatorFailureScope Failing;
    // A C-library block is not moved into the emergency heap.
    EXPECT_THROW(TMemory::Reallocate(pBlock, 64), TOutOfMemoryException);
    // The failed reallocation of a C-library block does not fall back to the emergency heap.
    EXPECT_FALSE(TMemory::EmergencyHeapWasUsed());
  }
  EXPECT_STREQ("kept", pBlock);

  void* pEmergency;
  {
    TMemory::TCAllocatorFailureScope Failing;
    pEmergency = TMemory::Allocate("Test", 16);
    std::strcpy(static_cast<char*>(pEmergency), "also kept");
    // 3,000,000 bytes is above the largest emergency request, so the call throws and the block
    // stays as it was.
    EXPECT_THROW(TMemory::Reallocate(pEmergency, 3000000), TOutOfMemoryException);
  }
  EXPECT_STREQ("also kept", static_cast<const char*>(pEmergency));
  TMemory::Free(pEmergency);
  TMemory::Free(pBlock);
}

TEST_F(TMemoryTest, FreeOutsideMainLeavesTheBlockInPlace)
{
  void* pBlock;
  {
    TMemory::TCAllocatorFailureScope Failing;
    pBlock = TMemory::Allocate("Test", 64);
  }
  // Ends the scope early so the free below runs as if main were not running; the placement new
  // rebuilds the member before the fixture destroys it again.
  mMainRunning.~TAssumeMainRunningScope();
  ASSERT_FALSE(TMemory::IsMainRunning());
  TMemory::Free(pBlock);
  new (&mMainRunning) TMemory::TAssumeMainRunningScope();

  TMemory::TCAllocatorFailureScope Failing;
  void* pNext = TMemory::Allocate("Test", 64);
  EXPECT_NE(pBlock, pNext);
  // The free was ignored: the block keeps its payload size and the next request had to go
  // elsewhere.
  EXPECT_EQ(Rounded(64), TMemory::EmergencyBlockSize(pBlock));
}

TEST_F(TMemoryTest, AlignedEmergencyBlocksAreFreedWhole)
{
  TMemory::TCAllocatorFailureScope Failing;
  for (size_t Alignment : {4, 8, 16, 32, 64, 256})
  {
    // Each alignment starts from an empty heap, so the aligned block is the first in it.
    TMemory::ResetEmergencyHeapForTesting();
    const size_t Size = 1000;
    void* pAligned = TMemory::AllocateAligned("Test", Size, Alignment);
    ASSERT_TRUE(TMemory::IsEmergencyBlock(pAligned)) << Alignment;
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(pAligned) % Alignment) << Alignment;
    std::memset(pAligned, 0x33, Size);
    TMemory::FreeAligned(pAligned);
    // The whole block is free: the first request of its full size lands at
    // the start of the heap again, just below the aligned result.
    char* pWhole = static_cast<char*>(TMemory::Allocate("Test", Size + Alignment + 4));
    EXPECT_LT(pWhole, static_cast<char*>(pAligned)) << Alignment;
    // The aligned result lies at most Alignment + 4 bytes into the reused space, so FreeAligned
    // released the whole underlying block and not just the aligned part.
    EXPECT_LE(static_cast<char*>(pAligned) - pWhole, std::ptrdiff_t(Alignment + 4)) << Alignment;
    TMemory::Free(pWhole);
  }
}

TEST_F(TMemoryTest, AlignedBlocksFromTheCLibrary)
{
  // Aligned requests are also served by the working C allocator and are freed with FreeAligned.
  void* pBlock = TMemory::AllocateAligned("Test", 100, 64);
  EXPECT_FALSE(TMemory::IsEmergencyBlock(pBlock));
  EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(pBlock) % 64);
  TMemory::FreeAligned(pBlock);
}

TEST_F(TMemoryTest, EmergencyHeapServesThreadsAtOnce)
{
  TMemory::TCAllocatorFailureScope Failing;
  std::atomic<int> Overlaps{0};
  std::vector<std::thread> Threads;
  for (int t = 0; t < 4; ++t)
  {
    Threads.emplace_back([t, &Overlaps]() {
      for (int i = 0; i < 500; ++i)
      {
        // Sizes 16, 56, ... 256 make the threads split and reuse blocks of different spans.
        const size_t Size = size_t(16 + (i % 7) * 40);
        unsigned char* pBlock = static_cast<unsigned char*>(TMemory::Allocate("Test", Size));
        std::memset(pBlock, t + 1, Size);
        for (size_t j = 0; j < Size; ++j)
        {
          // A byte without this thread's value means another thread was handed overlapping memory.
          if (pBlock[j] != t + 1)
          {
            ++Overlaps;
            break;
          }
        }
        TMemory::Free(pBlock);
      }
    });
  }
  for (std::thread& Thread : Threads)
  {
    Thread.join();
  }
  EXPECT_EQ(0, Overlaps.load());
  // Four threads reaching the emergency heap at once still give a single warning.
  EXPECT_EQ(1, sWarnings.load());
}

namespace
{
  // Stands for the command pools' lock, which the real warning hook takes
  // to make its command and whose holder may be growing a pool from the
  // emergency heap.
  std::mutex sPoolLock;
  // Set by the hook before it waits for sPoolLock, so the grower knows the hook has started.
  std::atomic<bool> sHookEntered{false};

  void WarnUnderThePoolLock()
  {
    sHookEntered = true;
    std::lock_guard<std::mutex> Lock(sPoolLock);
  }
}

TEST_F(TMemoryTest, WarningWaitsForNoOneWhileHoldingTheHeap)
{
  // In a child with an alarm: the lock-order inversion would hang, not fail.
  EXPECT_EQ(0, RunInChild([]() {
    ::alarm(30);
    // The hook waits for the pool lock while the grower holds it and allocates; if the heap stayed
    // locked while the hook waited, neither thread could go on, and the alarm would end the child
    // after 30 seconds.
    TMemory::SetLowMemoryWarningHook(WarnUnderThePoolLock);
    TMemory::TCAllocatorFailureScope Failing;
    std::atomic<bool> PoolLocked{false};
    void* pGrown = nullptr;
    std::thread Grower([&PoolLocked, &pGrown]() {
      std::lock_guard<std::mutex> Lock(sPoolLock);
      PoolLocked = true;
      // Busy-waits until the main thread's first emergency allocation has entered the hook.
      while (!sHookEntered)
      {
      }
      pGrown = TMemory::Allocate("Test", 4096);
    });
    // Waits until the grower holds the pool lock, so the hook called below must block on it.
    while (!PoolLocked)
    {
    }
    void* pFirst = TMemory::Allocate("Test", 64);
    Grower.join();
    // The child's exit code is 0 only when both allocations came from the emergency heap.
    return TMemory::IsEmergencyBlock(pFirst) && TMemory::IsEmergencyBlock(pGrown) ? 0 : 1;
  }));
}

TEST(TMemoryFill, FillPrimitivesFillExactlyTheirRange)
{
  TMemory::InitFillPrimitives();
  // Fill is a function pointer that InitFillPrimitives sets, so it is checked before use.
  ASSERT_NE(nullptr, TMemory::Fill);

  struct TCase
  {
    // Byte offset from the 16-byte aligned buffer; mCount counts elements of the fill width, not
    // bytes.
    size_t mByteOffset;
    size_t mCount;
  };
  // Short runs, odd and aligned starts, runs across several 16-byte blocks.
  const TCase kCases[] = {{0, 0}, {0, 1}, {1, 5}, {1, 40}, {2, 7}, {2, 15}, {2, 16}, {2, 17},
    {0, 64}, {4, 33}, {6, 100}, {8, 9}, {12, 8}, {3, 31}};
  for (const TCase& Case : kCases)
  {
    alignas(16) unsigned char Buffer[512];

    std::memset(Buffer, 0xEE, sizeof(Buffer));
    // The expected bytes put the low byte of 0xA1B2 first, so this check assumes a little-endian
    // host.
    TMemory::Fill16(Buffer + Case.mByteOffset, 0xA1B2, Case.mCount);
    for (size_t i = 0; i < sizeof(Buffer); ++i)
    {
      const bool Inside = i >= Case.mByteOffset && i < Case.mByteOffset + 2 * Case.mCount;
      const unsigned char Expected =
        Inside ? ((i - Case.mByteOffset) % 2 == 0 ? 0xB2 : 0xA1) : 0xEE;
      ASSERT_EQ(Expected, Buffer[i]) << "Fill16 " << Case.mByteOffset << "+" << Case.mCount << " at " << i;
    }

    std::memset(Buffer, 0xEE, sizeof(Buffer));
    TMemory::Fill32(Buffer + Case.mByteOffset, 0x11223344u, Case.mCount);
    for (size_t i = 0; i < sizeof(Buffer); ++i)
    {
      const bool Inside = i >= Case.mByteOffset && i < Case.mByteOffset + 4 * Case.mCount;
      static const unsigned char kWord[] = {0x44, 0x33, 0x22, 0x11};
      const unsigned char Expected = Inside ? kWord[(i - Case.mByteOffset) % 4] : 0xEE;
      ASSERT_EQ(Expected, Buffer[i]) << "Fill32 " << Case.mByteOffset << "+" << Case.mCount << " at " << i;
    }

    std::memset(Buffer, 0xEE, sizeof(Buffer));
    TMemory::Fill(Buffer + Case.mByteOffset, 0x5C, Case.mCount);
    for (size_t i = 0; i < sizeof(Buffer); ++i)
    {
      const bool Inside = i >= Case.mByteOffset && i < Case.mByteOffset + Case.mCount;
      // Every byte outside the range still holds 0xEE, so no fill writes before or after its
      // range.
      ASSERT_EQ(Inside ? 0x5C : 0xEE, Buffer[i]);
    }
  }
}

TEST(TMemoryPageSize, IsTheSystemPageSize)
{
  // The value must match what sysconf reports.
  EXPECT_EQ(size_t(::sysconf(_SC_PAGESIZE)), TMemory::PageSize());
  EXPECT_EQ(TMemory::PageSize(), TSystem::PageSize());
}

TEST_F(TMemoryTest, LocalAllocatorFreesTheBlocksItOwns)
{
  TPtr<TLocalAllocator> pAllocator(new TLocalAllocator());
  pAllocator->AdoptBlock(nullptr);
  pAllocator->AdoptBlock(nullptr);
  // On 4096-byte pages this is 16,384 - 24 = 16,360 bytes.
  EXPECT_EQ(int64_t(4 * TMemory::PageSize()) - 24, pAllocator->BlockSize());
  TMemory::TCAllocatorFailureScope Failing;
  void* pBlock = TMemory::Allocate("Test", size_t(pAllocator->BlockSize()));
  ASSERT_TRUE(TMemory::IsEmergencyBlock(pBlock));
  pAllocator->AdoptBlock(pBlock);
  EXPECT_EQ(3, pAllocator->BlockCount());
  // Destroying the allocator frees the emergency block it adopted.
  pAllocator = nullptr;
  // The block is free again: the next request of its size lands there.
  EXPECT_EQ(pBlock, TMemory::Allocate("Test", size_t(4 * TMemory::PageSize() - 24)));
}
