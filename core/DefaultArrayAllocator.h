#pragma once

#include "core/Memory.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <typeinfo>

// Element types whose slots may stay raw memory: no construction, no
// destruction, moves as plain memory copies (integers, raw pointers,
// characters, small plain records). Anything else is constructed in every
// slot and moved by assignment.
template <class T>
struct TIsPlainArrayElement
{
  static constexpr bool value = std::is_trivially_default_constructible<T>::value
    && std::is_trivially_copyable<T>::value && std::is_trivially_destructible<T>::value;
};

// TDefaultArrayAllocator: the allocator of list and array buffers. Blocks
// come from TMemory tagged with this class's run-time type name. Elements of
// class type are default-constructed in every slot (a TString becomes the
// empty string, a TPtr null); plain elements are left uninitialised.
//
// Threads: any thread (it keeps no state but its cached tag).
template <class T>
class TDefaultArrayAllocator
{
public:
  static_assert(alignof(T) <= TMemory::kEmergencyAlignment,
    "list and array buffers are aligned to 16 bytes at most");

  // Null for a count of 0; throws TOutOfMemoryException.
  static T* Allocate(int Count)
  {
    if (Count <= 0)
    {
      return nullptr;
    }
    // On a 32-bit process a count that fits an int can still make more
    // bytes than a size_t holds; wrapped around, it would give a block far
    // too small for the elements.
    if (size_t(Count) > SIZE_MAX / sizeof(T))
    {
      TMemory::ThrowOutOfMemory();
    }
    T* pArray = static_cast<T*>(TMemory::Allocate(Tag(), size_t(Count) * sizeof(T)));
    if constexpr (!TIsPlainArrayElement<T>::value)
    {
      int Constructed = 0;
      try
      {
        for (; Constructed < Count; ++Constructed)
        {
          ::new (static_cast<void*>(pArray + Constructed)) T();
        }
      }
      catch (...)
      {
        Destroy(pArray, Constructed);
        TMemory::Free(pArray);
        throw;
      }
    }
    return pArray;
  }

  // Destroys the Count elements in order and frees the block.
  static void Deallocate(T* pArray, int Count)
  {
    if (!pArray)
    {
      return;
    }
    Destroy(pArray, Count);
    TMemory::Free(pArray);
  }

  // The tag, looked up once per instantiation.
  static const char* Tag()
  {
    static const char* const spTag = typeid(TDefaultArrayAllocator<T>).name();
    return spTag;
  }

private:
  static void Destroy(T* pArray, int Count)
  {
    if constexpr (!std::is_trivially_destructible<T>::value)
    {
      for (int i = 0; i < Count; ++i)
      {
        pArray[i].~T();
      }
    }
  }
};
