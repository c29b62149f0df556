// A descriptor whose files are real module files: a generated OS image and
// a generated cod, read by the module kinds the database really uses.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "cfp/support/ImageGenerator.h"
#include "device_config/DeviceConfig.h"
#include "device_config/targeting/TargetDevice.h"
#include "packages/sources/SourceTestKit.h"
#include "packages/sources/XMLPackageSource.h"
#include "programmers/support/CodForms.h"

namespace {

using packagedb::Package;
using packagedb::PackageDB;
using packagedb::PackageFile;

// Takes a container with data and size. The size is written as a number of bytes, so the elements
// must be one byte wide.
template <class Bytes>
void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(RealModuleFiles, TheOsImageChoosesTheDeviceAndTheCodsLoad) {
  // Declared before the database, so it is destroyed after it.
  pkgkit::InCom com;
  const std::string folder = srckit::Folder("apps/real");
  srckit::Folder("apps/real/os");
  cfp_test::OsImageSpec matching;
  // This id equals the hardware id set in the configuration below. The spec of the other image
  // differs only in its id, so the id has to decide between them.
  matching.hardwareId = 0x00000505;
  WriteBytes(folder + "/os/device.bin", cfp_test::MakeOsImage(matching));
  cfp_test::OsImageSpec other;
  other.hardwareId = 0x00000606;
  WriteBytes(folder + "/os/other.bin", cfp_test::MakeOsImage(other));
  cod_forms::CodForm form;
  form.names = {"net_qor_notes"};
  form.versions = {"4.2.1.7"};
  WriteBytes(folder + "/notes.cod", cod_forms::BuildCod(form));
  // The image that does not fit comes first, so a reader that simply took the first one would give
  // red. missing.cod is named but not written, which gives the one missing file counted at the
  // end.
  const std::string path = srckit::WriteFile(
      folder + "/real.alx",
      "<loader version=\"1.0\"><system><osfiles><directory>os</directory>"
      "<os color=\"red\">other.bin</os><os color=\"blue\">device.bin</os></osfiles>"
      "<application id=\"notes\"><fileset Java=\"1.0\"><files>notes.cod missing.cod</files></fileset>"
      "</application></system></loader>");

  PackageDB db(nullptr, nullptr, "Software\\Orvanta\\Driftwhale", 0, nullptr);
  // The database takes the source over; the plain pointer is for use while it stays there.
  auto* source =
      static_cast<XMLPackageSource*>(db.AddSource(path, std::make_unique<XMLPackageSource>(path.c_str(), 0, 0, 0)));
  std::list<PackageSummary> summaries;
  ASSERT_EQ(source->GetPackageSummaries(&summaries), 0);
  for (const PackageSummary& summary : summaries) db.SetCandidate(PackageCandidate(summary, path));
  DeviceConfig config;
  config.SetParameter(DeviceConfig::kHardwareID, 0x00000505);
  // 65536 KB divided by 1024 gives the 64M expected below.
  config.SetParameter(DeviceConfig::kFlashSizeKB, 65536);
  ASSERT_TRUE(db.SelectPackageSources(&config, false, nullptr));

  TargetDevice* target = db.GetTargetDevice();
  ASSERT_NE(target, nullptr);
  EXPECT_STREQ(target->GetDefinition("color"), "blue");
  EXPECT_STREQ(target->GetDefinition("_flashSize"), "64M");
  auto* osFile = dynamic_cast<PackageFile*>(target->GetPackageItem());
  ASSERT_NE(osFile, nullptr);
  EXPECT_EQ(osFile->GetModulePtr(0)->GetType(), DeviceModule::kArm);
  EXPECT_STREQ(osFile->GetModulePtr(0)->GetPath(), (folder + "/os/device.bin").c_str());
  Package* notes = db.FindPackage("notes");
  ASSERT_NE(notes, nullptr);
  EXPECT_TRUE(notes->HasFlag(PackageItem::kSystem));
  ASSERT_EQ(notes->GetModuleCount(), 2);
  // The OS image is the first module of the package and the same object as the item of the target.
  // missing.cod takes no place among the modules and is only counted.
  EXPECT_EQ(notes->GetModule(0), osFile);
  EXPECT_EQ(notes->GetModule(1)->GetModulePtr(0)->GetType(), DeviceModule::kJava);
  EXPECT_STREQ(notes->GetModule(1)->GetModulePtr(0)->GetName(), "net_qor_notes");
  EXPECT_EQ(notes->GetModule(1)->GetValue(4), 0x10000);
  EXPECT_EQ(notes->GetMissingFileCount(), 1);
  // The version comes from the cod itself, as the descriptor gives none for notes.
  EXPECT_STREQ(target->GetDefinition("_appsVersion"), "4.2.1.7");
}

}  // namespace
