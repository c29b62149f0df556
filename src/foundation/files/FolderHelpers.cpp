/*
 * Collects sub-folder names and file paths into a caller's set, and creates or deletes whole
 * folder trees. The listing functions ask platform::ListEntryKinds first and walk the find API
 * only when it reports false; both ways feed the same set. ListFiles reaches deeper levels by
 * calling ListSubfolders and then itself. Creation and the lenient removal are handed to a
 * FileSystemEntry, while DeleteFolderTree does its own depth-first walk.
 */
#include "foundation/files/FolderHelpers.h"

#include <cstring>

#include "foundation/files/PathHelpers.h"
#include "foundation/files/FileSystemEntry.h"
#include "platform/filesystem/DirectoryApi.h"
#include "platform/filesystem/FileApi.h"

namespace {

bool IsFolder(DWORD attributes) { return attributes & win::FILE_ATTRIBUTE_DIRECTORY; }
bool IsLink(DWORD attributes) { return attributes & win::FILE_ATTRIBUTE_REPARSE_POINT; }

// Calls VISIT for every entry of the listing of PATTERN; false when the
// listing cannot start.
template <typename Visit>
bool ForEachEntry(const std::string& pattern, Visit visit) {
  win::WIN32_FIND_DATAA data;
  HANDLE find = win::FindFirstFileA(pattern.c_str(), &data);
  if (find == win::INVALID_HANDLE_VALUE) return false;
  // The test comes after the visit because FindFirstFileA has already filled data with the first
  // entry; fetching the next one first would lose it.
  do {
    visit(data);
  } while (win::FindNextFileA(find, &data));
  win::FindClose(find);
  return true;
}

std::string Text(const char* text) { return text ? text : ""; }


}  // namespace

bool IsDotEntry(const char* name) { return name && (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0); }

size_t ListSubfolders(const char* folder, const char*, std::set<std::string>* names) {
  if (!names) return 0;
  if (!folder) return names->size();
  const std::string pattern = PathJoin(Text(folder), "*");
  // Links are left out here, so the recursion in ListFiles cannot leave the tree or run in a
  // circle through one.
  const bool listed = platform::ListEntryKinds(pattern.c_str(), [&](const std::string& name, bool isFolder, bool link) {
    if (isFolder && !link && !IsDotEntry(name.c_str())) names->insert(name);
  });
  if (listed) return names->size();
  ForEachEntry(pattern, [&](const win::WIN32_FIND_DATAA& data) {
    if (IsFolder(data.dwFileAttributes) && !IsLink(data.dwFileAttributes) && !IsDotEntry(data.cFileName))
      names->insert(data.cFileName);
  });
  return names->size();
}

size_t ListFiles(const char* folder, const char* pattern, bool recurse, std::set<std::string>* paths, int depth) {
  if (!paths) return 0;
  if (!folder) return paths->size();
  const std::string base = Text(folder);
  // The depth counts down with each level: 2 lists the folder, its children (1) and its
  // grandchildren (0), where this test stops the descent. A negative depth is passed on unchanged
  // and never reaches 0.
  if (recurse && depth != 0) {
    std::set<std::string> subfolders;
    ListSubfolders(base.c_str(), "*", &subfolders);
    for (const std::string& name : subfolders)
      ListFiles(PathJoin(base, name).c_str(), pattern, recurse, paths, depth > 0 ? depth - 1 : depth);
  }
  auto add = [&](const std::string& name) {
    std::string absolute;
    NormalizePathOrUrl(&absolute, PathJoin(base, name).c_str());
    paths->insert(absolute);
  };
  // The pattern limits the files only; sub-folders were gathered above whatever their names.
  const std::string search = PathJoin(base, Text(pattern));
  // Only whether an entry is a folder matters here: the listing tells it.
  const bool listed = platform::ListEntryKinds(search.c_str(), [&](const std::string& name, bool isFolder, bool) {
    if (!isFolder) add(name);
  });
  if (listed) return paths->size();
  ForEachEntry(search, [&](const win::WIN32_FIND_DATAA& data) {
    if (!IsFolder(data.dwFileAttributes)) add(data.cFileName);
  });
  return paths->size();
}

bool EnsureDirectory(const char* folder) {
  if (!folder || !*folder) return false;
  FileSystemEntry entry(folder);
  return entry.Exists() || entry.Create() == 0;
}

bool RemoveDirectoryTree(const char* folder) {
  if (!folder || !*folder) return false;
  FileSystemEntry entry(folder);
  return !entry.Exists() || entry.RemoveTree() == 0;
}

bool DeleteFolderTree(const char* folder, size_t bufferSize) {
  if (!folder || !*folder) return false;
  const std::string base = folder;
  // Room for the folder, "\*" and the terminating NUL.
  if (base.size() + 3 > bufferSize) return false;
  win::WIN32_FIND_DATAA data;
  HANDLE find = win::FindFirstFileA(PathJoin(base, "*").c_str(), &data);
  if (find == win::INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  do {
    // In a do-while, continue jumps to the loop condition, so skipping a dot entry still fetches
    // the next one. Without the skip the recursion would enter the folder itself and its parent.
    if (IsDotEntry(data.cFileName)) continue;
    const std::string path = PathJoin(base, data.cFileName);
    if (IsFolder(data.dwFileAttributes)) {
      // A link to a folder is removed itself; its target stays.
      ok = IsLink(data.dwFileAttributes) ? win::RemoveDirectoryA(path.c_str()) != FALSE
                                         : DeleteFolderTree(path.c_str(), 260);
    } else {
      if (data.dwFileAttributes & win::FILE_ATTRIBUTE_READONLY)
        win::SetFileAttributesA(path.c_str(), data.dwFileAttributes & ~win::FILE_ATTRIBUTE_READONLY);
      ok = win::DeleteFileA(path.c_str()) != FALSE;
    }
  } while (ok && win::FindNextFileA(find, &data));
  // The last error must be read before FindClose, which may change it. It tells a listing that
  // ended from one that broke off, and only after a full one is the emptied folder removed.
  const bool listingDone = ok && win::GetLastError() == win::ERROR_NO_MORE_FILES;
  win::FindClose(find);
  return listingDone && win::RemoveDirectoryA(base.c_str()) != FALSE;
}
