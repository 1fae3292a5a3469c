#include "core/Memory.h"

#include "core/Mutex.h"
#include "core/OutOfMemoryException.h"
#include "core/System.h"

#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <new>
#include <unistd.h>

// The emergency heap is a chain of blocks in a static area: each block is a
// 4-byte signed header followed by its payload (a positive size marks a
// free block, the negated size a used one), and the next header follows the
// payload directly. Payloads start on 16-byte boundaries: the chain begins
// 12 bytes past a 16-byte boundary and every block spans a multiple of 16
// bytes, so payload sizes are always 12 more than a multiple of 16. Requests
// are rounded up to such a size. A free block is taken first fit, after
// merging the free blocks that directly follow it; what it has beyond the
// request becomes a free block of its own. Frees only flip the header;
// neighbours are merged by later allocations.

namespace
{
  constexpr size_t kHeapSize = TMemory::kEmergencyHeapSize;
  constexpr size_t kHeaderSize = 4;
  constexpr size_t kGranule = TMemory::kEmergencyAlignment;

  // 16 spare bytes let the chain start 12 bytes past the area's boundary.
  alignas(16) unsigned char sHeapStorage[kHeapSize + kGranule];
  unsigned char* const spChain = sHeapStorage + (kGranule - kHeaderSize);

  std::atomic<int> sCAllocatorFailures{0};
  std::atomic<int> sAssumeMainRunning{0};
  std::atomic<TMemory::TLowMemoryWarningHook> spLowMemoryWarningHook{nullptr};

  int32_t ReadHeader(size_t Offset)
  {
    int32_t Header;
    std::memcpy(&Header, spChain + Offset, sizeof(Header));
    return Header;
  }

  void WriteHeader(size_t Offset, int32_t Header)
  {
    std::memcpy(spChain + Offset, &Header, sizeof(Header));
  }

  // The payload size a request of Size bytes takes: its block spans a whole
  // number of granules.
  size_t RoundedPayloadSize(size_t Size)
  {
    return ((Size + kHeaderSize + kGranule - 1) & ~(kGranule - 1)) - kHeaderSize;
  }

  void DefaultLowMemoryWarning()
  {
    static const char skLine[] = "Memory is getting low: using the emergency heap.\n";
    // write(), not stdio: stdio may want memory that is not there.
    ssize_t Ignored = ::write(2, skLine, sizeof(skLine) - 1);
    (void)Ignored;
  }

  class TEmergencyHeap
  {
  public:
    TEmergencyHeap() : mpReserve(nullptr), mWasUsed(false) { Reset(); }

    // Puts the area, the reserve and the first-use flag into their state at
    // load.
    void Reset()
    {
      std::memset(sHeapStorage, 0xFC, sizeof(sHeapStorage));
      WriteHeader(0, int32_t(kHeapSize - kHeaderSize));
      if (!mpReserve)
      {
        mpReserve = std::malloc(kHeapSize);
      }
      mWasUsed = false;
    }

    TMutex& Mutex() { return mMutex; }

    // A payload of at least Size bytes, or null when no block fits.
    void* Allocate(size_t Size)
    {
      bool FirstUse = false;
      void* pBlock;
      {
        TMutexLock Lock(mMutex);
        if (!mWasUsed)
        {
          mWasUsed = true;
          FirstUse = true;
          // Gives the C library 4 MB back, so that what follows (the
          // warning, saving the document) has a chance.
          void* pReserve = mpReserve;
          mpReserve = nullptr;
          std::free(pReserve);
        }
        pBlock = Take(Size);
      }
      // Warned without the heap's lock: posting the warning takes the
      // command pools' lock, whose holder may be waiting for this heap to
      // grow its pool.
      if (FirstUse)
      {
        if (TMemory::TLowMemoryWarningHook pHook = spLowMemoryWarningHook.load())
        {
          pHook();
        }
        else
        {
          DefaultLowMemoryWarning();
        }
      }
      return pBlock;
    }

