#pragma once

#include "core/DefaultArrayAllocator.h"
#include "core/NewArrayCapacity.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <type_traits>
#include <utility>

// TList: growable array of elements (allocated count, count, buffer). Every
// allocated slot of a class element type holds a constructed element, also
// the slots beyond the count (default values, or values a removal reset), so
// every move is an element assignment; plain element types are moved as
// memory. All lists grow by NewArrayCapacity and never shrink except through
// Empty, destruction or a copy from a list of another allocated count.
// Element access does not check its index: callers keep it in
// 0..Count-1. A wrong index to Insert or Remove changes no memory outside
// the elements: Insert puts the element at the nearest end, Remove does
// nothing.
//
// Threads: one thread at a time.
template <class T, class Alloc = TDefaultArrayAllocator<T>>
class TList
{
  static constexpr bool kPlain = TIsPlainArrayElement<T>::value;

public:
  template <class ListT, class ElementT>
  class TIteratorBase
  {
  public:
    typedef std::random_access_iterator_tag iterator_category;
    typedef T value_type;
    typedef ptrdiff_t difference_type;
    typedef ElementT* pointer;
    typedef ElementT& reference;

    TIteratorBase() : mpList(nullptr), mIndex(0) {}
    TIteratorBase(ListT* pList, int Index) : mpList(pList), mIndex(Index) {}
    // A non-const iterator converts to a const one.
    template <class OtherListT, class OtherElementT>
    TIteratorBase(const TIteratorBase<OtherListT, OtherElementT>& Other)
      : mpList(Other.List()), mIndex(Other.Index())
    {
    }

    ListT* List() const { return mpList; }
    int Index() const { return mIndex; }

    reference operator*() const { return (*mpList)[mIndex]; }
    pointer operator->() const { return &(*mpList)[mIndex]; }
    reference operator[](difference_type Offset) const { return (*mpList)[mIndex + int(Offset)]; }

    TIteratorBase& operator++() { ++mIndex; return *this; }
    TIteratorBase operator++(int) { TIteratorBase Old = *this; ++mIndex; return Old; }
    TIteratorBase& operator--() { --mIndex; return *this; }
    TIteratorBase operator--(int) { TIteratorBase Old = *this; --mIndex; return Old; }
    TIteratorBase& operator+=(difference_type Offset) { mIndex += int(Offset); return *this; }
    TIteratorBase& operator-=(difference_type Offset) { mIndex -= int(Offset); return *this; }
    TIteratorBase operator+(difference_type Offset) const { return TIteratorBase(mpList, mIndex + int(Offset)); }
    TIteratorBase operator-(difference_type Offset) const { return TIteratorBase(mpList, mIndex - int(Offset)); }
    friend TIteratorBase operator+(difference_type Offset, const TIteratorBase& It) { return It + Offset; }
    difference_type operator-(const TIteratorBase& Other) const { return mIndex - Other.mIndex; }

    bool operator==(const TIteratorBase& Other) const { return mIndex == Other.mIndex && mpList == Other.mpList; }
    bool operator!=(const TIteratorBase& Other) const { return !(*this == Other); }
    bool operator<(const TIteratorBase& Other) const { return mIndex < Other.mIndex; }
    bool operator>(const TIteratorBase& Other) const { return mIndex > Other.mIndex; }
    bool operator<=(const TIteratorBase& Other) const { return mIndex <= Other.mIndex; }
    bool operator>=(const TIteratorBase& Other) const { return mIndex >= Other.mIndex; }

  private:
    ListT* mpList;
    int mIndex;
  };

  typedef TIteratorBase<TList, T> TIterator;
  typedef TIteratorBase<const TList, const T> TConstIterator;
  typedef TIterator iterator;
  typedef TConstIterator const_iterator;
  typedef T value_type;

  TList() : mAllocatedCount(0), mCount(0), mpBuffer(nullptr) {}
  explicit TList(const T& First) : TList()
  {
    Reserve(1);
    Append(First);
  }
  TList(const T& First, const T& Second) : TList()
  {
    Reserve(2);
    Append(First);
    Append(Second);
  }
  TList(const TList& Other) : TList() { *this = Other; }
  TList(TList&& Other) noexcept
    : mAllocatedCount(Other.mAllocatedCount), mCount(Other.mCount), mpBuffer(Other.mpBuffer)
  {
    Other.mAllocatedCount = 0;
    Other.mCount = 0;
    Other.mpBuffer = nullptr;
  }
  ~TList() { Empty(); }

  TList& operator=(const TList& Other);
  TList& operator=(TList&& Other) noexcept
  {
    if (&Other != this)
    {
      TList Old(std::move(*this));
      mAllocatedCount = Other.mAllocatedCount;
      mCount = Other.mCount;
      mpBuffer = Other.mpBuffer;
      Other.mAllocatedCount = 0;
      Other.mCount = 0;
      Other.mpBuffer = nullptr;
    }
    return *this;
  }

