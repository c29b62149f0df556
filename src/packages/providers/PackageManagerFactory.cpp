// Providers from search-path texts and the package manager built over them.

#include "packages/providers/PackageManagerFactory.h"

#include <strings.h>

#include <cstdio>
#include <utility>

#include "foundation/encoding/ThreadCodePageText.h"
#include "foundation/files/PathHelpers.h"
#include "foundation/system/DesktopComponents.h"
#include "logging/clogger/CLogger.h"
#include "packages/GlobalSettings.h"
#include "packages/manager/PackageManagerImpl.h"
#include "packages/providers/FileSharePackageProvider.h"
#include "packages/providers/RegistryPackageProvider.h"
#include "packages/providers/SearchPath.h"
#include "packages/providers/WevonPackageProvider.h"

namespace {

// Logged as the source location in place of the real file name.
constexpr const char* kLogFile = "PackageProvider";
constexpr const char* kSearchPathsKey = "SOFTWARE\\Orvanta\\Sorvane\\SearchPaths";
constexpr const char* kRegistrySearchPath = "TYPE:\"REGISTRY\"";

// This has to be a macro: __LINE__ must expand at the place of the call, which a function could
// not do.
#define FACTORY_LOG(component, priority, ...) \
  GlobalLogger().SetLocation(kLogFile, __LINE__).Print(component, priority, __VA_ARGS__)

// A missing key reads as empty text. Clearing the value on failure keeps anything a failed lookup
// may have left there from getting out.
std::string Text(const char* searchPath, const char* key) {
  std::string value;
  if (!getSearchPathValue(searchPath, key, &value)) value.clear();
  return value;
}

// A missing or unreadable number reads as 0, so callers cannot tell it from a written 0.
uint32_t Number(const char* searchPath, const char* key) {
  uint32_t value = 0;
  if (!getSearchPathNumber(searchPath, key, &value)) value = 0;
  return value;
}

}  // namespace

// Reads the keys from the text and picks the class by TYPE, in any letter case. The id is computed
// from the whole text. The cache root and the listener reach only a file share provider; the other
// two kinds are built without them.
std::unique_ptr<PackageProvider> createPackageProvider(const char* searchPath, const std::string& cacheRoot,
                                                       PackageProviderNotify* listener) {
  if (!searchPath) return nullptr;
  const int32_t id = searchPathId(searchPath);
  std::string type;
  if (!getSearchPathValue(searchPath, "TYPE", &type)) return nullptr;
  if (strcasecmp(type.c_str(), "FILESHARE") == 0) {
    std::string path;
    if (!getSearchPathValue(searchPath, "PATH", &path)) return nullptr;
    std::string load;
    // A missing LOAD is passed on as null, which keeps it apart from a LOAD that is present but
    // empty.
    const bool hasLoad = getSearchPathValue(searchPath, "LOAD", &load);
    const std::string subPaths = Text(searchPath, "SUBPATH");
    return std::make_unique<FileSharePackageProvider>(id, path, subPaths, hasLoad ? load.c_str() : nullptr, true,
                                                      cacheRoot, listener);
  }
  if (strcasecmp(type.c_str(), "REGISTRY") == 0) {
    return std::make_unique<RegistryPackageProvider>(id, win::HKEY_LOCAL_MACHINE, kSearchPathsKey);
  }
  if (strcasecmp(type.c_str(), "WEVON") == 0) {
    const uint32_t hardwareId = Number(searchPath, "HWID");
    const uint32_t pin = Number(searchPath, "PIN");
    const uint32_t languageId = Number(searchPath, "LangID");
    const uint32_t vendorId = Number(searchPath, "VendorID");
    // Turns the version texts back into wide text, the reverse of the conversion in
    // formatWevonSearchPath; both use the thread's code page.
    const std::u16string platform = ThreadCodePageToWide(Text(searchPath, "CurPlatformVer").c_str());
    const std::u16string apps = ThreadCodePageToWide(Text(searchPath, "CurAppsVer").c_str());
    const uint32_t kind = Number(searchPath, "clientType");
    // Only 1 and 2 are kept as client kinds; a missing clientType or a value such as 3 becomes 0.
    const int32_t clientKind = kind == 1 || kind == 2 ? static_cast<int32_t>(kind) : 0;
    std::u16string serviceUrl;
    GetWevonServiceURL(&serviceUrl);
    DesktopComponentInfoW program;
    // Stays "0.0.0" when the component is not found or reports an empty version, so the provider
    // gets a non-empty version text either way.
    std::u16string programVersion = u"0.0.0";
    if (GetDesktopComponentInfoW(2, &program, u"0.0.0") && !program.version.empty()) {
      programVersion = program.version;
    }
    return std::make_unique<WevonPackageProvider>(id, hardwareId, pin, languageId, vendorId, clientKind, serviceUrl,
                                                  platform, apps, programVersion);
  }
  return nullptr;
}

