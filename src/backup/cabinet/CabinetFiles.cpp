/*
 * Converts text, times, open flags and folder paths between the forms a cabinet uses and those the
 * file calls take. The functions share no state, so their order does not matter. UnixFromDos
 * undoes DosFromUnix only when both get the same utc choice, and then to an even second.
 */
#include "backup/cabinet/CabinetFiles.h"

#include <fcntl.h>

#include "platform/cabinet/Cabinet.h"
#include "platform/codepage/CodePage.h"

namespace Cabinet {

std::string Utf8FromWide(const std::u16string& text) {
  if (text.empty()) return {};
  // The explicit length keeps a terminator out of the count, so the string is sized to the text
  // alone. A size of 0 or less gives an empty result.
  int size = win::WideCharToMultiByte(win::CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                      nullptr, nullptr);
  std::string out(static_cast<size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    win::WideCharToMultiByte(win::CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr,
                             nullptr);
  }
  return out;
}

std::u16string WideFromUtf8(const std::string& text) {
  if (text.empty()) return {};
  int size = win::MultiByteToWideChar(win::CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::u16string out(static_cast<size_t>(size > 0 ? size : 0), u'\0');
  if (size > 0) win::MultiByteToWideChar(win::CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

// The date packs year minus 1980, month and day as 7, 4 and 5 bits; the time packs hour, minute
// and half seconds as 5, 6 and 5. 2024-03-15 13:45:31 gives 0x586F and 0x6DAF, which reads back as
// 13:45:30.
void DosFromUnix(time_t seconds, bool utc, uint16_t* date, uint16_t* time) {
  struct tm parts {};
  bool ok = utc ? gmtime_r(&seconds, &parts) != nullptr : localtime_r(&seconds, &parts) != nullptr;
  int year = parts.tm_year + 1900;
  // A failed conversion also ends up as 1980-01-01 00:00.
  if (!ok || year < 1980) {
    *date = (1 << 5) | 1;
    *time = 0;
    return;
  }
  // Seven bits hold 0 to 127, so 2107 is the last year; 29 half seconds stand for 58.
  if (year > 2107) {
    *date = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
    *time = static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);
    return;
  }
  *date = static_cast<uint16_t>(((year - 1980) << 9) | ((parts.tm_mon + 1) << 5) | parts.tm_mday);
  *time = static_cast<uint16_t>((parts.tm_hour << 11) | (parts.tm_min << 5) | (parts.tm_sec / 2));
}

time_t UnixFromDos(uint16_t date, uint16_t time, bool utc) {
  struct tm parts {};
  parts.tm_year = ((date >> 9) & 0x7F) + 80;
  parts.tm_mon = ((date >> 5) & 0x0F) - 1;
  parts.tm_mday = date & 0x1F;
  parts.tm_hour = (time >> 11) & 0x1F;
  parts.tm_min = (time >> 5) & 0x3F;
  parts.tm_sec = (time & 0x1F) * 2;
  // -1 lets mktime work out whether daylight saving applied on that date.
  parts.tm_isdst = -1;
  return utc ? timegm(&parts) : mktime(&parts);
}

uint64_t FileTimeFromUnixSeconds(time_t seconds) {
  // Moves the epoch from 1970 to 1601, then counts in 100 ns units; 0 becomes 116444736000000000.
  return static_cast<uint64_t>(seconds + 11644473600LL) * 10000000ULL;
}

int PosixOpenFlags(int cabinetFlags) {
  int flags = O_CLOEXEC;
  switch (cabinetFlags & 3) {
    case win::CAB_O_WRONLY:
      flags |= O_WRONLY;
      break;
    case win::CAB_O_RDWR:
      flags |= O_RDWR;
      break;
    default:
      flags |= O_RDONLY;
      break;
  }
  if (cabinetFlags & win::CAB_O_CREAT) flags |= O_CREAT;
  if (cabinetFlags & win::CAB_O_TRUNC) flags |= O_TRUNC;
  if (cabinetFlags & win::CAB_O_EXCL) flags |= O_EXCL;
  // O_CREAT counts as writing here, even with read-only access.
  if (cabinetFlags & (win::CAB_O_WRONLY | win::CAB_O_RDWR | win::CAB_O_CREAT)) flags |= O_NOFOLLOW;
  return flags;
}

}  // namespace Cabinet

#include "platform/filesystem/DirectoryApi.h"

namespace Cabinet {

// Grows the path one component at a time: "/a/b" tries "/a", then "/a/b", after skipping the empty
// prefix. An empty folder succeeds without creating anything, and a failure leaves the parents
// already made.
bool CreateFolderTree(const std::string& folder, uint32_t* error) {
  std::string path;
  size_t at = 0;
  while (at <= folder.size()) {
    size_t next = folder.find('/', at);
    if (next == std::string::npos) next = folder.size();
    path = folder.substr(0, next);
    at = next + 1;
    if (path.empty()) continue;
    DWORD attributes = win::GetFileAttributesA(path.c_str());
    // A reparse point does not pass as an existing folder; it goes on to CreateDirectoryA, which
    // fails on the taken name, so nothing is built below a link.
    if (attributes != win::INVALID_FILE_ATTRIBUTES && (attributes & win::FILE_ATTRIBUTE_DIRECTORY) &&
        !(attributes & win::FILE_ATTRIBUTE_REPARSE_POINT)) {
      continue;
    }
    if (!win::CreateDirectoryA(path.c_str(), nullptr)) {
      *error = win::GetLastError();
      return false;
    }
  }
  return true;
}

}  // namespace Cabinet
