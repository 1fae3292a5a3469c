/*
 * Tests the subject list, a list of value subjects that reports insertions, removals, swaps and
 * element changes through its persistent subjects (WasAddedSubject, WasRemovedSubject,
 * SwappedSubject, ChangedSubject). In these tests each watched change arrives as a before call and
 * an after call from two distinct event subjects, which carry the index, the element, the list and
 * a copy of the value. TListEventWatcher attaches to one persistent subject and records that data.
 * TCountingFloatList counts the value copies, and TTableList nests float lists to test item names
 * and paths. Queued deliveries are run by hand with RunGuiQueue or FlushCommandsTo.
 */
#include "DocumentTestEnvironment.h"
#include "RecordingObserver.h"

#include "core/Color.h"
#include "core/Ptr.h"
#include "document/SubjectList.h"

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace
{
  // Home thread kinds given to the observers below; the test's main thread is the GUI kind, so a
  // GUI observer is called directly there.
  const int kGui = TThreadManager::kGuiThread;
  const int kAudio = TThreadManager::kAudioThread;
  const int kFile = TThreadManager::kFileThread;

  // The list type most tests use, whose elements are float value subjects.
  typedef TSubjectList<TBaseSubject<float>> TFloatList;

  // One list event as an observer saw it.
  struct TSeenEvent
  {
    // Only kBeforeChange or kAfterChange, because Record drops every other reason.
    int mReason;
    // The event subject that made the call, which is never the persistent subject the watcher
    // attached to.
    TSubject* mpEvent;
    TSubject* mpElement;
    // Stays -1 unless the event is an added, removed or swapped one; for a swap this holds the
    // first index.
    int mIndex;
    int mSecondIndex;
    // The event's value copy as text, taken while the call runs, so it shows the value at that
    // moment and not the value at some later check.
    TString mValue;
    // Null unless the event is an element event or a swap event.
    TSubjectListBase* mpList;
  };

  // Watches one of a list's persistent event subjects and records the data
  // of every event it receives.
  class TListEventWatcher
  {
  public:
    // With a home kind other than GUI, calls wait in that kind's command queue until it is run, as
    // EventsReachAnotherThreadWithTheirDataIntact shows for the file kind.
    TListEventWatcher(TSubject* pPersistent, int homeKind = kGui)
      : mpPersistent(pPersistent), mpObserver(new TRecordingObserver(homeKind))
    {
      // Record runs inside the delivery, after the observer has stored the call, so it can read
      // the event's data while the event still exists.
      mpObserver->mOnCall = [this](TSubject* pSubject, int reason) { Record(pSubject, reason); };
      mpPersistent->Attach(mpObserver->Callback());
    }
    ~TListEventWatcher()
    {
      // Skipped after Forget, because the persistent subject died with its list and must not be
      // touched again.
      if (mpPersistent)
      {
        mpPersistent->Detach(mpObserver->Callback());
      }
    }
    // The watched subject died with its list.
    void Forget() { mpPersistent = nullptr; }

    std::vector<TSeenEvent> mEvents;

  private:
    void Record(TSubject* pSubject, int reason)
    {
      // Attach and detach calls carry no list data, so mEvents holds change notifications only.
      if (reason != TSubject::kBeforeChange && reason != TSubject::kAfterChange)
      {
        return;
      }
      // Starts from empty data. Each dynamic_cast below fills in only what its event type carries,
      // so a field an event lacks keeps its default.
      TSeenEvent seen{reason, pSubject, nullptr, -1, -1, TString(), nullptr};
      // Added and removed events each carry a single index.
      if (TSubjectWasAddedSubject* pAdded = dynamic_cast<TSubjectWasAddedSubject*>(pSubject))
      {
        seen.mIndex = pAdded->Index();
      }
      else if (TSubjectWasRemovedSubject* pRemoved = dynamic_cast<TSubjectWasRemovedSubject*>(pSubject))
      {
        seen.mIndex = pRemoved->Index();
      }
      // Element events add the element, the list and the value copy. For a change of 1.0 to 2.0,
      // the before event's text is "1.0" and the after event's text is "2".
      if (TSubjectListElementEvent* pElementEvent = dynamic_cast<TSubjectListElementEvent*>(pSubject))
      {
        seen.mpElement = pElementEvent->Element();
        seen.mValue = pElementEvent->Value()->ToString();
        seen.mpList = pElementEvent->List();
      }
      // Swap events fill both indexes, so Swap(0, 2) records 0 in mIndex and 2 in mSecondIndex.
      if (TSubjectsSwappedSubject* pSwapped = dynamic_cast<TSubjectsSwappedSubject*>(pSubject))
      {
        seen.mIndex = pSwapped->FirstIndex();
        seen.mSecondIndex = pSwapped->SecondIndex();
        seen.mpList = pSwapped->List();
      }
      mEvents.push_back(seen);
      // Kept alive, so that every event seen has an address of its own.
      mKeptEvents.push_back(TPtr<TOneShotBangSubject>(dynamic_cast<TOneShotBangSubject*>(pSubject)));
    }

    // Set to null by Forget.
    TSubject* mpPersistent;
    TPtr<TRecordingObserver> mpObserver;
    std::vector<TPtr<TOneShotBangSubject>> mKeptEvents;
  };

  // Counts the value copies that events take.
  class TCountingFloatList : public TFloatList
  {
  public:
    // Runs once for each value copy an event takes. One watched insertion costs two copies, one
    // for the before event and one for the after event.
    TSerializable* CopyElementValue(TSubject* pElement) const override
    {
      ++mCopies;
      return TFloatList::CopyElementValue(pElement);
    }

    // Mutable because the counting override is const.
    mutable int mCopies = 0;
  };

  // A list whose elements are float lists: a table of rows.
  class TTableList : public TSubjectListBase
  {
  public:
    // Deletes each row as the TFloatList that NewElement made. Then it empties the array, so the
    // array keeps no pointer to a deleted row.
    ~TTableList() override
    {
      for (int i = 0; i < mElements.Count(); ++i)
      {
        delete static_cast<TFloatList*>(mElements[i]);
      }
      mElements.Empty();
    }

    bool NeedsNoEscaping() const override { return true; }
    TSubject* NewElement() const override { return new TFloatList(); }
    // Matches NewElement: every element is deleted as the type it was created as.
    void DeleteElement(TSubject* pElement) override { delete static_cast<TFloatList*>(pElement); }
    // A row has no single value, so every event copy is a new empty string subject. The caller
    // deletes it, as ListTextFormsAndEscaping does with its copy.
    TSerializable* CopyElementValue(TSubject*) const override
    {
      return new TBaseSubject<TString>();
    }

    // Element returns null for an index outside the list, so Row does too.
    TFloatList* Row(int index) const { return static_cast<TFloatList*>(Element(index)); }
  };

  class SubjectListTest : public TDocumentTestEnvironment
  {
  };
}

