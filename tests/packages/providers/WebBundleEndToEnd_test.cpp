// A device served by the web service from end to end: the registered
// packages bring the bundle list, the bundle data, its web specification
// and its web bundle source; the selection loads the bundle over its
// pseudo target device; the resulting configuration is built; and the
// module downloader fetches and verifies every web module, once.

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "device_config/DeviceConfig.h"
#include "device_config/targeting/TargetDevice.h"
#include "foundation/registry/RegKey.h"
#include "packages/database/PackageDB.h"
#include "packages/model/PackageFile.h"
#include "packages/providers/ProvidersTestKit.h"
#include "packages/sources/PackageSource.h"
#include "packages/support/WevonTestService.h"
#include "packages/web/WevonModuleDownloader.h"
#include "programmers/modules/DeviceModule.h"

namespace {

using namespace providerkit;

constexpr uint32_t kHardwareId = 0x0A04001E;
constexpr uint32_t kPin = 0x2100ABCD;
// The same number as the 0x64 in the vendor list and the bundle data (6 * 16 + 4 = 100); the two
// notations have to stay in step.
constexpr uint32_t kVendor = 100;

// Gives the digest as 128 lower case hexadecimal digits, two for each of its 64 bytes.
std::string Sha512Hex(const std::string& bytes) {
  unsigned char digest[SHA512_DIGEST_LENGTH];
  SHA512(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char byte : digest) {
    // The high half goes first and a leading zero is kept: 0x0A adds '0' and then 'a'.
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

// Scripts the service and the device once per test, while Run may be called several times on the
// same fixture. The database and the downloader are made anew in each Run, so what one run leaves
// to the next is on disk or in the service's record of requests.
class WebBundleEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    service.Point();
    service.SetLatestVersion("2.0");
    service.Answer("bundleVersionRequest",
                   "<bundleVersionResponse><bundle id=\"4.5.0.10\" platform-ver=\"2.7.0\" apps-ver=\"4.5.0\" "
                   "preferred=\"true\"><name>Core</name></bundle></bundleVersionResponse>");
    service.Answer("vendorXmlFetchRequest",
                   "<vendorsrc version=\"1.0\"><vendor Name=\"Tarnmouth\" id=\"0x64\"><bundle id=\"core\" "
                   "version=\"4.5.0.10\"><devicehwid>A04001E</devicehwid></bundle></vendor></vendorsrc>");
    // The base address of the module files. The "file" attribute of a module is relative to it,
    // which gives the paths that Downloads counts.
    const std::string base = service.Server().Url("/dl/core");
    std::string data = "<PackageDBCache version=\"1.0\"><packagedb hwid=\"0x0a04001e\" vendorid=\"0x64\" "
                       "bundleid=\"core\" bundle-ver=\"4.5.0.10\" platform-ver=\"2.7.0\" apps-ver=\"4.5.0\" url=\"" +
                       base + "\" size=\"16\"><supportedLanguages><langCode>1033</langCode></supportedLanguages>";
    // The digests are computed from the very strings the service hands out, so content and digest
    // cannot drift apart. The declared size of 16777216 is 16 * 1024 * 1024 and does not describe
    // the 36 bytes served.
    data += "<package id=\"net.qor.os\" system=\"1\" required=\"1\"><verbiage><name>Core OS</name>"
            "<version>4.5.0.10</version></verbiage><modules><module name=\"net_qor_os\" version=\"4.5.0.10\" "
            "hwid=\"0x0a04001e\" size=\"16777216\" file=\"net_qor_os.bin\" sha512=\"" +
            Sha512Hex(kOs) + "\"/></modules></package>";
    data += "<package id=\"net.qor.notes\" system=\"0\"><verbiage><name>Notes</name><version>1.3</version>"
            "</verbiage><modules><module name=\"net_qor_notes\" version=\"1.3\" size=\"20\" "
            "file=\"apps/net_qor_notes.cod\" sha512=\"" +
            Sha512Hex(kNotes) + "\"/></modules></package>";
    data += "</packagedb></PackageDBCache>";
    service.Answer("bundleUpgradeRequest", data);
    service.AddFile("core", "net_qor_os.bin", {Reply(200, kOs)});
    service.AddFile("core", "apps/net_qor_notes.cod", {Reply(200, kNotes)});
    device.SetParameter(DeviceConfig::kHardwareID, kHardwareId);
    device.SetParameter(DeviceConfig::kPIN, kPin);
    device.SetParameter(DeviceConfig::kVendorID, kVendor);
  }

  // Counts the requests since the fixture was made, so an unchanged total after a second run means
  // that nothing was fetched again.
  size_t Downloads() {
    return service.Server().RequestsFor("/dl/core/net_qor_os.bin").size() +
           service.Server().RequestsFor("/dl/core/apps/net_qor_notes.cod").size();
  }

  // One whole run; answers the web modules that were checked.
  std::vector<std::string> Run() {
    // LOADER_HOME has to be set, as a std::string cannot be built from a null pointer. The cache
    // folder below it is the same for each run.
    packagedb::PackageDB db(nullptr, (std::string(std::getenv("LOADER_HOME")) + "/cache").c_str(),
                            "Software\\Orvanta\\Driftwhale", 1033, nullptr);
    db.SetWevonEnabled(true);
    EXPECT_TRUE(db.LoadRegisteredPackages(&device, 2));
    bool webSource = false;
    // The bundle has to show up as a web source under its own address, which proves that it did
    // not come from a package installed locally.
    for (const auto& [location, source] : db.GetSources()) {
      webSource = webSource || (source->GetKind() == PackageSource::kWevon &&
                                location == service.ServiceUrl() + "?bundleid=core");
    }
    EXPECT_TRUE(webSource);
    EXPECT_TRUE(db.SelectPackageSources(&device, true, nullptr));
    EXPECT_NE(db.FindPackage("net.qor.os"), nullptr);
    EXPECT_NE(db.FindPackage("net.qor.notes"), nullptr);
    // Run returns a value, so the ASSERT macros, which leave with a plain return, cannot be used.
    // The check for null below keeps a failed expectation from turning into a crash.
    TargetDevice* target = db.GetTargetDevice();
    EXPECT_NE(target, nullptr);
    if (target) {
      EXPECT_STREQ(target->GetDefinition("_flashSize"), "16M");
    }
    // The hardware id is set before the build, and the packages must have been selected by then.
    DeviceConfig resulting;
    resulting.SetParameter(DeviceConfig::kHardwareID, kHardwareId);
    db.BuildResultingDeviceConfig(&resulting);

    std::vector<std::shared_ptr<DeviceModule>> modules;
    std::vector<std::string> names;
    // Only modules marked for web download are collected; a file may also have no module at index
    // 0.
    for (packagedb::PackageFile* file : db.GetPackageFiles()) {
      std::shared_ptr<DeviceModule> module = file->GetModule(0);
      if (module && module->IsWebDownload()) {
        modules.push_back(module);
        names.push_back(module->GetName());
      }
    }
    WevonModuleDownloader downloader(nullptr, nullptr);
    // The count must equal the number handed in, so that no module is silently refused. The files
    // are read only after the wait has ended with 0.
    EXPECT_EQ(downloader.SetModules(modules), static_cast<int32_t>(modules.size()));
    EXPECT_TRUE(downloader.StartDownloads());
    EXPECT_EQ(downloader.WaitForDownloads(), 0);
    for (const auto& module : modules) {
      EXPECT_EQ(Read(module->GetPath()), module->GetName() == std::string("net_qor_os") ? kOs : kNotes);
    }
    // Sorted so that the comparison does not depend on the order of the package files.
    std::sort(names.begin(), names.end());
    return names;
  }

  // The explicit length keeps the three bytes after the text: 33 characters plus \0, \1 and \2
  // make 36. Without it the string would end at the zero byte, and binary content would go
  // untested.
  const std::string kOs = std::string("OS image bytes of the core bundle\0\1\2", 36);
  const std::string kNotes = "notes module bytes..";
  // Declared before the service and the device, so it is constructed before them and destroyed
  // after them.
  InCom com;
  WevonTestService service;
  DeviceConfig device;
};

TEST_F(WebBundleEndToEnd, LoadsSelectsAndDownloadsTheBundleOnce) {
  EXPECT_EQ(Run(), (std::vector<std::string>{"net_qor_notes", "net_qor_os"}));
  EXPECT_EQ(Downloads(), 2u);
  std::vector<std::string> roots;
  // The requests are told apart by their root element. Both the bundle list and the bundle data
  // must have been asked for, not just the module files.
  for (const std::string& post : service.Posts()) roots.push_back(RootElementName(post));
  EXPECT_NE(std::find(roots.begin(), roots.end(), "bundleVersionRequest"), roots.end());
  EXPECT_NE(std::find(roots.begin(), roots.end(), "bundleUpgradeRequest"), roots.end());

  // A second run finds every module verified on disk.
  EXPECT_EQ(Run(), (std::vector<std::string>{"net_qor_notes", "net_qor_os"}));
  EXPECT_EQ(Downloads(), 2u) << "no /dl/ request the second time";
}

}  // namespace
