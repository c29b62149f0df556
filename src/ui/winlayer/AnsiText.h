#pragma once
// The engine's narrow texts are in the process code page; the windows show
// UTF-16.

#include <string>

namespace winlayer {

// Empty for null or empty text, and for text the code page cannot read.
std::u16string WidenAnsi(const char* text);
std::string NarrowAnsi(const std::u16string& text);

}  // namespace winlayer
