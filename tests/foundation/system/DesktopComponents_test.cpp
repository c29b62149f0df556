/*
 * Runs the component lookups against a made-up installation and checks the path, version text and
 * debug flag they report. The fixture tests write registry entries, copy small files with version
 * notes below the folder named by LOADER_HOME, then ask for a component by its code. The plain
 * tests after them cover the smaller lookups: settings, device names, program presence, URLs and
 * product strings. Registry, environment variables and home folder are state outside the test
 * objects, so several tests first check that a lookup fails and only then write the entry that
 * makes it succeed.
 */
#include "foundation/system/DesktopComponents.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/files/PathHelpers.h"
#include "foundation/registry/RegKey.h"
#include "platform/com/Apartment.h"
#include "platform/filesystem/ShellFolders.h"
#include "platform/http/Internet.h"
#include "platform/http/LoopbackHttpServer.h"
#include "platform/module/Module.h"
#include "platform/registry/Registry.h"
#include "platform/resource/StringTable.h"

namespace fs = std::filesystem;

namespace {

constexpr REGSAM kAll = 0xF003F;

// A fake installation: registry entries and files with version notes under
// this test's LOADER_HOME.
class DesktopComponentsTest : public ::testing::Test {
 protected:
  // LOADER_HOME must be set before the tests start, because assigning the null pointer that getenv
  // gives for an unset variable to a std::string is undefined.
  void SetUp() override {
    home = getenv("LOADER_HOME");
    settings = GetDesktopComponentSettings();
  }

  // The path must be relative: joining an absolute one to home with the path operator would drop
  // home. The returned text is what tests compare with the resolved path, so
  // Install("Usb/RAZazIdu.exe", ...) gives home + "/Usb/RAZazIdu.exe".
  std::string Install(const std::string& relative, const char* fixture) {
    fs::path target = fs::path(home) / relative;
    fs::create_directories(target.parent_path());
    fs::copy_file(fixture, target, fs::copy_options::overwrite_existing);
    return target.string();
  }

  // Returns void because ASSERT_TRUE needs that. A failed write therefore ends only this helper;
  // the calling test goes on.
  static void SetValue(HKEY root, const std::string& key, const char* name, const std::string& value) {
    RegKey regKey(root, key.c_str(), true, kAll);
    ASSERT_TRUE(regKey.SetString(name, value));
  }

  // The empty value name stands for the key's default value, where the registry keeps a server's
  // command line. Quotes are not added here; a caller that wants them puts them into the text.
  void RegisterServer(const std::string& classId, const std::string& commandLine) {
    SetValue(win::HKEY_CLASSES_ROOT, "CLSID\\" + classId + "\\LocalServer32", "", commandLine);
  }

  std::string DriversFolder() {
    std::string windows;
    GetShellFolderPath(win::CSIDL_WINDOWS, &windows);
    return windows + "/system32/drivers";
  }

