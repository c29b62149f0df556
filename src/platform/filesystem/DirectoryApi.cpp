/*
 * Serves the Win32 folder calls with POSIX ones. Names go through ResolvePath before they reach
 * the file system, except in the full-path calls, which work on the text alone and ask for the
 * current folder when the name is relative. The W forms narrow their arguments, share the work of
 * the A forms or of FullPath, and widen the result. FindFirstFileA reads a whole listing into a
 * FindObject and sorts it; FindNextFileA steps through that stored list until FindClose releases
 * it, so later changes in the folder do not show. ListEntryKinds splits and matches patterns the
 * same way but visits entries as readdir gives them.
 */
#include "platform/filesystem/DirectoryApi.h"

#include "platform/filesystem/ArchiveAttribute.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "platform/core/LoaderHome.h"
#include "platform/filesystem/ErrnoMapping.h"
#include "platform/filesystem/PathMapping.h"
#include "platform/filesystem/Wildcard.h"

namespace win {

namespace {

// Turns "/a/b//" into "/a/b" but stops at one character, so that the root stays "/" and does not
// become an empty path.
std::string WithoutTrailingSeparators(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool HasWildcard(std::string_view pattern) { return pattern.find_first_of("*?") != std::string_view::npos; }

// Copies TEXT into a caller buffer with the Win32 length rules.
template <typename Char>
DWORD CopyOut(const std::basic_string<Char>& text, Char* buffer, DWORD size) {
  // The two results never overlap: a copy returns the length without the NUL, a refusal the length
  // with it. For "/tmp" a size of 5 copies and returns 4, while a size of 4 leaves the buffer
  // alone and returns 5. Callers tell success by comparing the result with the text's length.
  if (!buffer || size < text.size() + 1) return static_cast<DWORD>(text.size() + 1);
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = 0;
  return static_cast<DWORD>(text.size());
}

// An absolute POSIX path that the steps below would give back as it is:
// one separator kind, no empty, "." or ".." part. Most paths are already so.
bool IsPlainAbsolute(std::string_view name) {
  if (name.empty() || name[0] != '/') return false;
  size_t part = 1;
  // Runs one step past the last character so that the final part is checked too: "/a/.." is
  // refused at i == 5, while "/a/" passes because its empty part is the last one.
  for (size_t i = 1; i <= name.size(); ++i) {
    if (i < name.size() && name[i] == '\\') return false;
    if (i < name.size() && name[i] != '/') continue;
    const std::string_view piece = name.substr(part, i - part);
    // Only the part after a final separator may be empty.
    if ((piece.empty() && i != name.size()) || piece == "." || piece == "..") return false;
    part = i + 1;
  }
  return true;
}

// Splits the name into a root that ".." cannot climb above and a rest that is resolved part by
// part, then joins them with the separator that fits the root. This is text work: nothing is
// looked up on disk, so links are not followed and the path need not exist. Fails only when the
// current folder cannot be read.
bool FullPath(std::string_view name, std::string& full) {
  if (IsPlainAbsolute(name)) {
    full.assign(name);
    return true;
  }
  std::string root;
  std::string rest;
  char separator = '/';
  if (name.size() >= 2 && platform::IsPathSeparator(name[0]) && platform::IsPathSeparator(name[1])) {
    // \\server\share is the root of a network path.
    separator = '\\';
    size_t pos = 2;
    // Steps over the server and then the share. For "\\srv\share\a\..\b" pos goes from 2 to 6 to
    // 12, which leaves "a\..\b" as the rest and gives "\\srv\share\b". With "\\srv" alone pos runs
    // past the end, hence the min below.
    for (int part = 0; part < 2 && pos <= name.size(); ++part) {
      size_t end = pos;
      while (end < name.size() && !platform::IsPathSeparator(name[end])) ++end;
      pos = end + 1;
    }
    const size_t split = std::min(pos, name.size());
    root = "\\\\" + std::string(name.substr(2, split - 2));
    for (char& c : root)
      if (c == '/') c = '\\';
    if (!root.empty() && root.back() != '\\') root += '\\';
    rest = std::string(name.substr(split));
  } else if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':') {
    separator = '\\';
    // The root gets its separator whether or not the name had one, so "C:x" and "C:\x" both become
    // "C:\x"; there is no current folder per drive.
    root = std::string(name.substr(0, 2)) + "\\";
    rest = std::string(name.substr(2));
  } else if (!name.empty() && platform::IsPathSeparator(name[0])) {
    root.assign(1, '/');
    rest = std::string(name);
  } else {
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) {
      SetLastError(platform::Win32ErrorFromErrno(errno));
      return false;
    }
    root.assign(1, '/');
    // The current folder joins the rest rather than the root, so ".." can climb out of it: "../x/"
    // below "/home/u" gives "/home/x/".
    rest = std::string(cwd) + "/" + std::string(name);
  }

  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos <= rest.size()) {
    size_t end = pos;
    while (end < rest.size() && !platform::IsPathSeparator(rest[end])) ++end;
    std::string part = rest.substr(pos, end - pos);
    if (part == "..") {
      // A ".." with nothing left to drop is ignored, which keeps "/../a" at "/a".
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(std::move(part));
    }
    pos = end + 1;
  }
  full = root;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) full += separator;
    full += parts[i];
  }
  const bool trailing = !rest.empty() && platform::IsPathSeparator(rest.back());
  // A bare root already ends in its separator, so a second one is added only after at least one
  // part.
  if (trailing && !parts.empty()) full += separator;
  return true;
}

