#pragma once

#include "core/DefaultArrayAllocator.h"

#include <cstring>
#include <utility>

// TArray: a plain buffer with a size and no spare slots (its size is its
// allocation). Resizing with SetSize does not keep the contents; Reserve
// does. Used for byte buffers (TArray<char>) and sample buffers
// (TArray<float>, and TArray<float, TAlignedAllocator<float, 16>> for
// aligned audio). Indexes are not checked.
//
// Threads: one thread at a time.
template <class T, class Alloc = TDefaultArrayAllocator<T>>
class TArray
{
  static constexpr bool kPlain = TIsPlainArrayElement<T>::value;

public:
  TArray() : mpBuffer(nullptr), mSize(0) {}
  explicit TArray(int Size) : TArray() { SetSize(Size); }
  TArray(const TArray& Other) : TArray() { *this = Other; }
  TArray(TArray&& Other) noexcept : mpBuffer(Other.mpBuffer), mSize(Other.mSize)
  {
    Other.mpBuffer = nullptr;
    Other.mSize = 0;
  }
  ~TArray() { Release(); }

  // SetSize to the source's size, then a copy of its elements.
  TArray& operator=(const TArray& Other)
  {
    if (&Other == this)
    {
      return *this;
    }
    SetSize(Other.mSize);
    CopyElements(mpBuffer, Other.mpBuffer, mSize);
    return *this;
  }
  TArray& operator=(TArray&& Other) noexcept
  {
    if (&Other != this)
    {
      Release();
      mpBuffer = Other.mpBuffer;
      mSize = Other.mSize;
      Other.mpBuffer = nullptr;
      Other.mSize = 0;
    }
    return *this;
  }

  int Size() const { return mSize; }
  bool IsEmpty() const { return mSize == 0; }
  T* Buffer() { return mpBuffer; }
  const T* Buffer() const { return mpBuffer; }
  T& operator[](int Index) { return mpBuffer[Index]; }
  const T& operator[](int Index) const { return mpBuffer[Index]; }
  T* begin() { return mpBuffer; }
  T* end() { return mpBuffer + mSize; }
  const T* begin() const { return mpBuffer; }
  const T* end() const { return mpBuffer + mSize; }

  // Nothing when equal to the current size; otherwise the old buffer is
  // freed and, for a non-zero size, a new one of exactly that size is taken.
  // The contents are not kept. On failure the array is left empty.
  void SetSize(int Size)
  {
    if (Size == mSize)
    {
      return;
    }
    Release();
    if (Size > 0)
    {
      mpBuffer = Alloc::Allocate(Size);
      mSize = Size;
    }
  }

  // Grows to exactly MinimumSize elements when smaller, keeping the contents
  // at the front. On failure the array stays as it was.
  void Reserve(int MinimumSize)
  {
    if (mSize >= MinimumSize)
    {
      return;
    }
    T* pNewBuffer = Alloc::Allocate(MinimumSize);
    if constexpr (kPlain || std::is_nothrow_move_assignable<T>::value)
    {
      MoveElements(pNewBuffer, mpBuffer, mSize);
    }
    else
    {
      try
      {
        CopyElements(pNewBuffer, mpBuffer, mSize);
      }
      catch (...)
      {
        Alloc::Deallocate(pNewBuffer, MinimumSize);
        throw;
      }
    }
    Release();
    mpBuffer = pNewBuffer;
    mSize = MinimumSize;
  }

  // Frees the buffer; size 0.
  void Empty() { Release(); }

private:
  static void CopyElements(T* pDest, const T* pSource, int Count)
  {
    if constexpr (kPlain)
    {
      if (Count > 0)
      {
        std::memcpy(static_cast<void*>(pDest), static_cast<const void*>(pSource), size_t(Count) * sizeof(T));
      }
    }
    else
    {
      for (int i = 0; i < Count; ++i)
      {
        pDest[i] = pSource[i];
      }
    }
  }
  static void MoveElements(T* pDest, T* pSource, int Count)
  {
    if constexpr (kPlain)
    {
      CopyElements(pDest, pSource, Count);
    }
    else
    {
      for (int i = 0; i < Count; ++i)
      {
        pDest[i] = std::move(pSource[i]);
      }
    }
  }

  void Release()
  {
    T* pBuffer = mpBuffer;
    const int Size = mSize;
    mpBuffer = nullptr;
    mSize = 0;
    if (pBuffer)
    {
      Alloc::Deallocate(pBuffer, Size);
    }
  }

  T* mpBuffer;
  int mSize;
};