// With no observers the list takes no value copies at all. The values go [1] → insert 0.5 at 0 →
// [0.5, 1] → swap → [1, 0.5] → set element 0 → [3, 0.5] → remove 1 → [3].
TEST_F(SubjectListTest, UnobservedListMakesNoEventsAndNoCopies)
{
  TCountingFloatList list;
  list.Append(1.0f);
  list.Insert(0.5f, 0);
  list.Swap(0, 1);
  list.ElementAt(0)->SetValue(3.0f);
  list.Remove(1);
  EXPECT_EQ(list.mCopies, 0);
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.ValueAt(0), 3.0f);
}

// One watched insertion into [1] at index 0 gives two events, before and after. Both report index
// 0 and the new element. The list ends as [2.5, 1], and mCopies ends at 2.
TEST_F(SubjectListTest, InsertionSendsBeforeAndAfterFromTwoEventsWithTheSameData)
{
  TCountingFloatList list;
  list.Append(1.0f);
  TListEventWatcher watcher(list.WasAddedSubject());

  list.Insert(2.5f, 0);
  ASSERT_EQ(watcher.mEvents.size(), 2u);
  const TSeenEvent& before = watcher.mEvents[0];
  const TSeenEvent& after = watcher.mEvents[1];
  EXPECT_EQ(before.mReason, TSubject::kBeforeChange);
  EXPECT_EQ(after.mReason, TSubject::kAfterChange);
  // This comparison only means something because the watcher keeps every event alive. Otherwise a
  // freed before event could hand its address to the after event.
  EXPECT_NE(before.mpEvent, after.mpEvent);
  EXPECT_NE(before.mpEvent, list.WasAddedSubject());
  EXPECT_EQ(before.mpElement, list.Element(0));
  EXPECT_EQ(after.mpElement, list.Element(0));
  EXPECT_EQ(before.mIndex, 0);
  EXPECT_EQ(after.mIndex, 0);
  EXPECT_EQ(after.mValue, TString("2.5"));
  EXPECT_EQ(after.mpList, &list);
  EXPECT_EQ(list.mCopies, 2);
  EXPECT_EQ(list.ValueAt(0), 2.5f);
  EXPECT_EQ(list.ValueAt(1), 1.0f);
}

