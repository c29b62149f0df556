#pragma once
// Narrow text of the registry's narrow calls, in the process ANSI code page.

#include <string>
#include <string_view>

namespace platform::registry_text {

std::u16string ToWide(std::string_view narrow);
std::string ToNarrow(std::u16string_view wide);

}  // namespace platform::registry_text
