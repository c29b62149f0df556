#pragma once
// The codecs behind MultiByteToWideChar and WideCharToMultiByte. Each
// converts a whole source into a growing string; the front end checks the
// arguments and sizes and copies the result into the caller's buffer.

#include <string>
#include <string_view>

#include "platform/core/WinTypes.h"

namespace platform::codepage {

// Ill-formed input becomes U+FFFD per maximal ill-formed part (encoded
// surrogates included); *invalid is set when that happened.
void DecodeUtf8(std::string_view source, std::u16string& target, bool* invalid);
// Lone surrogates become U+FFFD; *invalid is set when that happened.
void EncodeUtf8(std::u16string_view source, std::string& target, bool* invalid);

// Unassigned bytes give U+FFFD and set *invalid.
void DecodeCp1252(std::string_view source, std::u16string& target, bool* invalid);
// Characters the table cannot hold become defaultChar and set *usedDefault.
void EncodeCp1252(std::u16string_view source, std::string& target,
                  std::string_view defaultChar, bool* usedDefault);

// The iconv name of a code page, empty when there is none.
std::string IconvName(UINT codePage);
// False when iconv cannot open the code page.
bool DecodeIconv(UINT codePage, std::string_view source, std::u16string& target,
                 bool* invalid);
bool EncodeIconv(UINT codePage, std::u16string_view source, std::string& target,
                 std::string_view defaultChar, bool* usedDefault);

}  // namespace platform::codepage