// Writes the keys that createPackageProvider reads for TYPE "WEVON", so a key renamed here must be
// renamed there too; otherwise it would silently read as 0 or empty.
std::string formatWevonSearchPath(uint32_t hardwareId, uint32_t pin, uint32_t languageId, uint32_t vendorId,
                                  const std::u16string& platformVersion, const std::u16string& appsVersion,
                                  int32_t clientKind) {
  // The versions go into the text between quotes: a quote of their own
  // would end the value early, so it is left out.
  auto quoted = [](const std::u16string& text) {
    std::string narrow = WideToThreadCodePage(text.c_str());
    std::string kept;
    for (char c : narrow) {
      // For example, a version text 7"1 goes in as 71.
      if (c != '"') kept += c;
    }
    return kept;
  };
  char text[1024];
  // The texts returned by the quoted calls are temporaries that live until the end of this
  // statement, so their c_str pointers hold for the whole snprintf call. The client kind is
  // narrowed to two values: 1 stays 1 and anything else, 0 included, is written as 2.
  snprintf(text, sizeof text,
           "TYPE:\"WEVON\" HWID:\"%u\" PIN:\"%u\" LangID:\"%u\" VendorID:\"%u\" CurPlatformVer:\"%s\" "
           "CurAppsVer:\"%s\" clientType:\"%i\"",
           hardwareId, pin, languageId, vendorId, quoted(platformVersion).c_str(), quoted(appsVersion).c_str(),
           clientKind == 1 ? 1 : 2);
  return text;
}

// Builds the manager first, adds the providers in a fixed order and marks it ready last. The
// device values (hardware id, PIN, language, vendor, versions, client kind) are used only for the
// web provider, so they have no effect when the sources are given or the web provider is not asked
// for.
std::unique_ptr<PackageManager> createPackageManager(std::set<std::string> searchPaths, const char* cacheFolder,
                                                     PackageManagerNotify* listener, bool sourcesGiven,
                                                     uint32_t hardwareId, uint32_t pin, uint32_t languageId,
                                                     uint32_t vendorId, const std::u16string& platformVersion,
                                                     const std::u16string& appsVersion, int32_t clientKind,
                                                     bool withWevon) {
  std::string cacheDirectory = cacheFolder ? cacheFolder : "";
  // A null folder and an empty one are treated alike.
  if (cacheDirectory.empty()) {
    // Never the current folder: the user's own data folder.
    std::string userData;
    GetUserDataFolder(&userData);
    cacheDirectory = PathJoin(userData, std::string("packagecache"));
  }
  // The manager has to exist before its providers, because it is handed to them as their listener.
  auto manager = std::make_unique<PackageManagerImpl>(cacheDirectory, listener);
  FACTORY_LOG("FileSharePackageProvider", 20, "Creating Package Manager. Cache directory: %s",
              cacheDirectory.c_str());
  if (!sourcesGiven) {
    std::unique_ptr<PackageProvider> registry = createPackageProvider(kRegistrySearchPath, cacheDirectory, manager.get());
    // Returning here skips setReady and also the search paths below, so the caller gets a manager
    // without providers.
    if (!registry) return manager;
    manager->addProvider(std::move(registry));
    if (withWevon) {
      FACTORY_LOG("WevonPackageProvider", 20, "Create the Wevon provider..");
      const std::string text =
          formatWevonSearchPath(hardwareId, pin, languageId, vendorId, platformVersion, appsVersion, clientKind);
      std::unique_ptr<PackageProvider> wevon = createPackageProvider(text.c_str(), cacheDirectory, manager.get());
      // As above, but the registry provider has already been added and stays in the manager.
      if (!wevon) return manager;
      manager->addProvider(std::move(wevon));
    }
  }
  // The set gives the texts in sorted order and without duplicates. Unlike the steps above, a text
  // that yields no provider does not end the build: the null is passed to addProvider and the loop
  // goes on.
  for (const std::string& text : searchPaths) {
    manager->addProvider(createPackageProvider(text.c_str(), cacheDirectory, manager.get()));
  }
  // Reached only after the loop over all search paths, so a manager is not marked ready while
  // providers are still being added.
  manager->setReady();
  return manager;
}
