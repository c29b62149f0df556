/*
 * Maintains generated package index files on disk in three independent jobs: removing them from
 * folders that hold nothing else, writing specifications described in the registry, and writing
 * specifications from the contents of application folders. The two writing jobs take a folder as
 * up to date when both generated files exist, without comparing dates or contents, unless
 * regeneration is asked for. Failures to write or delete are logged or left out of the count, and
 * the work goes on with the next entry. No state is kept between calls; what one job sees of
 * another is the files on disk.
 */
#include "packages/database/StartupIndexing.h"

#include <strings.h>
#include <sys/stat.h>

#include <memory>
#include <set>

#include "foundation/files/FolderHelpers.h"
#include "foundation/files/PathHelpers.h"
#include "foundation/registry/RegKey.h"
#include "logging/clogger/CLogger.h"
#include "packages/providers/FolderPackageSpecification.h"
#include "packages/providers/PackageSpecificationImpl.h"
#include "packages/providers/SpecificationFile.h"
#include "platform/core/LastError.h"
#include "platform/filesystem/FileApi.h"

namespace {

constexpr const char* kComponent = "Loader";
constexpr const char* kCreateComponent = "create3rdPartyPkgSpecs";
constexpr const char* kSearchPathsKey = "Software\\Orvanta\\Sorvane\\SearchPaths";
constexpr const char* kSpecificationFile = "specification.pkg";
constexpr const char* kCacheFile = "PkgDBCache.xml";
constexpr REGSAM kRead = 0x20019;

// Accepts both kinds of slash; a path without one is already a name.
std::string NameOf(const std::string& path) {
  const size_t separator = path.find_last_of("\\/");
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

bool IsGeneratedName(const std::string& name) {
  return strcasecmp(name.c_str(), kSpecificationFile) == 0 || strcasecmp(name.c_str(), kCacheFile) == 0;
}

// A directory that bears the name does not count as the file.
bool FileExists(const std::string& path) {
  const DWORD attributes = win::GetFileAttributesA(path.c_str());
  return attributes != win::INVALID_FILE_ATTRIBUTES && (attributes & win::FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool WriteSpecification(PackageSpecificationImpl& specification, const std::string& path) {
  return writePackageSpecification(path, specification, nullptr);
}

// The context is the address of the caller's regenerate flag, so that flag must stay alive during
// the enumeration.
bool ExtractSubKey(RegKey&, const char* name, void* context) {
  return extractSearchPathSpecification(name, *static_cast<bool*>(context));
}

}  // namespace

// Judges each folder that holds a specification by the files in its whole tree. Only files are
// deleted; the folders remain.
void deleteStaleSpecifications(const std::string& folder) {
  if (folder.empty()) return;
  std::set<std::string> specifications;
  ListFiles(folder.c_str(), kSpecificationFile, true, &specifications, -1);
  for (const std::string& specification : specifications) {
    const size_t separator = specification.find_last_of("\\/");
    if (separator == std::string::npos) continue;
    const std::string specificationFolder = specification.substr(0, separator);
    std::set<std::string> files;
    ListFiles(specificationFolder.c_str(), "*.*", true, &files, -1);
    // The listing is made afresh for each specification, so it can be empty: if a folder and its
    // subfolder hold just one specification each, handling the folder deletes both, and the
    // subfolder's turn finds nothing. More than two files in the tree leave the folder alone, even
    // if all are generated.
    if (files.empty() || files.size() > 2) continue;
    bool onlyGenerated = true;
    for (const std::string& file : files) onlyGenerated = onlyGenerated && IsGeneratedName(NameOf(file));
    if (!onlyGenerated) continue;
    for (const std::string& file : files) {
      LOG_PRINT(kComponent, 1, "Deleting stale PackageSpecification file \"%s\"", file.c_str());
      if (!win::DeleteFileA(file.c_str())) {
        LOG_PRINT(kComponent, 1, "Win32 error %d while attempting to delete stale PackageSpecification file \"%s\"",
                  static_cast<int>(win::GetLastError()), file.c_str());
      }
    }
  }
}

void extractSearchPathSpecifications(bool regenerate) {
  RegKey searchPaths(win::HKEY_LOCAL_MACHINE, kSearchPathsKey, false, kRead);
  // A missing key simply means there are no search paths to handle.
  if (!searchPaths.Handle()) return;
  searchPaths.EnumSubKeys(&ExtractSubKey, &regenerate);
}

// Opens the parent key itself, so it can also be called for a single name outside the enumeration.
bool extractSearchPathSpecification(const char* name, bool regenerate) {
  if (!name) return true;
  RegKey searchPaths(win::HKEY_LOCAL_MACHINE, kSearchPathsKey, false, kRead);
  RegKey key(searchPaths, name, false, kRead);
  if (!key.Handle()) return true;
  if (!regenerate) {
    std::string path;
    // Both files must exist below the key's Path value for the entry to be skipped. If Path cannot
    // be read, the extraction goes ahead.
    if (key.QueryString("Path", &path) && FileExists(PathJoin(path, std::string(kSpecificationFile))) &&
        FileExists(PathJoin(path, std::string(kCacheFile)))) {
      LOG_PRINT(kComponent, 20, "Package specification data from %s\\%s is already up date", kSearchPathsKey, name);
      return true;
    }
  }
  LOG_PRINT(kComponent, 20, "Extracting package data from %s\\%s", kSearchPathsKey, name);
  std::unique_ptr<PackageSpecificationImpl> specification = readRegistryPackageSpecification(key, nullptr, name);
  if (!specification) {
    LOG_PRINT(kComponent, 1, "PackageSpecification instance construction failed");
    return true;
  }
  // The target folder comes from the specification that was read, not from the Path value tested
  // above.
  const std::string path = PathJoin(specification->getDirectory(), std::string(kSpecificationFile));
  if (!WriteSpecification(*specification, path)) {
    LOG_PRINT(kComponent, 1, "Error writing specification file \"%s\"", path.c_str());
  }
  return true;
}

// Both modes come down to a base folder and a set of names below it, which the loop then treats
// alike. The result counts specifications written in this call, so 0 can also mean that everything
// was already there.
int create3rdPartyPkgSpecs(const std::string& folder, bool regenerate, bool shared) {
  if (folder.empty()) return 0;
  std::string base;
  std::set<std::string> directories;
  if (shared) {
    base = PathJoin(PathJoin(folder, std::string("Shared")), std::string("Applications"));
    ListSubfolders(base.c_str(), "*", &directories);
  } else {
    std::string full;
    NormalizePathOrUrl(&full, folder.c_str());
    // A trailing slash would leave an empty name after the split. "C:\Apps\Mail\" is shortened
    // first and then gives the base "C:\Apps" and the name "Mail".
    if (!full.empty() && (full.back() == '\\' || full.back() == '/')) full.pop_back();
    const size_t separator = full.find_last_of("\\/");
    if (separator == std::string::npos) return 0;
    base = full.substr(0, separator);
    // For a folder directly below the root, such as "/Mail", nothing stands before the slash, so
    // the slash itself becomes the base.
    if (base.empty()) base = full.substr(0, 1);
    directories.insert(full.substr(separator + 1));
  }
  int written = 0;
  if (directories.empty()) return 0;
  LOG_PRINT(kCreateComponent, 20, "%d third Party App Directories:", static_cast<int>(directories.size()));
  for (const std::string& name : directories) {
    LOG_PRINT(kCreateComponent, 20, "  Directory: %s", name.c_str());
    const std::string directory = PathJoin(base, name);
    const std::string specificationPath = PathJoin(directory, std::string(kSpecificationFile));
    const std::string cachePath = PathJoin(directory, std::string(kCacheFile));
    // Both old files go before the folder is read, so an old cache does not remain beside a new
    // specification. A failed deletion is logged and does not stop the rebuild.
    if (regenerate) {
      for (const std::string& path : {specificationPath, cachePath}) {
        if (FileExists(path) && !win::DeleteFileA(path.c_str())) {
          LOG_PRINT(kCreateComponent, 10, "Win32 error %d while attempting to delete existing index file \"%s\"",
                    static_cast<int>(win::GetLastError()), path.c_str());
        }
      }
    } else if (FileExists(specificationPath) && FileExists(cachePath)) {
      continue;
    }
    std::unique_ptr<PackageSpecificationImpl> specification =
        makeFolderPackageSpecification(name.c_str(), base, nullptr);
    // The tree was read from the disk just now: it is written as it stands.
    if (specification &&
        writePackageSpecification(specificationPath, *specification, nullptr, &specification->files()))
      ++written;
  }
  return written;
}