  int Count() const { return mCount; }
  int Size() const { return mCount; }
  bool IsEmpty() const { return mCount == 0; }
  int AllocatedCount() const { return mAllocatedCount; }

  T& operator[](int Index) { return mpBuffer[Index]; }
  const T& operator[](int Index) const { return mpBuffer[Index]; }
  T& First() { return mpBuffer[0]; }
  const T& First() const { return mpBuffer[0]; }
  T& Last() { return mpBuffer[mCount - 1]; }
  const T& Last() const { return mpBuffer[mCount - 1]; }
  T* Buffer() { return mpBuffer; }
  const T* Buffer() const { return mpBuffer; }

  TIterator begin() { return TIterator(this, 0); }
  TIterator end() { return TIterator(this, mCount); }
  TConstIterator begin() const { return TConstIterator(this, 0); }
  TConstIterator end() const { return TConstIterator(this, mCount); }

  void Append(const T& Element) { Insert(Element, mCount); }
  void Append(T&& Element) { Insert(std::move(Element), mCount); }

  // Inserts before the element at Index (Index == Count appends). An element
  // that lives in this list is copied first, since growing frees the buffer
  // it lives in and moving the elements up overwrites its slot.
  void Insert(const T& Element, int Index)
  {
    if (LivesInBuffer(&Element))
    {
      T Copy(Element);
      InsertOwned(std::move(Copy), Index);
    }
    else
    {
      InsertOwned(Element, Index);
    }
  }
  void Insert(T&& Element, int Index)
  {
    if (LivesInBuffer(&Element))
    {
      T Taken(std::move(Element));
      InsertOwned(std::move(Taken), Index);
    }
    else
    {
      InsertOwned(std::move(Element), Index);
    }
  }

  // Removes the element at Index; the vacated last slot gets a default value
  // at once (a removed TPtr releases its reference). The allocation stays.
  // Nothing happens for an index outside the elements.
  void Remove(int Index);
  void RemoveLast() { Remove(mCount - 1); }

  // Grows the allocation to exactly MinimumCount slots when it is smaller.
  // On allocation failure the list keeps its buffer, allocated count and
  // count.
  void Reserve(int MinimumCount);

  // Destroys every slot and frees the buffer.
  void Empty()
  {
    if (mpBuffer)
    {
      T* pBuffer = mpBuffer;
      const int AllocatedCount = mAllocatedCount;
      mpBuffer = nullptr;
      mAllocatedCount = 0;
      mCount = 0;
      Alloc::Deallocate(pBuffer, AllocatedCount);
    }
    mCount = 0;
  }
  void Clear() { Empty(); }

  // Index of the first element equal to the given one, or -1.
  int Find(const T& Element) const
  {
    for (int i = 0; i < mCount; ++i)
    {
      if (mpBuffer[i] == Element)
      {
        return i;
      }
    }
    return -1;
  }
  bool Contains(const T& Element) const { return Find(Element) != -1; }

private:
  // Copies Count elements into a new buffer of AllocatedCount slots; when a
  // copy throws, the new buffer goes again and the list stays as it was.
  static void CopyIntoOrFree(T* pNewBuffer, int AllocatedCount, const T* pSource, int Count)
  {
    if constexpr (kPlain)
    {
      if (Count > 0)
      {
        std::memcpy(static_cast<void*>(pNewBuffer), static_cast<const void*>(pSource),
          size_t(Count) * sizeof(T));
      }
    }
    else
    {
      try
      {
        for (int i = 0; i < Count; ++i)
        {
          pNewBuffer[i] = pSource[i];
        }
      }
      catch (...)
      {
        Alloc::Deallocate(pNewBuffer, AllocatedCount);
        throw;
      }
    }
  }

  // Makes the filled new buffer the list's, then lets the old one go.
  void TakeBuffer(T* pNewBuffer, int NewAllocatedCount)
  {
    T* pOldBuffer = mpBuffer;
    const int OldAllocatedCount = mAllocatedCount;
    mpBuffer = pNewBuffer;
    mAllocatedCount = NewAllocatedCount;
    Alloc::Deallocate(pOldBuffer, OldAllocatedCount);
  }

  bool LivesInBuffer(const T* pElement) const
  {
    // Compared as integers: pointers into different objects may not be
    // ordered with < in C++.
    const std::uintptr_t Address = reinterpret_cast<std::uintptr_t>(pElement);
    const std::uintptr_t Begin = reinterpret_cast<std::uintptr_t>(mpBuffer);
    return mpBuffer && Address >= Begin && Address < Begin + size_t(mAllocatedCount) * sizeof(T);
  }

