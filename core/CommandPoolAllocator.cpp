#include "core/CommandPoolAllocator.h"

#include "core/Memory.h"
#include "core/OutOfMemoryException.h"
#include "core/ReadableException.h"
#include "core/String.h"
#include "core/System.h"
#include "core/ThreadManager.h"

#include <algorithm>
#include <cstdlib>
#include <new>

// Every chunk starts with this header; its payload follows directly, so a
// payload finds its block from its own address. The size is positive for a
// free chunk and negated for a used one. A null block marks a chunk taken
// from the plain heap.
struct alignas(16) TCommandPoolAllocator::TChunkHeader
{
  TMemoryBlock* mpBlock;
  int32_t mSize;
};

static_assert(sizeof(TCommandPoolAllocator::TChunkHeader) ==
    TCommandPoolAllocator::kHeaderSize, "a chunk header takes 16 bytes");

namespace
{
  const char* const kTag = "#CommandPoolAllocator";
  // A block's cached largest free size while its pool's thread scans it.
  const int64_t kScanning = -2;
  const std::size_t kAlignment = 16;

  typedef TCommandPoolAllocator::TChunkHeader THeader;

  std::size_t RoundUp(std::size_t size)
  {
    return (size + kAlignment - 1) & ~(kAlignment - 1);
  }

  // Sizes are read and written atomically: a free on another thread flips a
  // size while the pool's allocating thread may be scanning past it.
  int32_t LoadSize(const THeader* pHeader)
  {
    return __atomic_load_n(&pHeader->mSize, __ATOMIC_ACQUIRE);
  }

  void StoreSize(THeader* pHeader, int32_t size)
  {
    __atomic_store_n(&pHeader->mSize, size, __ATOMIC_RELEASE);
  }

  THeader* HeaderAt(unsigned char* pMemory, std::size_t offset)
  {
    return reinterpret_cast<THeader*>(pMemory + offset);
  }

  void WriteHeader(unsigned char* pMemory, std::size_t offset,
    TCommandPoolAllocator::TMemoryBlock* pBlock, int32_t size)
  {
    THeader* pHeader = new (pMemory + offset) THeader();
    pHeader->mpBlock = pBlock;
    StoreSize(pHeader, size);
  }

  void* PayloadOf(THeader* pHeader)
  {
    return reinterpret_cast<unsigned char*>(pHeader) + sizeof(THeader);
  }

  THeader* HeaderOf(void* pPayload)
  {
    return reinterpret_cast<THeader*>(
      static_cast<unsigned char*>(pPayload) - sizeof(THeader));
  }

  void* HeapAllocate(std::size_t size)
  {
    const std::size_t payloadSize = RoundUp(size == 0 ? 1 : size);
    void* pMemory = std::aligned_alloc(kAlignment, sizeof(THeader) + payloadSize);
    if (!pMemory)
      throw TOutOfMemoryException();
    THeader* pHeader = new (pMemory) THeader();
    pHeader->mpBlock = nullptr;
    StoreSize(pHeader, -static_cast<int32_t>(payloadSize));
    return PayloadOf(pHeader);
  }

  std::size_t PoolBlockSize()
  {
    return std::max<std::size_t>(TMemory::PageSize(), 4096);
  }

  [[noreturn]] void ThrowTooLarge(std::size_t size, std::size_t limit)
  {
    throw TReadableException(TString::Format(
      TString("Internal error: a command of %s bytes is larger than the "
        "command pools allow (%s bytes)."),
      ToString(static_cast<long>(size)), ToString(static_cast<long>(limit))));
  }

  struct TPools
  {
    TCommandPoolAllocator* mpAudio = nullptr;
    TCommandPoolAllocator* mpOverflowAudio = nullptr;
    std::vector<TCommandPoolAllocator*> mSlaves;
    TCommandPoolAllocator* mpShared = nullptr;
  };

  // Made by start-up, released by shutdown; read by every command
  // allocation in between.
  TPools sPools;
  std::atomic<bool> sPoolsExist{false};

