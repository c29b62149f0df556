#pragma once
// Text form of a radio firmware version word: a kind letter from the top
// byte, then the three lower bytes as "%02X.%02X.%02X".

#include <cstddef>
#include <cstdint>

namespace QOR_CFP {

// Cut to the buffer; gives the buffer.
char* FormatVandrelVersion(uint32_t version, char* text, size_t size);

}  // namespace QOR_CFP
