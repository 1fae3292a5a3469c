#pragma once

#include "core/Ptr.h"
#include "core/ReferenceCountable.h"

// TLinkedListNode: one counted node of a TLinkedList. Each link holds a
// reference, so neighbours keep each other alive; the list breaks these
// cycles itself when it removes a node or dies.
//
// Threads: the thread that uses its list; the count itself is atomic.
template <class T>
class TLinkedListNode : public TReferenceCountable
{
public:
  TLinkedListNode() : mData() {}
  explicit TLinkedListNode(const T& Data) : mData(Data) {}

  T& Data() { return mData; }
  const T& Data() const { return mData; }
  // Null after the tail sentinel (the end of iteration) and before the head.
  const TPtr<TLinkedListNode>& Next() const { return mpNext; }
  const TPtr<TLinkedListNode>& Prev() const { return mpPrev; }

private:
  template <class U> friend class TLinkedList;

  T mData;
  TPtr<TLinkedListNode> mpNext;
  TPtr<TLinkedListNode> mpPrev;
};

// TLinkedList: a doubly linked list of counted nodes between a head and a
// tail sentinel. Iterate from First() while the node's Next() is not null
// (the tail sentinel has none); read and write a node's data in place.
//
// Threads: one thread at a time.
template <class T>
class TLinkedList
{
public:
  typedef TLinkedListNode<T> TNode;

  TLinkedList() : mpHead(new TNode()), mpTail(new TNode()), mCount(0)
  {
    mpHead->mpNext = mpTail;
    mpTail->mpPrev = mpHead;
  }
  TLinkedList(const TLinkedList&) = delete;
  TLinkedList& operator=(const TLinkedList&) = delete;

  // Clears, then unlinks the sentinels so that both die.
  virtual ~TLinkedList()
  {
    Clear();
    mpHead->mpNext = nullptr;
    mpTail->mpPrev = nullptr;
    mpHead->mpPrev = nullptr;
    mpTail->mpNext = nullptr;
  }

  int Count() const { return mCount; }
  bool IsEmpty() const { return mCount == 0; }
  // The first node, or the tail sentinel when the list is empty.
  TPtr<TNode> First() const { return mpHead->mpNext; }
  const TPtr<TNode>& Head() const { return mpHead; }
  const TPtr<TNode>& Tail() const { return mpTail; }

  // Appends a node holding a copy of the value.
  void Append(const T& Value)
  {
    TPtr<TNode> pNode(new TNode(Value));
    pNode->mpNext = mpTail;
    pNode->mpPrev = mpTail->mpPrev;
    pNode->mpPrev->mpNext = pNode;
    mpTail->mpPrev = pNode;
    ++mCount;
  }

  // Unlinks the node the caller's pointer holds and moves that pointer on to
  // the following node; the removed node dies when nobody else holds it. A
  // null pointer, a sentinel or a node no longer linked is left alone.
  void Remove(TPtr<TNode>& rpNode)
  {
    TNode* pNode = rpNode.Object();
    if (!pNode || !pNode->mpPrev || !pNode->mpNext)
    {
      return;
    }
    pNode->mpPrev->mpNext = pNode->mpNext;
    pNode->mpNext->mpPrev = pNode->mpPrev;
    TPtr<TNode> pFollowing = pNode->mpNext;
    pNode->mpPrev = nullptr;
    pNode->mpNext = nullptr;
    rpNode = pFollowing;
    --mCount;
  }

  void Clear()
  {
    TPtr<TNode> pNode = mpHead->mpNext;
    while (pNode->mpNext)
    {
      Remove(pNode);
    }
  }

private:
  TPtr<TNode> mpHead;
  TPtr<TNode> mpTail;
  int mCount;
};
