/*
 * Ties one share to its folder in the cache: the folder is derived once, at construction, and kept
 * in cacheLocation_. Vendor and device texts are read from the share itself, whereas licensees are
 * read from the cache, so finishCaching has to have brought them there first. cleanCache spares
 * the packages in created_ and judges the others by the source recorded in their folders.
 */
#include "packages/providers/FileSharePackageProvider.h"

#include <unistd.h>

#include "foundation/files/FolderHelpers.h"
#include "foundation/files/PathHelpers.h"
#include "logging/clogger/CLogger.h"
#include "packages/providers/CacheDirectoryLock.h"
#include "packages/providers/CacheFileCopy.h"
#include "packages/providers/SpecificationSearch.h"
#include "packages/specs/PackageSpecification.h"
#include "platform/filesystem/FileApi.h"
#include "platform/filesystem/PathMapping.h"
#include "platform/profile/Profile.h"
#include "programmers/licensee/BuiltInLicenseeInfoManager.h"

namespace {

constexpr char kComponent[] = "FileSharePackageProvider";

bool IsFolder(const std::string& path) {
  const DWORD attributes = win::GetFileAttributesA(path.c_str());
  return attributes != win::INVALID_FILE_ATTRIBUTES && (attributes & win::FILE_ATTRIBUTE_DIRECTORY);
}

// The buffer holds 260 characters and the terminator, so a longer value is cut. A missing key or
// file gives an empty string.
std::string ReadSource(const std::string& info, const char* key) {
  char value[261] = {};
  win::GetPrivateProfileStringA("Source", key, "", value, sizeof value, info.c_str());
  return value;
}

}  // namespace

// Colons are dropped before the text is split, so ".:." turns into ".." and is caught too.
// "C:\pkgs\..\x" becomes "FILESHARE_C\pkgs\x": the ".." part is left out and does not climb a
// level.
std::string fileShareCacheFolder(const std::string& cacheRoot, const std::string& location) {
  std::string text = location;
  if (text.compare(0, 2, "\\\\") == 0) text.erase(0, 2);
  std::string name;
  for (char c : text)
    if (c != ':') name += c;
  // The location is outside input: "." and ".." never lead out of the
  // cache root.
  std::string safe;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("\\/", start);
    if (end == std::string::npos) end = name.size();
    const std::string part = name.substr(start, end - start);
    if (part != "." && part != "..") {
      // Each part brings along the separator that stood before it, except the first part kept and
      // empty ones. "/srv//p" therefore gives "srv/p".
      if (!safe.empty() && end > start) safe += name[start - 1];
      safe += part;
    }
    start = end + 1;
  }
  return PathJoin(cacheRoot, "FILESHARE_" + safe);
}

FileSharePackageProvider::FileSharePackageProvider(int32_t id, const std::string& location,
                                                   const std::string& subPaths, const char* load, bool fromSource,
                                                   const std::string& cacheRoot, PackageProviderNotify* listener)
    : PackageProviderImpl(id, location, subPaths, load, fromSource, listener) {
  // Without a cache root there is no cache folder: nothing relative to the
  // current folder.
  if (!cacheRoot.empty()) cacheLocation_ = fileShareCacheFolder(cacheRoot, location);
}

FileSharePackageProvider::~FileSharePackageProvider() = default;

std::string FileSharePackageProvider::sourceDescriptionFolder() const {
  return location_.empty() ? std::string() : PathJoin(location_, std::string("Sorvane"));
}

bool FileSharePackageProvider::getSourceVendorXML(std::string* text) {
  return readFolderFile(sourceDescriptionFolder(), "vendor.xml", text);
}

bool FileSharePackageProvider::getSourceDeviceXML(std::string* text) {
  return readFolderFile(sourceDescriptionFolder(), "device.xml", text);
}

// The caller takes over the new manager, as nothing here keeps it. The result is null without a
// cache folder or when the cache holds no licensees, so callers must test it.
BuiltInLicenseeInfoManager* FileSharePackageProvider::createLicenseeInfoManager() {
  if (cacheLocation_.empty()) return nullptr;
  auto* manager = new BuiltInLicenseeInfoManager(cacheLocation_.c_str());
  if (manager->GetCount() > 0) return manager;
  delete manager;
  return nullptr;
}

bool FileSharePackageProvider::cleanCache() {
  CacheDirectoryLock lock(cacheLocation_);
  if (!lock.Lock()) {
    LOG_PRINT(kComponent, 1, "Error locking cache directory: %s", cacheLocation_.c_str());
    lock.Close();
    return false;
  }
  std::set<std::string> keep;
  for (PackageSpecification* specification : created_) keep.insert(PathJoin(cacheLocation_, specification->getName()));
  // The licensee folder is looked after by finishCaching and is never removed here.
  keep.insert(PathJoin(cacheLocation_, std::string("BuiltInLicensees")));

  // A cache folder not made yet holds nothing to clean.
  if (win::GetFileAttributesA(cacheLocation_.c_str()) == win::INVALID_FILE_ATTRIBUTES) {
    lock.Close();
    return true;
  }
  // An unreadable folder is reported as a failure here, because the listing below has no error
  // check and could pass for an empty cache.
  if (!IsFolder(cacheLocation_) || ::access(platform::ResolvePath(cacheLocation_).c_str(), R_OK | X_OK) != 0) {
    LOG_PRINT(kComponent, 1, "Error finding package directories under cache path: %s Error: %s",
              cacheLocation_.c_str(), LastErrorText().c_str());
    lock.Close();
    return false;
  }
  std::set<std::string> folders;
  ListSubfolders(cacheLocation_.c_str(), "*", &folders);
  for (const std::string& name : folders) {
    const std::string folder = PathJoin(cacheLocation_, name);
    if (keep.count(folder)) continue;
    const std::string info = PathJoin(folder, std::string(kCacheInfoFileName));
    // A folder without the info file is left alone. It may belong to another provider: the cache
    // of "\\server\share\pkgs" lies inside that of "\\server\share" as the subfolder "pkgs".
    if (win::GetFileAttributesA(info.c_str()) == win::INVALID_FILE_ATTRIBUTES) continue;
    const std::string path = ReadSource(info, "path");
    const std::string subPath = ReadSource(info, "subpath");
    // A package that is not in created_ stays as long as its recorded source folder exists. If
    // either value is empty the source cannot be looked up, and the folder is removed.
    if (!path.empty() && !subPath.empty() && IsFolder(PathJoin(path, subPath))) continue;
    if (!RemoveDirectoryTree(folder.c_str())) {
      LOG_PRINT(kComponent, 1, "Error deleting unsupported package cache directory: %s Error: %s", folder.c_str(),
                LastErrorText().c_str());
      lock.Close();
      return false;
    }
  }
  lock.Close();
  return true;
}
