#include "platform/filesystem/Wildcard.h"

#include <cctype>
#include <vector>

namespace platform {

namespace {

bool SameLetter(char a, char b) {
  return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

// True when every character of the pattern from position P is "?" up to a
// "." or the end: such a "?" may match nothing at the name's "." or end.
bool QuestionRunBeforeDotOrEnd(std::string_view pattern, size_t p) {
  while (p < pattern.size() && pattern[p] == '?') ++p;
  return p == pattern.size() || pattern[p] == '.';
}

}  // namespace

bool MatchFileNamePattern(std::string_view pattern, std::string_view name) {
  if (pattern == "*" || pattern == "*.*") return true;
  // A trailing ".*" also matches a name without any dot.
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
      name.find('.') == std::string_view::npos &&
      MatchFileNamePattern(pattern.substr(0, pattern.size() - 2), name))
    return true;

  // A trailing "." stands for "no extension".
  if (pattern.size() >= 2 && pattern.back() == '.' && name.find('.') == std::string_view::npos &&
      MatchFileNamePattern(pattern.substr(0, pattern.size() - 1), name))
    return true;

  // reachable[j]: the pattern consumed so far can end at name position j.
  const size_t n = name.size();
  std::vector<char> reachable(n + 1, 0), next(n + 1, 0);
  reachable[0] = 1;
  for (size_t p = 0; p < pattern.size(); ++p) {
    std::fill(next.begin(), next.end(), 0);
    const char c = pattern[p];
    for (size_t j = 0; j <= n; ++j) {
      if (!reachable[j]) continue;
      if (c == '*') {
        for (size_t k = j; k <= n; ++k) next[k] = 1;
        break;
      }
      if (c == '?') {
        if (j < n) next[j + 1] = 1;
        if ((j == n || name[j] == '.') && QuestionRunBeforeDotOrEnd(pattern, p)) next[j] = 1;
      } else if (j < n && SameLetter(c, name[j])) {
        next[j + 1] = 1;
      }
    }
    reachable.swap(next);
  }
  return reachable[n] != 0;
}

}  // namespace platform
