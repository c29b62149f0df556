#pragma once
// The file side shared by the cabinet writer and reader: UTF-8 paths,
// POSIX files opened without following links, DOS dates and times, and
// the text conversions of stored names.

#include <cstdint>
#include <ctime>
#include <string>

#include "platform/core/WinTypes.h"

namespace Cabinet {

std::string Utf8FromWide(const std::u16string& text);
// Invalid sequences become U+FFFD.
std::u16string WideFromUtf8(const std::string& text);

// DOS date and time of a POSIX time, as UTC or local time; times before
// 1980 or after 2107 are clamped.
void DosFromUnix(time_t seconds, bool utc, uint16_t* date, uint16_t* time);
// The POSIX time a DOS date and time stands for, read as UTC or local time.
time_t UnixFromDos(uint16_t date, uint16_t time, bool utc);
// FILETIME of a POSIX time.
uint64_t FileTimeFromUnixSeconds(time_t seconds);

// Open flags of the cabinet callbacks to those of open(2); a file opened
// for writing never follows a final link.
int PosixOpenFlags(int cabinetFlags);

}  // namespace Cabinet

namespace Cabinet {

// Creates the folder and every missing parent (owner-only); false with
// the Win32 error.
bool CreateFolderTree(const std::string& folder, uint32_t* error);

}  // namespace Cabinet
