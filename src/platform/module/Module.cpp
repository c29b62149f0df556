/*
 * Finds objects already loaded in the process and turns their handles back into paths, without
 * loading anything new. Find matches a name against a fresh listing from the dynamic linker and
 * HandleOf gets the handle; ModuleFileName goes the other way, comparing the handle of each listed
 * object. The program is treated apart, through /proc/self/exe and dlopen with a null name.
 */
#include "platform/module/Module.h"

#include <dlfcn.h>
#include <link.h>
#include <strings.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <vector>

#include "platform/codepage/CodePageCodecs.h"
#include "platform/core/LastError.h"
#include "platform/module/Library.h"

namespace {

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool ExecutablePath(std::string& path) {
  std::vector<char> buffer(PATH_MAX + 1);
  // readlink writes no terminating NUL, so the returned length decides where the path ends.
  ssize_t n = readlink("/proc/self/exe", buffer.data(), PATH_MAX);
  if (n <= 0) return false;
  path.assign(buffer.data(), static_cast<size_t>(n));
  return true;
}

// The paths of every loaded object, the program first.
std::vector<std::string> LoadedPaths() {
  std::vector<std::string> paths;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* out = static_cast<std::vector<std::string>*>(data);
        // The linker lists the main program with an empty name, so it is left out here; callers
        // have to check for it themselves.
        if (info->dlpi_name && *info->dlpi_name) out->emplace_back(info->dlpi_name);
        return 0;
      },
      &paths);
  return paths;
}

HMODULE HandleOf(const std::string& path) {
  // Gives null when the object was unloaded after the listing was taken.
  void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (!handle) return nullptr;
  dlclose(handle);  // the object stays loaded: NOLOAD only found it
  return handle;
}

HMODULE Find(const std::string& wanted) {
  std::string name = wanted;
  for (auto& c : name)
    if (c == '\\') c = '/';
  if (name.find('/') != std::string::npos) {
    char resolved[PATH_MAX];
    if (realpath(name.c_str(), resolved)) name = resolved;
    for (const auto& path : LoadedPaths()) {
      char loaded[PATH_MAX];
      // Comparing resolved paths as well lets a library loaded through a link match its real file.
      if (path == name || (realpath(path.c_str(), loaded) && name == loaded)) return HandleOf(path);
    }
    std::string program;
    if (ExecutablePath(program) && program == name) return dlopen(nullptr, RTLD_LAZY);
    return nullptr;
  }
  // A dot anywhere counts as an extension: "foo" may match "foo.so", but "foo.1" is not extended.
  const bool hasExtension = name.find('.') != std::string::npos;
  std::string program;
  if (ExecutablePath(program)) {
    std::string base = BaseName(program);
    // Tested before the libraries, so the program wins over one with the same file name.
    if (strcasecmp(base.c_str(), name.c_str()) == 0) return dlopen(nullptr, RTLD_LAZY);
  }
  for (const auto& path : LoadedPaths()) {
    std::string base = BaseName(path);
    if (strcasecmp(base.c_str(), name.c_str()) == 0 ||
        strcasecmp(base.c_str(), platform::LibraryFileName(name).c_str()) == 0 ||
        (!hasExtension && strcasecmp(base.c_str(), (name + ".so").c_str()) == 0))
      return HandleOf(path);
  }
  return nullptr;
}

}  // namespace

namespace win {

HMODULE GetModuleHandleA(const char* name) {
  HMODULE module = name ? Find(name) : dlopen(nullptr, RTLD_LAZY);
  if (!module) SetLastError(ERROR_MOD_NOT_FOUND);
  return module;
}

HMODULE GetModuleHandleW(const WCHAR* name) {
  // Null must stay null, because it means the program, while an empty string would be searched for
  // as a name.
  if (!name) return GetModuleHandleA(nullptr);
  std::string narrow;
  platform::codepage::EncodeUtf8(name, narrow, nullptr);
  return GetModuleHandleA(narrow.c_str());
}

}  // namespace win

namespace platform {

bool ModuleFileName(HMODULE module, std::string& path) {
  if (!module || module == dlopen(nullptr, RTLD_LAZY)) return ExecutablePath(path);
  // Only handles of objects still loaded are asked about.
  for (const auto& loaded : LoadedPaths()) {
    if (HandleOf(loaded) == module) {
      char resolved[PATH_MAX];
      // Falls back to the listed name when the file can no longer be resolved, for instance after
      // it was deleted.
      path = realpath(loaded.c_str(), resolved) ? resolved : loaded;
      return true;
    }
  }
  return false;
}

}  // namespace platform
