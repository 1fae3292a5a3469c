#pragma once

#include "core/Memory.h"

#include <cstddef>
#include <limits>
#include <new>
#include <typeinfo>
#include <utility>

// TStlAllocator: the allocator of the standard library's maps, sets and
// vectors where the framework uses them, so that their nodes go through
// TMemory too. Flag true takes the object entry points (AllocateObject and
// FreeObject; only the weak-reference registry uses it), false the plain
// ones. The tag is the run-time type name of a pointer to this class.
//
// Threads: any thread (stateless).
template <class T, bool Flag = false>
class TStlAllocator
{
public:
  static_assert(alignof(T) <= TMemory::kEmergencyAlignment, "aligned to 16 bytes at most");

  typedef T value_type;
  typedef size_t size_type;
  typedef ptrdiff_t difference_type;
  template <class U>
  struct rebind
  {
    typedef TStlAllocator<U, Flag> other;
  };

  TStlAllocator() noexcept {}
  template <class U>
  TStlAllocator(const TStlAllocator<U, Flag>&) noexcept
  {
  }

  T* allocate(size_t Count)
  {
    if (Count > std::numeric_limits<size_t>::max() / sizeof(T))
    {
      throw std::bad_array_new_length();
    }
    void* pBlock = Flag ? TMemory::AllocateObject(Tag(), Count * sizeof(T))
                        : TMemory::Allocate(Tag(), Count * sizeof(T));
    return static_cast<T*>(pBlock);
  }

  void deallocate(T* pBlock, size_t)
  {
    if (Flag)
    {
      TMemory::FreeObject(pBlock);
    }
    else
    {
      TMemory::Free(pBlock);
    }
  }

  static const char* Tag()
  {
    static const char* const spTag = typeid(TStlAllocator<T, Flag>*).name();
    return spTag;
  }

  template <class U>
  bool operator==(const TStlAllocator<U, Flag>&) const noexcept
  {
    return true;
  }
  template <class U>
  bool operator!=(const TStlAllocator<U, Flag>&) const noexcept
  {
    return false;
  }
};

// The allocator named in ordered-map declarations: the map's value type is
// the pair of a constant key and a value, and its tree rebinds it to its
// node type.
template <class K, class V, bool Flag = false>
using TStlMapAllocator = TStlAllocator<std::pair<const K, V>, Flag>;