// The changed subject's before event carries the old value and its after event the new one, each
// as the copy's text form.
TEST_F(SubjectListTest, ElementChangeCarriesTheValueBeforeAndAfter)
{
  TFloatList list;
  list.Append(1.0f);
  TListEventWatcher watcher(list.ChangedSubject());

  list.ElementAt(0)->SetValue(2.0f);
  ASSERT_EQ(watcher.mEvents.size(), 2u);
  EXPECT_EQ(watcher.mEvents[0].mReason, TSubject::kBeforeChange);
  EXPECT_EQ(watcher.mEvents[0].mValue, TString("1.0"));
  EXPECT_EQ(watcher.mEvents[1].mReason, TSubject::kAfterChange);
  EXPECT_EQ(watcher.mEvents[1].mValue, TString("2"));
  EXPECT_EQ(watcher.mEvents[1].mpElement, list.Element(0));
}

// RemoveAllElements empties [1.25, 2.25, 3.25] from the back. Each index is still valid when its
// events are sent, so the indexes come in before/after pairs 2, 2, 1, 1, 0, 0, each with the value
// at that index.
TEST_F(SubjectListTest, RemoveAllElementsGoesFromTheLastToTheFirst)
{
  TFloatList list;
  list.Append(1.25f);
  list.Append(2.25f);
  list.Append(3.25f);
  TListEventWatcher watcher(list.WasRemovedSubject());

  list.RemoveAllElements();
  EXPECT_EQ(list.Count(), 0);
  ASSERT_EQ(watcher.mEvents.size(), 6u);
  const int expectedIndexes[] = {2, 2, 1, 1, 0, 0};
  const char* expectedValues[] = {"3.25", "3.25", "2.25", "2.25", "1.25", "1.25"};
  for (int i = 0; i < 6; ++i)
  {
    EXPECT_EQ(watcher.mEvents[i].mIndex, expectedIndexes[i]);
    // 2 and 3 are the values of kBeforeChange and kAfterChange, as the subject tests also show.
    EXPECT_EQ(watcher.mEvents[i].mReason, i % 2 == 0 ? 2 : 3);
    EXPECT_EQ(watcher.mEvents[i].mValue, TString(expectedValues[i]));
  }

  // The typed form does the same.
  list.Append(4.0f);
  list.Append(5.0f);
  watcher.mEvents.clear();
  // RemoveAll on [4, 5] sends four events: a before/after pair for index 1, then a pair for index
  // 0.
  list.RemoveAll();
  ASSERT_EQ(watcher.mEvents.size(), 4u);
  EXPECT_EQ(watcher.mEvents[0].mIndex, 1);
  EXPECT_EQ(watcher.mEvents[2].mIndex, 0);
}

