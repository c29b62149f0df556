#pragma once
// File-name wildcards as the Windows listing calls apply them, without
// regard to case: "*" matches any run of characters, "?" one character,
// and a run of "?" just before a "." or the end of the pattern also
// matches fewer characters, down to none, where the name has its "." or
// ends there. "*.*" matches every name, with or without a dot; a pattern
// ending in ".*" or "." also matches a name without a dot.

#include <string_view>

namespace platform {

bool MatchFileNamePattern(std::string_view pattern, std::string_view name);

}  // namespace platform