  TCommandPoolAllocator* Retain(TCommandPoolAllocator* pPool)
  {
    pPool->AddReference();
    return pPool;
  }

  void Release(TCommandPoolAllocator*& pPool)
  {
    if (pPool)
    {
      TCommandPoolAllocator* pReleased = pPool;
      pPool = nullptr;
      pReleased->ReleaseReference();
    }
  }
}

TCommandPoolAllocator::TMemoryBlock::TMemoryBlock(unsigned char* pMemory,
  std::size_t size)
  : mLargestFree(-1), mpMemory(pMemory), mSize(size)
{
}

TCommandPoolAllocator::TMemoryBlock::~TMemoryBlock() = default;

TCommandPoolAllocator::TCommandPoolAllocator()
  : mMutex(), mBlocks(), mBlockSize(PoolBlockSize()), mClaimed(false)
{
  const std::size_t count = kPreallocatedBytes / mBlockSize;
  mBlocks.reserve(count);
  try
  {
    for (std::size_t i = 0; i < count; ++i)
    {
      TMemoryBlock* pBlock = AppendBlock();
      WriteHeader(pBlock->Memory(), 0, pBlock,
        static_cast<int32_t>(mBlockSize - kHeaderSize));
    }
  }
  catch (...)
  {
    for (TMemoryBlock* pBlock : mBlocks)
    {
      TMemory::FreeAligned(pBlock->Memory());
      delete pBlock;
    }
    throw;
  }
}

TCommandPoolAllocator::~TCommandPoolAllocator()
{
  for (TMemoryBlock* pBlock : mBlocks)
  {
    TMemory::FreeAligned(pBlock->Memory());
    delete pBlock;
  }
  mBlocks.clear();
}

TCommandPoolAllocator::TMemoryBlock* TCommandPoolAllocator::AppendBlock()
{
  unsigned char* pMemory = static_cast<unsigned char*>(
    TMemory::AllocateAligned(kTag, mBlockSize, kAlignment));
  TMemoryBlock* pBlock = nullptr;
  try
  {
    pBlock = new TMemoryBlock(pMemory, mBlockSize);
    TMutexLock lock(mMutex);
    mBlocks.push_back(pBlock);
  }
  catch (...)
  {
    delete pBlock;
    TMemory::FreeAligned(pMemory);
    throw;
  }
  return pBlock;
}

void* TCommandPoolAllocator::Allocate(std::size_t size)
{
  if (size == 0)
    return nullptr;
  if (size > MaxAllocationSize())
    ThrowTooLarge(size, MaxAllocationSize());

  const std::size_t payloadSize = RoundUp(size);
  const int64_t needed = static_cast<int64_t>(payloadSize + kHeaderSize);

  // Only this thread appends, so the list can be walked without the lock.
  const std::size_t blockCount = mBlocks.size();
  for (std::size_t i = 0; i < blockCount; ++i)
  {
    TMemoryBlock* pBlock = mBlocks[i];
    const int64_t cached = pBlock->mLargestFree.load();
    if (cached >= 0 && cached < needed)
      continue;
    if (void* pPayload = TryAllocateInBlock(pBlock, payloadSize))
      return pPayload;
  }

  TMemoryBlock* pBlock = AppendBlock();
  unsigned char* pMemory = pBlock->Memory();
  const std::size_t rest = mBlockSize - (payloadSize + kHeaderSize);
  if (rest >= 2 * kHeaderSize)
  {
    WriteHeader(pMemory, 0, pBlock, -static_cast<int32_t>(payloadSize));
    WriteHeader(pMemory, kHeaderSize + payloadSize, pBlock,
      static_cast<int32_t>(rest - kHeaderSize));
  }
  else
  {
    // Too little left for a free chunk of its own: the chunk keeps it.
    WriteHeader(pMemory, 0, pBlock,
      -static_cast<int32_t>(mBlockSize - kHeaderSize));
  }
  return PayloadOf(HeaderAt(pMemory, 0));
}

