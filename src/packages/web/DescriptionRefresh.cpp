/*
 * Downloads the vendor list and the device list in turn and replaces an installed copy when the
 * new one qualifies. The folder and both addresses are worked out once; each list then goes
 * through a temporary file, the download, a version comparison and a rename. A failure with one
 * list sets bits in the result and leaves the other list to be tried. The credential prompt's
 * connection and the flag that permits prompting are shared by both passes.
 */
#include "packages/web/DescriptionRefresh.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "foundation/files/PathHelpers.h"
#include "foundation/registry/RegKey.h"
#include "foundation/system/ProductDLL.h"
#include "logging/clogger/CLogger.h"
#include "packages/GlobalSettings.h"
#include "packages/web/WevonDocument.h"
#include "platform/core/LastError.h"
#include "platform/filesystem/FileApi.h"
#include "platform/filesystem/PathMapping.h"
#include "platform/http/CredentialPrompter.h"
#include "platform/http/Internet.h"
#include "platform/msxml/TextConversion.h"
#include "platform/registry/Registry.h"
#include "platform/urlmon/UrlMoniker.h"
#include "programmers/modules/ModuleVersion.h"

namespace {

// One row per list. The installed name is also what gets appended to an override server's address,
// root is the element a valid document must have, and the last two fields are the result bits for
// that list.
struct ListFile {
  const char* installed;
  const char* temporary;
  const char16_t* root;
  int32_t notDownloaded;
  int32_t notInstalled;
};

// The order must match the defaults array in downloadVendorAndDeviceXML, which is read with the
// same index.
constexpr ListFile kLists[] = {
    {"Vendor.xml", "Vendor.temp", u"vendorsrc", kVendorListNotDownloaded, kVendorListNotInstalled},
    {"Device.xml", "Device.temp", u"devicesrc", kDeviceListNotDownloaded, kDeviceListNotInstalled},
};

std::string Narrow(const std::u16string& text) { return platform::msxml::Utf16ToUtf8(text); }

// Keeps the scheme, host and port of the configured service and puts the list's own path in place
// of the rest. An address that cannot be taken apart is used as it stands.
std::string VendorListUrl() {
  std::u16string service;
  GetWevonServiceURL(&service);
  platform::UrlParts parts;
  std::string url = Narrow(service);
  if (!platform::CrackUrl(url.c_str(), parts)) return url;
  // A host with a colon in it is an IPv6 literal; without brackets its colons would run into the
  // one before the port.
  std::string host = parts.host.find(':') != std::string::npos ? "[" + parts.host + "]" : parts.host;
  return parts.scheme + "://" + host + ":" + std::to_string(parts.port) + "/cs/cs/LATEST_VENDOR_XML";
}

// A non-empty machine-wide setting wins; a missing key, a missing value or an empty one gives the
// built-in address.
std::string DeviceListUrl() {
  RegKey key(win::HKEY_LOCAL_MACHINE, kWevonSettingsKey, false, win::KEY_READ);
  std::string url;
  if (key.Handle() && key.QueryString(kDeviceListSetting, &url) && !url.empty()) return url;
  return kDefaultDeviceListUrl;
}

// Tries the caller's folder, then the Common Files folder, then a fixed path. The result is a
// resolved path ending in "/", so file names can be appended directly.
std::string TargetFolder(const char* given) {
  std::string folder;
  if (given && *given) {
    folder = given;
  } else if (GetCommonFilesFolder(&folder) && !folder.empty()) {
    folder = PathJoin(folder, std::string("Orvanta\\Sorvane"));
  } else {
    folder = "C:\\Program Files\\Common Files\\Orvanta\\Sorvane";
  }
  folder = platform::ResolvePath(folder);
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

// A per-user server that replaces both default addresses. An empty answer means no override; any
// other ends in "/" so that the list's file name can follow.
std::string HttpServerOverride() {
  CProductDLL product;
  std::string suite;
  if (!product.Load() || !product.GetProductRegistryPath(&suite) || suite.empty())
    suite = "Software\\Orvanta\\Driftwhale";
  RegKey key(win::HKEY_CURRENT_USER, PathJoin(suite, std::string("Manager")).c_str(), false, win::KEY_READ);
  std::string server;
  if (!key.Handle() || !key.QueryString("HTTPServer", &server) || server.empty()) return {};
  if (server.back() != '/') server += '/';
  if (server.rfind("https://", 0) != 0)
    LOG_PRINT("downloadVendorAndDeviceXML", 10, "HTTPServer \"%s\" is not an https address; the lists are not checked in transit",
              server.c_str());
  return server;
}

// The prompt's request to the device-list server, opened on first use.
struct PromptConnection {
  ~PromptConnection() {
    // Closed from the innermost handle outwards, as the request belongs to the connection and the
    // connection to the session.
    for (HINTERNET handle : {request, connection, session})
      if (handle) win::InternetCloseHandle(handle);
  }
  bool Open(const std::string& deviceListUrl) {
    if (request) return true;
    platform::UrlParts parts;
    if (!platform::CrackUrl(deviceListUrl.c_str(), parts)) return false;
    session = win::InternetOpenA("Trevalux", win::INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    // The list's own port: 443 for the usual https address.
    connection = session ? win::InternetConnectA(session, parts.host.c_str(), parts.port, nullptr, nullptr,
                                                 win::INTERNET_SERVICE_HTTP, 0, 0)
                         : nullptr;
    request = connection ? win::HttpOpenRequestA(connection, "GET", "/Desktop/Download/XML/", nullptr, nullptr,
                                                 nullptr, win::INTERNET_FLAG_SECURE | win::INTERNET_FLAG_KEEP_CONNECTION,
                                                 0)
                         : nullptr;
    return request && win::HttpSendRequestA(request, nullptr, 0, nullptr, 0);
  }
  // Each handle is opened from the one before it, so a failure leaves the later ones null.
  HINTERNET session = nullptr;
  HINTERNET connection = nullptr;
  HINTERNET request = nullptr;
};

// The list's version, when the text is a list of its kind.
bool ListVersion(const std::string& text, const char16_t* root, std::string& version) {
  version.clear();
  WevonDocument document;
  // Being well-formed XML is not enough: the root must also have the expected name, so an error
  // page or the other list is turned down.
  if (text.empty() || !document.Create() || !document.Load(platform::msxml::Utf8ToUtf16(text)) ||
      document.RootName() != root)
    return false;
  std::u16string value;
  if (!WevonDocument::Attribute(document.First(root).get(), u"version", value)) return false;
  version = Narrow(value);
  return true;
}

// True only when owner, group and others all lack write permission: 0444 counts, 0464 does not. A
// file that does not exist is not read-only, so a first installation can go ahead.
bool IsReadOnly(const std::string& path) {
  struct stat info{};
  return stat(path.c_str(), &info) == 0 && (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

void readWholeFile(const char* path, std::string& text) {
  text.clear();
  if (!path) return;
  FILE* file = std::fopen(platform::ResolvePath(path).c_str(), "rb");
  if (!file) return;
  std::string bytes;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, n);
  bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return;
  // Without a NUL, find answers npos and substr keeps all the bytes.
  text = bytes.substr(0, bytes.find('\0'));
}

bool getXmlElementAttribute(const std::string& xml, const char* element, const char* attribute, std::string& text) {
  text.clear();
  if (xml.empty() || !element || !attribute) return false;
  WevonDocument document;
  if (!document.Create() || !document.Load(platform::msxml::Utf8ToUtf16(xml))) return false;
  std::u16string value;
  auto found = document.First(platform::msxml::Utf8ToUtf16(element).c_str());
  if (!found || !WevonDocument::Attribute(found.get(), platform::msxml::Utf8ToUtf16(attribute).c_str(), value))
    return false;
  text = Narrow(value);
  return true;
}

int32_t downloadVendorAndDeviceXML(const char* targetFolder, bool force) {
  const std::string folder = TargetFolder(targetFolder);
  const std::string server = HttpServerOverride();
  const std::string deviceListUrl = DeviceListUrl();
  const std::string defaults[] = {VendorListUrl(), deviceListUrl};
  // With no owner window, an access-denied answer ends the attempt instead of opening a prompt.
  void* owner = platform::PromptOwnerWindow();
  bool prompting = owner != nullptr;
  PromptConnection prompt;
  // Collects bits from both passes: a vendor list that was not downloaded (0x01) and a device list
  // that could not be installed (0x08) give 0x09.
  int32_t result = 0;

  for (size_t i = 0; i < 2; ++i) {
    const ListFile& list = kLists[i];
    const std::string url = server.empty() ? defaults[i] : server + list.installed;
    const std::string installed = folder + list.installed;
    // Placed in the target's own folder so that the later rename stays within one file system.
    // mkstemp replaces the six X characters with a unique ending.
    std::string temporary = folder + list.temporary + ".XXXXXX";
    int fd = mkstemp(temporary.data());
    if (fd < 0) {
      result |= list.notDownloaded;
      continue;
    }
    // Only the reserved name is needed from here on, as the download is given the path and not the
    // descriptor.
    close(fd);

    HRESULT hr;
    bool downloaded = false;
    for (;;) {
      hr = win::URLDownloadToFileA(nullptr, url.c_str(), temporary.c_str(), 0, nullptr);
      if (win::SUCCEEDED(hr)) {
        downloaded = true;
        break;
      }
      // Access denied is the one failure that leads to a prompt; any other ends this list's
      // attempt at once.
      if (hr != win::E_ACCESSDENIED || !prompting) break;
      if (!prompt.Open(deviceListUrl)) break;
      DWORD answer = win::InternetErrorDlg(owner, prompt.request, win::ERROR_INTERNET_INCORRECT_PASSWORD,
                                           win::FLAGS_ERROR_UI_FILTER_FOR_ERRORS |
                                               win::FLAGS_ERROR_UI_FLAGS_CHANGE_OPTIONS |
                                               win::FLAGS_ERROR_UI_FLAGS_GENERATE_DATA,
                                           nullptr);
      if (answer == win::ERROR_INTERNET_FORCE_RETRY) continue;
      // The flag outlives this pass, so this answer also stops prompting for the second list.
      // Other answers end only the current attempt.
      if (answer == win::ERROR_SUCCESS) prompting = false;
      break;
    }
    if (!downloaded) {
      unlink(temporary.c_str());
      result |= list.notDownloaded;
      continue;
    }

    std::string installedText, newText, installedVersion, newVersion;
    readWholeFile(installed.c_str(), installedText);
    readWholeFile(temporary.c_str(), newText);
    // An unreadable installed version is reported but does not stop the update; the comparison
    // below then works with an empty version.
    if (!getXmlElementAttribute(installedText, Narrow(list.root).c_str(), "version", installedVersion))
      result |= kListVersionUnreadable;
    bool isList = ListVersion(newText, list.root, newVersion);
    if (!isList) result |= kListVersionUnreadable;

    if (isList && (installedVersion != "0.0.0.0" || force)) {
      int compared = ModuleVersion(newVersion.c_str()).Compare(ModuleVersion(installedVersion.c_str()));
      // Versions that cannot be compared lead to installation, just as a newer one does. An equal
      // or older download is dropped without setting a bit.
      if (compared == ModuleVersion::kNewer || compared == ModuleVersion::kNotComparable) {
        // A rename would replace a list its owner marked read-only.
        struct stat before{};
        // mkstemp creates files with mode 0600, and a rename keeps that mode. The old file's
        // permission bits are therefore noted beforehand and put back afterwards; a first
        // installation gets 0644.
        mode_t mode = stat(installed.c_str(), &before) == 0 ? (before.st_mode & 0777) : 0644;
        if (IsReadOnly(installed) ||
            !win::MoveFileExA(temporary.c_str(), installed.c_str(), win::MOVEFILE_REPLACE_EXISTING))
          result |= list.notInstalled;
        else
          chmod(installed.c_str(), mode);  // the lists are read by every user, as before
      }
    }
    // Removes a download that was not installed. After a successful rename the name is already
    // gone, and the call does nothing.
    unlink(temporary.c_str());
  }
  return result;
}
