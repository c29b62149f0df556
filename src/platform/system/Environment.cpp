/*
 * Expands "%NAME%" references and copies the result to the caller's buffer, both entry points
 * sharing the byte-wise Expand, which asks Lookup for each name; the wide one converts to UTF-8
 * before it and back after.
 */
#include "platform/system/Environment.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "platform/codepage/CodePageCodecs.h"
#include "platform/core/LastError.h"

extern char** environ;

namespace win {

namespace {

std::optional<std::string> Lookup(const std::string& name) {
  // "%%" yields an empty name; counting it as unknown leaves both signs in the text.
  if (name.empty()) return std::nullopt;
  if (const char* exact = std::getenv(name.c_str())) return std::string(exact);
  for (char** entry = environ; entry && *entry; ++entry) {
    const char* eq = std::strchr(*entry, '=');
    // The length test comes first so that "PA" does not match "PATH=...".
    if (eq && static_cast<size_t>(eq - *entry) == name.size() &&
        strncasecmp(*entry, name.c_str(), name.size()) == 0)
      return std::string(eq + 1);
  }
  return std::nullopt;
}

// Environment values are UTF-8; wide text goes through UTF-8 both ways.
std::string ToUtf8(const WCHAR* text) {
  std::string out;
  platform::codepage::EncodeUtf8(text, out, nullptr);
  return out;
}

std::u16string FromUtf8(const std::string& text) {
  std::u16string out;
  platform::codepage::DecodeUtf8(text, out, nullptr);
  return out;
}

std::string Expand(const std::string& source) {
  std::string out;
  size_t i = 0;
  // With X unknown and HOME=/h, "a%X%HOME%" becomes "a%X/h": the failed reference keeps "%X", and
  // its closing sign starts the next one.
  while (i < source.size()) {
    size_t open = source.find('%', i);
    if (open == std::string::npos) break;
    size_t close = source.find('%', open + 1);
    if (close == std::string::npos) break;
    out.append(source, i, open - i);
    std::optional<std::string> value = Lookup(source.substr(open + 1, close - open - 1));
    if (value) {
      out += *value;
      // Continues behind the reference, so percent signs inside a value are not expanded again.
      i = close + 1;
    } else {
      // The closing "%" may open the next reference.
      out.append(source, open, close - open);
      i = close;
    }
  }
  out.append(source, i, std::string::npos);
  return out;
}

}  // namespace

DWORD ExpandEnvironmentStringsA(const char* source, char* buffer, DWORD size) {
  if (!source) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string out = Expand(source);
  // Counts the terminator: a result of "ab" needs 3.
  DWORD needed = static_cast<DWORD>(out.size() + 1);
  if (buffer && needed <= size) std::memcpy(buffer, out.c_str(), needed);
  return needed;
}

DWORD ExpandEnvironmentStringsW(const WCHAR* source, WCHAR* buffer, DWORD size) {
  if (!source) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string out = FromUtf8(Expand(ToUtf8(source)));
  DWORD needed = static_cast<DWORD>(out.size() + 1);
  // size and needed count WCHAR units, while memcpy takes bytes.
  if (buffer && needed <= size) std::memcpy(buffer, out.c_str(), needed * sizeof(WCHAR));
  return needed;
}

}  // namespace win
