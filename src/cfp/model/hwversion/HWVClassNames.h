#pragma once
// Names of the hardware-version (HWV) classes, each exactly 20 characters;
// a class not in the table is 20 blanks.

#include <cstdint>

namespace QOR_CFP {

const char* GetHWVClassName(uint8_t hwvClass);

}  // namespace QOR_CFP