void* TCommandPoolAllocator::TryAllocateInBlock(TMemoryBlock* pBlock,
  std::size_t payloadSize)
{
  // Marked while the scan runs: a free meanwhile replaces the mark by -1,
  // and the size this scan found must then not be cached. Comparing with
  // the value read before would miss a free when that was -1 already.
  pBlock->mLargestFree.exchange(kScanning);
  unsigned char* pMemory = pBlock->Memory();
  const int64_t maxSize = static_cast<int64_t>(mBlockSize - kHeaderSize);
  const int64_t needed = static_cast<int64_t>(payloadSize + kHeaderSize);
  int64_t largestFree = 0;

  std::size_t offset = 0;
  while (offset + kHeaderSize <= mBlockSize)
  {
    THeader* pHeader = HeaderAt(pMemory, offset);
    int64_t size = LoadSize(pHeader);
    if (size == 0 || std::abs(size) > maxSize)
      break;

    if (size > 0)
    {
      largestFree = std::max(largestFree, size);
      // Merge the free chunks that follow directly.
      for (;;)
      {
        const std::size_t next = offset + kHeaderSize + size;
        if (next + kHeaderSize > mBlockSize)
          break;
        const int64_t nextSize = LoadSize(HeaderAt(pMemory, next));
        if (nextSize <= 0 || nextSize > maxSize)
          break;
        size += nextSize + static_cast<int64_t>(kHeaderSize);
        StoreSize(pHeader, static_cast<int32_t>(size));
        largestFree = std::max(largestFree, size);
      }

      if (size >= needed)
      {
        if (size > needed)
        {
          WriteHeader(pMemory, offset + kHeaderSize + payloadSize, pBlock,
            static_cast<int32_t>(size - needed));
          StoreSize(pHeader, -static_cast<int32_t>(payloadSize));
        }
        else
        {
          // Exactly one header too large: keep all of it.
          StoreSize(pHeader, -static_cast<int32_t>(size));
        }
        pBlock->mLargestFree.exchange(-1);
        return PayloadOf(pHeader);
      }
    }
    offset += kHeaderSize + static_cast<std::size_t>(std::abs(size));
  }

  // A free on another thread during the scan has set the cache to -1; keep
  // that, so the next allocation scans again.
  int64_t expected = kScanning;
  pBlock->mLargestFree.compare_exchange_strong(expected, largestFree);
  return nullptr;
}

void TCommandPoolAllocator::Free(void* pPayload)
{
  if (!pPayload)
    return;
  THeader* pHeader = HeaderOf(pPayload);
  TMemoryBlock* pBlock = pHeader->mpBlock;
  if (!pBlock)
  {
    std::free(pHeader);
    return;
  }
  // The size first, then the cache: a scan that read the cache before this
  // free then fails to store its stale answer.
  const int32_t size = LoadSize(pHeader);
  StoreSize(pHeader, size < 0 ? -size : size);
  pBlock->mLargestFree.exchange(-1);
}

bool TCommandPoolAllocator::TryClaim()
{
  return !mClaimed.exchange(true, std::memory_order_acquire);
}

void TCommandPoolAllocator::ReleaseClaim()
{
  mClaimed.store(false, std::memory_order_release);
}

int TCommandPoolAllocator::NumberOfBlocks() const
{
  TMutexLock lock(mMutex);
  return static_cast<int>(mBlocks.size());
}

bool TCommandPoolAllocator::Owns(const void* pPayload) const
{
  const unsigned char* pByte = static_cast<const unsigned char*>(pPayload);
  TMutexLock lock(mMutex);
  for (const TMemoryBlock* pBlock : mBlocks)
  {
    if (pByte >= pBlock->Memory() && pByte < pBlock->Memory() + mBlockSize)
      return true;
  }
  return false;
}

TMutex& TCommandPoolAllocator::SharedPoolMutex()
{
  static TMutex sMutex;
  return sMutex;
}

