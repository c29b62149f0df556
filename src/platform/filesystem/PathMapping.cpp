/*
 * Turns Windows-shaped path text into Linux paths in two stages. NativePath works on the text
 * alone: it picks a root for a drive letter or a network path and turns backslashes into slashes.
 * ResolvePath starts from that result and looks at the disk, correcting components that differ
 * only in case. The functions keep no state of their own, so a changed environment variable or
 * folder can change the next answer.
 */
#include "platform/filesystem/PathMapping.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>

#include "platform/codepage/CodePageCodecs.h"
#include "platform/core/LoaderHome.h"

namespace platform {

namespace {

bool HasDriveLetter(std::string_view path) {
  return path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
}

bool IsNetworkPath(std::string_view path) {
  return path.size() >= 2 && IsPathSeparator(path[0]) && IsPathSeparator(path[1]);
}

bool Exists(const std::string& path) {
  // lstat looks at a link itself, so a symbolic link whose target is gone still counts as
  // existing.
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// The entry of FOLDER whose name equals NAME without regard to case.
bool FindCaseInsensitive(const std::string& folder, const std::string& name, std::string& found) {
  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return false;
  bool ok = false;
  while (dirent* entry = readdir(dir)) {
    // When several names differ only in case, the first one readdir returns wins, and that order
    // is not sorted.
    if (strcasecmp(entry->d_name, name.c_str()) == 0) {
      found = entry->d_name;
      ok = true;
      break;
    }
  }
  closedir(dir);
  return ok;
}

}  // namespace

bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }

std::filesystem::path DriveRoot(char letter) {
  const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
  // A variable set to an empty string counts as unset.
  if (const char* root = std::getenv("LOADER_DRIVES"); root && *root)
    return std::filesystem::path(root) / std::string(1, lower);
  return LoaderHome() / "drives" / std::string(1, lower);
}

std::filesystem::path NetworkRoot() { return LoaderHome() / "network"; }

bool IsNetworkRootPath(std::string_view path) {
  if (!IsNetworkPath(path)) return false;
  size_t separators = 0;
  for (size_t i = 2; i < path.size(); ++i) {
    if (!IsPathSeparator(path[i])) continue;
    // A separator at the very end does not start another component.
    if (i + 1 == path.size()) break;
    // For "\\srv\share\" the separator after "srv" counts one and the final one ends the loop, so
    // the result is true; "\\srv\share\x" reaches two and gives false.
    if (++separators >= 2) return false;
  }
  return true;
}

bool IsAbsolutePath(std::string_view path) {
  if (!path.empty() && IsPathSeparator(path[0])) return true;
  return HasDriveLetter(path) && path.size() >= 3 && IsPathSeparator(path[2]);
}

std::string NativePath(std::string_view path) {
  std::string rest;
  std::string root;
  if (IsNetworkPath(path)) {
    root = NetworkRoot().string();
    rest = std::string(path.substr(1));  // keeps one leading separator
  } else if (HasDriveLetter(path)) {
    root = DriveRoot(path[0]).string();
    rest = std::string(path.substr(2));
    // "C:x" has no separator after the colon; one is added so that it becomes <root>/x and the
    // name does not run into the root.
    if (!rest.empty() && !IsPathSeparator(rest[0])) rest.insert(rest.begin(), '/');
  } else {
    rest = std::string(path);
  }
  for (char& c : rest)
    if (c == '\\') c = '/';
  return root + rest;
}

std::string ResolvePath(std::string_view path) {
  std::string native = NativePath(path);
  if (native.empty() || Exists(native)) return native;

  // From here on, resolved holds only components found on disk. With /a/Data present,
  // "/a/DATA/new.txt" becomes "/a/Data/new.txt".
  std::string resolved = native[0] == '/' ? "/" : "";
  size_t pos = resolved.size();
  while (pos < native.size()) {
    size_t end = native.find('/', pos);
    if (end == std::string::npos) end = native.size();
    const std::string component = native.substr(pos, end - pos);
    if (!component.empty()) {
      std::string candidate = resolved + component;
      if (!Exists(candidate)) {
        std::string found;
        // Nothing further can match: keep the remainder as given.
        if (component == "." || component == ".." || !FindCaseInsensitive(resolved, component, found))
          return resolved + native.substr(pos);
        candidate = resolved + found;
      }
      resolved = candidate;
    }
    if (end < native.size() && (resolved.empty() || resolved.back() != '/')) resolved += '/';
    pos = end + 1;
  }
  return resolved;
}

bool WidePathToNarrow(const WCHAR* path, std::string& out) {
  out.clear();
  if (!path) return false;
  bool invalid = false;
  codepage::EncodeUtf8(std::u16string_view(path), out, &invalid);
  // A partly encoded path must not reach the caller, as it could name another file.
  if (invalid) out.clear();
  return !invalid;
}

std::u16string NarrowPathToWide(std::string_view path) {
  std::u16string wide;
  codepage::DecodeUtf8(path, wide, nullptr);
  return wide;
}

}  // namespace platform
