/*
 * Checks how a package database settles on one system version while specifications are offered to
 * it one after another. A test first sets the request, the device or the vendor information, then
 * offers fake specifications through ConsiderSystemSpecification, and reads back the chosen
 * version or the mark left on a descriptor. The order of the offers is deliberate: a candidate
 * that must lose is often offered both before and after the winner. The choice accumulates in the
 * database, so cases that need a fresh start build another one. The last test works on marks and
 * source removal directly, without a choice.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "device_config/DeviceConfig.h"
#include "device_config/LogCapture.h"
#include "foundation/files/FolderHelpers.h"
#include "packages/database/ChoiceTestKit.h"
#include "packages/database/PackageTestKit.h"

namespace {

using choicekit::FakePackageConfiguration;
using choicekit::FakeSpecification;
using packagedb::PackageDB;

// Four 16-bit fields, so V(4, 2, 0, 120) is 0x0004000200000078 and plain integer comparison orders
// versions part by part. A part above 65535 would spill into its neighbour.
constexpr uint64_t V(uint64_t a, uint64_t b, uint64_t c, uint64_t d) { return a << 48 | b << 32 | c << 16 | d; }

// Shares one database and one device configuration within a test. Specifications are owned by the
// test, and their descriptor files lie on disk because marks are set on files found in the folder.
class SystemChoiceTest : public ::testing::Test {
 protected:
  // A specification folder holding one descriptor.
  std::unique_ptr<FakeSpecification> Spec(const std::string& name, uint64_t version, int type = 1) {
    // The folder is also what getName() returns, and it has no trailing slash; Mark therefore adds
    // "/app.alx".
    const std::string folder = std::string(std::getenv("LOADER_HOME")) + "/specs/" + name;
    EnsureDirectory(folder.c_str());
    std::ofstream(folder + "/app.alx") << "<loader/>";
    // A second extension beside the first lets tests show that marking or removing by "*.alx"
    // leaves it alone.
    std::ofstream(folder + "/app.alix") << "<loader/>";
    return std::make_unique<FakeSpecification>(type, version, folder);
  }
  // Gives -1 for a file without a mark; 0 is a real mark.
  int64_t Mark(FakeSpecification& spec) { return db.GetDescriptorMark((spec.getName() + "/app.alx").c_str()); }

  pkgkit::InCom com;
  PackageDB db{nullptr, nullptr, "Software\\Orvanta\\Driftwhale", 0, nullptr};
  DeviceConfig config;
};

TEST_F(SystemChoiceTest, RequestedVersionWithSignificantParts) {
  db.SetRequestedVersions("4.2.0.100", nullptr, nullptr, 0, 3, 0);
  auto higher = Spec("a", V(4, 2, 0, 120));
  auto lower = Spec("b", V(4, 2, 0, 50));
  auto other = Spec("c", V(4, 2, 1, 0));
  db.ConsiderSystemSpecification(&config, lower.get());
  EXPECT_EQ(db.GetChosenSystemVersion(), V(4, 2, 0, 50));
  db.ConsiderSystemSpecification(&config, higher.get());
  // Offered again to show that a lower match does not displace a higher one.
  db.ConsiderSystemSpecification(&config, lower.get());
  db.ConsiderSystemSpecification(&config, other.get());
  EXPECT_EQ(db.GetChosenSystemVersion(), V(4, 2, 0, 120));
}

TEST_F(SystemChoiceTest, RequestedVersionWithoutSignificantPartsMatchesExactly) {
  db.SetRequestedVersions("4.2.0.100", nullptr, nullptr, 0, 0, 0);
  auto exact = Spec("a", V(4, 2, 0, 100));
  auto higher = Spec("b", V(4, 2, 0, 120));
  // With zero significant parts the full version must match. The higher one is offered before the
  // exact one, when nothing is chosen yet, and again after it, and is ignored both times.
  db.ConsiderSystemSpecification(&config, higher.get());
  EXPECT_EQ(db.GetChosenSystemVersion(), 0u);
  db.ConsiderSystemSpecification(&config, exact.get());
  db.ConsiderSystemSpecification(&config, higher.get());
  EXPECT_EQ(db.GetChosenSystemVersion(), V(4, 2, 0, 100));
}

TEST_F(SystemChoiceTest, WithoutRequestTheHighestEligibleWins) {
  auto a = Spec("a", V(4, 5, 0, 1));
  auto b = Spec("b", V(4, 6, 0, 1));
  // Type 0 with the highest version of the three: it would win if the type were not looked at.
  auto normal = Spec("n", V(9, 0, 0, 0), 0);
  db.ConsiderSystemSpecification(&config, b.get());
  db.ConsiderSystemSpecification(&config, a.get());
  db.ConsiderSystemSpecification(&config, normal.get());
  EXPECT_EQ(db.GetChosenSystemVersion(), V(4, 6, 0, 1));
  // It is passed over without a mark, unlike a system specification that is refused.
  EXPECT_EQ(Mark(*normal), -1);

  // A device package configuration that refuses a version keeps it out.
  PackageDB configured{nullptr, nullptr, "Software\\Orvanta\\Driftwhale", 0, nullptr};
  // This configuration accepts 4.5 and refuses 4.6, so the lower version wins although the higher
  // one is offered first.
  configured.SetDevicePackageConfiguration(new FakePackageConfiguration(false, "4.5"));
  configured.ConsiderSystemSpecification(&config, b.get());
  configured.ConsiderSystemSpecification(&config, a.get());
  EXPECT_EQ(configured.GetChosenSystemVersion(), V(4, 5, 0, 1));
}

TEST_F(SystemChoiceTest, RequestedPlatformAndApplicationsVersions) {
  auto a = Spec("a", V(4, 5, 0, 1));
  a->platformVersion = "1.2";
  a->appsVersion = "4.5.1";
  auto b = Spec("b", V(4, 6, 0, 1));
  b->platformVersion = "1.3";
  b->appsVersion = "4.6.0";
  db.SetRequestedVersions(nullptr, "1.2", "4.5.1", 0, 0, 0);
  db.ConsiderSystemSpecification(&config, b.get());
  db.ConsiderSystemSpecification(&config, a.get());
  EXPECT_EQ(db.GetChosenSystemVersion(), V(4, 5, 0, 1));
}

// One specification with applications version 6.0.0 meets three databases: without a request it is
// marked 5 and left out, with the override it is chosen, and with its own bundle version requested
// it is chosen as well.
TEST_F(SystemChoiceTest, IneligibleAppsVersionIsMarkedUnlessRequestedOrOverridden) {
  config.SetServicesPresent(false);
  config.AddModule(std::make_shared<pkgkit::KitModule>(DeviceModule::kArm, "net_qor_os", "4.2.0.1"));
  auto spec = Spec("a", V(6, 0, 0, 1));
  spec->platformVersion = "2.0";
  spec->appsVersion = "6.0.0";
  {
    LogCapture log;
    db.ConsiderSystemSpecification(&config, spec.get());
    EXPECT_EQ(Mark(*spec), 5);
    EXPECT_EQ(db.GetChosenSystemVersion(), 0u);
    bool logged = false;
    for (const std::string& line : log.Texts()) logged = logged || line == "Exclude ineligible system package: appsVer(6.0.0)";
    EXPECT_TRUE(logged);
    // The mark goes to the .alx descriptor and not to the .alix file next to it.
    EXPECT_EQ(db.GetDescriptorMark((spec->getName() + "/app.alix").c_str()), -1);
  }
  PackageDB overridden{nullptr, nullptr, "Software\\Orvanta\\Driftwhale", 0, nullptr};
  // The last argument, 1, is the override; no version is requested here.
  overridden.SetRequestedVersions(nullptr, nullptr, nullptr, 0, 0, 1);
  overridden.ConsiderSystemSpecification(&config, spec.get());
  EXPECT_EQ(overridden.GetChosenSystemVersion(), V(6, 0, 0, 1));
  PackageDB requested{nullptr, nullptr, "Software\\Orvanta\\Driftwhale", 0, nullptr};
  requested.SetRequestedVersions("6.0.0.1", nullptr, nullptr, 0, 0, 0);
  requested.ConsiderSystemSpecification(&config, spec.get());
  EXPECT_EQ(requested.GetChosenSystemVersion(), V(6, 0, 0, 1));
  EXPECT_EQ(requested.GetDescriptorMark((spec->getName() + "/app.alx").c_str()), -1);
}

TEST_F(SystemChoiceTest, HardwareAndVendorRefusalsMarkTheFolder) {
  auto unsupported = Spec("a", V(4, 5, 0, 1));
  unsupported->hardwareIds = {0x999};
  db.ConsiderSystemSpecification(&config, unsupported.get());
  EXPECT_EQ(Mark(*unsupported), 0);

  config.SetParameter(DeviceConfig::kHardwareID, 0x8000D04);
  config.SetParameter(DeviceConfig::kVendorID, 0x64);
  ASSERT_TRUE(db.LoadVendorInfo(&config, "<vendorsrc version=\"1\"><vendor Name=\"V\" id=\"0x64\">"
                                         "<bundle id=\"b\" version=\"4.5.0.1\"/></vendor></vendorsrc>"));
  auto refused = Spec("b", V(4, 6, 0, 1));
  auto allowed = Spec("c", V(4, 5, 0, 1));
  auto unchecked = Spec("d", V(4, 7, 0, 1));
  unchecked->flags = 0x4;
  db.ConsiderSystemSpecification(&config, refused.get());
  db.ConsiderSystemSpecification(&config, allowed.get());
  EXPECT_EQ(Mark(*refused), 1);
  EXPECT_EQ(db.GetChosenSystemVersion(), V(4, 5, 0, 1));
  db.ConsiderSystemSpecification(&config, unchecked.get());
  EXPECT_EQ(db.GetChosenSystemVersion(), V(4, 7, 0, 1));

  // Withheld: the vendor keeps back a higher version than any it allows.
  std::map<std::string, PackageSpecification*> specs{{"b", refused.get()}, {"c", allowed.get()}};
  EXPECT_TRUE(db.IsNewerSystemWithheld(specs));
  std::map<std::string, PackageSpecification*> allowedOnly{{"c", allowed.get()}, {"d", unchecked.get()}};
  EXPECT_FALSE(db.IsNewerSystemWithheld(allowedOnly));
  // Vendor information loads once.
  ASSERT_TRUE(db.LoadVendorInfo(&config, "<vendorsrc version=\"1\"><vendor Name=\"V\" id=\"0x64\">"
                                         "<bundle id=\"b\"/></vendor></vendorsrc>"));
  EXPECT_TRUE(db.IsNewerSystemWithheld(specs));
  DeviceConfig anonymous;
  // Information loaded earlier does not make the call succeed for a device without a vendor id.
  EXPECT_FALSE(db.LoadVendorInfo(&anonymous, ""));
}

TEST_F(SystemChoiceTest, MarksAndSourceRemovalByFolder) {
  auto spec = Spec("a", 0);
  const std::string folder = spec->getName();
  // The result counts the files marked: the pattern matches app.alx regardless of case and passes
  // over app.alix, so it is 1 of 2.
  EXPECT_EQ(db.MarkDescriptorFiles(folder.c_str(), "*.ALX", 3), 1);
  EXPECT_EQ(db.GetDescriptorMark((folder + "/app.alx").c_str()), 3);
  EXPECT_TRUE(db.IsDescriptorMarked((folder + "/app.alx").c_str()));
  // A later mark replaces the earlier one.
  EXPECT_EQ(db.MarkDescriptorFiles(folder.c_str(), "*.alx", 4), 1);
  EXPECT_EQ(db.GetDescriptorMark((folder + "/app.alx").c_str()), 4);
  // A missing folder is not an error; it has no files to mark.
  EXPECT_EQ(db.MarkDescriptorFiles((folder + "/missing").c_str(), "*.alx", 4), 0);

  const std::string path = folder + "/app.alx";
  // The database owns the source. The raw pointer serves to identify it and must not be used once
  // the source is removed.
  PackageSource* kept = db.AddSource(folder + "/app.alix", std::make_unique<pkgkit::RecordingSource>("kept"));
  db.AddSource(path, std::make_unique<pkgkit::RecordingSource>(path));
  db.RemoveSourcesInFolder(folder.c_str(), "*.alx");
  EXPECT_EQ(db.FindPackageSource(path.c_str()), nullptr);
  EXPECT_EQ(db.FindPackageSource((folder + "/app.alix").c_str()), kept);
  pkgkit::RecordingSource stranger("x");
  EXPECT_FALSE(db.RemoveSource(&stranger));
  EXPECT_TRUE(db.RemoveSource(kept));
}

}  // namespace
