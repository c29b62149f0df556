/*
 * Walks folder trees for specification files and collects their paths in a set, so a file reached
 * twice is listed once. One recursive search does the work, and only its top call can report an
 * unreachable folder. The source search runs it once per sub-path and merges the results. The
 * cache search runs it once over the whole cache folder, then keeps the packages whose information
 * file names a wanted sub-path.
 */
#include "packages/providers/SpecificationSearch.h"

#include <unistd.h>

#include <cctype>

#include "foundation/files/FolderHelpers.h"
#include "foundation/files/PathHelpers.h"
#include "logging/clogger/CLogger.h"
#include "platform/filesystem/DirectoryApi.h"
#include "platform/filesystem/FileApi.h"
#include "platform/filesystem/PathMapping.h"
#include "platform/profile/Profile.h"

namespace {

// The listing treats a folder it cannot read as empty, so reachability is
// tested here.
bool CanSearch(const std::string& folder) {
  const DWORD attributes = win::GetFileAttributesA(folder.c_str());
  if (attributes == win::INVALID_FILE_ATTRIBUTES || !(attributes & win::FILE_ATTRIBUTE_DIRECTORY)) return false;
  // Listing a folder needs read permission and entering it needs execute permission, so both are
  // asked for. The path is resolved first because access is a system call that knows nothing of
  // the mapped paths.
  return ::access(platform::ResolvePath(folder).c_str(), R_OK | X_OK) == 0;
}

int Search(const std::string& folder, std::set<std::string>* files, bool top) {
  win::WIN32_FIND_DATAA found{};
  const std::string pattern = PathJoin(folder, std::string(kSpecificationFileName));
  HANDLE find = win::FindFirstFileA(pattern.c_str(), &found);
  if (find != win::INVALID_HANDLE_VALUE) {
    win::FindClose(find);
    // A folder that happens to bear the file's name is no match, and the search goes on into the
    // sub-folders.
    if (!(found.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY)) {
      files->insert(PathJoin(folder, std::string(found.cFileName)));
      // The count is that of the whole set, including entries the caller had put there before.
      return static_cast<int>(files->size());
    }
  }
  // Tested only after the direct lookup failed, and only for the starting folder. Below it, an
  // unreadable folder adds nothing and does not stop the search, as the recursive results are not
  // looked at.
  if (top && !CanSearch(folder)) return -1;
  std::set<std::string> folders;
  ListSubfolders(folder.c_str(), "*", &folders);
  for (const std::string& name : folders) Search(PathJoin(folder, name), files, false);
  return static_cast<int>(files->size());
}

// A folder text for comparison: one trailing separator dropped, either
// separator the same, letters without case.
std::string Comparable(std::string path) {
  if (!path.empty() && (path.back() == '\\' || path.back() == '/')) path.pop_back();
  // The cast to unsigned char is needed because tolower is undefined for negative values, which a
  // plain char can hold for non-ASCII letters.
  for (char& c : path) c = c == '\\' ? '/' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return path;
}

}  // namespace

int findSpecificationFiles(const std::string& folder, std::set<std::string>* files) {
  return Search(folder, files, true);
}

int findSourceSpecificationFiles(const std::string& location, const std::set<std::string>& subPaths,
                                 std::set<std::string>* files) {
  if (subPaths.empty()) return findSpecificationFiles(location, files);
  for (const std::string& subPath : subPaths) {
    const std::string folder = PathJoin(location, subPath);
    std::set<std::string> found;
    if (findSpecificationFiles(folder, &found) == -1) {
      LOG_PRINT("PackageProviderImpl", 10, "Cannot connect to source location: %s", folder.c_str());
      continue;
    }
    files->insert(found.begin(), found.end());
  }
  // With sub-paths the result is never -1: if none can be reached, it is the size of the set as it
  // was passed in.
  return static_cast<int>(files->size());
}

int findCachedSpecificationFiles(const std::string& cacheFolder, const std::set<std::string>& subPaths,
                                 std::set<std::string>* files) {
  std::set<std::string> found;
  if (findSpecificationFiles(cacheFolder, &found) == -1) {
    LOG_PRINT("PackageProviderImpl", 1, "Cannot find cache location: %s", cacheFolder.c_str());
    return -1;
  }
  if (subPaths.empty()) {
    *files = std::move(found);
    return static_cast<int>(files->size());
  }
  for (const std::string& subPath : subPaths) {
    const std::string wanted = Comparable(PathJoin(cacheFolder, subPath));
    for (const std::string& file : found) {
      std::string packageFolder;
      SplitPath(file.c_str(), &packageFolder, nullptr);
      const std::string info = PathJoin(packageFolder, std::string(kCacheInfoFileName));
      // An absent information file or entry leaves the value empty through the default, and such a
      // package matches no sub-path. Both sides are joined to the cache folder before comparing,
      // so they differ only in their sub-paths.
      char value[261] = {};
      win::GetPrivateProfileStringA("Source", "subpath", "", value, sizeof value, info.c_str());
      if (value[0] && Comparable(PathJoin(cacheFolder, std::string(value))) == wanted) files->insert(file);
    }
  }
  return static_cast<int>(files->size());
}
