#pragma once
// Texts taken from images or device descriptions become part of file names:
// they are reduced to A-Z a-z 0-9 . _ - so they cannot leave the caller's
// folder ("/", "..") or carry control bytes.

#include <string>
#include <string_view>

namespace QOR_CFP {

// Every other byte becomes "_"; "", "." and ".." become "_".
std::string MakeSafeOutputName(std::string_view text);

}  // namespace QOR_CFP
