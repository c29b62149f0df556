#pragma once
// UTF-16 names and values of the simulated servers to and from the UTF-8
// the simulator keeps.

#include <string>

#include "platform/core/WinTypes.h"

namespace devsim {

// Empty for null or unconvertible text.
std::string Utf8FromWide(const WCHAR* text);
std::u16string WideFromUtf8(const std::string& utf8);

}  // namespace devsim
