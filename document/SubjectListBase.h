#pragma once

#include "core/List.h"
#include "core/Ptr.h"
#include "core/String.h"
#include "core/WeakPtr.h"
#include "document/BangSubject.h"
#include "document/ForwardingObserver.h"
#include "document/Serializable.h"
#include "document/SubjectListEvents.h"

#include <cstddef>

class TDocumentNode;
class TXmlNode;

// TSubjectListBase: an observable, persistent list of value subjects, which
// it owns. Every insertion, removal and swap, and every change of an
// element's value, is announced before and after it happens through
// one-shot event subjects carrying the event's data (see
// SubjectListEvents.h); observers attach to the list's persistent event
// subjects. Nothing is copied or made for an event nobody observes.
//
// As a member of a document the list knows its document node and keeps one
// XML child per element in step with the elements.
//
// Changes go through the hooks, in this order (TSubjectList does so):
//   insert: BeginInsert, put the element into the array, EndInsert
//   remove: BeginRemove, take it out of the array, EndRemove, delete it
//   swap:   BeginSwap, exchange the two entries, EndSwap
//
// Threads: a list is changed on one thread at a time, the thread that owns
// its document (the GUI thread for documents); the element array and item
// name take no lock. Observers on other threads get queued notifications.
class TSubjectListBase : public TSerializable
{
public:
  TSubjectListBase();
  ~TSubjectListBase() override;

  // ---- subject and serializable operations ----

  bool IsList() const override;
  void SetParentNode(TDocumentNode* pNode) override;
  void SetXmlNode(TXmlNode* pNode) override;
  // A list has no text form of its own: its elements are written one by
  // one.
  TString ToString() const override;
  bool FromString(const TString& text) override;

  // ---- the list's own operations ----

  virtual int Count() const;
  // The element at the index, null outside the list.
  virtual TSubject* Element(int index) const;
  // A new element holding the element type's default value.
  virtual TSubject* NewElement() const = 0;
  // Deletes an element (null is ignored).
  virtual void DeleteElement(TSubject* pElement) = 0;
  // Frees the element array without deleting the elements.
  virtual void ClearElementArray();
  // A new value subject holding a copy of the element's value.
  virtual TSerializable* CopyElementValue(TSubject* pElement) const = 0;
  // Whether nested lists take this list's item name as theirs, rather than
  // the item name derived from it.
  virtual bool NestedListsShareItemName() const;

  // ---- the hooks that every change goes through ----

  void BeginInsert(TSubject* pElement, int index);
  void EndInsert(TSubject* pElement, int index);
  void BeginRemove(TSubject* pElement, int index);
  void EndRemove(TSubject* pElement, int index);
  void BeginSwap(int firstIndex, int secondIndex);
  void EndSwap(int firstIndex, int secondIndex);
  // Inserts with its events; the list takes the element, deleting it when
  // the insert fails. An index beyond the ends inserts at the nearest end.
  void InsertOwnedElement(TSubject* pElement, int index);

  // ---- changes ----

  // Appends a new default element (the XML reader does so for each item).
  TSubject* AppendNewElement();
  // Gives the element its value from the text, then inserts it (undo puts
  // a removed element back this way). The list takes the element.
  void InsertElementFromString(TSubject* pElement, const TString& text, int index);
  // Removes and deletes the element at the index (0..Count()-1); any other
  // index changes nothing.
  void RemoveElementAt(int index);
  // Removes every element, the last first, each with its events.
  void RemoveAllElements();

  // ---- the persistent event subjects, for observers to attach to ----

  TSubjectsSwappedSubject* SwappedSubject() const { return mpSwappedSubject; }
  TSubjectWasAddedSubject* WasAddedSubject() const { return mpWasAddedSubject; }
  TSubjectWasRemovedSubject* WasRemovedSubject() const { return mpWasRemovedSubject; }
  TSubjectChangedSubject* ChangedSubject() const { return mpChangedSubject; }
  // Fired (2, then 3) when an element's value changes, once the value
  // forwarder is attached to the elements.
  TBangSubject* ElementValueBang() { return &mElementValueBang; }

  // ---- document membership ----

  // The owning document node, null when the list is no document member.
  TDocumentNode* ParentNode() const { return mpParentNode.Object(); }
  TXmlNode* XmlNode() const { return mpXmlNode.Object(); }
  bool HasXmlNode() const { return !mpXmlNode.IsNull(); }

  // The XML element name of the items (set when the list becomes a
  // document member).
  void SetItemName(const TString& name) { mItemName = name; }
  const TString& ItemName() const { return mItemName; }
  bool HasItemName() const { return !mItemName.IsEmpty(); }

  // Appends "/Item[i]" (for nested lists the whole chain) naming the
  // element to the path; false, and the path unchanged, when the element is
  // not in this list or a nested one.
  bool PathOfElement(TString& path, TSubject* pElement) const;
  // The element that a path like "/Item[2]/Item[0]" names, or null.
  TSubject* ElementByPath(const TString& path) const;

  static void* operator new(size_t size);
  static void* operator new(size_t, void* pPlace) noexcept { return pPlace; }
  static void operator delete(void* pMemory) noexcept;
  static void operator delete(void*, void*) noexcept {}

protected:
  // The elements in list order; subclasses change the array between the
  // hooks.
  TList<TSubject*> mElements;

private:
  // Element callbacks, through the forwarders (home: the GUI thread).
  void ElementChanged(TSubject* pElement, int reason);
  void RelayElementValueChange(TSubject* pElement, int reason);

  TObserverCallback ElementForwarderCallback() const;

  // Fires an event to the persistent subject's observers.
  static void Fire(TOneShotBangSubject* pNewEvent, TSubject* pPersistent, int reason);

  // The XML side of the hooks; see SubjectListBinding.cpp.
  void InsertXmlItem(TSubject* pElement, int index);
  void RemoveXmlItem(int index);
  void SwapXmlItems(int firstIndex, int secondIndex);
  void UnbindXmlNode();

  // Declared in the reverse of their release order.
  TString mItemName;
  TPtr<TSubjectsSwappedSubject> mpSwappedSubject;
  TPtr<TSubjectWasAddedSubject> mpWasAddedSubject;
  TPtr<TSubjectWasRemovedSubject> mpWasRemovedSubject;
  TPtr<TSubjectChangedSubject> mpChangedSubject;
  TBangSubject mElementValueBang;
  TPtr<TForwardingObserver<TSubjectListBase>> mpElementForwarder;
  TPtr<TForwardingObserver<TSubjectListBase>> mpValueForwarder;
  TWeakPtr<TDocumentNode> mpParentNode;
  TPtr<TXmlNode> mpXmlNode;
};
