/*
 * Each getter builds a new TString or int from a literal on every call, so the identity holds no
 * shared state and the getters may be called in any order.
 */
#include "core/ProductIdentity.h"

#include "core/String.h"

TString ProductString()
{
  return TString("Trelvane Plugin Server");
}

TString ShortProductDescription()
{
  return TString("Trelvane audio plugin server");
}

int ProductVersionMajor()
{
  // Major, minor and revision read together as 2.8.1; each is its own literal, so a new release
  // changes every getter whose number differs.
  return 2;
}

int ProductVersionMinor()
{
  return 8;
}

int ProductVersionRevision()
{
  return 1;
}

TString AlphaOrBetaVersionString()
{
  // An empty string marks a release build, one with no pre-release tag.
  return TString();
}

TString ProductBuildDate()
{
  // The release build's date; fixed so that every build of this version
  // reports the same build number.
  return TString("Aug 15 2012");
}

TString BugReportEMailAddress()
{
  return TString("<bugs@trelvane.example>");
}

TString SupportEMailAddress()
{
  return TString("<support@trelvane.example>");
}

TString ProductHomeURL()
{
  return TString("https://trelvane.example/");
}

TString ProductDownloadURL()
{
  return TString("https://trelvane.example/download");
}

TString ProductCommunityURL()
{
  return TString("https://trelvane.example/community");
}

TString ProductOrderURL()
{
  return TString("https://trelvane.example/order");
}

TString ProductTutorialsURL()
{
  return TString("https://trelvane.example/tutorials");
}

TString ProductToolsURL()
{
  return TString("https://trelvane.example/tools");
}
