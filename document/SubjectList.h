#pragma once

#include "document/BaseSubject.h"
#include "document/SubjectListBase.h"

// TSubjectList: an observable list of value subjects of type T (a
// TBaseSubject instance, e.g. TSubjectList<TBaseSubject<float>>), made and
// owned by the list. Every change goes through the base's hooks, so it is
// announced to the list's observers and kept in step with the XML.
//
// Threads: as TSubjectListBase: one thread at a time changes the list.
template <class T>
class TSubjectList : public TSubjectListBase
{
public:
  typedef typename T::TValueType TValueType;

  TSubjectList() = default;
  // Deletes the elements in order without any list event.
  ~TSubjectList() override
  {
    for (int i = 0; i < mElements.Count(); ++i)
    {
      delete static_cast<T*>(mElements[i]);
    }
    mElements.Empty();
  }

  // The typed element at the index, null outside the list.
  T* ElementAt(int index) const { return static_cast<T*>(Element(index)); }
  const TValueType& ValueAt(int index) const { return ElementAt(index)->Value(); }

  // Inserts a new element holding the value at the index (0..Count();
  // beyond the ends, at the nearest end).
  void Insert(const TValueType& value, int index) { InsertOwnedElement(new T(value), index); }
  // The same, copying the value of another value subject.
  void Insert(const T& valueSubject, int index) { Insert(valueSubject.Value(), index); }
  void Append(const TValueType& value) { Insert(value, mElements.Count()); }
  void Append(const T& valueSubject) { Insert(valueSubject.Value(), mElements.Count()); }

  // Removes and deletes the element at the index (0..Count()-1); any other
  // index changes nothing.
  void Remove(int index) { RemoveElementAt(index); }
  // Removes the last element until none is left, each with its events.
  void RemoveAll()
  {
    while (mElements.Count() > 0)
    {
      Remove(mElements.Count() - 1);
    }
  }

  // Exchanges the elements at the two indexes; nothing happens unless both
  // name an element (undo replays recorded indexes).
  void Swap(int firstIndex, int secondIndex)
  {
    const int count = mElements.Count();
    if (firstIndex < 0 || firstIndex >= count || secondIndex < 0 || secondIndex >= count)
    {
      return;
    }
    BeginSwap(firstIndex, secondIndex);
    TSubject* pFirst = mElements[firstIndex];
    mElements[firstIndex] = mElements[secondIndex];
    mElements[secondIndex] = pFirst;
    EndSwap(firstIndex, secondIndex);
  }

  bool NeedsNoEscaping() const override { return TValueTraits<TValueType>::NeedsNoEscaping(); }

  TSubject* NewElement() const override { return new T(); }
  void DeleteElement(TSubject* pElement) override { delete static_cast<T*>(pElement); }
  TSerializable* CopyElementValue(TSubject* pElement) const override
  {
    return new T(static_cast<T*>(pElement)->Value());
  }
};