  private:
    // First fit; called with the lock held.
    void* Take(size_t Size)
    {
      if (Size > kHeapSize)
      {
        return nullptr;
      }
      const size_t Wanted = RoundedPayloadSize(Size);
      size_t Offset = 0;
      while (Offset < kHeapSize)
      {
        int32_t Header = ReadHeader(Offset);
        if (Header > 0)
        {
          size_t Next = Offset + kHeaderSize + size_t(Header);
          while (Next < kHeapSize && ReadHeader(Next) > 0)
          {
            Header += ReadHeader(Next) + int32_t(kHeaderSize);
            WriteHeader(Offset, Header);
            Next = Offset + kHeaderSize + size_t(Header);
          }
          if (size_t(Header) >= Wanted)
          {
            WriteHeader(Offset, -int32_t(Wanted));
            if (size_t(Header) > Wanted)
            {
              WriteHeader(Offset + kHeaderSize + Wanted, Header - int32_t(Wanted + kHeaderSize));
            }
            return spChain + Offset + kHeaderSize;
          }
        }
        Offset += kHeaderSize + size_t(Header < 0 ? -Header : Header);
      }
      return nullptr;
    }

  public:
    void Free(void* pBlock)
    {
      TMutexLock Lock(mMutex);
      const size_t Offset = HeaderOffset(pBlock);
      const int32_t Header = ReadHeader(Offset);
      // A block freed twice stays free.
      if (Header < 0)
      {
        WriteHeader(Offset, -Header);
      }
    }

    // The real payload size of a used block.
    size_t PayloadSize(const void* pBlock)
    {
      TMutexLock Lock(mMutex);
      const int32_t Header = ReadHeader(HeaderOffset(pBlock));
      return size_t(Header < 0 ? -Header : Header);
    }

    bool WasUsed()
    {
      TMutexLock Lock(mMutex);
      return mWasUsed;
    }

    bool ReserveHeld()
    {
      TMutexLock Lock(mMutex);
      return mpReserve != nullptr;
    }

  private:
    static size_t HeaderOffset(const void* pBlock)
    {
      return size_t(static_cast<const unsigned char*>(pBlock) - spChain) - kHeaderSize;
    }

    TMutex mMutex;
    void* mpReserve;
    bool mWasUsed;
  };

  // Made on first use and never destroyed, so that allocations from other
  // files' static constructors and destructors find it in place.
  TEmergencyHeap& EmergencyHeap()
  {
    alignas(TEmergencyHeap) static unsigned char sStorage[sizeof(TEmergencyHeap)];
    static TEmergencyHeap* const spHeap = new (sStorage) TEmergencyHeap();
    return *spHeap;
  }

  // Takes the reserve at start-up, before anyone runs low.
  struct TEmergencyHeapStartUp
  {
    TEmergencyHeapStartUp() { EmergencyHeap(); }
  } sEmergencyHeapStartUp;

  bool CAllocatorFails()
  {
    return sCAllocatorFailures.load(std::memory_order_acquire) > 0;
  }

  void* CAllocate(size_t Size)
  {
    return CAllocatorFails() ? nullptr : std::malloc(Size);
  }

  void* CAllocateAligned(size_t Size, size_t Alignment)
  {
    return CAllocatorFails() ? nullptr : ::memalign(Alignment, Size);
  }

  void* CReallocate(void* pBlock, size_t Size)
  {
    return CAllocatorFails() ? nullptr : std::realloc(pBlock, Size);
  }

  bool InEmergencyHeap(const void* pBlock)
  {
    const uintptr_t Address = reinterpret_cast<uintptr_t>(pBlock);
    const uintptr_t Begin = reinterpret_cast<uintptr_t>(spChain);
    return Address >= Begin && Address < Begin + kHeapSize;
  }

  void ReleaseBlock(void* pBlock)
  {
    if (InEmergencyHeap(pBlock))
    {
      EmergencyHeap().Free(pBlock);
    }
    else
    {
      std::free(pBlock);
    }
  }

  void FillBytes(void* pDest, int Value, size_t Count)
  {
    std::memset(pDest, Value, Count);
  }

