#include "document/SubjectListBase.h"

#include "core/Memory.h"
#include "core/ThreadManager.h"
#include "document/XmlNaming.h"

TSubjectListBase::TSubjectListBase()
  : mpSwappedSubject(new TSubjectsSwappedSubject()),
    mpWasAddedSubject(new TSubjectWasAddedSubject()),
    mpWasRemovedSubject(new TSubjectWasRemovedSubject()),
    mpChangedSubject(new TSubjectChangedSubject()),
    mpElementForwarder(new TForwardingObserver<TSubjectListBase>(TThreadManager::kGuiThread,
      TObserverCallback(this, &TSubjectListBase::ElementChanged))),
    mpValueForwarder(new TForwardingObserver<TSubjectListBase>(TThreadManager::kGuiThread,
      TObserverCallback(this, &TSubjectListBase::RelayElementValueChange)))
{
}

TSubjectListBase::~TSubjectListBase()
{
  UnbindXmlNode();
  // The members go in the reverse of their declaration: the XML node, the
  // parent, the forwarders, the bang, the event subjects, the item name and
  // the element array.
}

bool TSubjectListBase::IsList() const
{
  return true;
}

TString TSubjectListBase::ToString() const
{
  return TString();
}

bool TSubjectListBase::FromString(const TString&)
{
  return false;
}

int TSubjectListBase::Count() const
{
  return mElements.Count();
}

TSubject* TSubjectListBase::Element(int index) const
{
  if (index < 0 || index >= mElements.Count())
  {
    return nullptr;
  }
  return mElements[index];
}

void TSubjectListBase::ClearElementArray()
{
  mElements.Empty();
}

bool TSubjectListBase::NestedListsShareItemName() const
{
  return false;
}

// -------------------------------------------------------------------------

void TSubjectListBase::Fire(TOneShotBangSubject* pNewEvent, TSubject* pPersistent, int reason)
{
  // Held while firing; queued observers keep their own reference.
  TPtr<TOneShotBangSubject> pEvent(pNewEvent);
  if (reason == kBeforeChange)
  {
    pEvent->AdoptObserversAndNotifyBeforeChange(pPersistent);
  }
  else
  {
    pEvent->AdoptObserversAndNotifyAfterChange(pPersistent);
  }
}

TObserverCallback TSubjectListBase::ElementForwarderCallback() const
{
  return mpElementForwarder->RelayCallback();
}

void TSubjectListBase::BeginInsert(TSubject* pElement, int index)
{
  pElement->SetParentNode(ParentNode());

  if (pElement->IsList())
  {
    TSubjectListBase* pNested = static_cast<TSubjectListBase*>(pElement);
    if (!pNested->HasItemName())
    {
      pNested->SetItemName(NestedListsShareItemName() ? mItemName
                                                      : TXmlNaming::ListItemName(mItemName));
    }
  }

  if (mpWasAddedSubject->HasObservers())
  {
    Fire(new TSubjectWasAddedSubject(CopyElementValue(pElement), pElement, this, index),
      mpWasAddedSubject, kBeforeChange);
  }

  if (HasXmlNode())
  {
    InsertXmlItem(pElement, index);
  }
}

void TSubjectListBase::EndInsert(TSubject* pElement, int index)
{
  if (mpWasAddedSubject->HasObservers())
  {
    Fire(new TSubjectWasAddedSubject(CopyElementValue(pElement), pElement, this, index),
      mpWasAddedSubject, kAfterChange);
  }
  pElement->Attach(ElementForwarderCallback(), kDeliverOnObserverThread);
}

void TSubjectListBase::BeginRemove(TSubject* pElement, int index)
{
  pElement->Detach(ElementForwarderCallback());
  if (mpWasRemovedSubject->HasObservers())
  {
    Fire(new TSubjectWasRemovedSubject(CopyElementValue(pElement), pElement, this, index),
      mpWasRemovedSubject, kBeforeChange);
  }
}

void TSubjectListBase::EndRemove(TSubject* pElement, int index)
{
  if (HasXmlNode())
  {
    RemoveXmlItem(index);
  }
  // No queued notification may still name the element once the caller
  // deletes it.
  pElement->FlushPendingNotifications();
  if (mpWasRemovedSubject->HasObservers())
  {
    Fire(new TSubjectWasRemovedSubject(CopyElementValue(pElement), pElement, this, index),
      mpWasRemovedSubject, kAfterChange);
  }
  pElement->SetParentNode(nullptr);
}

void TSubjectListBase::BeginSwap(int firstIndex, int secondIndex)
{
  if (mpSwappedSubject->HasObservers())
  {
    Fire(new TSubjectsSwappedSubject(firstIndex, secondIndex, this), mpSwappedSubject,
      kBeforeChange);
  }
}

