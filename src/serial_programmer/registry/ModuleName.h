#pragma once
// Module and API names are ASCII texts; the device compares most of them
// without regard to case, byte for byte.

#include <string>
#include <string_view>

namespace flintmark {

inline char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

inline bool EndsWithIgnoringCase(std::string_view text, std::string_view ending) {
  return text.size() >= ending.size() && SameNameIgnoringCase(text.substr(text.size() - ending.size()), ending);
}

// The key under which a name is found without regard to case.
inline std::string LowerName(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) c = LowerAscii(c);
  return lower;
}

// The OS image is the one module whose name ends in ".EXE".
inline bool IsOsName(std::string_view name) { return EndsWithIgnoringCase(name, ".EXE"); }

}  // namespace flintmark
