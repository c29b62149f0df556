/*
 * Splits a colon-separated environment variable and appends its non-empty pieces to the caller's
 * list, which is not cleared first.
 */
#include "platform/core/SearchPath.h"

#include <cstdlib>

namespace platform {

bool ReadSearchPath(const char* variable, std::vector<std::string>& entries) {
  const char* value = std::getenv(variable);
  if (!value) return false;
  const std::string list(value);
  size_t start = 0;
  // "/a::/b" adds "/a" and "/b"; the empty piece at index 3 is skipped.
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    if (end > start) entries.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  // True even when the variable is set but empty.
  return true;
}

}  // namespace platform
