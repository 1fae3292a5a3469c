/*
 * Tests the observable value subjects of the document layer: how TBaseSubject and its const, enum
 * and bang variants notify observers on change, how they read and write the text forms that
 * documents store, and how class names are derived from run-time type names and cached. Observers
 * are TRecordingObserver instances whose recorded reasons the tests compare, and TValueWatcher
 * adds the value held at each before-change and after-change call. One-shot events adopt a
 * persistent subject's observers and must stay alive until queued GUI deliveries have run, which
 * the tests drive with RunGuiQueue.
 */
#include "DocumentTestEnvironment.h"
#include "RecordingObserver.h"

#include "core/Ptr.h"
#include "document/BangSubject.h"
#include "document/BaseSubject.h"
#include "document/ClassName.h"
#include "document/EnumSubject.h"
#include "document/EnumSubjectBase.h"
#include "document/XmlNaming.h"
#include "document/SubjectList.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <typeinfo>
#include <vector>

namespace
{
  // Thread kinds used for observers and for RunOnThreadOfKind; the audio test checks that a call's
  // recorded origin is kAudio.
  const int kGui = TThreadManager::kGuiThread;
  const int kAudio = TThreadManager::kAudioThread;

  // Notification reasons in the order an observer received them; the tests expect 2 before a
  // change, 3 after it, 0 on attach and 1 when a subject is deleted.
  typedef std::vector<int> TReasons;

  class ValueTest : public TDocumentTestEnvironment
  {
  };

  // Observes a value and records what it held at each notification.
  template <class T>
  class TValueWatcher
  {
  public:
    // Attaches a GUI-thread observer that snapshots the value on each before-change and
    // after-change call, so Seen holds the old value and then the new one for every change.
    explicit TValueWatcher(TBaseSubject<T>& value)
      : mValue(value), mpObserver(new TRecordingObserver(kGui))
    {
      mpObserver->mOnCall = [this](TSubject*, int reason) {
        if (reason == TSubject::kBeforeChange || reason == TSubject::kAfterChange)
        {
          mSeen.push_back(mValue.Value());
        }
      };
      // Attaching is itself recorded (reason 0 in the bang test), so the calls are cleared to let
      // Reasons start empty.
      mValue.Attach(mpObserver->Callback());
      mpObserver->ClearCalls();
    }
    ~TValueWatcher() { mValue.Detach(mpObserver->Callback()); }

    TReasons Reasons() { return mpObserver->Reasons(); }
    // Holds one entry per before or after call: a change from 4 to 9 gives {4, 9}.
    const std::vector<T>& Seen() const { return mSeen; }

  private:
    // Held by reference only, so the subject must outlive the watcher; the tests ensure this by
    // declaring the subject first, which makes it destroyed last.
    TBaseSubject<T>& mValue;
    TPtr<TRecordingObserver> mpObserver;
    std::vector<T> mSeen;
  };
}

// SetValue ignores a value equal to the one held, while SetValueAlways notifies even though 9 is
// already held.
TEST_F(ValueTest, SetValueNotifiesBeforeAndAfterOnlyOnChange)
{
  TBaseSubject<int> value(4);
  TValueWatcher<int> watcher(value);

  value.SetValue(4);
  EXPECT_TRUE(watcher.Reasons().empty());

  value.SetValue(9);
  EXPECT_EQ(watcher.Reasons(), (TReasons{2, 3}));
  EXPECT_EQ(watcher.Seen(), (std::vector<int>{4, 9}));

  value.SetValueAlways(9);
  EXPECT_EQ(watcher.Reasons(), (TReasons{2, 3, 2, 3}));
  EXPECT_EQ(value.Value(), 9);
}

