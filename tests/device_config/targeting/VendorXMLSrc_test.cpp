/*
 * Checks how vendor lists in XML are loaded and questioned. CVendorXMLSrc takes the text in its
 * constructor or in Load, ParseVendors reads one vendor, or all for id 0, and only then does
 * GetVendor fill a VendorRecord. The record answers from its bundles, which limit versions,
 * hardware ids and apps. IsLoaded on the source tells whether the list was accepted, while on a
 * record it tells whether there are bundles.
 */
#include <gtest/gtest.h>

#include <string>

#include "device_config/targeting/VendorXMLSrc.h"
#include "foundation/system/VersionValues.h"
#include "device_config/targeting/TargetingTestSupport.h"

namespace {

class VendorXMLSrcTest : public targetingtest::TargetingTest {};

TEST_F(VendorXMLSrcTest, BundlesReadFromTheVendorList) {
  CVendorXMLSrc vendors(TestData("vendor.xml"));
  ASSERT_TRUE(vendors.IsLoaded());
  EXPECT_TRUE(Logged("vendor.xml version: 3.7"));
  ASSERT_TRUE(vendors.ParseVendors(0));

  VendorRecord record;
  ASSERT_TRUE(vendors.GetVendor(0x64, &record));
  // Listed twice: the bundles of both under the first name.
  EXPECT_EQ(record.Name(), "Tarnmouth Mobile");
  ASSERT_EQ(record.Bundles().size(), 3u);
  EXPECT_EQ(record.Bundles()[2].name, "late");

  const VendorBundle& core = record.Bundles()[0];
  for (const char* version : {"4.2.0.100", "4.5.0.10", "5.0"})
    EXPECT_TRUE(core.AcceptsVersion(ParseVersion(version))) << version;
  for (const char* version : {"4.2.0.101", "4.5", "5.0.0.1"})
    EXPECT_FALSE(core.AcceptsVersion(ParseVersion(version))) << version;
  // Version 0 stands for "not known" and passes every limit; hardware id 0 does the same below.
  EXPECT_TRUE(core.AcceptsVersion(0));
  EXPECT_EQ(core.hardwareIds, (std::vector<uint32_t>{0x8000D04, 0x8000E04, 0x8000F04}));
  EXPECT_FALSE(core.AcceptsHardwareId(0x8000C04));
  EXPECT_TRUE(core.AcceptsHardwareId(0));
  // Include wins over exclude.
  EXPECT_TRUE(core.LetsAppThrough("Mail"));
  EXPECT_FALSE(core.LetsAppThrough("Games"));
  EXPECT_FALSE(core.LetsAppThrough("mail"));

  const VendorBundle& open = record.Bundles()[1];
  EXPECT_TRUE(open.AcceptsVersion(ParseVersion("9.9")));
  EXPECT_TRUE(open.AcceptsHardwareId(0x1234));
  // Without an include list only the excluded names are held back, so Chat is stopped and Maps
  // passes.
  EXPECT_FALSE(open.LetsAppThrough("Chat"));
  EXPECT_TRUE(open.LetsAppThrough("Maps"));

  // One accepting bundle is enough: the first one refuses this id, but the second has no id limit.
  EXPECT_TRUE(record.MatchesHardwareId(0x1234));
  EXPECT_TRUE(record.MatchesBundle(0x8000D04, ParseVersion("6.0")));
  EXPECT_TRUE(record.IsAppIncluded(0x8000D04, "Mail", ParseVersion("4.2.0.100")));
  // The first bundle fits this id and version, so its refusal of Games stands. At 6.0 that bundle
  // no longer applies and a later one lets Games through.
  EXPECT_FALSE(record.IsAppIncluded(0x8000D04, "Games", ParseVersion("4.2.0.100")));
  EXPECT_TRUE(record.IsAppIncluded(0x8000D04, "Games", ParseVersion("6.0")));

  ASSERT_TRUE(vendors.GetVendor(0x65, &record));
  const VendorBundle& locked = record.Bundles()[0];
  // An include list holding just an empty name is still a list, so no real app is on it and Maps
  // is refused.
  EXPECT_EQ(locked.includeApps, std::vector<std::string>{""});
  EXPECT_FALSE(locked.LetsAppThrough("Maps"));
  EXPECT_EQ(record.Bundles()[1].includeApps, (std::vector<std::string>{"", "app"}));
  EXPECT_FALSE(vendors.GetVendor(0x11, &record));
}

TEST_F(VendorXMLSrcTest, AVendorWithoutBundlesAnswersFalse) {
  CVendorXMLSrc vendors(TestData("vendor.xml"));
  EXPECT_FALSE(vendors.ParseVendors(0x11));
  // A vendor with no bundles still parses and can be fetched, but its record counts as not loaded
  // and refuses even the zero values.
  ASSERT_TRUE(vendors.ParseVendors(0x12));
  VendorRecord record;
  ASSERT_TRUE(vendors.GetVendor(0x12, &record));
  EXPECT_FALSE(record.IsLoaded());
  EXPECT_FALSE(record.MatchesHardwareId(0));
  EXPECT_FALSE(record.MatchesBundle(0, 0));
  EXPECT_FALSE(record.IsAppIncluded(0, "", 0));
  EXPECT_FALSE(vendors.GetVendor(0x64, &record)) << "only the wanted vendor is read";

  // A default bundle sets no limits, so any id and version fit as soon as it is added.
  record.AddBundle(VendorBundle());
  EXPECT_TRUE(record.MatchesBundle(7, 7));
  record.Clear();
  EXPECT_FALSE(record.IsLoaded());
  EXPECT_EQ(record.VendorId(), 0u);
  EXPECT_FALSE(record.MatchesHardwareId(7));
}

TEST_F(VendorXMLSrcTest, TextsThatAreNotVendorListsLoadNothing) {
  // The vendor element is still open when the root closes on the third line, which is where the
  // parser reports the error.
  CVendorXMLSrc malformed("<vendorsrc>\n<vendor id=\"1\">\n</vendorsrc>");
  EXPECT_FALSE(malformed.IsLoaded());
  EXPECT_FALSE(malformed.ParseVendors(0));
  bool syntax = false;
  // Searching backwards from position 0 tests only the start of the line, which leaves the column
  // number open.
  for (const std::string& line : Lines())
    syntax = syntax || line.rfind("Syntax error in vendorxml line 3, column ", 0) == 0;
  EXPECT_TRUE(syntax);

  // This text is well-formed XML, so it is the name of the root element that gets it refused.
  CVendorXMLSrc wrongRoot("<vendors><vendor id=\"1\"><bundle/></vendor></vendors>");
  EXPECT_FALSE(wrongRoot.IsLoaded());
  EXPECT_FALSE(wrongRoot.ParseVendors(1));
  VendorRecord record;
  EXPECT_FALSE(wrongRoot.GetVendor(1, &record));
  // A failed load keeps what an earlier one read.
  CVendorXMLSrc reloaded("<vendorsrc><vendor id=\"1\"><bundle/></vendor></vendorsrc>");
  EXPECT_FALSE(reloaded.Load("<broken"));
  EXPECT_TRUE(reloaded.ParseVendors(1));
}

}  // namespace
