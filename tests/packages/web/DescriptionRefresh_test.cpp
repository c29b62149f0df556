#include "packages/web/DescriptionRefresh.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "device_config/LogCapture.h"
#include "packages/support/WevonTestService.h"
#include "platform/com/Apartment.h"
#include "platform/http/CredentialPrompter.h"
#include "platform/http/Internet.h"
#include "platform/http/LoopbackHttpServer.h"

namespace {

std::string VendorList(const std::string& version) {
  return "<vendorsrc version=\"" + version + "\"><vendor id=\"100\"/></vendorsrc>";
}
std::string DeviceList(const std::string& version) {
  return "<devicesrc version=\"" + version + "\"><device hwid=\"0x0A04001E\"/></devicesrc>";
}

class DescriptionRefresh : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(name);
    win::CoInitializeEx(nullptr, win::COINIT_MULTITHREADED);
    service.Point();
    folder = std::string(std::getenv("LOADER_HOME")) + "/lists";
    std::filesystem::create_directories(folder);
    Serve("2.0", "2.0");
  }
  void TearDown() override {
    platform::SetCaFile("");
    platform::SetCredentialPrompter(nullptr);
    platform::SetPromptOwnerWindow(nullptr);
    win::CoUninitialize();
  }
  void Serve(const std::string& vendor, const std::string& device) {
    service.Server().Script(WevonTestService::kVendorListPath, {Reply(200, VendorList(vendor))});
    service.Server().Script(WevonTestService::kDeviceListPath, {Reply(200, DeviceList(device))});
  }
  void Install(const char* name, const std::string& text) { std::ofstream(folder + "/" + name) << text; }
  std::string Installed(const char* name) {
    std::ifstream in(folder + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Only the two lists are left in the folder: no temporary file.
  std::vector<std::string> Files() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  int32_t Refresh(bool force = false) { return downloadVendorAndDeviceXML(folder.c_str(), force); }

  WevonTestService service;
  std::string folder;
};

TEST_F(DescriptionRefresh, InstallsBothListsIntoAnEmptyFolder) {
  EXPECT_EQ(Refresh(), kListVersionUnreadable);
  EXPECT_EQ(Installed("Vendor.xml"), VendorList("2.0"));
  EXPECT_EQ(Installed("Device.xml"), DeviceList("2.0"));
  EXPECT_EQ(Files(), (std::vector<std::string>{"Device.xml", "Vendor.xml"}));
  struct stat info{};
  ASSERT_EQ(stat((folder + "/Vendor.xml").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST_F(DescriptionRefresh, ReplacesOnlyOlderListsAndAZeroVersionOnlyWhenForced) {
  struct Case {
    const char* installed;
    bool force;
    bool replaced;
  };
  for (const Case& c : {Case{"0.0.0.0", false, false}, Case{"0.0.0.0", true, true}, Case{"2.0", false, false},
                        Case{"1.9.9", false, true}, Case{"2.0.1", false, false}}) {
    Install("Vendor.xml", VendorList(c.installed));
    Install("Device.xml", DeviceList(c.installed));
    EXPECT_EQ(Refresh(c.force), 0) << c.installed;
    EXPECT_EQ(Installed("Vendor.xml"), VendorList(c.replaced ? "2.0" : c.installed)) << c.installed;
    EXPECT_EQ(Installed("Device.xml"), DeviceList(c.replaced ? "2.0" : c.installed)) << c.installed;
    EXPECT_EQ(Files(), (std::vector<std::string>{"Device.xml", "Vendor.xml"})) << c.installed;
  }
}

TEST_F(DescriptionRefresh, KeepsTheOldListWhenItCannotBeReplaced) {
  Install("Vendor.xml", VendorList("1.0"));
  chmod((folder + "/Vendor.xml").c_str(), 0444);
  std::filesystem::create_directories(folder + "/Device.xml/inside");
  EXPECT_EQ(Refresh(), kVendorListNotInstalled | kDeviceListNotInstalled | kListVersionUnreadable);
  EXPECT_EQ(Installed("Vendor.xml"), VendorList("1.0"));
  EXPECT_TRUE(std::filesystem::is_directory(folder + "/Device.xml/inside"));
  EXPECT_EQ(Files(), (std::vector<std::string>{"Device.xml", "Vendor.xml"}));
}

TEST_F(DescriptionRefresh, NeverInstallsAnErrorPageOrAListOfTheOtherKind) {
  Install("Vendor.xml", VendorList("1.0"));
  Install("Device.xml", DeviceList("1.0"));
  service.Server().Script(WevonTestService::kVendorListPath, {Reply(200, "<html><body>Oops</body></html>")});
  service.Server().Script(WevonTestService::kDeviceListPath, {Reply(200, VendorList("9.0"))});
  EXPECT_EQ(Refresh(), kListVersionUnreadable);
  service.Server().Script(WevonTestService::kVendorListPath, {Reply(404, VendorList("9.0"))});
  service.Server().Script(WevonTestService::kDeviceListPath, {Reply(503, DeviceList("9.0"))});
  EXPECT_EQ(Refresh(), kVendorListNotDownloaded | kDeviceListNotDownloaded);
  EXPECT_EQ(Installed("Vendor.xml"), VendorList("1.0"));
  EXPECT_EQ(Installed("Device.xml"), DeviceList("1.0"));
  EXPECT_EQ(Files(), (std::vector<std::string>{"Device.xml", "Vendor.xml"}));
}

TEST_F(DescriptionRefresh, TakesBothListsFromTheHttpServerSetting) {
  service.Point(service.Server().Url("/HTTPServer"));
  service.Server().Script("/HTTPServer/Vendor.xml", {Reply(200, VendorList("3.0"))});
  service.Server().Script("/HTTPServer/Device.xml", {Reply(200, DeviceList("3.0"))});
  Install("Vendor.xml", VendorList("1.0"));
  Install("Device.xml", DeviceList("1.0"));
  LogCapture log;
  EXPECT_EQ(Refresh(), 0);
  for (const std::string& text : log.Texts()) EXPECT_EQ(text.find("not an https address"), std::string::npos);
  EXPECT_EQ(Installed("Vendor.xml"), VendorList("3.0"));
  EXPECT_EQ(Installed("Device.xml"), DeviceList("3.0"));
  EXPECT_TRUE(service.Server().RequestsFor(WevonTestService::kVendorListPath).empty());
}

TEST_F(DescriptionRefresh, UsesAnHttpServerSettingThatIsNotHttps) {
  LoopbackHttpServer plain([](const std::string&) { return "HTTP/1.1 200 OK"; });
  const std::string server = "http://127.0.0.1:" + std::to_string(plain.Port()) + "/lists";
  service.Point(server);
  Install("Vendor.xml", VendorList("1.0"));
  LogCapture log;
  // Its answers are empty, so nothing is installed.
  EXPECT_EQ(Refresh(), kListVersionUnreadable);
  size_t warnings = 0;
  for (const LogCapture::Line& line : log.Lines()) {
    if (line.text.find("HTTPServer") == std::string::npos) continue;
    ++warnings;
    EXPECT_EQ(line.priority, 10);
    EXPECT_EQ(line.text, "HTTPServer \"" + server + "/\" is not an https address; the lists are not checked in transit");
  }
  EXPECT_EQ(warnings, 1u);
  auto requests = plain.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].rfind("GET /lists/Vendor.xml ", 0), 0u);
  EXPECT_EQ(requests[1].rfind("GET /lists/Device.xml ", 0), 0u);
  EXPECT_EQ(Installed("Vendor.xml"), VendorList("1.0"));
  EXPECT_EQ(Files(), (std::vector<std::string>{"Vendor.xml"}));
}

TEST_F(DescriptionRefresh, PromptsOverTheOwnerWindowAndTriesTheDeviceListAfterACancel) {
  Install("Vendor.xml", VendorList("1.0"));
  Install("Device.xml", DeviceList("1.0"));
  auto guarded = [](std::string body) {
    return [body](const LoopbackRequest& request) {
      // "user:pw" in Basic form.
      if (request.Header("Authorization") == "Basic dXNlcjpwdw==") return Reply(200, body);
      return Reply(401, "", {{"WWW-Authenticate", "Basic realm=\"lists\""}});
    };
  };
  service.Server().Handle(WevonTestService::kVendorListPath, guarded(VendorList("2.0")));
  service.Server().Handle(WevonTestService::kDeviceListPath, guarded(DeviceList("2.0")));
  service.Server().Handle("/Desktop/Download/XML/", guarded("index"));
  EXPECT_EQ(Refresh(), kVendorListNotDownloaded | kDeviceListNotDownloaded) << "no owner window: nobody is asked";

  int window = 0;
  platform::SetPromptOwnerWindow(&window);
  std::vector<std::string> asked;
  platform::SetCredentialPrompter([&](const platform::CredentialPrompt& prompt, std::string& user,
                                      std::string& password) {
    asked.push_back(prompt.host);
    EXPECT_EQ(prompt.ownerWindow, &window);
    if (asked.size() == 1) return platform::PromptAnswer::Cancel;
    user = "user";
    password = "pw";
    return platform::PromptAnswer::Credentials;
  });
  EXPECT_EQ(Refresh(), kVendorListNotDownloaded);
  EXPECT_EQ(asked, (std::vector<std::string>{"127.0.0.1", "127.0.0.1"}));
  EXPECT_EQ(Installed("Vendor.xml"), VendorList("1.0"));
  EXPECT_EQ(Installed("Device.xml"), DeviceList("2.0"));
  EXPECT_EQ(service.Server().RequestsFor("/Desktop/Download/XML/").size(), 1u);
  EXPECT_EQ(Files(), (std::vector<std::string>{"Device.xml", "Vendor.xml"}));
}

}  // namespace
