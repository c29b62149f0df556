// Caching a file share's packages, description files and built-in
// licensees into the provider's folder of the package cache.

#include <strings.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "foundation/files/FolderHelpers.h"
#include "foundation/files/PathHelpers.h"
#include "logging/clogger/CLogger.h"
#include "packages/providers/CacheDirectoryLock.h"
#include "packages/providers/CacheFileCopy.h"
#include "packages/providers/FileSharePackageProvider.h"
#include "packages/providers/PackageSpecificationImpl.h"
#include "packages/providers/SpecificationFile.h"
#include "packages/providers/SpecificationSearch.h"
#include "platform/core/LastError.h"
#include "platform/filesystem/DirectoryApi.h"
#include "platform/filesystem/FileApi.h"
#include "platform/filesystem/PathMapping.h"
#include "platform/profile/Profile.h"
#include "programmers/licensee/BuiltInLicenseeInfo.h"
#include "programmers/licensee/BuiltInLicenseeInfoManager.h"

namespace {

constexpr char kComponent[] = "FileSharePackageProvider";
constexpr char kLicenseeFolder[] = "BuiltInLicensees";

bool Exists(const std::string& path) { return win::GetFileAttributesA(path.c_str()) != win::INVALID_FILE_ATTRIBUTES; }

// A name or relative path taken from a specification file must stay
// inside the cache folder: no absolute path, no drive, no "." or "..".
bool IsContainedPath(const std::string& path, bool singleName) {
  // The path is cut at both kinds of separator and each part is looked at alone: "a\..\b" is
  // refused for its middle part, while "a..b" passes. With singleName even a trailing separator is
  // refused, since the first part then ends before the text does.
  if (path.empty() || path.front() == '\\' || path.front() == '/' || path.find(':') != std::string::npos) return false;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of("\\/", start);
    if (end == std::string::npos) end = path.size();
    if (singleName && end != path.size()) return false;
    const std::string part = path.substr(start, end - start);
    if (part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

// An entry ending in a separator names a folder, for which there is nothing to copy.
bool HasFileName(const std::string& path) { return !path.empty() && path.back() != '\\' && path.back() != '/'; }

std::string FolderOf(const std::string& path) {
  std::string folder;
  SplitPath(path.c_str(), &folder, nullptr);
  return folder;
}

// Every descriptor gone (the file or its path reported missing).
bool SourceEmptied(PackageSpecification* specification) {
  // Tells a package withdrawn from the source from one that merely cannot be read. One descriptor
  // that still exists, or an error other than the two "not found" codes, such as access denied,
  // makes the answer false, and the caller then treats the copy as failed.
  std::set<std::string> descriptors;
  specification->getDescriptorFiles(&descriptors);
  for (const std::string& descriptor : descriptors) {
    if (Exists(descriptor)) return false;
    const DWORD error = win::GetLastError();
    if (error != win::ERROR_FILE_NOT_FOUND && error != win::ERROR_PATH_NOT_FOUND) return false;
  }
  return true;
}

// The library's path below the folder of its licensee.xml, links
// resolved; false when it lies anywhere else.
bool LibraryPathInside(const std::string& descriptionPath, const std::string& libraryPath, std::string* relative) {
  namespace fs = std::filesystem;
  std::error_code error;
  // Both paths are made canonical before they are compared, so a link inside the folder that
  // points elsewhere is judged by its target.
  const fs::path folder = fs::weakly_canonical(fs::path(platform::ResolvePath(FolderOf(descriptionPath))), error);
  if (error) return false;
  const fs::path library = fs::weakly_canonical(fs::path(platform::ResolvePath(libraryPath)), error);
  if (error) return false;
  // For the folder "/s/12" the library "/s/12/bin/a.so" gives "bin/a.so", while "/s/13/a.so" gives
  // "../13/a.so" and is refused for its leading "..".
  const fs::path rest = library.lexically_relative(folder);
  if (rest.empty() || rest.is_absolute() || *rest.begin() == "..") return false;
  *relative = rest.generic_string();
  return true;
}

}  // namespace

// Lists the folder with its subfolders into a map, strikes out each file the specification names,
// and deletes what remains. A missing file returns false before the first deletion, so an
// incomplete folder is left as it was found.
bool verifyCachedPackage(const std::string& folder) {
  const std::string resolved = platform::ResolvePath(folder);
  std::set<std::string> listed;
  ListFiles(resolved.c_str(), "*", true, &listed, -1);
  // The prefix ends in exactly one "/", so that "/c/p/bin/a" under "/c/p" becomes the key "bin/a".
  // A key with a leading "/" would match no listed path.
  const std::string prefix = resolved + (resolved.empty() || resolved.back() == '/' ? "" : "/");
  // Relative path ("/" separated) to the listed full path.
  std::map<std::string, std::string> files;
  for (const std::string& path : listed)
    if (path.compare(0, prefix.size(), prefix) == 0) files.emplace(path.substr(prefix.size()), path);

  auto specificationFile = files.find(kSpecificationFileName);
  if (specificationFile == files.end()) return false;
  const std::string specificationPath = specificationFile->second;
  // Taken out of the map here, the specification file is neither looked for among the listed files
  // nor deleted as a leftover.
  files.erase(specificationFile);
  std::unique_ptr<PackageSpecificationImpl> specification = createPackageSpecification(specificationPath, nullptr);
  if (!specification) {
    LOG_PRINT(kComponent, 1, "Error creating package specification: %s Error: %s", specificationPath.c_str(),
              LastErrorText().c_str());
    return false;
  }
  std::set<std::string> wanted;
  // A specification that lists nothing passes at this point, and the other files in the folder
  // stay.
  if (specification->getFileList(&wanted) == 0) {
    LOG_PRINT(kComponent, 1, "Error getting files for package specification: %s Error: %s",
              specificationPath.c_str(), LastErrorText().c_str());
    return true;
  }
  for (std::string path : wanted) {
    if (path.empty()) continue;
    // Specifications may write "bin\a.dll" where the map holds "bin/a.dll", so separators are
    // unified before the lookup.
    for (char& c : path)
      if (c == '\\') c = '/';
    auto found = files.find(path);
    if (found == files.end()) return false;
    files.erase(found);
  }
  for (const auto& [relative, path] : files) {
    win::SetFileAttributesA(path.c_str(), win::FILE_ATTRIBUTE_NORMAL);
    if (!win::DeleteFileA(path.c_str())) return false;
    const std::string parent = FolderOf(path);
    // The parent is listed again after each deletion and removed once it holds neither files nor
    // subfolders. The package folder itself is excepted even when it is empty.
    std::set<std::string> left;
    ListFiles(parent.c_str(), "*", false, &left, 0);
    std::set<std::string> subfolders;
    ListSubfolders(parent.c_str(), "*", &subfolders);
    if (left.empty() && subfolders.empty() && parent != resolved) win::RemoveDirectoryA(parent.c_str());
  }
  return true;
}

// Creates the provider's cache folder under its lock, then copies the package under a lock of its
// own folder, checks the result and finally records where it came from. A false return can leave a
// partly filled folder behind; a later call copies only the files that are not current there.
bool FileSharePackageProvider::cachePackage(PackageSpecification* specification) {
  if (!specification || !isSupported(specification)) return false;
  const std::string name = specification->getName();
  std::set<std::string> paths;
  // A package without files counts as done, and no folder is made for it.
  if (specification->getFileList(&paths) == 0) {
    LOG_PRINT(kComponent, 1, "No files in package %s", name.c_str());
    return true;
  }
  // The name becomes a folder directly below cacheLocation_, and that folder may be removed as a
  // whole further down. A name such as ".." would aim the removal at another folder, so the check
  // has to come first.
  if (!IsContainedPath(name, true)) {
    LOG_PRINT(kComponent, 1, "Invalid package name: %s", name.c_str());
    return false;
  }
  {
    // The inner block ends this lock's life before the copying starts, which runs under the lock
    // of the package folder instead.
    CacheDirectoryLock lock(cacheLocation_);
    lock.Lock();  // a lock that cannot be taken does not stop the folder's creation
    if (!Exists(cacheLocation_) && !EnsureDirectory(cacheLocation_.c_str())) {
      LOG_PRINT(kComponent, 1, "Error creating directory: %s Error: %s", cacheLocation_.c_str(),
                LastErrorText().c_str());
      return false;
    }
  }

  ProviderCopyProgress progress;
  progress.provider = this;
  progress.packageName = name;
  progress.fileCount = static_cast<uint64_t>(specification->getFileCount());
  auto* impl = dynamic_cast<PackageSpecificationImpl*>(specification);
  progress.totalBytes = impl ? impl->totalBytes() : static_cast<uint64_t>(specification->getTotalBytes());

  const std::string packageFolder = PathJoin(cacheLocation_, name);
  CacheDirectoryLock lock(packageFolder);
  if (!lock.Lock()) {
    LOG_PRINT(kComponent, 1, "Error locking cache directory: %s", packageFolder.c_str());
    return false;
  }
  const std::string directory = specification->getDirectory();
  for (const std::string& path : paths) {
    // Entries that name only a folder are passed over and are not counted in filesDone.
    if (!HasFileName(path)) continue;
    // The listed paths come from the specification's text, so each one is checked before it is
    // joined to the package folder.
    if (!IsContainedPath(path, false)) {
      LOG_PRINT(kComponent, 1, "Invalid file path in package %s: %s", name.c_str(), path.c_str());
      return false;
    }
    const std::string destination = PathJoin(packageFolder, path);
    const std::string source = PathJoin(directory, path);
    const std::string destinationFolder = FolderOf(destination);
    if (!Exists(destinationFolder) && !EnsureDirectory(destinationFolder.c_str())) {
      LOG_PRINT(kComponent, 1, "Error creating directory: %s Error: %s", packageFolder.c_str(),
                LastErrorText().c_str());
      return false;
    }
    // Counted before the copy, so the listener sees 3 while the third file is under way. The
    // per-file counts are cleared here as well, because cacheFile leaves the record alone when the
    // cached copy is current; such a file adds nothing to bytesDone.
    ++progress.filesDone;
    progress.fileName = path;
    progress.fileBytesDone = 0;
    progress.fileSize = 0;
    if (!cacheFile(source, destination, &progress)) {
      // When the descriptors have vanished from the source, the package was withdrawn while it was
      // being copied. The partial cache folder is dropped and the call succeeds, so a withdrawn
      // package does not count as an error; any other failure is passed on.
      if (!SourceEmptied(specification)) return false;
      RemoveDirectoryTree(packageFolder.c_str());
      LOG_PRINT(kComponent, 20, "Ignoring empty source package: %s", name.c_str());
      return true;
    }
  }
  // The specification follows the files it lists, so a new folder whose copying broke off lacks it
  // and would fail verifyCachedPackage. It is copied without a record and stays out of the
  // listener's counts.
  if (!cacheFile(PathJoin(directory, std::string(kSpecificationFileName)),
                 PathJoin(packageFolder, std::string(kSpecificationFileName)), nullptr))
    return false;
  if (!verifyCachedPackage(packageFolder)) {
    LOG_PRINT(kComponent, 1, "Error validating package cache: %s Error: %s", packageFolder.c_str(),
              LastErrorText().c_str());
    return false;
  }
  // Written only after the check, because verifyCachedPackage would delete this file as one the
  // specification does not list. cleanCache reads the two values back to find out whether the
  // source still exists.
  const std::string info = PathJoin(packageFolder, std::string(kCacheInfoFileName));
  win::WritePrivateProfileStringA("Source", "path", location_.c_str(), info.c_str());
  // The comparison ignores case. With the location "\\srv\pkgs" and the directory
  // "\\SRV\pkgs\net\a" the subpath becomes "\net\a". For a directory that is not below the
  // location a null value is written, which removes the key.
  const bool below = !location_.empty() && directory.size() >= location_.size() &&
                     strncasecmp(directory.c_str(), location_.c_str(), location_.size()) == 0;
  // A stale "subpath" would tie the package to another source folder.
  win::WritePrivateProfileStringA("Source", "subpath", below ? directory.c_str() + location_.size() : nullptr,
                                  info.c_str());
  return true;
}

// First gathers all source and destination pairs, then brings each pair into line in one loop, and
// last removes licensee folders that were not gathered. The lock on the cache folder is held
// throughout. With skipLicensees the licensee part of the cache is neither filled nor cleaned.
bool FileSharePackageProvider::finishCaching(bool skipLicensees) {
  CacheDirectoryLock lock(cacheLocation_);
  if (!lock.Lock()) {
    LOG_PRINT(kComponent, 1, "Error locking cache directory: %s", cacheLocation_.c_str());
    return false;
  }
  // A run that cached no package may find the folder not made yet.
  if (!Exists(cacheLocation_) && !EnsureDirectory(cacheLocation_.c_str())) {
    LOG_PRINT(kComponent, 1, "Error creating directory: %s Error: %s", cacheLocation_.c_str(),
              LastErrorText().c_str());
    return false;
  }
  const std::string share = sourceDescriptionFolder();
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const char* name : {"device.xml", "vendor.xml"})
    pairs.emplace_back(PathJoin(share, std::string(name)), PathJoin(cacheLocation_, std::string(name)));

  const std::string licenseeRoot = PathJoin(cacheLocation_, std::string(kLicenseeFolder));
  std::set<std::string> licenseeFolders;
  if (!skipLicensees && !share.empty()) {
    BuiltInLicenseeInfoManager licensees(share.c_str());
    for (int i = 0; i < licensees.GetCount(); ++i) {
      const BuiltInLicenseeInfo* info = licensees.GetAt(i);
      const std::string idText = std::to_string(info->id);
      const std::string folder = PathJoin(licenseeRoot, idText);
      if (!EnsureDirectory(folder.c_str())) {
        LOG_PRINT(kComponent, 1, "Error creating directory: %s Error: %s", folder.c_str(), LastErrorText().c_str());
        return false;
      }
      // Recorded before the library is looked at, so a licensee whose library is refused still
      // keeps its folder and its two description files.
      licenseeFolders.insert(idText);
      pairs.emplace_back(info->descriptionPath, PathJoin(folder, std::string("licensee.xml")));
      pairs.emplace_back(info->vendorListPath, PathJoin(folder, std::string("vendor.xml")));
      std::string relative;
      if (!LibraryPathInside(info->descriptionPath, info->programmerPath, &relative)) {
        // The cache takes plug-ins from inside a licensee's folder only.
        LOG_PRINT(kComponent, 1, "Programmer library outside its licensee folder not cached: %s",
                  info->programmerPath.c_str());
        continue;
      }
      // The library keeps its place relative to licensee.xml, so "bin/a.so" of licensee 12 lands
      // in "BuiltInLicensees/12/bin/a.so", and the folder between may have to be made first.
      const std::string library = PathJoin(folder, relative);
      const std::string libraryFolder = FolderOf(library);
      if (!Exists(libraryFolder) && !EnsureDirectory(libraryFolder.c_str())) {
        LOG_PRINT(kComponent, 1, "Error creating directory: %s Error: %s", libraryFolder.c_str(),
                  LastErrorText().c_str());
        return false;
      }
      pairs.emplace_back(info->programmerPath, library);
    }
  }

  for (const auto& [source, destination] : pairs) {
    // A copy whose source has gone is deleted, so that the cache does not go on offering it. Every
    // other pair goes to cacheFile, which returns false for a source it cannot find.
    if (!Exists(source) && Exists(destination)) {
      win::SetFileAttributesA(destination.c_str(), win::FILE_ATTRIBUTE_NORMAL);
      win::DeleteFileA(destination.c_str());
      // Success is judged by whether the file is still there and not by the result of the
      // deletion.
      if (Exists(destination)) {
        LOG_PRINT(kComponent, 1, "Error deleting file: %s Error: %s", destination.c_str(), LastErrorText().c_str());
        return false;
      }
      continue;
    }
    if (!cacheFile(source, destination, nullptr)) return false;
  }

  if (!skipLicensees) {
    std::set<std::string> cached;
    ListSubfolders(licenseeRoot.c_str(), "*", &cached);
    for (const std::string& name : cached) {
      // Folder names are compared with the ids as text: when the cache holds "7" and "12" and the
      // share offers only 12, "7" is removed.
      if (licenseeFolders.count(name)) continue;
      const std::string folder = PathJoin(licenseeRoot, name);
      if (!RemoveDirectoryTree(folder.c_str())) {
        LOG_PRINT(kComponent, 1, "Error deleting obsolete built-in cache directory: %s Error: %s", folder.c_str(),
                  LastErrorText().c_str());
        return false;
      }
    }
    // The folders are listed afresh after the removals, and a root left without any is removed
    // too. A failure here is only logged, since an empty root offers no licensee.
    std::set<std::string> left;
    ListSubfolders(licenseeRoot.c_str(), "*", &left);
    if (left.empty() && Exists(licenseeRoot) && !RemoveDirectoryTree(licenseeRoot.c_str())) {
      LOG_PRINT(kComponent, 1, "Error deleting empty cache directory: %s Error: %s", licenseeRoot.c_str(),
                LastErrorText().c_str());
    }
  }
  lock.Close();
  return true;
}
