/*
 * Loads shared libraries at run time and accepts a file only when its resolved path lies inside an
 * accepted folder. LoadLibraryA tests against the whole list of trusted folders,
 * LoadLibraryFromFolder against the one folder it is given, and both finish in Open. Open counts
 * references per dlopen handle, and GetProcAddress and FreeLibrary refuse handles that are not in
 * that count. A library's string table is registered with the first reference and removed with the
 * last.
 */
#include "platform/module/Library.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <strings.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include "platform/codepage/CodePageCodecs.h"
#include "platform/core/LastError.h"
#include "platform/core/SearchPath.h"
#include "platform/module/Module.h"
#include "platform/resource/StringTable.h"

namespace {

// Guards References() and AddedFolders(). It is not recursive, so code holding it must not call
// TrustedFolders, Open or the public functions that lock it.
std::mutex g_lock;

// References that LoadLibrary gave out, per handle.
std::map<void*, int>& References() {
  static std::map<void*, int> references;
  return references;
}

// Entries are resolved paths without duplicates, because TrustLibraryFolder resolves and compares
// before it adds.
std::vector<std::string>& AddedFolders() {
  static std::vector<std::string> folders;
  return folders;
}

// Follows links and removes "." and "..", so the path must exist; on failure `resolved` is left as
// it was.
bool Resolve(const std::string& path, std::string& resolved) {
  char buffer[PATH_MAX];
  if (!realpath(path.c_str(), buffer)) return false;
  resolved = buffer;
  return true;
}

std::string Slashes(std::string path) {
  for (auto& c : path)
    if (c == '\\') c = '/';
  return path;
}

// The trusted folders, each resolved; folders that do not exist are left out.
std::vector<std::string> TrustedFolders() {
  std::vector<std::string> folders;
  std::string program;
  if (platform::ModuleFileName(nullptr, program)) {
    std::string folder = program.substr(0, program.rfind('/'));
    std::string resolved;
    if (Resolve(folder, resolved)) folders.push_back(resolved);
    // A program in bin/ finds its libraries in the lib/ beside it.
    if (Resolve(folder + "/../lib", resolved)) folders.push_back(resolved);
  }
  std::vector<std::string> configured;
  platform::ReadSearchPath("LOADER_LIBRARY_PATH", configured);
  for (const std::string& entry : configured) {
    std::string resolved;
    // An empty entry fails the first test, since index 0 of an empty string reads as NUL. Relative
    // entries are skipped, as their meaning would change with the current folder.
    if (entry[0] == '/' && Resolve(entry, resolved)) folders.push_back(resolved);
  }
  std::lock_guard<std::mutex> hold(g_lock);
  for (const auto& folder : AddedFolders()) folders.push_back(folder);
  return folders;
}

// Both paths must be resolved already. For folder "/opt/lib", the file "/opt/library/a.so" shares
// the prefix but has 'r' at index 8 instead of '/', so it is outside. The root is handled first
// because it already ends in the separator.
bool IsInside(const std::string& path, const std::string& folder) {
  if (folder == "/") return true;
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

HMODULE Open(const std::string& path) {
  // Called before g_lock is taken, so a constructor in the library may itself call LoadLibrary
  // without a deadlock. RTLD_NOW makes an unresolved symbol fail here instead of at a later call.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    win::SetLastError(win::ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  std::lock_guard<std::mutex> hold(g_lock);
  // dlopen gives the same handle for an object already loaded, so a second load raises the count
  // from 1 to 2 and skips the table.
  if (References()[handle]++ == 0) {
    auto* table = reinterpret_cast<const LoaderStringTableEntry*>(dlsym(handle, "LoaderStringTable"));
    if (table) {
      std::map<UINT, std::u16string> texts;
      for (; table->text; ++table) texts[table->id] = table->text;
      platform::RegisterStringTable(handle, std::move(texts));
    }
  }
  return handle;
}

}  // namespace

namespace platform {

// "plugins\Foo.DLL" splits at index 8 and becomes "plugins\libFoo.so". The name ".dll" alone is
// kept, since nothing would stand between "lib" and ".so".
std::string LibraryFileName(const std::string& name) {
  size_t slash = name.find_last_of("/\\");
  size_t start = slash == std::string::npos ? 0 : slash + 1;
  std::string file = name.substr(start);
  if (file.size() > 4 && strcasecmp(file.c_str() + file.size() - 4, ".dll") == 0)
    file = "lib" + file.substr(0, file.size() - 4) + ".so";
  return name.substr(0, start) + file;
}

bool TrustLibraryFolder(const std::string& folder) {
  std::string path = Slashes(folder);
  std::string resolved;
  if (path.empty() || path[0] != '/' || !Resolve(path, resolved)) return false;
  std::lock_guard<std::mutex> hold(g_lock);
  for (const auto& known : AddedFolders())
    if (known == resolved) return true;
  AddedFolders().push_back(resolved);
  return true;
}

HMODULE LoadLibraryFromFolder(const std::string& folder, const char* name) {
  if (!name || !*name) {
    win::SetLastError(win::ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::string path = Slashes(folder);
  // Backslashes are turned first, so "..\x.dll" becomes "../libx.so" and the search for '/' below
  // catches it.
  const std::string file = LibraryFileName(Slashes(name));
  // One name inside the folder, nothing that walks out of it.
  if (path.empty() || path[0] != '/' || file.find('/') != std::string::npos || file == "." || file == "..") {
    win::SetLastError(win::ERROR_ACCESS_DENIED);
    return nullptr;
  }
  std::string resolvedFolder;
  struct stat folderState {};
  if (!Resolve(path, resolvedFolder) || stat(resolvedFolder.c_str(), &folderState) != 0 ||
      !S_ISDIR(folderState.st_mode)) {
    win::SetLastError(win::ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  if (folderState.st_mode & S_IWOTH) {
    win::SetLastError(win::ERROR_ACCESS_DENIED);
    return nullptr;
  }
  std::string resolvedFile;
  struct stat fileState {};
  if (!Resolve(resolvedFolder + "/" + file, resolvedFile) || stat(resolvedFile.c_str(), &fileState) != 0) {
    win::SetLastError(win::ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // The resolved file is tested, so a link in the folder that leads elsewhere is refused. Only the
  // write bit for others counts; owner and group may have write access.
  if (!IsInside(resolvedFile, resolvedFolder) || !S_ISREG(fileState.st_mode) || (fileState.st_mode & S_IWOTH)) {
    win::SetLastError(win::ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return Open(resolvedFile);
}

}  // namespace platform

namespace win {

HMODULE LoadLibraryA(const char* name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string file = platform::LibraryFileName(Slashes(name));
  const auto folders = TrustedFolders();
  if (file.find('/') == std::string::npos) {
    for (const auto& folder : folders) {
      std::string candidate = folder + "/" + file, resolved;
      if (access(candidate.c_str(), F_OK) != 0 || !Resolve(candidate, resolved)) continue;
      // The target may lie in a different trusted folder than the link. A link leading out of all
      // of them is passed over and the next folder is tried, but a failed Open ends the search.
      for (const auto& trusted : folders)
        if (IsInside(resolved, trusted)) return Open(resolved);
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  if (file[0] != '/') {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  std::string resolved;
  if (!Resolve(file, resolved)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  for (const auto& trusted : folders)
    if (IsInside(resolved, trusted)) return Open(resolved);
  SetLastError(ERROR_ACCESS_DENIED);
  return nullptr;
}

HMODULE LoadLibraryW(const WCHAR* name) {
  if (!name) return LoadLibraryA(nullptr);
  std::string narrow;
  platform::codepage::EncodeUtf8(name, narrow, nullptr);
  return LoadLibraryA(narrow.c_str());
}

FARPROC GetProcAddress(HMODULE module, const char* name) {
  {
    std::lock_guard<std::mutex> hold(g_lock);
    // Keeps foreign pointers away from dlsym. The lock is released before the lookup, so the
    // caller must hold its own reference throughout.
    if (!module || !References().count(module)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
  }
  void* symbol = name ? dlsym(module, name) : nullptr;
  if (!symbol) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
}

BOOL FreeLibrary(HMODULE module) {
  {
    std::lock_guard<std::mutex> hold(g_lock);
    auto entry = References().find(module);
    if (!module || entry == References().end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    if (--entry->second == 0) {
      References().erase(entry);
      platform::UnregisterStringTable(module);
    }
  }
  // Runs for each counted reference, since each one came from its own dlopen. It stays outside the
  // lock so that destructors in the library can call these functions.
  dlclose(module);
  return TRUE;
}

}  // namespace win
