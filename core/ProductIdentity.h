#pragma once

class TString;

// The identity of this product: its name, version and addresses. They fill
// the "$M..." placeholders of user texts, the log header, message-box titles
// and the names of the preference and temporary folders.
//
// Threads: any thread; every getter returns a new value and cannot fail.

TString ProductString();
TString ShortProductDescription();

int ProductVersionMajor();
int ProductVersionMinor();
int ProductVersionRevision();
// The pre-release tag ("" for a release).
TString AlphaOrBetaVersionString();
// The date of the build: English month abbreviation, day and year separated
// by blanks ("Aug 15 2012").
TString ProductBuildDate();

// E-mail addresses, in angle brackets.
TString BugReportEMailAddress();
TString SupportEMailAddress();

// Web addresses.
TString ProductHomeURL();
TString ProductDownloadURL();
TString ProductCommunityURL();
TString ProductOrderURL();
TString ProductTutorialsURL();
TString ProductToolsURL();
