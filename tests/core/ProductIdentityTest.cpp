// The product identity behind the "$M" placeholders and folder names.

#include "core/ProductIdentity.h"

#include "core/String.h"

#include <gtest/gtest.h>

TEST(ProductIdentity, NamesAndVersion)
{
  // Every fixed text and version number is matched exactly, so a change to any of them must be
  // made here too.
  EXPECT_EQ(TString("Trelvane Plugin Server"), ProductString());
  EXPECT_EQ(TString("Trelvane audio plugin server"), ShortProductDescription());
  EXPECT_EQ(2, ProductVersionMajor());
  EXPECT_EQ(8, ProductVersionMinor());
  EXPECT_EQ(1, ProductVersionRevision());
  EXPECT_TRUE(AlphaOrBetaVersionString().IsEmpty());
  EXPECT_EQ(TString("Aug 15 2012"), ProductBuildDate());
}

TEST(ProductIdentity, AddressesHaveTheirForm)
{
  // Only the shape is checked: angle brackets around text that contains '@'; Find returns -1 when
  // the character is absent.
  for (const TString& Address : {BugReportEMailAddress(), SupportEMailAddress()})
  {
    EXPECT_TRUE(Address.StartsWith(TString("<"))) << Address.CString(1);
    // EndsWith and Find take a single character as unsigned short, hence the casts.
    EXPECT_TRUE(Address.EndsWith(static_cast<unsigned short>('>'))) << Address.CString(1);
    EXPECT_NE(-1, Address.Find(static_cast<unsigned short>('@'))) << Address.CString(1);
  }
  for (const TString& Url : {ProductHomeURL(), ProductDownloadURL(), ProductCommunityURL(),
         ProductOrderURL(), ProductTutorialsURL(), ProductToolsURL()})
  {
    // Every one of the six links must use https.
    EXPECT_TRUE(Url.StartsWith(TString("https://"))) << Url.CString(1);
  }
}
