/*
 * Packs dotted version texts into 64-bit numbers that compare as plain integers, and formats them
 * back. Beside that stand small helpers for tick time-outs, version resources, numbers, byte order
 * and ini flags; none of them keeps state between calls. The narrow and the wide file-version
 * reader each fetch the resource block themselves and then share one template that splits it into
 * its parts.
 */
#include "foundation/system/VersionValues.h"

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/text/Strtoul32.h"
#include "platform/profile/Profile.h"
#include "platform/threading/Wait.h"
#include "platform/version/VersionInfo.h"

// Cuts the text at the dots and shifts each field into its 16 bits: "4.71" gives
// 0x0004004700000000, as missing fields stay 0. Anything after the fourth field is ignored, and
// null gives 0.
uint64_t ParseVersion(const char* text) {
  if (!text) return 0;
  if (text[0] == '0' && text[1] == 'x')
    return 0xFFFFFFFF00000000ull | Strtoul32(text + 2, nullptr, 16);
  uint64_t version = 0;
  const char* field = text;
  for (int part = 0; part < 4 && field; ++part) {
    const char* dot = std::strchr(field, '.');
    std::string piece = dot ? std::string(field, dot) : std::string(field);
    // Only the low 16 bits survive, so a field of 65537 counts as 1.
    uint16_t value = static_cast<uint16_t>(static_cast<uint32_t>(Strtol32(piece.c_str(), nullptr, 10)));
    version |= uint64_t{value} << (48 - 16 * part);
    field = dot ? dot + 1 : nullptr;
  }
  return version;
}

bool FormatVersion(uint64_t version, char* buffer, size_t size) {
  // The longest text, "65535.65535.65535.65535", takes 23 characters and its terminator.
  char text[32];
  int length = std::snprintf(text, sizeof text, "%u.%u.%u.%u",
                             static_cast<unsigned>((version >> 48) & 0xFFFF),
                             static_cast<unsigned>((version >> 32) & 0xFFFF),
                             static_cast<unsigned>((version >> 16) & 0xFFFF),
                             static_cast<unsigned>(version & 0xFFFF));
  if (!buffer || size < static_cast<size_t>(length) + 1) return false;
  std::memcpy(buffer, text, static_cast<size_t>(length) + 1);
  return true;
}

uint64_t TruncateVersion(uint64_t version, uint16_t parts) {
  // Handled apart because shifting a 64-bit value by 64 is undefined.
  if (parts >= 4) return 0;
  return version & ~((uint64_t{1} << (16 * parts)) - 1);
}

bool HasTimeElapsed(DWORD start, DWORD interval, DWORD now) {
  // Unsigned subtraction carries across the wrap: start 0xFFFFFFF0 and now 0x10 give 0x20, that is
  // 32 ms.
  return static_cast<DWORD>(now - start) >= interval;
}

bool HasTimeElapsed(DWORD start, DWORD interval) {
  return HasTimeElapsed(start, interval, win::GetTickCount());
}

namespace {

// The fixed file information of the version block; false when the block
// holds no record of the right size.
bool ReadFixedInfo(const std::vector<uint8_t>& block, win::VS_FIXEDFILEINFO* info) {
  void* fixed = nullptr;
  UINT length = 0;
  // The backslash asks for the root record. Its length must match before the copy, which would
  // otherwise read past a shorter one.
  if (!win::VerQueryValueA(block.data(), "\\", &fixed, &length) || length != sizeof *info) return false;
  std::memcpy(info, fixed, sizeof *info);
  return true;
}

template <typename Char>
void CopyBuildDate(Char* date, size_t size) {
  if (!date || size == 0) return;
  static const char kDate[] = __DATE__;
  // Leaves room for the terminator: a size of 4 yields "Mmm".
  size_t length = std::min(sizeof kDate - 1, size - 1);
  for (size_t i = 0; i < length; ++i) date[i] = static_cast<Char>(kDate[i]);
  date[length] = Char(0);
}

// Each 32-bit half of the file version holds two parts, the high word first. Any output pointer
// may be null and is then skipped.
template <typename Char>
bool ReportVersion(const std::vector<uint8_t>& block, uint16_t* major, uint16_t* minor,
                   uint16_t* build, uint16_t* revision, bool* debug, Char* date, size_t dateSize) {
  win::VS_FIXEDFILEINFO info{};
  if (!ReadFixedInfo(block, &info)) return false;
  if (major) *major = static_cast<uint16_t>(info.dwFileVersionMS >> 16);
  if (minor) *minor = static_cast<uint16_t>(info.dwFileVersionMS & 0xFFFF);
  if (build) *build = static_cast<uint16_t>(info.dwFileVersionLS >> 16);
  if (revision) *revision = static_cast<uint16_t>(info.dwFileVersionLS & 0xFFFF);
  if (debug) *debug = (info.dwFileFlags & win::VS_FF_DEBUG) != 0;
  CopyBuildDate(date, dateSize);
  return true;
}

}  // namespace

bool GetFileVersion(const char* path, uint16_t* major, uint16_t* minor, uint16_t* build,
                    uint16_t* revision, bool* debug, char* date, size_t dateSize) {
  DWORD handle = 0;
  DWORD size = win::GetFileVersionInfoSizeA(path, &handle);
  if (size == 0) return false;
  std::vector<uint8_t> block(size);
  if (!win::GetFileVersionInfoA(path, handle, size, block.data())) return false;
  return ReportVersion(block, major, minor, build, revision, debug, date, dateSize);
}

bool GetFileVersionW(const WCHAR* path, uint16_t* major, uint16_t* minor, uint16_t* build,
                     uint16_t* revision, bool* debug, WCHAR* date, size_t dateSize) {
  DWORD handle = 0;
  DWORD size = win::GetFileVersionInfoSizeW(path, &handle);
  if (size == 0) return false;
  std::vector<uint8_t> block(size);
  if (!win::GetFileVersionInfoW(path, handle, size, block.data())) return false;
  return ReportVersion(block, major, minor, build, revision, debug, date, dateSize);
}

uint32_t ParseNumber(const char* text) {
  if (!text) return 0;
  // A bare "0x" is too short for this branch and is read as decimal, giving 0.
  if (std::strlen(text) > 2 && text[0] == '0' && text[1] == 'x') return Strtoul32(text + 2, nullptr, 16);
  return Strtoul32(text, nullptr, 10);
}

// Rejects 0, all ones and every value whose top byte is 0xF1, such as 0xF1000001.
bool IsValidPIN(uint32_t pin) {
  return pin != 0 && pin != 0xFFFFFFFFu && (pin >> 24) != 0xF1;
}

uint16_t SwapBytes16(uint16_t value) { return static_cast<uint16_t>((value >> 8) | (value << 8)); }

// 0x11223344 becomes 0x44332211.
uint32_t SwapBytes32(uint32_t value) {
  return (value >> 24) | ((value >> 8) & 0xFF00u) | ((value << 8) & 0xFF0000u) | (value << 24);
}

bool ReadIniBool(const char* section, const char* key, bool defaultValue, const char* path) {
  char value[260] = {};
  win::GetPrivateProfileStringA(section, key, "", value, sizeof value, path);
  // Has to come before the strchr tests: strchr also finds the terminator, so an empty value would
  // count as true.
  if (value[0] == '\0') return defaultValue;
  // Only the first character decides, so "on" and "off" both end up at the default.
  if (std::strchr("YyTt1", value[0])) return true;
  if (std::strchr("NnFf0", value[0])) return false;
  return defaultValue;
}