  std::string home;
  // Supplies the class ids the lookups use, so that the tests register servers under the same ids
  // without repeating them.
  DesktopComponentSettings settings;
};

// The registered path differs from the installed file only in case and quotes. Expecting exe
// rather than lower shows that the lookup returns the spelling stored on disk.
TEST_F(DesktopComponentsTest, AQuotedServerPathResolvesToItsStoredCaseWithoutQuotes) {
  std::string exe = Install("Program Files/Orvanta/DeviceManager/QORDeviceManager.exe", COMPONENT_FIXTURE_RELEASE);
  std::string lower = home + "/program files/orvanta/DEVICEMANAGER/qordevicemanager.EXE";
  RegisterServer(settings.deviceManagerClassId, "\"" + lower + "\"");

  DesktopComponentInfoW wide;
  // For a release file the wide form gives the version without the trailing blank that the narrow
  // form has.
  ASSERT_TRUE(GetDesktopComponentInfoW(kDeviceManagerServer, &wide, u"0.0.0.0"));
  EXPECT_EQ(wide.version, u"1.2.3.4");
  EXPECT_FALSE(wide.debug);
  DesktopComponentInfo narrow;
  ASSERT_TRUE(GetDesktopComponentInfo(kDeviceManagerServer, &narrow, "0.0.0.0"));
  EXPECT_EQ(narrow.path, exe);
  EXPECT_EQ(narrow.version, "1.2.3.4 ");  // the narrow form keeps its blank

  // The serial channel library lies beside the server.
  Install("Program Files/Orvanta/DeviceManager/qor_serial.dll", COMPONENT_FIXTURE_DEBUG);
  // In a debug file's text the blank separates the number from "(debug)", so here the narrow and
  // wide forms agree.
  ASSERT_TRUE(GetDesktopComponentInfo(kSerialChannelLibrary, &narrow, ""));
  EXPECT_EQ(narrow.version, "1.2.3.4 (debug)");
  EXPECT_TRUE(narrow.debug);
  ASSERT_TRUE(GetDesktopComponentInfoW(kSerialChannelLibrary, &wide, u""));
  EXPECT_EQ(wide.version, u"1.2.3.4 (debug)");
}

TEST_F(DesktopComponentsTest, ArgumentsAfterThePathMakeTheResolutionFail) {
  std::string exe = Install("Manager/Server.exe", COMPONENT_FIXTURE_RELEASE);
  // The quotes enclose only the path, so the command line as a whole names no file. The lookup
  // then fails without storing even the default version.
  RegisterServer(settings.deviceManagerClassId, "\"" + exe + "\" /automation");
  // Recognisable starting values let the checks tell a record that was left alone from one that
  // was cleared.
  DesktopComponentInfo info{"keep", "keep", true};
  EXPECT_FALSE(GetDesktopComponentInfo(kDeviceManagerServer, &info, "default"));
  EXPECT_EQ(info.version, "keep");  // untouched
  std::string out = "x";
  // Unlike the component record, the output text is emptied on failure: "x" becomes "".
  EXPECT_FALSE(ResolveLongPath((exe + " /automation").c_str(), &out));
  EXPECT_EQ(out, "");
  EXPECT_FALSE(ResolveLongPath("", &out));
  EXPECT_FALSE(ResolveLongPath(nullptr, &out));
  ASSERT_TRUE(ResolveLongPath(exe.c_str(), &out));
  EXPECT_EQ(out, exe);
}

// A false result has two meanings here. If the file exists but has no version, path and default
// text are filled in and the flag is cleared; if the registry key is missing, nothing is written.
TEST_F(DesktopComponentsTest, AFileWithoutVersionGivesTheDefaultTextAndAClearedFlag) {
  std::string path = Install("Sorvane/Loader.exe", VERSION_FIXTURE_PLAIN);
  // This folder ends in a slash and the vendor test's does not. Both must work, and the expected
  // path has a single slash before Loader.exe.
  SetValue(win::HKEY_LOCAL_MACHINE, "Software\\Orvanta\\Sorvane", "Path", home + "/Sorvane/");
  DesktopComponentInfo info{"old", "old", true};
  EXPECT_FALSE(GetDesktopComponentInfo(kLoaderProgram, &info, "9.9.9.9"));
  EXPECT_EQ(info.version, "9.9.9.9");
  EXPECT_FALSE(info.debug);
  EXPECT_EQ(info.path, path);
  // A missing key leaves the record alone.
  DesktopComponentInfo untouched{"old", "old", true};
  EXPECT_FALSE(GetDesktopComponentInfo(kRedirectorProgram, &untouched, "x"));
  EXPECT_EQ(untouched.version, "old");
  EXPECT_TRUE(untouched.debug);
}

// An unknown code is treated differently from a known component with a missing key: the call fails
// too, but the path is emptied, the version becomes the default and the flag is reset.
TEST_F(DesktopComponentsTest, CodesAbove12ClearTheRecord) {
  DesktopComponentInfoW info{u"old", u"old", true};
  EXPECT_FALSE(GetDesktopComponentInfoW(13, &info, u"default"));
  EXPECT_EQ(info.path, u"");
  EXPECT_EQ(info.version, u"default");
  EXPECT_FALSE(info.debug);
}

TEST_F(DesktopComponentsTest, TheUsbDriverFallsBackToTheUsbManagersFolder) {
  std::string server = Install("Usb/RAZazIdu.exe", COMPONENT_FIXTURE_RELEASE);
  RegisterServer(settings.usbManagerClassId, server);
  // The folder is created empty, so the first lookup has to fall back. The copy further down also
  // needs it, since copy_file does not create folders.
  fs::create_directories(DriversFolder());
  // This copy is a debug file and the later one a release file, so the flag confirms which of the
  // two was read.
  Install("Usb/QorUsb.sys", COMPONENT_FIXTURE_DEBUG);
  DesktopComponentInfo info;
  ASSERT_TRUE(GetDesktopComponentInfo(kUsbDriver, &info, ""));
  EXPECT_EQ(info.path, home + "/Usb/QorUsb.sys");
  EXPECT_TRUE(info.debug);

  // Once the drivers folder has it, that one is read.
  fs::copy_file(COMPONENT_FIXTURE_RELEASE, DriversFolder() + "/QorUsb.sys");
  ASSERT_TRUE(GetDesktopComponentInfo(kUsbDriver, &info, ""));
  EXPECT_EQ(info.path, DriversFolder() + "/QorUsb.sys");
  EXPECT_FALSE(info.debug);
}

TEST_F(DesktopComponentsTest, TheMailConnectorIsTakenBesideTheDesktopManager) {
  std::string manager = Install("Desktop/DesktopManager.exe", COMPONENT_FIXTURE_RELEASE);
  SetValue(win::HKEY_LOCAL_MACHINE, "Software\\Orvanta\\Driftwhale\\Manager", "ImagePath", manager);
  // Only the manager's path is registered, so the connector can be found only through the
  // manager's folder. The manager is a release file, hence "(debug)" must come from the library
  // itself.
  Install("Desktop/Postwick.dll", COMPONENT_FIXTURE_DEBUG);
  DesktopComponentInfo info;
  ASSERT_TRUE(GetDesktopComponentInfo(kMailConnectorLibrary, &info, ""));
  EXPECT_EQ(info.path, home + "/Desktop/Postwick.dll");
  EXPECT_EQ(info.version, "1.2.3.4 (debug)");
}

TEST_F(DesktopComponentsTest, TheVendorFileGivesItsVersionAttribute) {
  win::CoInitializeEx(nullptr, win::COINIT_MULTITHREADED);
  fs::create_directories(home + "/Sorvane");
  // The first element has a version but the wrong name, and a second vendorsrc follows the wanted
  // one. Getting "2.5.0" rather than "1" or "3" shows that the name is matched and the first match
  // wins.
  std::ofstream(home + "/Sorvane/Vendor.xml") << "<vendors><other version='1'/><vendorsrc version='2.5.0'/>"
                                                 "<vendorsrc version='3'/></vendors>";
  SetValue(win::HKEY_LOCAL_MACHINE, "Software\\Orvanta\\Sorvane", "Path", home + "/Sorvane");
  // A vendor lookup replaces the version but leaves the path as the caller set it, which is why
  // "kept" is expected below.
  DesktopComponentInfo info{"", "kept", true};
  ASSERT_TRUE(GetDesktopComponentInfo(kVendorFile, &info, ""));
  EXPECT_EQ(info.version, "2.5.0");
  EXPECT_EQ(info.path, "kept");
  std::string text;
  // A missing attribute and a missing file both count as failure.
  EXPECT_FALSE(ReadXmlAttributeA((home + "/Sorvane/Vendor.xml").c_str(), "vendorsrc", "missing", &text));
  EXPECT_FALSE(ReadXmlAttributeA((home + "/Sorvane/none.xml").c_str(), "vendorsrc", "version", &text));
}

TEST_F(DesktopComponentsTest, NotesClientPrefersTheDesktopSettingThenTheNewestLotusKey) {
  // A folder qualifies only while it contains nnotes.dll; the one-letter content shows that the
  // file is not examined further.
  for (const char* folder : {"Mine", "Notes8", "Notes7"}) {
    fs::create_directories(home + "/" + folder);
    std::ofstream(home + "/" + folder + "/nnotes.dll") << "x";
  }
  SetValue(win::HKEY_CURRENT_USER, "Software\\Orvanta\\Driftwhale\\Manager", "NotesClientPath", home + "/Mine");
  SetValue(win::HKEY_LOCAL_MACHINE, "SOFTWARE\\Lotus\\Notes\\7.0", "Path", home + "/Notes7");
  SetValue(win::HKEY_LOCAL_MACHINE, "SOFTWARE\\Lotus\\Notes\\8.0", "Path", home + "/Notes8/");
  char buffer[260];
  bool fromSetting = false;
  ASSERT_TRUE(FindNotesClientPath(buffer, sizeof buffer, &fromSetting));
  EXPECT_TRUE(fromSetting);
  EXPECT_EQ(std::string(buffer), home + "/Mine");

  // The setting still names Mine, but without the library there the search moves on to the Lotus
  // keys and takes 8.0 before 7.0. The folder comes back as stored, trailing slash included.
  fs::remove(home + "/Mine/nnotes.dll");
  ASSERT_TRUE(FindNotesClientPath(buffer, sizeof buffer, &fromSetting));
  EXPECT_FALSE(fromSetting);
  EXPECT_EQ(std::string(buffer), home + "/Notes8/");

  fs::remove(home + "/Notes8/nnotes.dll");
  fs::remove(home + "/Notes7/nnotes.dll");
  // After a failed search the buffer holds the last candidate, not an empty text, so callers must
  // go by the return value.
  EXPECT_FALSE(FindNotesClientPath(buffer, sizeof buffer, &fromSetting));
  EXPECT_EQ(std::string(buffer), home + "/Notes7");  // the last text read
}

// A version note alone is not enough: the release fixture has one and is still refused, as are a
// file without a note and a missing file.
TEST(DesktopComponentLookups, NotesConnectorIsJudgedByItsInternalName) {
  EXPECT_TRUE(IsNotesConnectorLibrary(NOTES_CONNECTOR_FIXTURE));
  EXPECT_FALSE(IsNotesConnectorLibrary(COMPONENT_FIXTURE_RELEASE));
  EXPECT_FALSE(IsNotesConnectorLibrary(VERSION_FIXTURE_PLAIN));
  EXPECT_FALSE(IsNotesConnectorLibrary("/no/such/file"));
}

TEST(DesktopComponentLookups, SettingsOfTheDeviceManagerAndTheDesktop) {
  // The 7 must survive the failed read, which shows that the output is written only on success.
  DWORD value = 7;
  EXPECT_FALSE(GetDeviceManagerDword("Level", &value));
  EXPECT_EQ(value, 7u);
  RegKey(win::HKEY_CURRENT_USER, "Software\\Orvanta\\Device Manager", true, kAll).SetDWORD("Level", 3);
  ASSERT_TRUE(GetDeviceManagerDword("Level", &value));
  EXPECT_EQ(value, 3u);
  RegKey(win::HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvanta\\Common\\Installations\\Desktop", true, kAll)
      .SetDWORD("Installed", 1);
  ASSERT_TRUE(GetDesktopInstallDword("Installed", &value));
  EXPECT_EQ(value, 1u);

  RegKey(win::HKEY_CURRENT_USER, "Software\\Orvanta\\Driftwhale\\Synchronize\\Options", true, kAll)
      .SetString("Mode", "fast");
  RegKey(win::HKEY_CURRENT_USER, "Software\\Orvanta\\Driftwhale", true, kAll).SetString("Top", "yes");
  std::string text;
  // The last part of the text is the value's name and what precedes it is the subkey: here value
  // Mode in Synchronize\Options. Without a backslash, as with "Top", the value is read from the
  // Driftwhale key itself.
  ASSERT_TRUE(ReadDesktopSetting("Synchronize\\Options\\Mode", &text));
  EXPECT_EQ(text, "fast");
  ASSERT_TRUE(ReadDesktopSetting("Top", &text));
  EXPECT_EQ(text, "yes");
  EXPECT_FALSE(ReadDesktopSetting(nullptr, &text));
  EXPECT_FALSE(ReadDesktopSetting("Synchronize\\Missing", &text));
}

TEST(DesktopComponentLookups, DeviceDisplayName) {
  // The two blanks surround the model name, which is empty here.
  EXPECT_EQ(GetDeviceDisplayName("USB-1"), "Driftwhale  (USB-1)");
  // The id is stored as a number, but the model table is searched by its text "0x8C000F03". Until
  // that entry exists, the name keeps its gap.
  RegKey(win::HKEY_CURRENT_USER, "Software\\Orvanta\\Device Manager\\Device Settings\\USB-2", true, kAll)
      .SetDWORD("HardwareID", 0x8C000F03);
  EXPECT_EQ(GetDeviceDisplayName("USB-2"), "Driftwhale  (USB-2)");
  RegKey(win::HKEY_LOCAL_MACHINE, "Software\\Orvanta\\Driftwhale\\Loader\\DeviceModels", true, kAll)
      .SetString("0x8C000F03", "Model 8");
  EXPECT_EQ(GetDeviceDisplayName("USB-2"), "Driftwhale Model 8 (USB-2)");
}

TEST(DesktopComponentLookups, TunecrateNeedsAnExistingProgram) {
  EXPECT_FALSE(IsTunecrateInstalled());
  std::string program = std::string(getenv("LOADER_HOME")) + "/Tunecrate9.exe";
  RegKey key(win::HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Tunecrate9.exe",
             true, kAll);
  key.SetString("", program);
  // The registry entry alone does not count; the program file must exist as well.
  EXPECT_FALSE(IsTunecrateInstalled());
  std::ofstream(program) << "x";
  EXPECT_TRUE(IsTunecrateInstalled());
}

TEST(DesktopComponentLookups, UrlReachableOnlyFor200) {
  // Both spellings are removed so that requests go straight to the loopback server and not through
  // a proxy.
  unsetenv("http_proxy");
  unsetenv("HTTP_PROXY");
  LoopbackHttpServer server([](const std::string& head) {
    EXPECT_NE(head.find("User-Agent: Trevalux\r\n"), std::string::npos);
    // Searching backwards from position 0 is a test for the beginning of the text. It includes
    // "?q=1", so the 200 also proves that the query string is sent.
    return head.rfind("GET /ok?q=1 ", 0) == 0 ? "HTTP/1.1 200 OK" : "HTTP/1.1 404 Not Found";
  });
  std::string base = "http://127.0.0.1:" + std::to_string(server.Port());
  EXPECT_TRUE(IsUrlReachable((base + "/ok?q=1").c_str(), nullptr));
  EXPECT_FALSE(IsUrlReachable((base + "/missing").c_str(), nullptr));
  EXPECT_FALSE(IsUrlReachable("not a url", nullptr));
}

TEST(DesktopComponentLookups, EachProxyRefusalAsksForCredentialsOnce) {
  int refusedWithCredentials = 0;
  LoopbackHttpServer proxy([&](const std::string& head) {
    // Refuses the first credentials it is given, then lets requests through.
    bool credentials = head.find("Proxy-Authorization: Basic dTpw") != std::string::npos;
    // Requests without credentials never reach the counter. The first one with them sees 0 and is
    // refused; the next sees 1 and gets the 200.
    if (credentials && refusedWithCredentials++ > 0) return std::string("HTTP/1.1 200 OK");
    return std::string("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"");
  });
  setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(proxy.Port())).c_str(), 1);
  // The callback captures this counter by reference, so it must be removed before the test ends.
  int asked = 0;
  platform::SetProxyCredentialCallback([&](const std::string&, std::string& user, std::string& password) {
    ++asked;
    user = "u";
    password = "p";
    return true;
  });
  // Names under .invalid never resolve, so an answer can come only from the proxy. The exchange
  // runs: 407, ask, 407, ask, 200.
  EXPECT_TRUE(IsUrlReachable("http://origin.invalid/page", nullptr));
  EXPECT_EQ(asked, 2);  // the first 407 and the refused credentials

  // Without credentials the test ends at the first refusal.
  platform::SetProxyCredentialCallback(nullptr);
  EXPECT_FALSE(IsUrlReachable("http://origin.invalid/page", nullptr));
  // Left set, the variable would send later requests in this process to a proxy that no longer
  // exists.
  unsetenv("http_proxy");
}

TEST(DesktopComponentLookups, ProductStringsComeFromTheGivenModuleElseFromTheProgram) {
  HMODULE program = win::GetModuleHandleA(nullptr);
  ASSERT_NE(program, nullptr);
  platform::RegisterStringTable(program, {{101, u"Program text"}});
  // Only the variable's address matters: it serves as a second module handle, distinct from the
  // program's.
  int other = 0;
  // Both tables use id 101, so the text returned shows which module was searched.
  platform::RegisterStringTable(&other, {{101, u"Module text"}});
  EXPECT_EQ(LoadProductDllString(101, nullptr), "Program text");
  EXPECT_EQ(LoadProductDllString(101, &other), "Module text");
  EXPECT_EQ(LoadProductDllString(102, nullptr), "");
  // The table is registered under the address of a local variable, so it has to go before that
  // variable does.
  platform::UnregisterStringTable(&other);
  platform::UnregisterStringTable(program);
}

}  // namespace