void TSubjectListBase::EndSwap(int firstIndex, int secondIndex)
{
  if (mpSwappedSubject->HasObservers())
  {
    Fire(new TSubjectsSwappedSubject(firstIndex, secondIndex, this), mpSwappedSubject,
      kAfterChange);
  }
  if (HasXmlNode())
  {
    SwapXmlItems(firstIndex, secondIndex);
  }
}

void TSubjectListBase::ElementChanged(TSubject* pElement, int reason)
{
  if (reason != kBeforeChange && reason != kAfterChange)
  {
    return;
  }
  // A notification queued before the element left the list may arrive
  // after it was deleted: only elements still in the list are read.
  if (mElements.Find(pElement) == -1)
  {
    return;
  }
  if (mpChangedSubject->HasObservers())
  {
    Fire(new TSubjectChangedSubject(CopyElementValue(pElement), pElement, this),
      mpChangedSubject, reason);
  }
}

void TSubjectListBase::RelayElementValueChange(TSubject*, int reason)
{
  if (reason == kBeforeChange || reason == kAfterChange)
  {
    mElementValueBang.Notify(reason);
  }
}

// -------------------------------------------------------------------------

void TSubjectListBase::InsertOwnedElement(TSubject* pElement, int index)
{
  // Undo replays indexes recorded earlier, and changes made off the GUI
  // thread are not recorded: an index beyond the ends goes to the nearest
  // end, where the array would put it, so that the events and the XML say
  // where the element really is.
  if (index < 0)
  {
    index = 0;
  }
  else if (index > mElements.Count())
  {
    index = mElements.Count();
  }
  try
  {
    BeginInsert(pElement, index);
    mElements.Insert(pElement, index);
  }
  catch (...)
  {
    DeleteElement(pElement);
    throw;
  }
  EndInsert(pElement, index);
}

TSubject* TSubjectListBase::AppendNewElement()
{
  TSubject* pElement = NewElement();
  InsertOwnedElement(pElement, mElements.Count());
  return pElement;
}

void TSubjectListBase::InsertElementFromString(TSubject* pElement, const TString& text,
  int index)
{
  if (TSerializable* pValue = dynamic_cast<TSerializable*>(pElement))
  {
    // The list owns the element from the call on, also when its text is
    // refused.
    try
    {
      pValue->FromString(text);
    }
    catch (...)
    {
      DeleteElement(pElement);
      throw;
    }
  }
  InsertOwnedElement(pElement, index);
}

void TSubjectListBase::RemoveElementAt(int index)
{
  // A replayed index that names no element removes nothing.
  if (index < 0 || index >= mElements.Count())
  {
    return;
  }
  TSubject* pElement = mElements[index];
  BeginRemove(pElement, index);
  mElements.Remove(index);
  EndRemove(pElement, index);
  DeleteElement(pElement);
}

void TSubjectListBase::RemoveAllElements()
{
  while (mElements.Count() > 0)
  {
    RemoveElementAt(mElements.Count() - 1);
  }
  ClearElementArray();
}

// -------------------------------------------------------------------------

bool TSubjectListBase::PathOfElement(TString& path, TSubject* pElement) const
{
  for (int i = 0; i < mElements.Count(); ++i)
  {
    const TString elementPath =
      path + TString("/") + mItemName + ::ToString(i, TString("[%d]"));
    if (mElements[i] == pElement)
    {
      path = elementPath;
      return true;
    }
    if (mElements[i]->IsList())
    {
      TString nestedPath(elementPath);
      if (static_cast<const TSubjectListBase*>(mElements[i])->PathOfElement(nestedPath, pElement))
      {
        path = nestedPath;
        return true;
      }
    }
  }
  return false;
}

TSubject* TSubjectListBase::ElementByPath(const TString& path) const
{
  // Paths come from stored undo states and document pointers: anything
  // that does not name an element gives null.
  if (path.IsEmpty() || path[0] != '/')
  {
    return nullptr;
  }
  const int nextSlash = path.Find(TString("/"), 1);
  const TString segment = path.SubString(1, nextSlash == -1 ? path.Length() : nextSlash);

  const int open = segment.Find(TString("["), 1);
  const int close = segment.Find(TString("]"), 1);
  if (open == -1 || close == -1 || close <= open)
  {
    return nullptr;
  }
  const int index = segment.SubString(open + 1, close).ToInt(TString("%d"));
  TSubject* pElement = Element(index);
  if (!pElement)
  {
    return nullptr;
  }
  if (nextSlash == -1)
  {
    return pElement;
  }
  if (!pElement->IsList())
  {
    return nullptr;
  }
  return static_cast<TSubjectListBase*>(pElement)->ElementByPath(path.SubString(nextSlash));
}

// -------------------------------------------------------------------------

void* TSubjectListBase::operator new(size_t size)
{
  return TMemory::Allocate("TSubjectListBase", size);
}

void TSubjectListBase::operator delete(void* pMemory) noexcept
{
  TMemory::Free(pMemory);
}