// Swap exchanges the element subjects themselves, not only their values. Both events report
// indexes 0 and 2 and the list.
TEST_F(SubjectListTest, SwapExchangesElementsAndReportsBothIndexes)
{
  TFloatList list;
  list.Append(1.0f);
  list.Append(2.0f);
  list.Append(3.0f);
  TSubject* pFirst = list.Element(0);
  TSubject* pLast = list.Element(2);
  TListEventWatcher watcher(list.SwappedSubject());

  list.Swap(0, 2);
  EXPECT_EQ(list.Element(0), pLast);
  EXPECT_EQ(list.Element(2), pFirst);
  ASSERT_EQ(watcher.mEvents.size(), 2u);
  for (const TSeenEvent& event : watcher.mEvents)
  {
    EXPECT_EQ(event.mIndex, 0);
    EXPECT_EQ(event.mSecondIndex, 2);
    EXPECT_EQ(event.mpList, &list);
  }
  EXPECT_EQ(watcher.mEvents[0].mReason, TSubject::kBeforeChange);
  EXPECT_EQ(watcher.mEvents[1].mReason, TSubject::kAfterChange);
}

// The watcher's home is the file kind, so the two appends on the GUI thread only queue their four
// events.
TEST_F(SubjectListTest, EventsReachAnotherThreadWithTheirDataIntact)
{
  TFloatList list;
  TListEventWatcher watcher(list.WasAddedSubject(), kFile);

  list.Append(7.0f);
  list.Append(8.0f);
  EXPECT_TRUE(watcher.mEvents.empty());

  // No thread acts as the file kind: the flush runs its commands here.
  TThreadCommandQueues::FlushCommandsTo(kFile);
  // Each after event still carries the value it had when it was sent. The first append reports
  // index 0 and "7", even though the list already holds [7, 8] when the events are delivered.
  ASSERT_EQ(watcher.mEvents.size(), 4u);
  EXPECT_EQ(watcher.mEvents[1].mIndex, 0);
  EXPECT_EQ(watcher.mEvents[1].mValue, TString("7"));
  EXPECT_EQ(watcher.mEvents[3].mIndex, 1);
  EXPECT_EQ(watcher.mEvents[3].mValue, TString("8"));
}

// A change made off the GUI thread reaches the list's element forwarder as a
// queued command; when the element has left the list and been deleted by
// the time the command runs, the command must not read it.
TEST_F(SubjectListTest, QueuedChangeOfARemovedElementIsIgnored)
{
  // The list starts as [1, 2]. Element 0 is changed on the audio thread, so the change reaches the
  // list as a queued GUI command, and Remove(0) deletes the element before that command runs.
  TFloatList list;
  list.Append(1.0f);
  list.Append(2.0f);
  TListEventWatcher watcher(list.ChangedSubject());

  TBaseSubject<float>* pElement = list.ElementAt(0);
  RunOnThreadOfKind(kAudio, [pElement]() { pElement->SetValue(5.0f); });
  list.Remove(0);
  // The GUI-homed watcher got nothing while the change was made on the audio thread.
  EXPECT_TRUE(watcher.mEvents.empty());

  RunGuiQueue();
  EXPECT_TRUE(watcher.mEvents.empty());

  // Changes of elements still in the list arrive as usual.
  TBaseSubject<float>* pRemaining = list.ElementAt(0);
  // The remaining element, 2.0, changes to 6 on the audio thread. After the queue has run, the
  // watcher has a before/after pair whose after text is "6".
  RunOnThreadOfKind(kAudio, [pRemaining]() { pRemaining->SetValue(6.0f); });
  RunGuiQueue();
  ASSERT_EQ(watcher.mEvents.size(), 2u);
  EXPECT_EQ(watcher.mEvents[1].mValue, TString("6"));
}

// Walks through the ways elements get in: [a] → Insert at 0 → [b, a] → from text at 2 → [b, a, c]
// → AppendNewElement → [b, a, c, ""].
TEST_F(SubjectListTest, ElementsAreTheListsValueSubjects)
{
  TSubjectList<TBaseSubject<TString>> strings;
  strings.Append(TString("a"));
  TBaseSubject<TString> source(TString("b"));
  // Insert takes a value subject of the element type; afterwards the list reads "b" at index 0.
  strings.Insert(source, 0);
  // NewElement makes an element that the caller passes back. InsertElementFromString sets its
  // value from the text and places it at index 2, the current end.
  strings.InsertElementFromString(strings.NewElement(), TString("c"), 2);
  // Returns the added element, which has an empty value.
  TSubject* pNew = strings.AppendNewElement();

  ASSERT_EQ(strings.Count(), 4);
  EXPECT_EQ(strings.ValueAt(0), TString("b"));
  EXPECT_EQ(strings.ValueAt(1), TString("a"));
  EXPECT_EQ(strings.ValueAt(2), TString("c"));
  EXPECT_EQ(strings.Element(3), pNew);
  EXPECT_TRUE(strings.ValueAt(3).IsEmpty());
  // Indexes past the end or below zero give null rather than failing.
  EXPECT_EQ(strings.Element(4), nullptr);
  EXPECT_EQ(strings.Element(-1), nullptr);

  // Removing index 1 ("a") leaves [b, c, ""].
  strings.RemoveElementAt(1);
  EXPECT_EQ(strings.ValueAt(1), TString("c"));
}

