// fts: path expansion, file and folder existence, file size, free disk
// space and version resources of files and loaded modules.

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/fts/FtsUtilities.h"
#include "foundation/diagnostics/DebugLogArgumentCheck.h"
#include "platform/core/Handle.h"
#include "platform/core/LastError.h"
#include "platform/filesystem/DirectoryApi.h"
#include "platform/filesystem/FileApi.h"
#include "platform/filesystem/PathMapping.h"
#include "platform/filesystem/ShellFolders.h"
#include "platform/module/Module.h"
#include "platform/system/Environment.h"
#include "platform/system/Message.h"
#include "platform/version/VersionInfo.h"

namespace fts {

namespace {

// Counts the terminating NUL, so a path text is cut or refused beyond 259 characters.
constexpr DWORD kPathChars = 260;
constexpr size_t kMessageChars = 2048;

// Failures that mean a path exists but is held by someone else.
bool HeldButPresent(DWORD error, bool folder) {
  // A lock violation speaks only for a file, and errors 68 and 69 only for a folder; with any
  // error not listed here the path is taken as absent.
  switch (error) {
    case 32:  // ERROR_SHARING_VIOLATION
    case 36:  // ERROR_SHARING_BUFFER_EXCEEDED
      return true;
    case 33:  // ERROR_LOCK_VIOLATION
      return !folder;
    case 68:  // ERROR_TOO_MANY_NAMES
    case 69:  // ERROR_TOO_MANY_SESS
      return folder;
    default:
      return false;
  }
}

bool FileFromAttributes(DWORD attributes) {
  // The last error still belongs to the attributes call, because callers pass its result straight
  // in; a call in between could replace it.
  if (attributes == win::INVALID_FILE_ATTRIBUTES) return HeldButPresent(win::GetLastError(), false);
  return (attributes & win::FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool FolderFromAttributes(DWORD attributes) {
  if (attributes == win::INVALID_FILE_ATTRIBUTES) return HeldButPresent(win::GetLastError(), true);
  return (attributes & win::FILE_ATTRIBUTE_DIRECTORY) != 0;
}

void ReportModuleError(ReportCallback report, int32_t line, const WCHAR* format, const WCHAR* module) {
  if (!report) return;
  // Read before SystemErrorText runs, whose own system call could overwrite it.
  const DWORD error = win::GetLastError();
  const std::u16string text = SystemErrorText(error);
  WCHAR message[kMessageChars] = {};
  SafeFormatW(message, kMessageChars, format, module, text.c_str(), static_cast<int>(error));
  report(2, 0, 0, 0, message, "fts::GetModuleVersionExt", line, nullptr);
}

bool HasPercent(const WCHAR* text) { return std::char_traits<WCHAR>::find(text, std::char_traits<WCHAR>::length(text), u'%'); }

}  // namespace

// Works in stages: cut to 259 characters, replace %NAME% variables, then make the path absolute if
// it begins with a dot. Other relative paths, such as "data\x", are copied as they are. A null or
// empty source, or an expansion that does not fit, gives false and an empty output.
bool ExpandPath(const WCHAR* source, WCHAR* out, size_t capacity) {
  if (!source || !*source || !out) {
    if (out && capacity > 0) out[0] = 0;
    return false;
  }
  if (capacity == 0) return false;
  std::u16string buffer(source);
  if (buffer.size() > kPathChars - 1) buffer.resize(kPathChars - 1);
  if (HasPercent(source)) {
    WCHAR expanded[kPathChars] = {};
    // Expands the full source, not the cut buffer, so that a variable name is not split. The
    // returned size includes the NUL: 260 still fits, 261 does not.
    DWORD needed = win::ExpandEnvironmentStringsW(source, expanded, kPathChars);
    if (needed == 0 || needed > kPathChars) {
      // The expansion does not fit a path: a cut path would name another file.
      out[0] = 0;
      return false;
    }
    buffer = expanded;
  }
  const DWORD size = static_cast<DWORD>(std::min<size_t>(capacity, UINT32_MAX));
  if (!buffer.empty() && buffer[0] == u'.') {
    DWORD n = win::GetFullPathNameW(buffer.c_str(), size, out, nullptr);
    // On success the call returns the length without the NUL, which is below the size; a larger
    // value is the size it would have needed.
    return n > 0 && n < size;
  }
  // One place is kept for the NUL; capacity is at least 1 here, so the subtraction cannot wrap.
  size_t n = std::min(buffer.size(), capacity - 1);
  std::copy_n(buffer.begin(), n, out);
  out[n] = 0;
  return true;
}

bool ExpandPath(const char* source, char* out, size_t capacity) {
  if (!source || !*source || !out || capacity == 0) {
    if (out && capacity > 0) out[0] = 0;
    return false;
  }
  WCHAR wide[kPathChars] = {};
  if (!ExpandPath(ConvertToWide(source, -1).c_str(), wide, kPathChars - 1)) {
    out[0] = 0;
    return false;
  }
  std::string narrow = ConvertToNarrow(wide, -1);
  std::strncpy(out, narrow.c_str(), capacity);
  // strncpy writes no NUL when the text fills the buffer, so the last place is set by hand.
  out[capacity - 1] = 0;
  return true;
}

bool FileExists(const char* path) { return path && *path && FileFromAttributes(win::GetFileAttributesA(path)); }

bool FileExists(const WCHAR* path) { return path && *path && FileFromAttributes(win::GetFileAttributesW(path)); }

bool DirectoryExists(const char* path) {
  return path && *path && FolderFromAttributes(win::GetFileAttributesA(path));
}

bool DirectoryExists(const WCHAR* path) {
  return path && *path && FolderFromAttributes(win::GetFileAttributesW(path));
}

namespace {

// Takes over the handle and closes it, so callers can pass the result of CreateFile directly, even
// a failed one, which gives -1.
int64_t SizeOfOpenFile(HANDLE file) {
  if (file == win::INVALID_HANDLE_VALUE || !file) return -1;
  DWORD high = 0;
  // 0xFFFFFFFF is both the error value and a valid low half, for example of a file of 4294967295
  // bytes. Only the last error tells them apart, so it is cleared before the call and read before
  // CloseHandle can change it.
  win::SetLastError(win::ERROR_SUCCESS);
  DWORD low = win::GetFileSize(file, &high);
  bool failed = low == win::INVALID_FILE_SIZE && win::GetLastError() != win::ERROR_SUCCESS;
  win::CloseHandle(file);
  // High 1 and low 5 make 4294967301 bytes.
  return failed ? -1 : static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low);
}

}  // namespace

int64_t FileSize(const char* path) {
  if (!path || !*path || DirectoryExists(path)) return -1;
  // Sharing read and write lets the size be read while another program has the file open for
  // writing.
  return SizeOfOpenFile(win::CreateFileA(path, win::GENERIC_READ, win::FILE_SHARE_READ | win::FILE_SHARE_WRITE,
                                         nullptr, win::OPEN_EXISTING, 0, nullptr));
}

int64_t FileSize(const WCHAR* path) {
  if (!path || !*path || DirectoryExists(path)) return -1;
  return SizeOfOpenFile(win::CreateFileW(path, win::GENERIC_READ, win::FILE_SHARE_READ | win::FILE_SHARE_WRITE,
                                         nullptr, win::OPEN_EXISTING, 0, nullptr));
}

bool DiskFreeSpace(const WCHAR* path, uint64_t& freeBytes) {
  if (!path || !*path || !DirectoryExists(path)) return false;
  std::string narrow;
  ULONGLONG available = 0;
  // The folder itself is asked about first; the root of its drive is only the second try. The
  // output is written on success only.
  if (platform::WidePathToNarrow(path, narrow) &&
      win::GetDiskFreeSpaceExA(narrow.c_str(), &available, nullptr, nullptr)) {
    freeBytes = available;
    return true;
  }
  // The root of the path's drive; a path without one has nothing to ask.
  WCHAR letter = DriveLetter(path);
  if (!letter) return false;
  const char root[] = {static_cast<char>(letter), ':', '\\', 0};
  if (!win::GetDiskFreeSpaceExA(root, &available, nullptr, nullptr)) return false;
  freeBytes = available;
  return true;
}

bool DiskFreeSpace(const char* path, uint64_t& freeBytes) {
  if (!path || !*path) return false;
  return DiskFreeSpace(ConvertToWide(path, -1).c_str(), freeBytes);
}

bool GetFileVersionParts(const WCHAR* path, DWORD& first, DWORD& second, DWORD& third, DWORD& fourth,
                         ReportCallback) {
  first = second = third = fourth = 0;
  if (!path) return false;
  std::u16string name(path);
  if (name.size() > kPathChars - 1) name.resize(kPathChars - 1);
  DWORD handle = 0;
  DWORD size = win::GetFileVersionInfoSizeW(name.c_str(), &handle);
  // The name is tried as it stands first; variables are expanded only when that finds no version
  // data, so a file with a real % in its name is still found.
  if (size == 0) {
    if (!HasPercent(name.c_str())) return false;
    WCHAR expanded[kPathChars] = {};
    if (!ExpandPath(name.c_str(), expanded, kPathChars)) return false;
    name = expanded;
    size = win::GetFileVersionInfoSizeW(name.c_str(), &handle);
    if (size == 0) return false;
  }
  std::vector<BYTE> block(size);
  void* fixed = nullptr;
  UINT length = 0;
  if (!win::GetFileVersionInfoW(name.c_str(), handle, size, block.data()) ||
      !win::VerQueryValueW(block.data(), u"\\", &fixed, &length) || !fixed ||
      length < sizeof(win::VS_FIXEDFILEINFO))
    return false;
  win::VS_FIXEDFILEINFO info;
  // Copied out because the block is a plain byte buffer. Each 32-bit half then holds two parts:
  // 0x000A0003 gives 10 and 3.
  std::memcpy(&info, fixed, sizeof info);
  first = info.dwFileVersionMS >> 16;
  second = info.dwFileVersionMS & 0xFFFF;
  third = info.dwFileVersionLS >> 16;
  fourth = info.dwFileVersionLS & 0xFFFF;
  return true;
}

bool GetModuleVersion(const WCHAR* module, DWORD& first, DWORD& second, DWORD& third, DWORD& fourth,
                      ReportCallback report) {
  if (!module) {
    first = second = third = fourth = 0;
    return false;
  }
  std::u16string name(module);
  // A loaded module is looked up by the file it came from; any other name is taken as a file path.
  // GetModuleHandleW adds no reference, so there is nothing to release.
  if (HMODULE loaded = win::GetModuleHandleW(module)) {
    WCHAR file[kPathChars] = {};
    if (win::GetModuleFileNameW(loaded, file, kPathChars) > 0) name = file;
  }
  return GetFileVersionParts(name.c_str(), first, second, third, fourth, report);
}

bool GetModuleVersion(const char* module, DWORD& first, DWORD& second, DWORD& third, DWORD& fourth) {
  if (!module) {
    first = second = third = fourth = 0;
    return false;
  }
  return GetModuleVersion(ConvertToWide(module, -1).c_str(), first, second, third, fourth, nullptr);
}

// Unlike GetModuleVersion, accepts only a module that is already loaded and reports each failure
// through the callback. An empty name or a failed module lookup leaves the four outputs unchanged,
// whereas a failed version read has set them to zero.
bool GetModuleVersionExt(const WCHAR* module, DWORD& first, DWORD& second, DWORD& third, DWORD& fourth,
                         ReportCallback report) {
  if (!module || !*module) {
    if (report) report(2, 0, 0, 0, u"Module name is empty", "fts::GetModuleVersionExt", __LINE__, nullptr);
    return false;
  }
  HMODULE loaded = win::GetModuleHandleW(module);
  if (!loaded) {
    ReportModuleError(report, __LINE__,
                      u"Cannot get module name [%s], the function returns error: %s. code (%d)", module);
    return false;
  }
  WCHAR file[kPathChars] = {};
  if (win::GetModuleFileNameW(loaded, file, kPathChars) == 0 || !file[0]) {
    ReportModuleError(report, __LINE__,
                      u"Cannot get module name [%s], the function returns error: %s. code (%d)", module);
    return false;
  }
  if (!GetModuleVersion(file, first, second, third, fourth, nullptr)) {
    ReportModuleError(report, __LINE__,
                      u"Could not get file version [%s], the function returns error: %s. code (%d)", module);
    return false;
  }
  return true;
}

std::u16string SystemErrorText(DWORD code) {
  WCHAR buffer[1024];
  // Inserts are ignored because no arguments are passed; a failed call returns 0 and gives an
  // empty text.
  DWORD n = win::FormatMessageW(win::FORMAT_MESSAGE_FROM_SYSTEM | win::FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                code, 0x400, buffer, 1024, nullptr);
  std::u16string text(buffer, n);
  while (!text.empty() && (text.back() == u'\r' || text.back() == u'\n')) text.pop_back();
  return text;
}

}  // namespace fts
