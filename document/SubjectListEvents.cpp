/*
 * Constructs and destroys the list's event subjects: the default constructors make persistent
 * subjects with no data (null pointers, indexes -1), the others take an event's data, and element
 * events delete their value copy.
 */
#include "document/SubjectListEvents.h"

#include "document/SubjectListBase.h"

TSubjectListElementEvent::TSubjectListElementEvent()
  : mpValueCopy(nullptr), mpElement(nullptr)
{
}

TSubjectListElementEvent::TSubjectListElementEvent(TSerializable* pValueCopy,
  TSubject* pElement, TSubjectListBase* pList)
  : mpValueCopy(pValueCopy), mpElement(pElement), mpList(pList)
{
}

TSubjectListElementEvent::~TSubjectListElementEvent()
{
  // Null for a persistent subject, and deleting null does nothing.
  delete mpValueCopy;
}

TSubjectsSwappedSubject::TSubjectsSwappedSubject() : mFirstIndex(-1), mSecondIndex(-1)
{
}

TSubjectsSwappedSubject::TSubjectsSwappedSubject(int firstIndex, int secondIndex,
  TSubjectListBase* pList)
  : mFirstIndex(firstIndex), mSecondIndex(secondIndex), mpList(pList)
{
}

TSubjectsSwappedSubject::~TSubjectsSwappedSubject()
{
}