namespace
{
  // An element whose text form cannot be read, counting its deletions.
  class TRefusingElement : public TBaseSubject<float>
  {
  public:
    using TBaseSubject<float>::TBaseSubject;
    // Counts destructions, so the test can see that the refused element was deleted.
    ~TRefusingElement() override { ++sDeleted; }
    // Throws for any text, so InsertElementFromString fails after NewElement has already created
    // the element.
    bool FromString(const TString&) override { throw std::runtime_error("refused"); }
    static int sDeleted;
  };
  int TRefusingElement::sDeleted = 0;
}

TEST_F(SubjectListTest, AnElementWhoseTextIsRefusedIsDeletedNotLeaked)
{
  TSubjectList<TRefusingElement> list;
  list.Append(1.0f);
  TListEventWatcher watcher(list.WasAddedSubject());
  // Reset after Append and the watcher's setup, so only deletions caused by the refused insertion
  // are counted.
  TRefusingElement::sDeleted = 0;

  // The exception comes out of the call. By then the list has deleted the element, left its count
  // at 1 and queued no added event, which the queue run below confirms.
  EXPECT_THROW(list.InsertElementFromString(list.NewElement(), TString("2"), 0),
    std::runtime_error);
  EXPECT_EQ(TRefusingElement::sDeleted, 1);
  EXPECT_EQ(list.Count(), 1);
  RunGuiQueue();
  EXPECT_TRUE(watcher.mEvents.empty()) << "nothing was inserted";
}

// String lists need escaping; bool, double, color and float lists do not. A list has no text form
// of its own, while a color element's copy has the text form "1,2,3".
TEST_F(SubjectListTest, ListTextFormsAndEscaping)
{
  TSubjectList<TBaseSubject<TString>> strings;
  TSubjectList<TBaseSubject<bool>> bools;
  TSubjectList<TBaseSubject<double>> doubles;
  TSubjectList<TBaseSubject<TColor>> colors;
  TFloatList floats;
  EXPECT_FALSE(strings.NeedsNoEscaping());
  EXPECT_TRUE(bools.NeedsNoEscaping());
  EXPECT_TRUE(doubles.NeedsNoEscaping());
  EXPECT_TRUE(colors.NeedsNoEscaping());
  EXPECT_TRUE(floats.NeedsNoEscaping());

  floats.Append(1.0f);
  // ToString gives empty text, and FromString returns false and leaves the elements as they are.
  EXPECT_TRUE(floats.ToString().IsEmpty());
  EXPECT_FALSE(floats.FromString(TString("2")));
  EXPECT_EQ(floats.Count(), 1);
  EXPECT_TRUE(floats.IsList());
  EXPECT_FALSE(floats.Element(0)->IsList());

  colors.Append(TColor(1, 2, 3));
  // CopyElementValue returns a new object holding the element's value; the caller deletes it.
  TSerializable* pCopy = colors.CopyElementValue(colors.Element(0));
  EXPECT_EQ(pCopy->ToString(), TString("1,2,3"));
  delete pCopy;
  // A list that stands alone has no parent node and no XML node.
  EXPECT_EQ(colors.ParentNode(), nullptr);
  EXPECT_FALSE(colors.HasXmlNode());
}

