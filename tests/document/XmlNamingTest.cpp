/*
 * Checks the TXmlNaming conversions that turn list, member and class names into the element and
 * property names documents store. Each conversion is tested as a table of inputs and expected
 * outputs run through one shared helper. A final test checks that the conversions give the same
 * answers whether their caches are filled, cleared or shut down.
 */
#include "DocumentTestEnvironment.h"

#include "document/XmlNaming.h"

namespace
{
  struct TNamingCase
  {
    const char* mpInput;
    const char* mpExpected;
  };

  class XmlNamingTest : public TDocumentTestEnvironment
  {
  protected:
    // Every TXmlNaming conversion tested here has this signature, so one helper can run any table.
    typedef TString (*TConversion)(const TString&);

    // Compares each converted input with its expected name; on failure it prints the input and the
    // actual result.
    static void ExpectAll(TConversion convert, const TNamingCase* pCases, size_t count)
    {
      for (size_t i = 0; i < count; ++i)
      {
        EXPECT_EQ(convert(TString(pCases[i].mpInput)), TString(pCases[i].mpExpected))
          << pCases[i].mpInput << " -> " << convert(TString(pCases[i].mpInput)).CString(1);
      }
    }
  };
}

// These names are the document format: files, undo states and document
// pointers store them.
TEST_F(XmlNamingTest, ListItemNames)
{
  // Plural endings are made singular (ies to y, a final s dropped), and container words such as
  // Sequence, Palette, Map and List and the _list or _s suffix are cut. A name with nothing to cut
  // gets Item, or _item when it begins in lower case.
  const TNamingCase cases[] = {
    {"Devices", "Device"},
    {"Keys", "Key"},
    {"RecentFiles", "RecentFile"},
    {"Categories", "Category"},
    {"categories", "category"},
    {"OptionalNodes", "OptionalNode"},
    {"ScriptTerminalHistory", "ScriptTerminalHistoryItem"},
    {"Indices", "Indice"},
    {"SelectedIndices", "SelectedIndex"},
    {"selectedindices", "selectedindex"},
    {"NoteSequence", "Note"},
    {"ColorPalette", "Color"},
    {"KeyMap", "Key"},
    {"s", "s_item"},
    {"S", "SItem"},
    {"Status", "Statu"},
    {"Entries", "Entry"},
    {"my_list", "my"},
    {"point_s", "point"},
    {"PlayList", "Play"},
    {"playlist", "play"},
    {"PlayLists", "PlayList"},
    {"List", "ListItem"},
    {"history", "history_item"},
  };
  ExpectAll(&TXmlNaming::ListItemName, cases, sizeof(cases) / sizeof(cases[0]));
}

TEST_F(XmlNamingTest, PropertyNamesFromMemberNames)
{
  // The m or mp prefix is stripped once, a plural member is made singular, and an array index is
  // appended: mpDevices[3] gives Device3.
  const TNamingCase cases[] = {
    {"mMappingMode", "MappingMode"},
    {"mCCNumberOrNote", "CCNumberOrNote"},
    {"mpOptionalNodes", "OptionalNodes"},
    {"mScanForNewPluginsOnStartup", "ScanForNewPluginsOnStartup"},
    {"mpDevices[3]", "Device3"},
    {"mpmp", "mp"},
    {"MValue", "Value"},
  };
  ExpectAll(&TXmlNaming::PropertyNameFromMemberName, cases, sizeof(cases) / sizeof(cases[0]));
}

TEST_F(XmlNamingTest, TypeNamesFromClassNames)
{
  // The T of each class is dropped and :: becomes a dot.
  const TNamingCase cases[] = {
    {"TMidiMapping", "MidiMapping"},
    {"TDocumentList<TDocumentByteBag>", "DocumentList<DocumentByteBag>"},
    {"TFilterDeviceFactory::TDeviceInfo", "FilterDeviceFactory.DeviceInfo"},
    {"TList<int>", "List<int>"},
    {"Plain::TInner", "Plain.Inner"},
  };
  ExpectAll(&TXmlNaming::TypeNameFromClassName, cases, sizeof(cases) / sizeof(cases[0]));
}

TEST_F(XmlNamingTest, ElementNamesFromClassNames)
{
  const TNamingCase cases[] = {
    {"TDocumentNode", "DocumentNode"},
    {"TMidiMapping", "MidiMapping"},
    {"TDocumentList<TDocumentByteBag>", "DocumentList_of_DocumentByteBag_"},
    {"TEnumSubject<TMidiMapping::TNoteMode>", "EnumSubject_of_MidiMapping.NoteMode_"},
    {"TList<int>", "List<int_"},
  };
  ExpectAll(&TXmlNaming::ElementNameFromClassName, cases, sizeof(cases) / sizeof(cases[0]));
}

// After ExitXmlNameCaches the conversions still work without caches, and InitXmlNameCaches brings
// the caches back for later tests.
TEST_F(XmlNamingTest, ResultsAreTheSameCachedClearedOrWithoutCaches)
{
  const TString first = TXmlNaming::ListItemName(TString("Categories"));
  EXPECT_EQ(TXmlNaming::ListItemName(TString("Categories")), first);
  TXmlNaming::ClearXmlNameCaches();
  EXPECT_EQ(TXmlNaming::ListItemName(TString("Categories")), first);
  TXmlNaming::ExitXmlNameCaches();
  EXPECT_EQ(TXmlNaming::ListItemName(TString("Categories")), first);
  EXPECT_EQ(TXmlNaming::PropertyNameFromMemberName(TString("mpDevices[3]")), TString("Device3"));
  TXmlNaming::InitXmlNameCaches();
  EXPECT_EQ(TXmlNaming::ListItemName(TString("Categories")), first);
}
