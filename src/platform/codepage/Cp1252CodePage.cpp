/*
 * Converts Windows-1252 text one unit at a time through the table functions, appending to the
 * target; the caller's flag is raised on a replacement but never cleared, so it must start out
 * false.
 */
#include "platform/codepage/Cp1252Table.h"
#include "platform/codepage/CodePageCodecs.h"

namespace platform::codepage {

void DecodeCp1252(std::string_view source, std::u16string& target, bool* invalid) {
  for (char c : source) {
    const WCHAR unit = Cp1252ByteToUnit(BYTE(c));
    if (unit == 0xFFFD) {
      *invalid = true;
    }
    target.push_back(unit);
  }
}

void EncodeCp1252(std::u16string_view source, std::string& target,
                  std::string_view defaultChar, bool* usedDefault) {
  const size_t n = source.size();
  for (size_t i = 0; i < n; ++i) {
    const WCHAR unit = source[i];
    const BYTE b = Cp1252UnitToByte(unit);
    // A result of 0 is ambiguous: it stands for U+0000 itself or for no match, and the unit tells
    // which.
    if (b != 0 || unit == 0) {
      target.push_back(char(b));
      continue;
    }
    // A surrogate pair is one character and gets one default character.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < n && source[i + 1] >= 0xDC00 &&
        source[i + 1] <= 0xDFFF) {
      ++i;
    }
    target.append(defaultChar);
    *usedDefault = true;
  }
}

}  // namespace platform::codepage