// A row added to a table named "SelectedIndices" takes "SelectedIndex" as its item name, derived
// from the outer list's name.
TEST_F(SubjectListTest, NestedListsGetTheirItemNameFromTheOuterList)
{
  TTableList table;
  table.SetItemName(TString("SelectedIndices"));
  table.AppendNewElement();
  EXPECT_EQ(table.Row(0)->ItemName(), TString("SelectedIndex"));

  // A nested list that has a name keeps it.
  TTableList other;
  other.SetItemName(TString("Rows"));
  TFloatList* pNamed = new TFloatList();
  pNamed->SetItemName(TString("Cell"));
  // Empty text with a named row: the row keeps "Cell", and the table now owns it and deletes it in
  // its destructor.
  other.InsertElementFromString(pNamed, TString(), 0);
  EXPECT_EQ(pNamed->ItemName(), TString("Cell"));
}

// A path is one "/ItemName[index]" segment per level, outer level first, with zero-based indexes.
// Element 4 of row 1 is "/Row[1]/Cell[4]", and ElementByPath resolves the same text back to it.
TEST_F(SubjectListTest, PathsNameElementsOfNestedLists)
{
  TTableList table;
  table.SetItemName(TString("Row"));
  table.AppendNewElement();
  table.AppendNewElement();
  TFloatList* pRow = table.Row(1);
  pRow->SetItemName(TString("Cell"));
  for (int i = 0; i < 5; ++i)
  {
    pRow->Append(float(i));
  }

  TString path;
  ASSERT_TRUE(table.PathOfElement(path, pRow->Element(4)));
  EXPECT_EQ(path, TString("/Row[1]/Cell[4]"));
  EXPECT_EQ(table.ElementByPath(path), pRow->Element(4));
  EXPECT_EQ(table.ElementByPath(TString("/Row[1]")), pRow);

  TString prefix("/Doc");
  // PathOfElement appends to the text it is given, so "/Doc" becomes "/Doc/Row[1]".
  ASSERT_TRUE(table.PathOfElement(prefix, pRow));
  EXPECT_EQ(prefix, TString("/Doc/Row[1]"));

  TFloatList stranger;
  stranger.Append(1.0f);
  TString unchanged("/Keep");
  // For an element that is not in the list, it returns false and leaves the text untouched.
  EXPECT_FALSE(table.PathOfElement(unchanged, stranger.Element(0)));
  EXPECT_EQ(unchanged, TString("/Keep"));
}

TEST_F(SubjectListTest, PathsThatNameNoElementGiveNull)
{
  TFloatList list;
  list.SetItemName(TString("Item"));
  list.Append(1.0f);
  list.Append(2.0f);
  list.Append(3.0f);
  // Indexes are zero-based: "[2]" names the third element.
  EXPECT_EQ(list.ElementByPath(TString("/Item[2]")), list.Element(2));

  // In order: an index past the end, a negative index, a segment below a float element, no leading
  // slash, empty text, no index, brackets in the wrong order, and a lone slash. Each of these
  // gives null.
  const char* badPaths[] = {
    "/Item[9]", "/Item[-1]", "/Item[1]/Item[0]", "Item[1]", "", "/Item", "/Item]1[", "/"};
  for (const char* pPath : badPaths)
  {
    EXPECT_EQ(list.ElementByPath(TString(pPath)), nullptr) << pPath;
  }
}

TEST_F(SubjectListTest, DestroyingAListSendsNoListEvents)
{
  TFloatList* pList = new TFloatList();
  pList->Append(1.0f);
  pList->Append(2.0f);
  TListEventWatcher removed(pList->WasRemovedSubject());
  TListEventWatcher changed(pList->ChangedSubject());
  // Both watchers forget their subjects before the delete, so their destructors do not detach from
  // subjects that died with the list.
  removed.Forget();
  changed.Forget();
  // Destroying the list sends neither remove events nor change events for its elements.
  delete pList;
  EXPECT_TRUE(removed.mEvents.empty());
  EXPECT_TRUE(changed.mEvents.empty());
}

