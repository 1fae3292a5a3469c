#pragma once

#include "core/Memory.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <typeinfo>

// TAlignedAllocator: buffers aligned to N bytes for sample data that is read
// with aligned SIMD moves (TArray<float, TAlignedAllocator<float, 16>>).
// Elements are not constructed, so only plain types fit.
//
// Threads: any thread.
template <class T, int N>
class TAlignedAllocator
{
public:
  static_assert(std::is_trivially_copyable<T>::value && std::is_trivially_destructible<T>::value,
    "aligned buffers hold plain values");
  static_assert(N >= 4 && (N & (N - 1)) == 0, "alignment must be a power of two, at least 4");

  // Null for a count of 0; throws TOutOfMemoryException.
  static T* Allocate(int Count)
  {
    if (Count <= 0)
    {
      return nullptr;
    }
    // Count x element size may not fit a size_t on a 32-bit process.
    if (size_t(Count) > SIZE_MAX / sizeof(T))
    {
      TMemory::ThrowOutOfMemory();
    }
    return static_cast<T*>(TMemory::AllocateAligned(Tag(), size_t(Count) * sizeof(T), size_t(N)));
  }

  // The count is not needed; it is taken so that containers can call every
  // allocator alike.
  static void Deallocate(T* pArray, int Count = 0)
  {
    (void)Count;
    TMemory::FreeAligned(pArray);
  }

  static const char* Tag()
  {
    static const char* const spTag = typeid(TAlignedAllocator<T, N>).name();
    return spTag;
  }
};
