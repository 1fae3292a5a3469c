#pragma once

#include "core/WeakPtr.h"
#include "document/BangSubject.h"

class TSerializable;
class TSubjectListBase;

// The events of an observable list. A list keeps one persistent subject of
// each class for observers to attach to; each event makes a fresh one-shot
// subject of the same class, carrying the event's data, that adopts the
// persistent subject's observers and notifies them (kBeforeChange from the
// Begin hooks, kAfterChange from the End hooks). Queued observers keep it
// alive until they have run, so its data can be read on any thread.
//
// The value copy is the element's value when the event fired (for a change:
// before it with kBeforeChange, after it with kAfterChange); the event owns
// it. The element pointer names the list's element and is only safe to use
// on the list's own thread while the element is in the list.
//
// Threads: made on the list's thread; read on the observers' threads.

// Base of the events about one element.
class TSubjectListElementEvent : public TOneShotBangSubject
{
public:
  // A persistent subject: no data.
  TSubjectListElementEvent();
  // Takes the value copy.
  TSubjectListElementEvent(TSerializable* pValueCopy, TSubject* pElement,
    TSubjectListBase* pList);
  ~TSubjectListElementEvent() override;

  // The element's value when the event fired; null for a persistent subject.
  TSerializable* Value() const { return mpValueCopy; }
  TSubject* Element() const { return mpElement; }
  // Null once the list has died.
  TSubjectListBase* List() const { return mpList.Object(); }

private:
  TSerializable* mpValueCopy;
  TSubject* mpElement;
  TWeakPtr<TSubjectListBase> mpList;
};

// An element was (is about to be) inserted at Index.
class TSubjectWasAddedSubject : public TSubjectListElementEvent
{
public:
  TSubjectWasAddedSubject() : mIndex(-1) {}
  TSubjectWasAddedSubject(TSerializable* pValueCopy, TSubject* pElement,
    TSubjectListBase* pList, int index)
    : TSubjectListElementEvent(pValueCopy, pElement, pList), mIndex(index) {}

  int Index() const { return mIndex; }

private:
  int mIndex;
};

// An element is about to be (was) removed from Index.
class TSubjectWasRemovedSubject : public TSubjectListElementEvent
{
public:
  TSubjectWasRemovedSubject() : mIndex(-1) {}
  TSubjectWasRemovedSubject(TSerializable* pValueCopy, TSubject* pElement,
    TSubjectListBase* pList, int index)
    : TSubjectListElementEvent(pValueCopy, pElement, pList), mIndex(index) {}

  int Index() const { return mIndex; }

private:
  int mIndex;
};

// An element's value is about to change (has changed).
class TSubjectChangedSubject : public TSubjectListElementEvent
{
public:
  TSubjectChangedSubject() = default;
  TSubjectChangedSubject(TSerializable* pValueCopy, TSubject* pElement, TSubjectListBase* pList)
    : TSubjectListElementEvent(pValueCopy, pElement, pList) {}
};

// The elements at two indexes are about to be (were) exchanged.
class TSubjectsSwappedSubject : public TOneShotBangSubject
{
public:
  TSubjectsSwappedSubject();
  TSubjectsSwappedSubject(int firstIndex, int secondIndex, TSubjectListBase* pList);
  ~TSubjectsSwappedSubject() override;

  int FirstIndex() const { return mFirstIndex; }
  int SecondIndex() const { return mSecondIndex; }
  TSubjectListBase* List() const { return mpList.Object(); }

private:
  int mFirstIndex;
  int mSecondIndex;
  TWeakPtr<TSubjectListBase> mpList;
};
