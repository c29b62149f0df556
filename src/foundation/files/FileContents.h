#pragma once
// Whole files to and from memory.

#include <string>

#include "platform/core/WinTypes.h"

// Appends the whole file to OUT (which is not emptied first). False for a
// null or empty path, a missing file, a folder, or a read error (OUT may
// then hold part of the file).
bool ReadFileToString(const char* path, std::string* out);

// Writes all bytes of TEXT, appending when APPEND is set, else creating or
// truncating the file. False when the file cannot be opened or not all
// bytes could be written.
bool WriteFileFromString(const char* path, const std::string& text, bool append);
// Writes the 16-bit units as little-endian UTF-16, without a byte-order mark.
bool WriteFileFromWString(const WCHAR* path, const std::u16string& text, bool append);

// Whether the contents look like UTF-16 text; READ tells whether the file
// could be read at all (false then gives false).
bool IsUnicodeTextFile(const char* path, bool* read);
