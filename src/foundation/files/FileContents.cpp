/*
 * Moves whole files between disk and strings. Both writers end in WriteBytes, which opens the
 * file, seeks to the end when appending, writes through WriteAll and closes; the wide one first
 * turns path and text into bytes. IsUnicodeTextFile loads the file with ReadFileToString and tests
 * the contents only after a complete read. Handles are closed on failure too, but a failed write
 * may leave a truncated or partly written file.
 */
#include "foundation/files/FileContents.h"

#include "platform/filesystem/FileApi.h"
#include "platform/filesystem/PathMapping.h"
#include "platform/text/TextUnicodeTest.h"

namespace {

constexpr DWORD kShareAll = win::FILE_SHARE_READ | win::FILE_SHARE_WRITE | win::FILE_SHARE_DELETE;

bool WriteAll(HANDLE file, const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    // WriteFile counts in 32 bits, so large data goes out in pieces of at most 1 GiB: 0x50000000
    // bytes become 0x40000000 and 0x10000000.
    const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!win::WriteFile(file, bytes, chunk, &written, nullptr) || written != chunk) return false;
    bytes += chunk;
    size -= chunk;
  }
  return true;
}

bool WriteBytes(const char* path, const void* data, size_t size, bool append) {
  HANDLE file = win::CreateFileA(path, win::GENERIC_READ | win::GENERIC_WRITE, win::FILE_SHARE_READ, nullptr,
                                 append ? win::OPEN_ALWAYS : win::CREATE_ALWAYS, win::FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == win::INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  if (append) {
    LONG high = 0;
    // The low half of a valid position can equal the failure value, as at 0x1FFFFFFFF, so
    // GetLastError decides.
    ok = win::SetFilePointer(file, 0, &high, win::FILE_END) != win::INVALID_SET_FILE_POINTER ||
         win::GetLastError() == win::ERROR_SUCCESS;
  }
  ok = ok && WriteAll(file, data, size);
  win::CloseHandle(file);
  return ok;
}

}  // namespace

bool ReadFileToString(const char* path, std::string* out) {
  if (!path || !*path || !out) return false;
  HANDLE file = win::CreateFileA(path, win::GENERIC_READ, kShareAll, nullptr, win::OPEN_EXISTING,
                                 win::FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == win::INVALID_HANDLE_VALUE) return false;
  char block[4096];
  bool ok = true;
  for (;;) {
    DWORD read = 0;
    if (!win::ReadFile(file, block, sizeof block, &read, nullptr)) {
      ok = false;
      break;
    }
    out->append(block, read);
    // ReadFile stops short only at the end: no further call to see it.
    if (read < sizeof block) break;
  }
  win::CloseHandle(file);
  return ok;
}

bool WriteFileFromString(const char* path, const std::string& text, bool append) {
  if (!path) return false;
  return WriteBytes(path, text.data(), text.size(), append);
}

bool WriteFileFromWString(const WCHAR* path, const std::u16string& text, bool append) {
  std::string narrow;
  // The path is converted before anything is opened, so a failure here leaves the file untouched.
  if (!platform::WidePathToNarrow(path, narrow)) return false;
  std::string bytes;
  bytes.reserve(text.size() * 2);
  // Splitting by value gives the same byte order on any host: U+20AC becomes AC 20.
  for (char16_t unit : text) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return WriteBytes(narrow.c_str(), bytes.data(), bytes.size(), append);
}

bool IsUnicodeTextFile(const char* path, bool* read) {
  std::string contents;
  const bool ok = ReadFileToString(path, &contents);
  if (read) *read = ok;
  if (!ok) return false;
  return win::IsTextUnicode(contents.data(), static_cast<int>(contents.size()), nullptr) != FALSE;
}
