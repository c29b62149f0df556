/*
 * Checks which source wins when several offer the same package id. The tests file fake sources in
 * a PackageDB, then feed it offers, either one at a time through AddCandidate or by
 * CollectCandidates, which asks the sources itself and applies the deleted list, the vendor list
 * and the device package configuration. The outcome is read from the candidate map, which holds
 * one entry per id, and from captured log lines. Sources, lists and configuration have to be in
 * place before the offers come in.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "device_config/DeviceConfig.h"
#include "device_config/LogCapture.h"
#include "foundation/registry/RegKey.h"
#include "packages/database/ChoiceTestKit.h"
#include "packages/database/PackageTestKit.h"

namespace {

using choicekit::FakePackageConfiguration;
using choicekit::Offer;
using choicekit::OfferingSource;
using packagedb::PackageDB;

// Compares whole lines, so a changed word or version in a message makes it miss.
bool HasLine(LogCapture& log, const std::string& text) {
  for (const std::string& line : log.Texts()) {
    if (line == text) return true;
  }
  return false;
}

class CandidatesTest : public ::testing::Test {
 protected:
  // The database owns the source; the returned pointer serves for setting flags or reading call
  // counts afterwards. The cast relies on AddSource giving back the very object passed in.
  OfferingSource* File(const std::string& location, std::vector<PackageSummary> offers, int type = 0,
                       uint64_t version = 0, int kind = PackageSource::kAlx) {
    return static_cast<OfferingSource*>(
        db.AddSource(location, std::make_unique<OfferingSource>(location, std::move(offers), type, version, kind)));
  }
  // The location is a plain string that ties the offer to the source filed under the same string,
  // if there is one.
  void Candidate(const char* id, const std::string& location, const char* version = "",
                 bool systemIndependent = false) {
    PackageCandidate candidate(Offer(id, version, systemIndependent), location);
    db.AddCandidate(id, &candidate);
  }
  std::string Location(const char* id) {
    auto found = db.GetCandidates().find(id);
    return found == db.GetCandidates().end() ? "<none>" : found->second.location;
  }

  // Declared before db, so it is built first and destroyed last.
  pkgkit::InCom com;
  PackageDB db{nullptr, nullptr, "Software\\Orvanta\\Driftwhale", 0, nullptr};
};

TEST_F(CandidatesTest, SameKindKeepsTheFirstOffer) {
  File("/apps/a.alx", {});
  File("/apps/b.alx", {});
  LogCapture log;
  Candidate("net.app", "/apps/a.alx");
  Candidate("net.app", "/apps/b.alx");
  EXPECT_EQ(Location("net.app"), "/apps/a.alx");
  EXPECT_TRUE(HasLine(log, "Skip package net.app from \"/apps/b.alx\" as it conflicts with a similar package in "
                           "\"/apps/a.alx\"."));
}

TEST_F(CandidatesTest, SystemBundleOfferWinsInEitherOrder) {
  // Type 1 makes this a system bundle; a.alx below keeps type 0, an ordinary source.
  File("/bundle/sys.alx", {}, 1);
  File("/apps/a.alx", {});
  {
    // Scoped so that this capture ends before the second one starts.
    LogCapture log;
    Candidate("net.app", "/apps/a.alx");
    Candidate("net.app", "/bundle/sys.alx");
    EXPECT_EQ(Location("net.app"), "/bundle/sys.alx");
    EXPECT_TRUE(HasLine(log, "Replace package net.app in \"/apps/a.alx\" with a similar but favourable package from "
                             "\"/bundle/sys.alx\"."));
  }
  LogCapture log;
  Candidate("net.other", "/bundle/sys.alx");
  Candidate("net.other", "/apps/a.alx");
  EXPECT_EQ(Location("net.other"), "/bundle/sys.alx");
  EXPECT_TRUE(HasLine(log, "Skip package net.other from \"/apps/a.alx\" as it conflicts with a similar package in "
                           "\"/bundle/sys.alx\"."));
}

// A bundle offer gives way to an ordinary one when it is system independent and its version is
// lower: 1.0 against 2.0 loses, 3.0 against 2.0 stays. Without the independent mark 1.0 stays too.
TEST_F(CandidatesTest, SelfUpgradeWithLowerVersionGivesWay) {
  File("/bundle/sys.alx", {}, 1);
  File("/apps/a.alx", {});
  struct Case {
    const char* bundleVersion;
    const char* otherVersion;
    bool bundleIndependent;
    const char* kept;
  } cases[] = {
      {"1.0", "2.0", true, "/apps/a.alx"},
      {"1.0", "2.0", false, "/bundle/sys.alx"},
      {"3.0", "2.0", true, "/bundle/sys.alx"},
      // A version that does not parse turns the comparison off.
      {"", "2.0", true, "/bundle/sys.alx"},
      {"1.0", "later", true, "/bundle/sys.alx"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A new id per row, as a candidate kept from the row before would take part in the choice.
    const std::string id = "net.case" + std::to_string(n++);
    LogCapture log;
    Candidate(id.c_str(), "/bundle/sys.alx", c.bundleVersion, c.bundleIndependent);
    Candidate(id.c_str(), "/apps/a.alx", c.otherVersion);
    EXPECT_EQ(Location(id.c_str()), c.kept) << id;
    // The self-upgrade line is expected exactly in the rows where the bundle gives way.
    EXPECT_EQ(HasLine(log, "Package " + id + " from \"/bundle/sys.alx\" is self-upgrade and has a lower version."),
              std::string(c.kept) == "/apps/a.alx")
        << id;
  }
}

TEST_F(CandidatesTest, ConfiguredSourceWinsOnlyForAPolicyPackage) {
  auto* configuration = new FakePackageConfiguration();
  configuration->AddPolicy("net.app", kPackageDefault);
  // 77 links the configuration to the source that gets the same provider id below. The link counts
  // for ids with a policy, so net.free, which has none, stays with its first offer.
  configuration->sourceKeys.insert(77);
  db.SetDevicePackageConfiguration(configuration);
  File("/apps/a.alx", {});
  File("/share/b.alx", {})->SetProviderId(77);
  LogCapture log;
  Candidate("net.app", "/apps/a.alx");
  Candidate("net.app", "/share/b.alx");
  EXPECT_EQ(Location("net.app"), "/share/b.alx");
  EXPECT_TRUE(HasLine(log, "Package net.app from \"/share/b.alx\" is contained in configuration."));
  Candidate("net.free", "/apps/a.alx");
  Candidate("net.free", "/share/b.alx");
  EXPECT_EQ(Location("net.free"), "/apps/a.alx");
}

TEST_F(CandidatesTest, CandidatesWithoutSourceAndBadArgumentsAreHarmless) {
  File("/bundle/sys.alx", {}, 1);
  File("/apps/a.alx", {});
  // A registry package's candidate names no filed source.
  Candidate("net.reg", "Registry");
  // An ordinary offer cannot displace the registry candidate, but a system bundle offer can.
  Candidate("net.reg", "/apps/a.alx");
  EXPECT_EQ(Location("net.reg"), "Registry");
  Candidate("net.reg", "/bundle/sys.alx");
  EXPECT_EQ(Location("net.reg"), "/bundle/sys.alx");

  PackageCandidate candidate(Offer("net.x"), "/apps/a.alx");
  db.AddCandidate(nullptr, &candidate);
  db.AddCandidate("", &candidate);
  db.AddCandidate("net.x", nullptr);
  // A null id, an empty id and a null candidate are ignored; the one entry left is net.reg.
  EXPECT_EQ(db.GetCandidates().count("net.x"), 0u);
  EXPECT_EQ(db.GetCandidates().size(), 1u);
}

TEST_F(CandidatesTest, CollectAsksEveryDescriptorSourceButNotTheRegistry) {
  File("/apps/b.alx", {Offer("net.one"), Offer("net.two")});
  // Filed second, yet it provides net.one: the filing order does not decide between the two.
  File("/apps/a.alx", {Offer("net.one")});
  OfferingSource* registry = File("HKCU\\reg", {Offer("net.reg")}, 0, 0, PackageSource::kRegistry);
  // Collecting starts from an empty map, so this entry must be gone afterwards.
  db.SetCandidate(PackageCandidate(Offer("net.stale"), "/old.alx"));
  db.CollectCandidates();
  EXPECT_EQ(registry->summaryCalls, 0);
  EXPECT_EQ(Location("net.one"), "/apps/a.alx");
  EXPECT_EQ(Location("net.two"), "/apps/b.alx");
  EXPECT_EQ(db.GetCandidates().size(), 2u);
}

TEST_F(CandidatesTest, CollectSkipsWhatTheUserDeletedAtThatLocationOnly) {
  {
    // The value name is the package id, the string the location it was deleted from. The key is
    // closed at the end of the block, before the database reads it.
    RegKey deleted(win::HKEY_CURRENT_USER, "Software\\Orvanta\\Driftwhale\\Loader\\Deleted", true,
                   win::KEY_READ | win::KEY_WRITE);
    ASSERT_TRUE(deleted.SetString("net.gone", "/apps/a.alx"));
    // Not a string, so it names no location and is passed over: one entry is loaded, and net.bad
    // is still offered.
    ASSERT_TRUE(deleted.SetDWORD("net.bad", 7));
  }
  db.LoadDeletedPackages();
  EXPECT_EQ(db.GetDeletedPackages().size(), 1u);
  File("/apps/a.alx", {Offer("net.gone"), Offer("net.bad")});
  File("/apps/b.alx", {Offer("net.gone")});
  LogCapture log;
  db.CollectCandidates();
  EXPECT_EQ(Location("net.gone"), "/apps/b.alx");
  EXPECT_EQ(Location("net.bad"), "/apps/a.alx");
  // Skipping a deleted package leaves no log line.
  EXPECT_TRUE(log.Texts().empty());
}

TEST_F(CandidatesTest, CollectAppliesVendorListsToSystemOffers) {
  DeviceConfig config;
  config.SetParameter(DeviceConfig::kHardwareID, 0x8000D04);
  // 100 is 0x64, the vendor id in the XML below. The bundle version there equals the version of
  // the system sources.
  config.SetParameter(DeviceConfig::kVendorID, 100);
  ASSERT_TRUE(db.LoadVendorInfo(&config,
                                "<vendorsrc version=\"1\"><vendor Name=\"V\" id=\"0x64\">"
                                "<bundle id=\"b\" version=\"4.5.0.110\"><excludeapps>net.blocked</excludeapps>"
                                "</bundle></vendor></vendorsrc>"));
  ASSERT_TRUE(db.GetVendorDescription().IsLoaded());
  // Sixteen bits per part: 0x0004, 0x0005, 0x0000 and 0x006E, which is 110.
  const uint64_t v = 0x000400050000006EULL;  // 4.5.0.110
  File("/bundle/sys.alx", {Offer("net.blocked"), Offer("net.fine")}, 1, v);
  OfferingSource* flagged = File("/bundle/flagged.alx", {Offer("net.blocked2")}, 2, v);
  flagged->SetSpecificationFlag(true);
  File("/apps/a.alx", {Offer("net.blocked3")}, 0, 0);
  LogCapture log;
  db.CollectCandidates();
  EXPECT_TRUE(HasLine(log, "VENDOR::Discarding package \"net.blocked\" (4.5.0.110)"));
  EXPECT_EQ(Location("net.blocked"), "<none>");
  EXPECT_EQ(Location("net.fine"), "/bundle/sys.alx");
  EXPECT_EQ(Location("net.blocked2"), "/bundle/flagged.alx");
  EXPECT_EQ(Location("net.blocked3"), "/apps/a.alx");
}

TEST_F(CandidatesTest, CollectAppliesTheDevicePackageConfiguration) {
  auto* configuration = new FakePackageConfiguration(true, "4.5");
  configuration->AddPolicy("net.excluded", kPackageExcluded, "4.5");
  configuration->AddPolicy("net.old", kPackageDefault, "4.6");
  // No version in this policy, so the version 0 of a.alx does no harm.
  configuration->AddPolicy("net.listed", kPackageOptional);
  db.SetDevicePackageConfiguration(configuration);
  const uint64_t v45 = 0x0004000500000000ULL;
  const uint64_t v44 = 0x0004000400000000ULL;
  File("/bundle/sys.alx", {Offer("net.sysfree"), Offer("net.excluded"), Offer("net.old")}, 1, v45);
  // Neither type 2 source has a policy for its package. net.oldsys fails on the version, 4.4
  // against the configuration's 4.5; net.depfree has the right version and goes because it is not
  // listed. From the type 1 source the unlisted net.sysfree stays.
  File("/bundle/old.alx", {Offer("net.oldsys")}, 2, v44);
  File("/bundle/dep.alx", {Offer("net.depfree")}, 2, v45);
  File("/apps/a.alx", {Offer("net.free"), Offer("net.listed")});
  LogCapture log;
  db.CollectCandidates();
  EXPECT_TRUE(HasLine(log, "DEVICEPACKAGECONFIG::Discarding package \"net.excluded\" (4.5.0.0).  Package excluded."));
  EXPECT_TRUE(HasLine(log, "DEVICEPACKAGECONFIG::Discarding package \"net.old\" (4.5.0.0). Package version not "
                           "supported."));
  EXPECT_TRUE(HasLine(log, "DEVICEPACKAGECONFIG::Discarding system package \"net.oldsys\" (4.4.0.0). Package version "
                           "not supported."));
  EXPECT_TRUE(HasLine(log, "DEVICEPACKAGECONFIG::Discarding package \"net.depfree\" (4.5.0.0). Package not "
                           "supported."));
  EXPECT_TRUE(HasLine(log, "DEVICEPACKAGECONFIG::Discarding package \"net.free\" (0.0.0.0). Package not supported."));
  EXPECT_EQ(Location("net.sysfree"), "/bundle/sys.alx");
  EXPECT_EQ(Location("net.listed"), "/apps/a.alx");
  EXPECT_EQ(db.GetCandidates().size(), 2u);
}

}  // namespace