// For float a change is any change of bits: 0 to -0 notifies, and a NaN set twice notifies only
// the first time (2 + 2 = 4 reasons). For double, == decides: -0 equals 0, so nothing is sent, and
// NaN never equals itself, so both sets notify.
TEST_F(ValueTest, FloatComparesBitPatternsAndDoubleComparesNumbers)
{
  TBaseSubject<float> floatValue(0.0f);
  TValueWatcher<float> floatWatcher(floatValue);
  floatValue.SetValue(-0.0f);
  EXPECT_EQ(floatWatcher.Reasons(), (TReasons{2, 3}));
  EXPECT_TRUE(std::signbit(floatValue.Value()));

  const float floatNan = std::numeric_limits<float>::quiet_NaN();
  floatValue.SetValue(floatNan);
  floatValue.SetValue(floatNan);
  EXPECT_EQ(floatWatcher.Reasons().size(), 4u);

  TBaseSubject<double> doubleValue(0.0);
  TValueWatcher<double> doubleWatcher(doubleValue);
  doubleValue.SetValue(-0.0);
  EXPECT_TRUE(doubleWatcher.Reasons().empty());

  const double doubleNan = std::numeric_limits<double>::quiet_NaN();
  doubleValue.SetValue(doubleNan);
  doubleValue.SetValue(doubleNan);
  EXPECT_EQ(doubleWatcher.Reasons(), (TReasons{2, 3, 2, 3}));
}

// A failed parse returns false and leaves both the value and the observers untouched; a parse that
// yields the held value returns true but sends nothing.
TEST_F(ValueTest, FromStringSetsOnlyWhatParses)
{
  TBaseSubject<int> value(5);
  TValueWatcher<int> watcher(value);

  EXPECT_FALSE(value.FromString(TString("abc")));
  EXPECT_EQ(value.Value(), 5);
  EXPECT_TRUE(watcher.Reasons().empty());

  EXPECT_TRUE(value.FromString(TString("5")));
  EXPECT_TRUE(watcher.Reasons().empty());

  EXPECT_TRUE(value.FromString(TString("7")));
  EXPECT_EQ(value.Value(), 7);
  EXPECT_EQ(watcher.Reasons(), (TReasons{2, 3}));

  // Booleans reject text that is neither form, and the value stays true.
  TBaseSubject<bool> flag(true);
  EXPECT_FALSE(flag.FromString(TString("maybe")));
  EXPECT_TRUE(flag.Value());
}

// The text forms are what documents store.
TEST_F(ValueTest, TextFormsOfEveryInstance)
{
  // Each row gives one value type, the text it is expected to store and whether that text may be
  // written without XML escaping.
  struct TCase
  {
    TSerializable* mpValue;
    const char* mpText;
    bool mNeedsNoEscaping;
  };
  TBaseSubject<bool> boolValue(true);
  TBaseSubject<int> intValue(-42);
  TBaseSubject<int64_t> longValue(INT64_C(5000000000));
  TBaseSubject<float> floatValue(0.1f);
  TBaseSubject<double> doubleValue(0.1);
  TBaseSubject<TString> stringValue(TString("a<b"));
  TBaseSubject<TColor> colorValue(TColor(1, 2, 3));
  TBaseSubject<TPoint> pointValue(TPoint(-4, 5));
  // Floating values print with enough digits to read back exactly: 0.1f as 9 significant digits,
  // 0.1 as 17. Only the string, whose text contains '<', needs escaping.
  const TCase cases[] = {
    {&boolValue, "true", true},
    {&intValue, "-42", true},
    {&longValue, "5000000000", true},
    {&floatValue, "0.100000001", true},
    {&doubleValue, "0.10000000000000001", true},
    {&stringValue, "a<b", false},
    {&colorValue, "1,2,3", true},
    {&pointValue, "-4,5", true},
  };
  for (const TCase& c : cases)
  {
    EXPECT_EQ(c.mpValue->ToString(), TString(c.mpText)) << c.mpText;
    EXPECT_EQ(c.mpValue->NeedsNoEscaping(), c.mNeedsNoEscaping) << c.mpText;
    // None of these plain values is written as nested XML.
    EXPECT_FALSE(c.mpValue->IsNestedXml());
  }
}

