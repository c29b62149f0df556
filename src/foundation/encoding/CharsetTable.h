#pragma once
// Names of MIME character sets, as the machine registry lists them, mapped
// to Windows code pages. One process-wide table, built on first use and
// read-only afterwards, so lookups from any thread need no lock.

#include <map>
#include <string>

#include "platform/core/WinTypes.h"

class CharsetTable {
 public:
  // Reads HKEY_CLASSES_ROOT "MIME\Database\Charset" and resolves aliases.
  CharsetTable();

  // True and the code page when the name is known (letters A-Z compare
  // without regard to case); the out value is untouched otherwise.
  bool GetCodePage(const WCHAR* name, UINT* codePage) const;

  // The process-wide table.
  static const CharsetTable& Instance();

 private:
  struct AsciiCaseLess {
    bool operator()(const std::u16string& a, const std::u16string& b) const;
  };
  std::map<std::u16string, UINT, AsciiCaseLess> codePages_;
};