// An observer of a list's changes removes the element whose change it is
// told about, before or after the change: the element dies inside its own
// notification, which must neither write its value nor go on delivering.
TEST_F(SubjectListTest, ObserverMayRemoveTheElementWhoseChangeItSees)
{
  // The first round removes the element on the before call and the second on the after call.
  for (int removeOn : {TSubject::kBeforeChange, TSubject::kAfterChange})
  {
    SCOPED_TRACE(removeOn);
    TFloatList list;
    list.Append(1.0f);
    list.Append(2.0f);
    // Element 0 (1.0) is the one that is changed and that gets deleted by Remove during its own
    // SetValue.
    TBaseSubject<float>* pDoomed = list.ElementAt(0);
    TPtr<TRecordingObserver> pValueWatcher(new TRecordingObserver(kGui));
    TPtr<TRecordingObserver> pRemover(new TRecordingObserver(kGui));
    pRemover->mOnCall = [&](TSubject*, int reason) {
      // The pointer check limits this to one removal. Without it, the element that moved to index
      // 0 (2.0) would also be removed when a later call arrives.
      if (reason == removeOn && list.Element(0) == pDoomed)
      {
        list.Remove(0);
      }
    };
    list.ChangedSubject()->Attach(pRemover->Callback());
    // Attached after the list's own forwarder: its turn comes after the
    // element is gone.
    pDoomed->Attach(pValueWatcher->Callback());
    // Drops the attach call, so only calls made during SetValue are compared.
    pValueWatcher->ClearCalls();

    pDoomed->SetValue(5.0f);

    // In both rounds only 2.0 is left, so the new value 5.0 went into no surviving element.
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.ValueAt(0), 2.0f);
    std::vector<int> expected;
    // When removed on the before call, the value watcher only gets the detach from the dying
    // element. When removed on the after call, it first gets the before call, because it comes
    // after the list's forwarder, and then the detach.
    if (removeOn == TSubject::kAfterChange)
    {
      expected.push_back(TSubject::kBeforeChange);
    }
    expected.push_back(TSubject::kObserverDetached);
    EXPECT_EQ(pValueWatcher->Reasons(), expected);
    list.ChangedSubject()->Detach(pRemover->Callback());
  }
}

// Undo replays list indexes recorded earlier: an index that names no
// element removes or swaps nothing and sends no event, and an insertion
// beyond the ends lands at the nearest end, reported where it really is.
TEST_F(SubjectListTest, IndexesOutsideTheListAreNotUsed)
{
  // Removes and swaps at an index outside 0 to Count - 1 do nothing and send no event. Insertions
  // beyond the ends are clamped: 3.0 at 7 lands at 2 and 0.5 at -4 lands at 0, giving [0.5, 1, 2,
  // 3].
  TFloatList list;
  list.Append(1.0f);
  list.Append(2.0f);
  TListEventWatcher removed(list.WasRemovedSubject());
  TListEventWatcher swapped(list.SwappedSubject());

  // For a two-element list, these use indexes 2, -1 and 1000000 for removal, and pairs with 2 or
  // -1 for swapping.
  const std::function<void()> ignored[] = {
    [&]() { list.Remove(2); },
    [&]() { list.Remove(-1); },
    [&]() { list.RemoveElementAt(1000000); },
    [&]() { list.Swap(0, 2); },
    [&]() { list.Swap(-1, 1); },
  };
  for (const std::function<void()>& change : ignored)
  {
    change();
  }
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.ValueAt(0), 1.0f);
  EXPECT_EQ(list.ValueAt(1), 2.0f);
  EXPECT_TRUE(removed.mEvents.empty());
  EXPECT_TRUE(swapped.mEvents.empty());

  // Attached after the ignored calls, so its events come from the two insertions only.
  TListEventWatcher added(list.WasAddedSubject());
  list.Insert(3.0f, 7);
  list.InsertElementFromString(list.NewElement(), TString("0.5"), -4);
  ASSERT_EQ(list.Count(), 4);
  EXPECT_EQ(list.ValueAt(0), 0.5f);
  EXPECT_EQ(list.ValueAt(3), 3.0f);
  ASSERT_EQ(added.mEvents.size(), 4u);
  // The clamped insertion is reported where it landed, index 2, not at the requested index 7.
  EXPECT_EQ(added.mEvents[0].mIndex, 2);
  EXPECT_EQ(added.mEvents[1].mIndex, 2);
  EXPECT_EQ(added.mEvents[2].mIndex, 0);
  EXPECT_EQ(added.mEvents[3].mIndex, 0);
}