void TCommandPoolAllocator::CreatePools()
{
  CreatePools(TSystem::NumberOfProcessors());
}

void TCommandPoolAllocator::CreatePools(int numberOfProcessors)
{
  SharedPoolMutex();
  DestroyPools();
  sPools.mpAudio = Retain(new TCommandPoolAllocator());
  sPools.mpOverflowAudio = Retain(new TCommandPoolAllocator());
  if (numberOfProcessors >= 2)
  {
    sPools.mSlaves.reserve(numberOfProcessors);
    for (int i = 0; i < numberOfProcessors; ++i)
      sPools.mSlaves.push_back(Retain(new TCommandPoolAllocator()));
  }
  sPools.mpShared = Retain(new TCommandPoolAllocator());
  sPoolsExist.store(true);
}

void TCommandPoolAllocator::DestroyPools()
{
  sPoolsExist.store(false);
  Release(sPools.mpAudio);
  Release(sPools.mpOverflowAudio);
  for (TCommandPoolAllocator*& pSlave : sPools.mSlaves)
    Release(pSlave);
  sPools.mSlaves.clear();
  sPools.mSlaves.shrink_to_fit();
  Release(sPools.mpShared);
}

bool TCommandPoolAllocator::PoolsExist()
{
  return sPoolsExist.load();
}

TCommandPoolAllocator* TCommandPoolAllocator::AudioPool()
{
  return sPools.mpAudio;
}

TCommandPoolAllocator* TCommandPoolAllocator::OverflowAudioPool()
{
  return sPools.mpOverflowAudio;
}

TCommandPoolAllocator* TCommandPoolAllocator::SharedPool()
{
  return sPools.mpShared;
}

int TCommandPoolAllocator::NumberOfSlavePools()
{
  return static_cast<int>(sPools.mSlaves.size());
}

TCommandPoolAllocator* TCommandPoolAllocator::SlavePool(int slaveIndex)
{
  if (slaveIndex < 0 || slaveIndex >= NumberOfSlavePools())
    return nullptr;
  return sPools.mSlaves[slaveIndex];
}

void* TCommandPoolAllocator::AllocateFromPool(TCommandPoolAllocator* pPool,
  std::size_t size)
{
  if (!pPool || !pPool->TryClaim())
    return nullptr;
  try
  {
    void* pPayload = pPool->Allocate(size);
    pPool->ReleaseClaim();
    return pPayload;
  }
  catch (...)
  {
    pPool->ReleaseClaim();
    throw;
  }
}

void* TCommandPoolAllocator::AllocateForCurrentThread(std::size_t size)
{
#if defined(SANDHAVEN_COMMAND_POOL_USES_HEAP) && SANDHAVEN_COMMAND_POOL_USES_HEAP
  // Same limit as the pools, so a command class too large for them fails
  // in the sanitizer build as well.
  if (size > PoolBlockSize() - kHeaderSize)
    ThrowTooLarge(size, PoolBlockSize() - kHeaderSize);
  return HeapAllocate(size);
#else
  if (!PoolsExist())
    return HeapAllocate(size);

  if (TThreadManager::IsCurrentThreadKind(TThreadManager::kAudioThread))
  {
    // Another thread may act as "Audio" right now; whoever comes second
    // takes the overflow pool, so neither waits for the other.
    if (void* pPayload = AllocateFromPool(AudioPool(), size))
      return pPayload;
    if (void* pPayload = AllocateFromPool(OverflowAudioPool(), size))
      return pPayload;
  }
  else if (TThreadManager::IsCurrentThreadSlaveOf(TThreadManager::kAudioThread))
  {
    if (void* pPayload = AllocateFromPool(
          SlavePool(TThreadManager::CurrentSlaveIndex()), size))
      return pPayload;
  }

  TMutexLock lock(SharedPoolMutex());
  return SharedPool()->Allocate(size);
#endif
}

void TCommandPoolAllocator::FreeForCurrentThread(void* pPayload)
{
  Free(pPayload);
}