// These values lie past 2^32 to show that nothing is cut to 32 bits: 8589934593 is 2^33 + 1.
TEST_F(ValueTest, SixtyFourBitValuesSurviveTheirTextForm)
{
  TBaseSubject<int64_t> value(0);
  EXPECT_TRUE(value.FromString(TString("-9223372036854775807")));
  EXPECT_EQ(value.Value(), INT64_C(-9223372036854775807));
  EXPECT_TRUE(value.FromString(TString("8589934593")));
  EXPECT_EQ(value.Value(), INT64_C(8589934593));
  EXPECT_EQ(value.ToString(), TString("8589934593"));
  EXPECT_FALSE(value.FromString(TString("x")));
  EXPECT_EQ(value.Value(), INT64_C(8589934593));
  // A stored text beyond the range saturates; text after the number is left.
  EXPECT_TRUE(value.FromString(TString("123456789012345678901234")));
  EXPECT_EQ(value.Value(), INT64_MAX);
  EXPECT_TRUE(value.FromString(TString("-123456789012345678901234")));
  EXPECT_EQ(value.Value(), INT64_MIN);
  EXPECT_TRUE(value.FromString(TString(" 77 dB")));
  EXPECT_EQ(value.Value(), INT64_C(77));
}

TEST_F(ValueTest, OtherTypesReadTheirTextForms)
{
  TBaseSubject<TColor> color;
  EXPECT_TRUE(color.FromString(TString("10,20,30")));
  EXPECT_EQ(color.Value(), TColor(10, 20, 30));
  TBaseSubject<TPoint> point;
  EXPECT_TRUE(point.FromString(TString("7,8")));
  EXPECT_EQ(point.Value(), TPoint(7, 8));
  TBaseSubject<TString> text(TString("old"));
  // An empty text is a valid string and replaces the old one.
  EXPECT_TRUE(text.FromString(TString("")));
  EXPECT_TRUE(text.Value().IsEmpty());
  TBaseSubject<double> number;
  EXPECT_TRUE(number.FromString(TString("2.5")));
  EXPECT_EQ(number.Value(), 2.5);
}

// A const subject ignores both setters, refuses FromString and notifies no one.
TEST_F(ValueTest, ConstValueKeepsWhatItWasMadeWith)
{
  TConstBaseSubject<TString> value(TString("fixed"));
  TPtr<TRecordingObserver> pObserver(new TRecordingObserver(kGui));
  value.Attach(pObserver->Callback());
  pObserver->ClearCalls();

  value.SetValue(TString("other"));
  value.SetValueAlways(TString("other"));
  EXPECT_FALSE(value.FromString(TString("other")));
  EXPECT_EQ(value.Value(), TString("fixed"));
  EXPECT_TRUE(pObserver->Calls().empty());
}

namespace
{
  // Enum subject whose display names are indexed by value: 0 is Points, 1 is Linear and 2 is
  // Curve.
  class TCurveModeSubject : public TEnumSubjectBase
  {
  public:
    explicit TCurveModeSubject(int value) : TEnumSubjectBase(value) {}

    TList<TString> DisplayNames() const override
    {
      TList<TString> names;
      names.Append(TString("Points"));
      names.Append(TString("Linear"));
      names.Append(TString("Curve"));
      return names;
    }
  };
}

// Out-of-range values such as -1 or 7 have empty text, which reports as needing escaping; names
// match case-sensitively and the empty name is rejected.
TEST_F(ValueTest, EnumValuesUseTheirDisplayNames)
{
  TCurveModeSubject mode(-1);
  EXPECT_EQ(mode.ToString(), TString(""));
  EXPECT_FALSE(mode.NeedsNoEscaping());

  EXPECT_TRUE(mode.FromString(TString("Linear")));
  EXPECT_EQ(mode.Value(), 1);
  EXPECT_EQ(mode.ToString(), TString("Linear"));

  EXPECT_FALSE(mode.FromString(TString("linear")));
  EXPECT_FALSE(mode.FromString(TString("")));
  EXPECT_EQ(mode.Value(), 1);

  mode.SetValue(7);
  EXPECT_EQ(mode.ToString(), TString(""));
}

