#pragma once
// Folder lists kept in environment variables, separated by ':' as PATH is.

#include <string>
#include <vector>

namespace platform {

// The non-empty entries of the variable, in order; false (and nothing
// added) when the variable is not set.
bool ReadSearchPath(const char* variable, std::vector<std::string>& entries);

}  // namespace platform
