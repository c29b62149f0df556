/*
 * Picks single values out of a search-path text; the number reader builds on the value reader and
 * so fails in the same cases.
 */
#include "packages/providers/SearchPath.h"

#include <cstring>

#include "device_config/targeting/DevicePackageConfiguration.h"

bool getSearchPathValue(const char* text, const char* key, std::string* value) {
  if (!text || !key || !*key) return false;
  const std::string pattern = std::string(key) + ":\"";
  const char* found = std::strstr(text, pattern.c_str());
  if (!found) return false;
  const char* start = found + pattern.size();
  if (!*start) return false;
  const char* end = std::strchr(start, '"');
  if (!end) return false;
  // An empty value such as KEY:"" still succeeds and gives an empty string. A null value pointer
  // merely tests for presence.
  if (value) value->assign(start, end);
  return true;
}

bool getSearchPathNumber(const char* text, const char* key, uint32_t* value) {
  std::string digits;
  if (!getSearchPathValue(text, key, &digits)) return false;
  size_t at = 0;
  while (at < digits.size() && (digits[at] == ' ' || digits[at] == '\t')) ++at;
  uint32_t number = 0;
  // "12ab" gives 12, while "ab" gives 0 and still counts as success.
  for (; at < digits.size() && digits[at] >= '0' && digits[at] <= '9'; ++at)
    number = number * 10 + static_cast<uint32_t>(digits[at] - '0');  // wraps as the C reader does
  if (value) *value = number;
  return true;
}

int32_t searchPathId(const std::string& text) { return static_cast<int32_t>(sourceKey(text)); }