// Outside the anonymous namespace, so that its class name is plain.
struct TNoteHolder
{
  enum TNoteMode
  {
    kSingleNote,
    kNoteRange
  };
};

// Gives TEnumSubject the names of TNoteMode, indexed by enumerator value, so kNoteRange (1) reads
// as "Note Range".
template <>
struct TEnumDisplayNames<TNoteHolder::TNoteMode>
{
  static TList<TString> Names()
  {
    return TList<TString>(TString("Single Note"), TString("Note Range"));
  }
};

TEST_F(ValueTest, TypedEnumSubjectsNameTheirEnumerators)
{
  TEnumSubject<TNoteHolder::TNoteMode> mode(TNoteHolder::kNoteRange);
  EXPECT_EQ(mode.ToString(), TString("Note Range"));
  EXPECT_TRUE(mode.FromString(TString("Single Note")));
  EXPECT_EQ(mode.EnumValue(), TNoteHolder::kSingleNote);
  mode.SetEnumValue(TNoteHolder::kNoteRange);
  EXPECT_EQ(mode.Value(), 1);

  // The class name that documents store for it.
  const TString className = ClassNameFromTypeInfoName(typeid(mode).name());
  EXPECT_EQ(className, TString("TEnumSubject<TNoteHolder::TNoteMode>"));
  // The leading T of each class is dropped, :: becomes a dot, and the template brackets become
  // _of_ and a trailing _.
  EXPECT_EQ(TXmlNaming::ElementNameFromClassName(className),
    TString("EnumSubject_of_NoteHolder.NoteMode_"));
}

namespace
{
  // One-shot event that counts its own destruction through a shared counter, so the tests see
  // exactly when the last reference goes.
  class TCountedEvent : public TOneShotBangSubject
  {
  public:
    explicit TCountedEvent(std::atomic<int>* pDestroyed) : mpDestroyed(pDestroyed) {}
    ~TCountedEvent() override { ++*mpDestroyed; }

  private:
    std::atomic<int>* mpDestroyed;
  };
}

TEST_F(ValueTest, BangSubjectAnnouncesAnEventWithoutAValue)
{
  TBangSubject* pBang = new TBangSubject();
  TPtr<TRecordingObserver> pObserver(new TRecordingObserver(kGui));
  pBang->Attach(pObserver->Callback());
  pBang->NotifyBeforeChange();
  pBang->NotifyAfterChange();
  delete pBang;
  EXPECT_EQ(pObserver->Reasons(), (TReasons{0, 2, 3, 1}));
  // Deleting the subject detaches it, so the observer is left watching nothing.
  EXPECT_EQ(pObserver->NumberOfSubjects(), 0);
}

// Adopting copies persistent's observers onto the event. The direct observer is called at once,
// while the queued delivery keeps the event alive after its TPtr leaves scope, until RunGuiQueue
// runs it.
TEST_F(ValueTest, OneShotEventLivesUntilItsQueuedNotificationHasRun)
{
  std::atomic<int> destroyed(0);
  TBangSubject persistent;
  TPtr<TRecordingObserver> pDirect(new TRecordingObserver(kGui));
  TPtr<TRecordingObserver> pQueued(new TRecordingObserver(kGui));
  persistent.Attach(pDirect->Callback());
  persistent.Attach(pQueued->Callback(), TSubject::kDeliverQueued);
  pDirect->ClearCalls();
  pQueued->ClearCalls();

  TSubject* pEventSeen = nullptr;
  pQueued->mOnCall = [&](TSubject* pSubject, int reason) {
    if (reason == TSubject::kAfterChange)
    {
      // Still alive while the queued observer looks at it.
      pEventSeen = pSubject;
      EXPECT_EQ(destroyed.load(), 0);
    }
  };
  {
    TPtr<TCountedEvent> pEvent(new TCountedEvent(&destroyed));
    pEvent->AdoptObserversAndNotifyAfterChange(&persistent);
  }
  EXPECT_EQ(pDirect->Reasons(), (TReasons{3}));
  EXPECT_EQ(destroyed.load(), 0);

  RunGuiQueue();
  EXPECT_NE(pEventSeen, nullptr);
  EXPECT_EQ(destroyed.load(), 1);
  // The event's end detached both adopted entries; the persistent subject
  // keeps its own.
  EXPECT_EQ(pDirect->NumberOfSubjects(), 1);
  EXPECT_EQ(pQueued->NumberOfSubjects(), 1);
}