// One listed entry in Win32 terms, filled in by DescribeEntry when the folder is read, so that
// stepping through the listing needs no further file calls.
struct FoundEntry {
  std::string name;
  DWORD attributes;
  FILETIME created, accessed, written;
  uint64_t size;
};

// The listing behind a find handle. The field next is the index of the entry FindNextFileA hands
// out next; it equals the size of entries once the listing is used up.
class FindObject : public KernelObject {
 public:
  std::vector<FoundEntry> entries;
  size_t next = 0;
};

FILETIME TimeOf(const timespec& t) { return platform::FileTimeFromUnix(t.tv_sec, t.tv_nsec); }

// FOLDER is open as DIRECTORY: the entry is looked at through it, so that
// the folder's path is not walked again for every entry.
bool DescribeEntry(int directory, const std::string& folder, const std::string& name, FoundEntry& entry) {
  // The archive mark is read by path, not through the open folder, so the full path is still
  // needed here.
  const std::string path = folder + "/" + name;
  struct stat link {};
  if (fstatat(directory, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0) return false;
  struct stat target = link;
  entry.name = name;
  entry.attributes = 0;
  if (S_ISLNK(link.st_mode)) {
    entry.attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    // Folder and read-only bits come from where the link leads. A link that leads nowhere is
    // described by its own data instead, so it is still listed.
    if (fstatat(directory, name.c_str(), &target, 0) != 0) target = link;
  }
  if (S_ISDIR(target.st_mode)) entry.attributes |= FILE_ATTRIBUTE_DIRECTORY;
  else if (!S_ISLNK(link.st_mode) && platform::HasArchiveAttribute(path))
    entry.attributes |= FILE_ATTRIBUTE_ARCHIVE;
  if ((target.st_mode & 0222) == 0) entry.attributes |= FILE_ATTRIBUTE_READONLY;
  // FILE_ATTRIBUTE_NORMAL stands alone by the Win32 rules, so it is used just when no other bit
  // was set.
  if (entry.attributes == 0) entry.attributes = FILE_ATTRIBUTE_NORMAL;
  // The POSIX stat structure has no birth time; the last inode change is given as the creation
  // time. All three times are those of the entry itself, even for a link.
  entry.created = TimeOf(link.st_ctim);
  entry.accessed = TimeOf(link.st_atim);
  entry.written = TimeOf(link.st_mtim);
  entry.size = S_ISREG(link.st_mode) ? static_cast<uint64_t>(link.st_size) : 0;
  return true;
}

// Puts "." and ".." first, then compares without regard to case. Names that differ in case alone
// fall back to a byte comparison, so the order does not depend on readdir: "a", "B", "b".
bool NameOrder(const FoundEntry& a, const FoundEntry& b) {
  auto rank = [](const std::string& n) { return n == "." ? 0 : n == ".." ? 1 : 2; };
  if (rank(a.name) != rank(b.name)) return rank(a.name) < rank(b.name);
  const int folded = strcasecmp(a.name.c_str(), b.name.c_str());
  return folded != 0 ? folded < 0 : a.name < b.name;
}

FindObject* FindFromHandle(HANDLE handle) {
  // INVALID_HANDLE_VALUE has to be ruled out before the cast, because dynamic_cast reads the
  // object behind the pointer. A handle to another kind of kernel object casts to null and is
  // refused as well.
  auto* find = (handle && handle != INVALID_HANDLE_VALUE) ? dynamic_cast<FindObject*>(handle) : nullptr;
  if (!find) SetLastError(ERROR_INVALID_HANDLE);
  return find;
}

void FillData(const FoundEntry& entry, WIN32_FIND_DATAA* data) {
  std::memset(data, 0, sizeof *data);
  data->dwFileAttributes = entry.attributes;
  data->ftCreationTime = entry.created;
  data->ftLastAccessTime = entry.accessed;
  data->ftLastWriteTime = entry.written;
  // The size is split in two halves: 5 GiB is 0x140000000, so high is 1 and low is 0x40000000.
  data->nFileSizeHigh = static_cast<DWORD>(entry.size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(entry.size & 0xFFFFFFFFu);
  // Copies at most 259 bytes; the memset above guarantees the closing NUL.
  std::strncpy(data->cFileName, entry.name.c_str(), MAX_PATH - 1);
}

void WidenData(const WIN32_FIND_DATAA& narrow, WIN32_FIND_DATAW* data) {
  std::memset(data, 0, sizeof *data);
  data->dwFileAttributes = narrow.dwFileAttributes;
  data->ftCreationTime = narrow.ftCreationTime;
  data->ftLastAccessTime = narrow.ftLastAccessTime;
  data->ftLastWriteTime = narrow.ftLastWriteTime;
  data->nFileSizeHigh = narrow.nFileSizeHigh;
  data->nFileSizeLow = narrow.nFileSizeLow;
  const std::u16string name = platform::NarrowPathToWide(narrow.cFileName);
  // Stops at 259 units so that the zero written by memset ends the name.
  std::copy_n(name.begin(), std::min<size_t>(name.size(), MAX_PATH - 1), data->cFileName);
}

// Runs FN on the narrow form of NAME and passes its result on. FAILURE takes its type from what FN
// returns, so FALSE and INVALID_HANDLE_VALUE both fit. The narrow text lives only until FN
// returns, so FN must not keep the pointer.
template <typename Fn>
auto WithNarrow(const WCHAR* name, Fn fn, decltype(fn(nullptr)) failure) {
  std::string narrow;
  if (!platform::WidePathToNarrow(name, narrow)) {
    SetLastError(name ? ERROR_INVALID_NAME : ERROR_INVALID_PARAMETER);
    return failure;
  }
  return fn(narrow.c_str());
}

}  // namespace

BOOL CreateDirectoryA(const char* name, const SECURITY_ATTRIBUTES*) {
  if (!name || !*name) {
    SetLastError(name ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (platform::IsNetworkRootPath(name)) {
    SetLastError(ERROR_BAD_NETPATH);
    return FALSE;
  }
  const std::string path = platform::ResolvePath(name);
  // The mode is given to mkdir itself, so the folder is at no moment open to other users.
  if (mkdir(path.c_str(), 0700) != 0) {
    platform::SetLastErrorFromErrno(errno, path);
    return FALSE;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL CreateDirectoryW(const WCHAR* name, const SECURITY_ATTRIBUTES* security) {
  return WithNarrow(name, [&](const char* n) { return CreateDirectoryA(n, security); }, FALSE);
}

BOOL RemoveDirectoryA(const char* name) {
  if (!name || !*name) {
    SetLastError(name ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // With a trailing "/" lstat would follow a link to its folder, and the link branch below would
  // never be taken.
  const std::string path = WithoutTrailingSeparators(platform::ResolvePath(name));
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    platform::SetLastErrorFromErrno(errno, path);
    return FALSE;
  }
  if (S_ISLNK(st.st_mode)) {
    struct stat target {};
    // Only a link that leads to a folder counts as one here; a link to a file, or one that leads
    // nowhere, gives ERROR_DIRECTORY.
    if (stat(path.c_str(), &target) != 0 || !S_ISDIR(target.st_mode)) {
      SetLastError(ERROR_DIRECTORY);
      return FALSE;
    }
    if (unlink(path.c_str()) != 0) {
      platform::SetLastErrorFromErrno(errno, path);
      return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  }
  if (!S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_DIRECTORY);
    return FALSE;
  }
  // On Linux rmdir goes by the permissions of the parent folder and would remove a read-only
  // folder, so the Win32 rule is checked by hand.
  if ((st.st_mode & 0222) == 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (rmdir(path.c_str()) != 0) {
    platform::SetLastErrorFromErrno(errno, path);
    return FALSE;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL RemoveDirectoryW(const WCHAR* name) {
  return WithNarrow(name, [](const char* n) { return RemoveDirectoryA(n); }, FALSE);
}

DWORD GetFullPathNameA(const char* name, DWORD size, char* buffer, char** filePart) {
  if (filePart) *filePart = nullptr;
  if (!name || !*name) {
    SetLastError(name ? ERROR_INVALID_NAME : ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string full;
  if (!FullPath(name, full)) return 0;
  const DWORD result = CopyOut(full, buffer, size);
  // True only when CopyOut really copied, so filePart never points into a buffer that was not
  // filled. For "/tmp/a.txt" the last separator is at 4 and filePart becomes buffer + 5. After a
  // trailing separator there is no last component, and filePart stays null.
  if (result <= full.size() && filePart) {
    const size_t last = full.find_last_of("\\/");
    if (last != std::string::npos && last + 1 < full.size()) *filePart = buffer + last + 1;
  }
  SetLastError(ERROR_SUCCESS);
  return result;
}

DWORD GetFullPathNameW(const WCHAR* name, DWORD size, WCHAR* buffer, WCHAR** filePart) {
  if (filePart) *filePart = nullptr;
  std::string narrow;
  if (!name || !*name || !platform::WidePathToNarrow(name, narrow)) {
    SetLastError(name ? ERROR_INVALID_NAME : ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string full;
  if (!FullPath(narrow, full)) return 0;
  const std::u16string wide = platform::NarrowPathToWide(full);
  // Sizes count UTF-16 units here, not bytes, so the last separator is searched for again in the
  // wide text.
  const DWORD result = CopyOut(wide, buffer, size);
  if (result <= wide.size() && filePart) {
    const size_t last = wide.find_last_of(u"\\/");
    if (last != std::u16string::npos && last + 1 < wide.size()) *filePart = buffer + last + 1;
  }
  SetLastError(ERROR_SUCCESS);
  return result;
}

DWORD GetCurrentDirectoryA(DWORD size, char* buffer) {
  char cwd[4096];
  // A current folder too long for the 4096 bytes fails with ERANGE, which the mapping reports as
  // ERROR_ACCESS_DENIED.
  if (!getcwd(cwd, sizeof cwd)) {
    SetLastError(platform::Win32ErrorFromErrno(errno));
    return 0;
  }
  return CopyOut(std::string(cwd), buffer, size);
}

DWORD GetShortPathNameA(const char* name, char* buffer, DWORD size) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::string path = platform::ResolvePath(name);
  struct stat st {};
  // The resolved path serves only to check that the entry exists; what is copied out is the name
  // as the caller spelled it. An empty name is treated as missing.
  if (!*name || lstat(path.c_str(), &st) != 0) {
    platform::SetLastErrorFromErrno(*name ? errno : ENOENT, path);
    return 0;
  }
  SetLastError(ERROR_SUCCESS);
  return CopyOut(std::string(name), buffer, size);
}

DWORD GetTempPathA(DWORD size, char* buffer) {
  std::string folder;
  try {
    // The home folder lookup reports failure by throwing; it is caught here so that callers get an
    // ordinary Win32 error.
    folder = platform::LoaderHomeFolder("tmp").string() + "/";
  } catch (const std::exception&) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  return CopyOut(folder, buffer, size);
}

DWORD GetTempPathW(DWORD size, WCHAR* buffer) {
  char narrow[4096];
  const DWORD length = GetTempPathA(sizeof narrow, narrow);
  // A length of 4096 or more means the path did not fit and narrow was left unfilled, so it must
  // not be read.
  if (length == 0 || length >= sizeof narrow) return 0;
  return CopyOut(platform::NarrowPathToWide(narrow), buffer, size);
}

BOOL GetDiskFreeSpaceExA(const char* folder, ULONGLONG* freeToCaller, ULONGLONG* total, ULONGLONG* totalFree) {
  const std::string path = folder && *folder ? platform::ResolvePath(folder) : std::string(".");
  struct statvfs fs {};
  if (statvfs(path.c_str(), &fs) != 0) {
    platform::SetLastErrorFromErrno(errno, path);
    return FALSE;
  }
  // Block counts are in units of f_frsize and are widened before the multiplication: 1000 blocks
  // of 4096 give 4096000 bytes. f_bavail leaves out the blocks reserved for root, which f_bfree
  // includes.
  if (freeToCaller) *freeToCaller = ULONGLONG{fs.f_bavail} * fs.f_frsize;
  if (total) *total = ULONGLONG{fs.f_blocks} * fs.f_frsize;
  if (totalFree) *totalFree = ULONGLONG{fs.f_bfree} * fs.f_frsize;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// The folder and the name pattern of a listing's pattern.
void SplitPattern(std::string_view text, std::string* folder, std::string* namePattern) {
  const size_t cut = text.find_last_of("\\/");
  // The separator stays with the folder, so that "/x*" lists "/" and not an empty path. A pattern
  // without a separator lists the current folder; "C:\logs\*.txt" splits into "C:\logs\" and
  // "*.txt".
  const std::string folderPart = cut == std::string_view::npos ? std::string(".") : std::string(text.substr(0, cut + 1));
  *namePattern = std::string(cut == std::string_view::npos ? text : text.substr(cut + 1));
  *folder = WithoutTrailingSeparators(platform::ResolvePath(folderPart));
}

HANDLE FindFirstFileA(const char* pattern, WIN32_FIND_DATAA* data) {
  if (!pattern || !data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::string folder;
  std::string namePattern;
  SplitPattern(pattern, &folder, &namePattern);
  // A pattern that ends in a separator names no entry to look for.
  if (namePattern.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  DIR* dir = opendir(folder.c_str());
  if (!dir) {
    // ENOENT here concerns the folder, not the entry, so it must not become ERROR_FILE_NOT_FOUND
    // as the general mapping would have it.
    SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : platform::Win32ErrorFromErrno(errno));
    return INVALID_HANDLE_VALUE;
  }
  auto* find = new FindObject;
  const bool wildcard = HasWildcard(namePattern);
  while (dirent* item = readdir(dir)) {
    const std::string name = item->d_name;
    const bool match = wildcard ? platform::MatchFileNamePattern(namePattern, name)
                                : strcasecmp(name.c_str(), namePattern.c_str()) == 0;
    FoundEntry entry;
    // An entry removed between readdir and this look fails to be described and is left out.
    if (match && DescribeEntry(dirfd(dir), folder, name, entry)) find->entries.push_back(std::move(entry));
  }
  closedir(dir);
  std::sort(find->entries.begin(), find->entries.end(), NameOrder);
  if (!wildcard && find->entries.size() > 1) {
    // The exact spelling wins over other spellings of the same name.
    auto exact = std::find_if(find->entries.begin(), find->entries.end(),
                              [&](const FoundEntry& e) { return e.name == namePattern; });
    // Without an exact match the first in sort order is taken, so a name without wildcards yields
    // one entry even where "A.txt" and "a.txt" both exist.
    FoundEntry chosen = exact != find->entries.end() ? *exact : find->entries.front();
    find->entries.assign(1, chosen);
  }
  if (find->entries.empty()) {
    find->Release();
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  FillData(find->entries[0], data);
  // Entry 0 has just been handed out, so FindNextFileA starts at 1.
  find->next = 1;
  SetLastError(ERROR_SUCCESS);
  return find;
}

HANDLE FindFirstFileW(const WCHAR* pattern, WIN32_FIND_DATAW* data) {
  if (!data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  WIN32_FIND_DATAA narrow;
  HANDLE find = WithNarrow(pattern, [&](const char* n) { return FindFirstFileA(n, &narrow); }, INVALID_HANDLE_VALUE);
  // The narrow data is filled in only on success; after a failure it is uninitialised and must not
  // be widened.
  if (find != INVALID_HANDLE_VALUE) WidenData(narrow, data);
  return find;
}

BOOL FindNextFileA(HANDLE handle, WIN32_FIND_DATAA* data) {
  FindObject* find = FindFromHandle(handle);
  if (!find) return FALSE;
  if (!data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The index stays at the end, so further calls keep giving ERROR_NO_MORE_FILES.
  if (find->next >= find->entries.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  FillData(find->entries[find->next++], data);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL FindNextFileW(HANDLE handle, WIN32_FIND_DATAW* data) {
  // Checked before the narrow call, which would otherwise step past an entry the caller never
  // gets.
  if (!data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  WIN32_FIND_DATAA narrow;
  if (!FindNextFileA(handle, &narrow)) return FALSE;
  WidenData(narrow, data);
  return TRUE;
}

BOOL FindClose(HANDLE handle) {
  FindObject* find = FindFromHandle(handle);
  if (!find) return FALSE;
  find->Release();
  return TRUE;
}

}  // namespace win

namespace platform {

bool ListEntryKinds(const char* pattern,
                    const std::function<void(const std::string& name, bool folder, bool link)>& visit) {
  if (!pattern) return false;
  std::string folder;
  std::string namePattern;
  win::SplitPattern(pattern, &folder, &namePattern);
  if (namePattern.empty() || !win::HasWildcard(namePattern)) return false;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return false;
  while (dirent* item = readdir(dir)) {
    const std::string name = item->d_name;
    if (!MatchFileNamePattern(namePattern, name)) continue;
    bool folderKind = item->d_type == DT_DIR;
    bool link = item->d_type == DT_LNK;
    // The kind from readdir settles plain files and folders without a stat. Links need one to
    // learn where they lead, and file systems that give DT_UNKNOWN need one for the kind itself.
    if (item->d_type != DT_DIR && item->d_type != DT_REG) {
      // As FindFirstFileA looks at it: the entry itself, then where a link
      // leads. An entry gone meanwhile is left out, as it is there.
      struct stat entry {};
      if (fstatat(dirfd(dir), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) continue;
      link = S_ISLNK(entry.st_mode);
      // A link that leads nowhere is still visited, as a link and not as a folder.
      if (link && fstatat(dirfd(dir), name.c_str(), &entry, 0) != 0) entry.st_mode = S_IFLNK;
      folderKind = S_ISDIR(entry.st_mode);
    }
    visit(name, folderKind, link);
  }
  closedir(dir);
  return true;
}

}  // namespace platform