  template <class U>
  void InsertOwned(U&& Element, int Index)
  {
    if (Index < 0)
    {
      Index = 0;
    }
    else if (Index > mCount)
    {
      Index = mCount;
    }
    if (mCount >= mAllocatedCount)
    {
      Reserve(NewArrayCapacity(int(sizeof(T)), mCount));
      if (mCount >= mAllocatedCount)
      {
        // A list of INT_MAX elements cannot count one more.
        TMemory::ThrowOutOfMemory();
      }
    }
    if constexpr (kPlain)
    {
      std::memmove(static_cast<void*>(mpBuffer + Index + 1), static_cast<const void*>(mpBuffer + Index),
        size_t(mCount - Index) * sizeof(T));
    }
    else
    {
      for (int i = mCount - 1; i >= Index; --i)
      {
        mpBuffer[i + 1] = std::move(mpBuffer[i]);
      }
      if constexpr (std::is_nothrow_move_assignable<T>::value)
      {
        try
        {
          mpBuffer[Index] = std::forward<U>(Element);
        }
        catch (...)
        {
          // A copy that fails (a string out of memory) must not leave the
          // elements moved up with a hole and the last one cut off.
          for (int i = Index; i < mCount; ++i)
          {
            mpBuffer[i] = std::move(mpBuffer[i + 1]);
          }
          throw;
        }
        ++mCount;
        return;
      }
    }
    mpBuffer[Index] = std::forward<U>(Element);
    ++mCount;
  }

  int mAllocatedCount;
  int mCount;
  T* mpBuffer;
};

template <class T, class Alloc>
TList<T, Alloc>& TList<T, Alloc>::operator=(const TList& Other)
{
  if (&Other == this)
  {
    return *this;
  }
  if (mCount != Other.mCount)
  {
    if (mAllocatedCount != Other.mAllocatedCount)
    {
      // Exactly the source's count of slots, not its allocated count. The
      // new buffer is filled before the old one is let go: a failing
      // allocation or element copy leaves this list as it was, and a source
      // that only an element of this list keeps alive (the list of a child
      // node) lives until it has been copied.
      const int NewCount = Other.mCount;
      T* pNewBuffer = Alloc::Allocate(NewCount);
      CopyIntoOrFree(pNewBuffer, NewCount, Other.mpBuffer, NewCount);
      mCount = NewCount;
      TakeBuffer(pNewBuffer, NewCount);
      return *this;
    }
    else
    {
      if constexpr (!kPlain)
      {
        for (int i = Other.mCount; i < mCount; ++i)
        {
          mpBuffer[i] = T();
        }
      }
      mCount = Other.mCount;
      if (mCount == 0)
      {
        return *this;
      }
    }
  }
  else if (mCount == 0)
  {
    return *this;
  }
  if constexpr (kPlain)
  {
    std::memcpy(static_cast<void*>(mpBuffer), static_cast<const void*>(Other.mpBuffer),
      size_t(mCount) * sizeof(T));
  }
  else
  {
    for (int i = 0; i < mCount; ++i)
    {
      mpBuffer[i] = Other.mpBuffer[i];
    }
  }
  return *this;
}

template <class T, class Alloc>
void TList<T, Alloc>::Remove(int Index)
{
  // RemoveLast on an empty list would count -1 elements and reset the slot
  // before the buffer.
  if (Index < 0 || Index >= mCount)
  {
    return;
  }
  if constexpr (kPlain)
  {
    std::memmove(static_cast<void*>(mpBuffer + Index), static_cast<const void*>(mpBuffer + Index + 1),
      size_t(mCount - Index - 1) * sizeof(T));
    --mCount;
  }
  else
  {
    for (int i = Index; i < mCount - 1; ++i)
    {
      mpBuffer[i] = std::move(mpBuffer[i + 1]);
    }
    --mCount;
    mpBuffer[mCount] = T();
  }
}

template <class T, class Alloc>
void TList<T, Alloc>::Reserve(int MinimumCount)
{
  if (mAllocatedCount >= MinimumCount)
  {
    return;
  }
  T* pNewBuffer = Alloc::Allocate(MinimumCount);
  if constexpr (!kPlain && std::is_nothrow_move_assignable<T>::value)
  {
    for (int i = 0; i < mCount; ++i)
    {
      pNewBuffer[i] = std::move(mpBuffer[i]);
    }
  }
  else
  {
    // Plain memory, or copies, so that a failing element leaves the old
    // buffer intact.
    CopyIntoOrFree(pNewBuffer, MinimumCount, mpBuffer, mCount);
  }
  TakeBuffer(pNewBuffer, MinimumCount);
}