TEST_F(ValueTest, OneShotEventFiredOnAnotherThreadReachesTheGuiWithItsData)
{
  std::atomic<int> destroyed(0);
  TBangSubject persistent;
  TPtr<TRecordingObserver> pObserver(new TRecordingObserver(kGui));
  persistent.Attach(pObserver->Callback());
  pObserver->ClearCalls();

  // The event is made, fired and released on the audio thread, and the GUI observer's calls and
  // the event's deletion then reach the GUI queue.
  RunOnThreadOfKind(kAudio, [&]() {
    TPtr<TCountedEvent> pEvent(new TCountedEvent(&destroyed));
    pEvent->AdoptObserversAndNotifyBeforeChange(&persistent);
    pEvent->NotifyAfterChange();
  });
  EXPECT_EQ(destroyed.load(), 0);
  RunGuiQueue();
  // The deletion handed over by the audio thread may need one more pass.
  RunGuiQueue();
  // The reasons are before, after, then 1 when the event is destroyed and detaches the adopted
  // observer; the first call is recorded as coming from the audio thread.
  EXPECT_EQ(pObserver->Reasons(), (TReasons{2, 3, 1}));
  EXPECT_EQ(pObserver->Calls()[0].mOrigin, kAudio);
  EXPECT_EQ(destroyed.load(), 1);
}

TEST_F(ValueTest, ClassNamesComeFromRunTimeTypes)
{
  // Both typeid names and a raw length-prefixed name such as 13TSubjectState (13 letters) give the
  // plain class name, and nested template closers keep a space between them.
  EXPECT_EQ(ClassNameFromTypeInfoName(typeid(TSubject).name()), TString("TSubject"));
  EXPECT_EQ(ClassNameFromTypeInfoName(typeid(TSubjectList<TBaseSubject<float>>).name()),
    TString("TSubjectList<TBaseSubject<float> >"));
  EXPECT_EQ(ClassNameFromTypeInfoName("13TSubjectState"), TString("TSubjectState"));

  const char* pName = typeid(TBangSubject).name();
  EXPECT_EQ(ClassNameFromTypeInfoName(pName), TString("TBangSubject"));
  // A second lookup of the same name must hit the cache, so its size stays the same; after
  // clearing, the name is built again.
  const int cached = ClassNameCacheSize();
  EXPECT_EQ(ClassNameFromTypeInfoName(pName), TString("TBangSubject"));
  EXPECT_EQ(ClassNameCacheSize(), cached);

  ClearClassNameCache();
  EXPECT_EQ(ClassNameCacheSize(), 0);
  EXPECT_EQ(ClassNameFromTypeInfoName(pName), TString("TBangSubject"));
}

TEST_F(ValueTest, BadTypeNamesAreUnknownAndNeverCached)
{
  ClearClassNameCache();
  // Runs twice so that a cached result would show on the second pass; neither the malformed name
  // nor null is ever stored.
  for (int i = 0; i < 2; ++i)
  {
    EXPECT_EQ(ClassNameFromTypeInfoName("9?not a type"), TString("unknown Type"));
    EXPECT_EQ(ClassNameFromTypeInfoName(nullptr), TString("unknown Type"));
  }
  EXPECT_EQ(ClassNameCacheSize(), 0);
}
