#pragma once

#include "core/String.h"

// TXmlNaming: how documents name their XML elements. No element name is
// written by hand: a member's name gives the element of its value, list or
// child node; a list's name gives the name of its items; a class name gives
// the type name under which the node factory knows the class and the
// element-safe form that names a node's root element and polymorphic list
// items. These names are the document format (files, undo states and
// document pointers store them): the rules must not change.
//
// Document nodes inherit these functions, so they are also reached as
// TDocumentNode::PropertyNameFromMemberName and so on.
//
// Each conversion is a pure function of its text, cached between
// InitXmlNameCaches and ExitXmlNameCaches (without caches the names are
// computed on every call, with the same results).
//
// Threads: the thread that builds documents or writes their XML; the caches
// take no lock.
class TXmlNaming
{
public:
  // mMappingMode gives MappingMode, mpOptionalNodes OptionalNodes,
  // mpDevices[3] Device3.
  static TString PropertyNameFromMemberName(const TString& memberName);
  // Devices gives Device, Categories Category, RecentFiles RecentFile,
  // ScriptTerminalHistory ScriptTerminalHistoryItem.
  static TString ListItemName(const TString& listName);
  // TMidiMapping gives MidiMapping, TDocumentList<TDocumentByteBag> gives
  // DocumentList<DocumentByteBag>, TFilterDeviceFactory::TDeviceInfo gives
  // FilterDeviceFactory.DeviceInfo.
  static TString TypeNameFromClassName(const TString& className);
  // TDocumentList<TDocumentByteBag> gives DocumentList_of_DocumentByteBag_.
  static TString ElementNameFromClassName(const TString& className);

  // Document core start-up: four empty caches (replacing existing ones).
  static void InitXmlNameCaches();
  // Document core shutdown: deletes the caches.
  static void ExitXmlNameCaches();
  // Empties the caches (the application does so when it loads another
  // document).
  static void ClearXmlNameCaches();
};