  // Single units up to the next 16-byte boundary, then 128-bit stores, then
  // the rest; short runs and misaligned destinations go unit by unit.
  template <class Unit, size_t kMinimumForStores>
  void FillUnits(void* pDest, Unit Value, size_t Count, __m128i Pattern)
  {
    Unit* pUnit = static_cast<Unit*>(pDest);
    const uintptr_t Address = reinterpret_cast<uintptr_t>(pDest);
    if (Count < kMinimumForStores || Address % sizeof(Unit) != 0)
    {
      // memcpy: the destination may be misaligned for the unit type.
      unsigned char* pBytes = static_cast<unsigned char*>(pDest);
      for (size_t i = 0; i < Count; ++i)
      {
        std::memcpy(pBytes + i * sizeof(Unit), &Value, sizeof(Unit));
      }
      return;
    }
    while (Count > 0 && reinterpret_cast<uintptr_t>(pUnit) % 16 != 0)
    {
      *pUnit++ = Value;
      --Count;
    }
    constexpr size_t kUnitsPerStore = 16 / sizeof(Unit);
    for (; Count >= kUnitsPerStore; Count -= kUnitsPerStore, pUnit += kUnitsPerStore)
    {
      _mm_store_si128(reinterpret_cast<__m128i*>(pUnit), Pattern);
    }
    while (Count > 0)
    {
      *pUnit++ = Value;
      --Count;
    }
  }

  void FillUnits16(void* pDest, uint16_t Value, size_t Count)
  {
    FillUnits<uint16_t, 16>(pDest, Value, Count, _mm_set1_epi16(short(Value)));
  }

  void FillUnits32(void* pDest, uint32_t Value, size_t Count)
  {
    FillUnits<uint32_t, 8>(pDest, Value, Count, _mm_set1_epi32(int(Value)));
  }
}

void (*TMemory::Fill)(void* pDest, int Value, size_t Count) = nullptr;
void (*TMemory::Fill16)(void* pDest, uint16_t Value, size_t Count) = nullptr;
void (*TMemory::Fill32)(void* pDest, uint32_t Value, size_t Count) = nullptr;

void TMemory::InitFillPrimitives()
{
  Fill = FillBytes;
  Fill16 = FillUnits16;
  Fill32 = FillUnits32;
}

size_t TMemory::PageSize()
{
  static const size_t skPageSize = size_t(::getpagesize());
  return skPageSize;
}

void TMemory::ThrowOutOfMemory()
{
  throw TOutOfMemoryException();
}

bool TMemory::IsMainRunning()
{
  return sAssumeMainRunning.load(std::memory_order_acquire) > 0 || TSystem::IsMainRunning();
}

void* TMemory::Allocate(const char* pTag, size_t Size)
{
  (void)pTag;
  if (Size == 0)
  {
    return nullptr;
  }
  if (void* pBlock = CAllocate(Size))
  {
    return pBlock;
  }
  if (Size > kLargestEmergencyRequest)
  {
    throw TOutOfMemoryException();
  }
  if (void* pBlock = EmergencyHeap().Allocate(Size))
  {
    return pBlock;
  }
  throw TOutOfMemoryException();
}

void* TMemory::AllocateObject(const char* pTag, size_t Size)
{
  return Allocate(pTag, Size);
}

void* TMemory::AllocateAligned(const char* pTag, size_t Size, size_t Alignment)
{
  (void)pTag;
  if (Size == 0)
  {
    return nullptr;
  }
  if (void* pBlock = CAllocateAligned(Size, Alignment))
  {
    return pBlock;
  }
  if (Size > kLargestEmergencyRequest)
  {
    throw TOutOfMemoryException();
  }
  // Room for the shift up to the alignment and the 4 bytes before the
  // result that remember it.
  unsigned char* pPayload =
    static_cast<unsigned char*>(EmergencyHeap().Allocate(Size + Alignment + sizeof(int32_t)));
  if (!pPayload)
  {
    throw TOutOfMemoryException();
  }
  const uintptr_t Start = reinterpret_cast<uintptr_t>(pPayload) + sizeof(int32_t);
  const uintptr_t Aligned = (Start + Alignment) & ~uintptr_t(Alignment - 1);
  unsigned char* pResult = reinterpret_cast<unsigned char*>(Aligned);
  const int32_t Distance = int32_t(pResult - pPayload);
  std::memcpy(pResult - sizeof(int32_t), &Distance, sizeof(Distance));
  return pResult;
}

