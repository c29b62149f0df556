/*
 * Turns the bytes of a policy file into rules. DecipherPolicyText decrypts the caller's buffer in
 * place and hands it to ParsePolicyText, which walks it line by line and appends to the caller's
 * list without clearing it. Lines without '=' or without a name are dropped silently, so malformed
 * input yields fewer rules, not an error.
 */
#include "servicebooks/policy/PolicyText.h"

#include <string_view>

#include "servicebooks/policy/Pc1Cipher.h"

namespace {

std::string_view Trim(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n";
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

// Splits "name {group}" into its two parts; without braces the group is
// "Default".
void SplitNameAndGroup(std::string_view text, std::string& name, std::string& group) {
  // A '{' with no '}' after it counts as no group, so "A {B" stays whole as the name. Text after
  // the '}' is dropped.
  const size_t open = text.find('{');
  const size_t close = open == std::string_view::npos ? std::string_view::npos : text.find('}', open + 1);
  if (close == std::string_view::npos) {
    name = std::string(Trim(text));
    group = "Default";
    return;
  }
  name = std::string(Trim(text.substr(0, open)));
  group = std::string(Trim(text.substr(open + 1, close - open - 1)));
}

}  // namespace

void ParsePolicyText(const char* text, size_t size, PolicyRuleList& rules) {
  if (text == nullptr) return;
  const std::string_view all(text, size);
  size_t pos = 0;
  auto nextLine = [&](std::string_view& line) {
    if (pos >= all.size()) return false;
    size_t end = all.find('\n', pos);
    if (end == std::string_view::npos) end = all.size();
    line = Trim(all.substr(pos, end - pos));
    pos = end + 1;
    return true;
  };
  std::string_view line;
  while (nextLine(line)) {
    if (line.empty() || line.front() == ';' || line.front() == '[') continue;
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    PolicyRule rule;
    SplitNameAndGroup(line.substr(0, equals), rule.name, rule.group);
    std::string value(Trim(line.substr(equals + 1)));
    // A trailing backslash is replaced by CR LF and the next line, which is taken as it is even if
    // it starts with ';' or '['. The lines "a\" and "b" give "a", CR LF, "b"; on the last line the
    // backslash is just dropped.
    while (!value.empty() && value.back() == '\\') {
      value.pop_back();
      std::string_view next;
      if (!nextLine(next)) break;
      value += "\r\n";
      value.append(next);
    }
    rule.value = std::string(Trim(value));
    if (!rule.name.empty()) rules.push_back(std::move(rule));
  }
}

void DecipherPolicyText(uint8_t* bytes, size_t size, const uint8_t (&key)[16], PolicyRuleList& rules) {
  if (bytes == nullptr) return;
  Pc1Cipher cipher(key);
  cipher.Decipher(bytes, size);
  ParsePolicyText(reinterpret_cast<const char*>(bytes), size, rules);
}
