#include "foundation/files/FileSystemEntry.h"

#include <vector>

#include "foundation/diagnostics/LoggerHooks.h"
#include "platform/filesystem/DirectoryApi.h"
#include "platform/filesystem/FileApi.h"
#include "platform/filesystem/PathMapping.h"

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Windows-shaped paths keep "\", Linux paths "/".
char SeparatorFor(const std::string& path) {
  const bool drive = path.size() >= 2 && path[1] == ':';
  return drive || path.find('\\') != std::string::npos ? '\\' : '/';
}

// An empty path stays empty: it names no folder (and never the root).
std::string AbsoluteWithSeparator(const char* path) {
  std::string full = path ? path : "";
  if (full.empty()) return full;
  std::vector<char> buffer(full.size() + 4096);
  const DWORD length = win::GetFullPathNameA(full.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
  if (length > 0 && length < buffer.size()) full.assign(buffer.data(), length);
  if (!IsSeparator(full.back())) full += SeparatorFor(full);
  return full;
}

void ClearReadOnly(const std::string& path, DWORD attributes) {
  if (attributes != win::INVALID_FILE_ATTRIBUTES && (attributes & win::FILE_ATTRIBUTE_READONLY))
    win::SetFileAttributesA(path.c_str(), attributes & ~win::FILE_ATTRIBUTE_READONLY);
}

// Removal goes on past what it cannot delete; the leftovers are logged.
void WarnLeftBehind(const std::string& path) {
  const DWORD error = win::GetLastError();
  HookedComponentLog(__FILE__, __LINE__, "FileSystemEntry", 10, "Could not remove %s (error %lu)", path.c_str(), error);
}

}  // namespace

FileSystemEntry::FileSystemEntry(const char* path) : fullPath_(AbsoluteWithSeparator(path)) {
  if (fullPath_.empty()) return;
  // Skip the trailing separators, then go back to the previous one.
  size_t end = fullPath_.size();
  while (end > 0 && IsSeparator(fullPath_[end - 1])) --end;
  size_t separator = end;
  while (separator > 0 && !IsSeparator(fullPath_[separator - 1])) --separator;
  if (separator == 0) return;  // no separator before the name: a root
  // The name starting at the third character of a path that starts with a
  // separator is the server of a network path: it has no parent.
  if (separator == 2 && IsSeparator(fullPath_[0])) return;
  parent_ = std::make_unique<FileSystemEntry>(fullPath_.substr(0, separator).c_str());
}

bool FileSystemEntry::Exists() const {
  return !fullPath_.empty() && win::GetFileAttributesA(fullPath_.c_str()) != win::INVALID_FILE_ATTRIBUTES;
}

DWORD FileSystemEntry::Create() {
  if (fullPath_.empty()) return win::ERROR_PATH_NOT_FOUND;
  if (Exists()) return 0;
  if (parent_) {
    if (const DWORD error = parent_->Create(); error != 0) return error;
  }
  if (!win::CreateDirectoryA(fullPath_.c_str(), nullptr)) return win::GetLastError();
  created_ = true;
  return 0;
}

DWORD FileSystemEntry::RemoveTree() {
  if (fullPath_.empty()) return win::ERROR_PATH_NOT_FOUND;
  if (!Exists()) return 0;
  win::WIN32_FIND_DATAA data;
  HANDLE find = win::FindFirstFileA((fullPath_ + "*").c_str(), &data);
  if (find == win::INVALID_HANDLE_VALUE) return win::GetLastError();
  do {
    const std::string name = data.cFileName;
    if (name == "." || name == "..") continue;
    const std::string child = fullPath_ + name;
    ClearReadOnly(child, data.dwFileAttributes);
    const bool link = data.dwFileAttributes & win::FILE_ATTRIBUTE_REPARSE_POINT;
    if (data.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY) {
      if (link && !win::RemoveDirectoryA(child.c_str())) WarnLeftBehind(child);
      if (!link) FileSystemEntry(child.c_str()).RemoveTree();
    } else if (!win::DeleteFileA(child.c_str())) {
      WarnLeftBehind(child);
    }
  } while (win::FindNextFileA(find, &data));
  win::FindClose(find);
  ClearReadOnly(fullPath_, win::GetFileAttributesA(fullPath_.c_str()));
  if (!win::RemoveDirectoryA(fullPath_.c_str())) WarnLeftBehind(fullPath_);
  return 0;
}
