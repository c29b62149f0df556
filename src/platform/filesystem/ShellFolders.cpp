/*
 * Answers two questions about locations: where a special folder lives and what file a module was
 * loaded from. SHGetFolderPathA maps an id to a path relative to the loader's home and either
 * creates the folder or insists that it exists. The two GetModuleFileName forms obtain a narrow
 * path first, and the wide form converts it before the shared CopyCut fits it to the caller's
 * buffer. Exceptions raised while a folder path is built become a failure code.
 */
#include "platform/filesystem/ShellFolders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>

#include "platform/core/LastError.h"
#include "platform/core/LoaderHome.h"
#include "platform/filesystem/DirectoryApi.h"
#include "platform/filesystem/PathMapping.h"
#include "platform/module/Module.h"

namespace win {

namespace {

constexpr HRESULT kOk = 0;
constexpr HRESULT kFail = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT kInvalidArg = static_cast<HRESULT>(0x80070057u);

const char* RelativeFolder(int id) {
  switch (id) {
    case CSIDL_PERSONAL: return "Documents";
    case CSIDL_DESKTOPDIRECTORY: return "Desktop";
    case CSIDL_APPDATA: return "AppData/Roaming";
    case CSIDL_LOCAL_APPDATA: return "AppData/Local";
    case CSIDL_COMMON_APPDATA: return "ProgramData";
    case CSIDL_WINDOWS: return "Windows";
    case CSIDL_SYSTEM: return "Windows/System32";
    case CSIDL_PROGRAM_FILES: return "Program Files";
    case CSIDL_PROGRAM_FILES_COMMON: return "Program Files/Common Files";
    default: return nullptr;
  }
}

template <typename Char>
DWORD CopyCut(const std::basic_string<Char>& text, Char* buffer, DWORD size) {
  if (!buffer || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // One place is kept for the terminator. With size 4, "abcdef" is stored as "abc" and 4 is
  // returned; a full copy returns at most size - 1, so a result equal to size means the name was
  // cut.
  const size_t count = std::min<size_t>(text.size(), size - 1);
  std::copy_n(text.begin(), count, buffer);
  buffer[count] = 0;
  if (count < text.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(count);
}

bool ExecutablePath(std::string& path) {
  char buffer[4096];
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0) return false;
  // readlink writes no terminator, so the length it returned must bound the copy.
  path.assign(buffer, static_cast<size_t>(length));
  return true;
}

}  // namespace

HRESULT SHGetFolderPathA(void*, int folder, HANDLE, DWORD, char* path) {
  if (!path) return kInvalidArg;
  path[0] = '\0';
  // The low byte is the id and the mask drops the flag bits: 0x801A gives 0x1A, the roaming
  // folder.
  const char* relative = RelativeFolder(folder & 0xFF);
  if (!relative) return kInvalidArg;
  std::string full;
  try {
    if (folder & CSIDL_FLAG_CREATE) {
      full = platform::LoaderHomeFolder(relative).string();
    } else {
      full = (platform::LoaderHome() / relative).string();
      struct stat st {};
      if (stat(full.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kFail;
    }
  } catch (const std::exception&) {
    return kFail;
  }
  // MAX_PATH includes the terminator, so a path of exactly that many characters does not fit; path
  // is still the empty string set above.
  if (full.size() >= MAX_PATH) return kFail;
  std::memcpy(path, full.c_str(), full.size() + 1);
  return kOk;
}

DWORD GetModuleFileNameA(HMODULE module, char* buffer, DWORD size) {
  std::string path;
  if (module ? !platform::ModuleFileName(module, path) : !ExecutablePath(path)) {
    SetLastError(module ? ERROR_INVALID_HANDLE : ERROR_FILE_NOT_FOUND);
    return 0;
  }
  return CopyCut(path, buffer, size);
}

DWORD GetModuleFileNameW(HMODULE module, WCHAR* buffer, DWORD size) {
  std::string path;
  if (module ? !platform::ModuleFileName(module, path) : !ExecutablePath(path)) {
    SetLastError(module ? ERROR_INVALID_HANDLE : ERROR_FILE_NOT_FOUND);
    return 0;
  }
  return CopyCut(platform::NarrowPathToWide(path), buffer, size);
}

}  // namespace win
