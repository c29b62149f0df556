/*
 * Checks how radio images and described or downloaded modules turn into device modules. Radio
 * images are built in memory, written under LOADER_HOME and read back, first by VandrelModule
 * directly and then through PackageDB::CreateModule, where the device family has a say too. The
 * last test works from values passed as arguments and checks where they come back out.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "device_config/arm/ARMModule.h"
#include "packages/database/PackageTestKit.h"
#include "platform/devsim/radio/RadioTestData.h"
#include "programmers/modules/RadioImageName.h"
#include "programmers/radio/VandrelModule.h"

namespace {

std::string WriteRadioImage(const std::string& name, uint32_t version) {
  devsim::RadioImageSpec spec;
  spec.codeVersion = version;
  std::vector<uint8_t> bytes = devsim::BuildRadioImageFile(spec);
  // LOADER_HOME must be set, as a std::string cannot be built from the null that getenv gives
  // otherwise.
  std::string path = std::string(std::getenv("LOADER_HOME")) + "/" + name;
  // The stream is a temporary, so the file is flushed and closed when this statement ends, before
  // a module opens the path.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  return path;
}

TEST(VandrelModuleFileTest, VersionBytesBecomeFourParts) {
  std::string path = WriteRadioImage("radio.bin", 0x01020304);
  VandrelModule module(path.c_str());
  EXPECT_TRUE(module.IsValid());
  EXPECT_STREQ(module.GetName(), "radio.bin");
  EXPECT_STREQ(module.GetPath(), path.c_str());
  // One byte per part, highest first: 0x01, 0x02, 0x03, 0x04.
  EXPECT_EQ(module.GetVersion().Format(-1, 0), "1.2.3.4");
  EXPECT_EQ(module.GetVersion().Text(), "1.2.3.4");
  EXPECT_EQ(module.GetVersion().SignificantCount(), 4);
  EXPECT_EQ(GetRadioImageName(), "radio.bin");

  std::string other = std::string(std::getenv("LOADER_HOME")) + "/not-radio.bin";
  std::ofstream(other) << "plain text";
  VandrelModule broken(other.c_str());
  EXPECT_FALSE(broken.IsValid());
  EXPECT_STREQ(broken.GetName(), "not-radio.bin");
  // A file that fails to load leaves the name of the last valid image in place. The check stands
  // before the missing file below, whose base name is radio.bin as well.
  EXPECT_EQ(GetRadioImageName(), "radio.bin");
  VandrelModule missing("/no/such/radio.bin");
  EXPECT_FALSE(missing.IsValid());
}

TEST(StandardModuleKindsTest, RadioImageFileOfAnArmDevice) {
  pkgkit::InCom com;
  packagedb::PackageDB db(nullptr, nullptr, "Software\\Orvanta\\Driftwhale", 0, nullptr);
  std::string path = WriteRadioImage("modem.bin", 0x0A010203);
  std::shared_ptr<DeviceModule> module = db.CreateModule(path.c_str(), 2);
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(module->GetType(), DeviceModule::kVandrel);
  EXPECT_EQ(module->GetVersion().Text(), "10.1.2.3");
  // The same path gives back the same object, not a second module.
  EXPECT_EQ(db.CreateModule(path.c_str(), 2), module);
  // Not a module of an Intel-family device.
  packagedb::PackageDB intel(nullptr, nullptr, "Software\\Orvanta\\Driftwhale", 0, nullptr);
  EXPECT_EQ(intel.CreateModule(path.c_str(), 1), nullptr);
}

TEST(StandardModuleKindsTest, DescribedAndDownloadedModules) {
  pkgkit::InCom com;
  packagedb::PackageDB db(nullptr, nullptr, "Software\\Orvanta\\Driftwhale", 0, nullptr);
  std::shared_ptr<DeviceModule> ghost = db.GetDescribedModule("net_qor_app", "1.2", 0, 2048, 0);
  ASSERT_NE(ghost, nullptr);
  EXPECT_EQ(ghost->GetType(), DeviceModule::kGhost);
  EXPECT_EQ(ghost->GetAttribute(3), 2048);
  EXPECT_FALSE(ghost->IsWebDownload());

  std::string digest(128, 'd');
  // The last three arguments come back as attributes: 1000 as 3, 3000 as 4, and the hex text as a
  // number in 1.
  std::shared_ptr<DeviceModule> os = db.GetDownloadModule("/cache/os.sfi", "net_qor_os", "4.2.0.1", digest.c_str(),
                                                          "https://h/dl/os.sfi", 1000, 3000, "0x0a04001e");
  ASSERT_NE(os, nullptr);
  EXPECT_EQ(os->GetType(), DeviceModule::kArm);
  EXPECT_TRUE(os->IsWebDownload());
  EXPECT_EQ(os->GetDownloadAddress(), "https://h/dl/os.sfi");
  EXPECT_EQ(os->GetDownloadDigest(), digest);
  EXPECT_EQ(os->GetAttribute(1), 0x0a04001e);
  EXPECT_EQ(os->GetAttribute(3), 1000);
  EXPECT_EQ(os->GetAttribute(4), 3000);
}

}  // namespace
