#pragma once
// Seeds the registry from ".reg"-style text (UTF-8), for test fixtures and
// first-run defaults:
//
//   [HKEY_CURRENT_USER\Software\Orvanta\Loader]     key, made when missing
//   [-HKEY_LOCAL_MACHINE\Software\Old]              key tree deleted
//   "Name"="text with \" and \\"                    REG_SZ
//   @="default value"                               the key's unnamed value
//   "Count"=dword:0000000a                          REG_DWORD
//   "Blob"=hex:01,02,ff                             REG_BINARY
//   "Path"=hex(2):25,00,00,00                       any type by number
//   "Big"=qword:0000000100000000                    REG_QWORD
//   "Gone"=-                                        value deleted
//
// Roots may be written in full or as HKCU, HKLM, HKCR. Lines starting with
// ";" are comments; a hex list continues on the next line after a trailing
// "\". A first line "Windows Registry Editor Version 5.00" or "REGEDIT4" is
// accepted.

#include <string>
#include <string_view>

namespace platform {

// Applies the text line by line; stops at the first bad line and says which
// in `error` (when given). Returns true when every line was applied.
bool ImportRegistryText(std::string_view text, std::string* error = nullptr);

}  // namespace platform
