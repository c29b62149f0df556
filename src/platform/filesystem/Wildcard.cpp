#include "platform/filesystem/Wildcard.h"

#include <cctype>
#include <cstring>
#include <utility>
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

// "*" followed by ordinary characters, the last not a ".": such a pattern
// matches exactly the names that end with those characters.
bool IsStarThenLiteral(std::string_view pattern) {
  if (pattern.size() < 2 || pattern[0] != '*' || pattern.back() == '.') return false;
  return pattern.find_first_of("*?", 1) == std::string_view::npos;
}

bool EndsWithLetters(std::string_view name, std::string_view suffix) {
  if (name.size() < suffix.size()) return false;
  name.remove_prefix(name.size() - suffix.size());
  for (size_t i = 0; i < suffix.size(); ++i)
    if (!SameLetter(suffix[i], name[i])) return false;
  return true;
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

  // The folder listings ask for "*.alx" and the like for every entry.
  if (IsStarThenLiteral(pattern)) return EndsWithLetters(name, pattern.substr(1));

  // reachable[j]: the pattern consumed so far can end at name position j.
  // A file name fits on the stack; longer texts take the heap.
  const size_t n = name.size();
  constexpr size_t kStackName = 256;
  char stackRows[2][kStackName + 1];
  std::vector<char> heapRows;
  char* reachable = stackRows[0];
  char* next = stackRows[1];
  if (n > kStackName) {
    heapRows.resize(2 * (n + 1));
    reachable = heapRows.data();
    next = heapRows.data() + n + 1;
  }
  std::memset(reachable, 0, n + 1);
  reachable[0] = 1;
  for (size_t p = 0; p < pattern.size(); ++p) {
    std::memset(next, 0, n + 1);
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
    std::swap(reachable, next);
  }
  return reachable[n] != 0;
}

}  // namespace platform
