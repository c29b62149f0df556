#pragma once
// The fts library: free functions over plain strings for version texts,
// wildcard matching, number formatting, code-page conversion, connection
// strings, path pieces and expansion, file and folder existence, sizes, free
// disk space and version resources. Narrow text is in the ANSI code page,
// wide text UTF-16. Nothing here keeps state or throws; functions with
// something worth telling on failure report through a ReportCallback.

#include <cstdint>
#include <string>

#include "platform/core/WinTypes.h"

namespace fts {

// level (1 error .. 4 information), progress level, total, index, text,
// reporting function, source line, reserved (null). The result is ignored.
using ReportCallback = int (*)(int32_t level, int32_t progressLevel, int32_t total, int32_t index,
                               const WCHAR* text, const char* function, int32_t line,
                               void* reserved);

struct DottedVersion {
  uint32_t first = 0;
  uint32_t second = 0;
  uint32_t third = 0;
  uint32_t fourth = 0;
};

// Version texts and number lists.
void ParseDottedVersion(const char* text, DottedVersion& version);
int CompareDottedVersion(const DottedVersion& a, const DottedVersion& b);
// Stores at most `capacity` numbers, then a 0 when there is room; returns
// the count stored.
int SplitNumbers(const char* text, int32_t* values, int capacity, char delimiter);

// Matching and splitting.
bool MatchWildcard(const std::u16string& name, const WCHAR* pattern);
void SplitFirstAndLast(const std::u16string& text, std::u16string& last, std::u16string& first);
std::u16string ConnectionEndPoint(const std::u16string& connection);

// Number and character formatting, base 10.
std::string Int64ToString(int64_t value);
std::u16string Int64ToWideString(int64_t value);
std::string ULongToString(uint32_t value);
std::string IntToString(int32_t value);
std::string LongToString(int32_t value);
std::u16string IntToWideString(int32_t value);
std::string DoubleToString(double value);
std::string CharToString(char c);

// Code pages: -1 is the ANSI code page.
std::u16string ConvertToWide(const std::string& text, int codePage = -1);
std::string ConvertToNarrow(const std::u16string& text, int codePage = -1);
int IsAlpha(WCHAR c);

// Path pieces; "\" and "/" both separate.
std::string AddTrailingBackslash(const std::string& path);
std::u16string AddTrailingBackslash(const std::u16string& path);
std::string RemoveTrailingBackslash(const std::string& path);
std::u16string RemoveTrailingBackslash(const std::u16string& path);
std::string ExtractFolder(const char* path);
std::u16string ExtractFolder(const WCHAR* path);
std::string ExtractBaseName(const char* path);
std::u16string ExtractBaseName(const WCHAR* path);
std::string ExtractExtension(const char* path);
std::u16string ExtractExtension(const WCHAR* path);
std::string ExtractFileName(const char* path);
std::u16string ExtractFileName(const WCHAR* path);
char DriveLetter(const char* path);
WCHAR DriveLetter(const WCHAR* path);
bool ExpandPath(const char* source, char* out, size_t capacity);
bool ExpandPath(const WCHAR* source, WCHAR* out, size_t capacity);

// Files and the system.
// The system's message text of an error code without trailing line ends;
// empty when there is none.
std::u16string SystemErrorText(DWORD code);
bool FileExists(const char* path);
bool FileExists(const WCHAR* path);
bool DirectoryExists(const char* path);
bool DirectoryExists(const WCHAR* path);
int64_t FileSize(const char* path);
int64_t FileSize(const WCHAR* path);
bool DiskFreeSpace(const char* path, uint64_t& freeBytes);
bool DiskFreeSpace(const WCHAR* path, uint64_t& freeBytes);
bool GetFileVersionParts(const WCHAR* path, DWORD& first, DWORD& second, DWORD& third,
                         DWORD& fourth, ReportCallback report = nullptr);
bool GetModuleVersion(const char* module, DWORD& first, DWORD& second, DWORD& third,
                      DWORD& fourth);
bool GetModuleVersion(const WCHAR* module, DWORD& first, DWORD& second, DWORD& third,
                      DWORD& fourth, ReportCallback report = nullptr);
bool GetModuleVersionExt(const WCHAR* module, DWORD& first, DWORD& second, DWORD& third,
                         DWORD& fourth, ReportCallback report = nullptr);

}  // namespace fts