void* TMemory::Reallocate(void* pBlock, size_t NewSize)
{
  if (NewSize == 0)
  {
    Free(pBlock);
    return nullptr;
  }
  if (!InEmergencyHeap(pBlock))
  {
    // A C-library block whose realloc fails is not moved into the emergency
    // heap: it stays as it is.
    if (void* pNewBlock = CReallocate(pBlock, NewSize))
    {
      return pNewBlock;
    }
    throw TOutOfMemoryException();
  }
  // An emergency block goes back to the C library as soon as it can, so
  // that the emergency heap is free again for the next one who runs low.
  const size_t OldSize = EmergencyHeap().PayloadSize(pBlock);
  void* pNewBlock = CAllocate(NewSize);
  if (!pNewBlock && NewSize <= kLargestEmergencyRequest)
  {
    pNewBlock = EmergencyHeap().Allocate(NewSize);
  }
  if (!pNewBlock)
  {
    throw TOutOfMemoryException();
  }
  std::memcpy(pNewBlock, pBlock, std::min(OldSize, NewSize));
  Free(pBlock);
  return pNewBlock;
}

void TMemory::Free(void* pBlock)
{
  if (!pBlock || !IsMainRunning())
  {
    return;
  }
  ReleaseBlock(pBlock);
}

void TMemory::FreeObject(void* pBlock)
{
  Free(pBlock);
}

void TMemory::FreeBlock(void* pBlock)
{
  Free(pBlock);
}

void TMemory::FreeAligned(void* pBlock)
{
  if (!pBlock || !IsMainRunning())
  {
    return;
  }
  if (InEmergencyHeap(pBlock))
  {
    unsigned char* pResult = static_cast<unsigned char*>(pBlock);
    int32_t Distance;
    std::memcpy(&Distance, pResult - sizeof(int32_t), sizeof(Distance));
    EmergencyHeap().Free(pResult - Distance);
  }
  else
  {
    std::free(pBlock);
  }
}

void TMemory::SetLowMemoryWarningHook(TLowMemoryWarningHook pHook)
{
  spLowMemoryWarningHook.store(pHook);
}

const char* TMemory::LowMemoryWarningText()
{
  return "Memory is getting low! Please free up some memory, save the current document under a "
         "new name and !restart! $MProductString.\n\nThis message is only shown once...";
}

TMemory::TCAllocatorFailureScope::TCAllocatorFailureScope()
{
  sCAllocatorFailures.fetch_add(1, std::memory_order_acq_rel);
}

TMemory::TCAllocatorFailureScope::~TCAllocatorFailureScope()
{
  sCAllocatorFailures.fetch_sub(1, std::memory_order_acq_rel);
}

TMemory::TAssumeMainRunningScope::TAssumeMainRunningScope()
{
  sAssumeMainRunning.fetch_add(1, std::memory_order_acq_rel);
}

TMemory::TAssumeMainRunningScope::~TAssumeMainRunningScope()
{
  sAssumeMainRunning.fetch_sub(1, std::memory_order_acq_rel);
}

bool TMemory::IsEmergencyBlock(const void* pBlock)
{
  return pBlock && InEmergencyHeap(pBlock);
}

bool TMemory::EmergencyHeapWasUsed()
{
  return EmergencyHeap().WasUsed();
}

bool TMemory::EmergencyReserveHeld()
{
  return EmergencyHeap().ReserveHeld();
}

size_t TMemory::EmergencyBlockSize(const void* pBlock)
{
  return IsEmergencyBlock(pBlock) ? EmergencyHeap().PayloadSize(pBlock) : 0;
}

void TMemory::ResetEmergencyHeapForTesting()
{
  TEmergencyHeap& Heap = EmergencyHeap();
  TMutexLock Lock(Heap.Mutex());
  Heap.Reset();
}
