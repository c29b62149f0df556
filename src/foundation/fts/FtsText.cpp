// fts: version texts, number lists, wildcard matching, splitting, connection
// strings and number formatting.

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>

#include "foundation/fts/FtsUtilities.h"

namespace fts {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The number at the start of the text: optional sign and digits, read up to
// the first other character, as an absolute value.
uint32_t ReadVersionPart(const char* p) {
  // The sign is skipped and not applied: "-5" reads as 5.
  if (*p == '+' || *p == '-') ++p;
  uint64_t value = 0;
  while (IsDigit(*p)) {
    value = value * 10 + static_cast<uint64_t>(*p++ - '0');
    // A part of 1000 or more yields 0, not a clamped number, and the early exit keeps the value
    // from overflowing. The caller looks for the next dot itself, so stopping in mid-number does
    // not disturb the parts that follow.
    if (value > 999) return 0;  // no part is larger; keep reading cheap
  }
  return static_cast<uint32_t>(value);
}

// Leading white space, an optional sign and the digits up to the first
// other character; 0 when there are none. Saturates at the 32-bit limits.
int32_t ReadInt32(const std::string& token) {
  size_t i = 0;
  while (i < token.size() && (token[i] == ' ' || (token[i] >= '\t' && token[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < token.size() && (token[i] == '+' || token[i] == '-')) negative = token[i++] == '-';
  int64_t value = 0;
  for (; i < token.size() && IsDigit(token[i]); ++i) {
    value = value * 10 + (token[i] - '0');
    // Clamping to 2147483648 in each round keeps the 64-bit value from overflowing on long digit
    // runs. That is one above INT32_MAX, so a negated value lands exactly on INT32_MIN, while a
    // positive one is lowered by the later check.
    if (value > int64_t{INT32_MAX} + 1) value = int64_t{INT32_MAX} + 1;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  return static_cast<int32_t>(value);
}

std::u16string Lower(std::u16string_view text) {
  std::u16string out(text);
  // Each UTF-16 unit is folded on its own by the rules of the C locale, so the length does not
  // change.
  for (auto& c : out) c = static_cast<char16_t>(std::towlower(static_cast<wint_t>(c)));
  return out;
}

// The value after the first occurrence of key, up to the next ";".
bool FindKey(const std::u16string& text, std::u16string_view key, std::u16string& value) {
  size_t at = text.find(key);
  if (at == std::u16string::npos) return false;
  size_t start = at + key.size();
  size_t end = text.find(u';', start);
  value = text.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
  return true;
}

// Copies unit by unit without a code page, which holds for ASCII only; the callers here pass
// formatted numbers.
std::u16string Widen(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

}  // namespace

void ParseDottedVersion(const char* text, DottedVersion& version) {
  // Clearing first means every early return leaves the parts not yet read at 0. A text that does
  // not begin with a digit, such as "v1.2", gives 0.0.0.0.
  version = {};
  if (!text || !IsDigit(*text)) return;
  uint32_t* parts[] = {&version.first, &version.second, &version.third, &version.fourth};
  const char* p = text;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      // The search starts at the beginning of the previous part, not where its digits ended, so
      // trailing text is stepped over: "1.2.3-beta.7" gives 1, 2, 3, 7.
      const char* dot = std::strchr(p, '.');
      if (!dot) return;
      p = dot + 1;
    }
    *parts[i] = ReadVersionPart(p);
  }
}

int CompareDottedVersion(const DottedVersion& a, const DottedVersion& b) {
  const uint32_t left[] = {a.first, a.second, a.third, a.fourth};
  const uint32_t right[] = {b.first, b.second, b.third, b.fourth};
  for (int i = 0; i < 4; ++i) {
    // The first differing part decides, compared as a number: 1.10 is above 1.9.
    if (left[i] != right[i]) return left[i] > right[i] ? 1 : -1;
  }
  return 0;
}

int SplitNumbers(const char* text, int32_t* values, int capacity, char delimiter) {
  if (!text || !values || capacity <= 0) return 0;
  int count = 0;
  try {
    std::string token;
    for (const char* p = text;; ++p) {
      // The terminator is handled like a delimiter so that the last token is stored too. Empty
      // tokens are skipped: "1,,3" stores 1 and 3.
      if (*p == delimiter || *p == '\0') {
        if (!token.empty()) {
          if (count >= capacity) break;
          values[count++] = ReadInt32(token.substr(0, 63));
          token.clear();
        }
        if (*p == '\0') break;
      } else {
        token.push_back(*p);
      }
    }
  } catch (...) {
    // The count reached so far stands.
  }
  // A full array gets no closing 0, and 0 may also be a stored number, so callers should go by the
  // returned count.
  if (count < capacity) values[count] = 0;
  return count;
}

bool MatchWildcard(const std::u16string& name, const WCHAR* pattern) {
  if (name.empty() || !pattern) return false;
  std::u16string p = Lower(pattern);
  // An empty pattern matches like "*", but an empty name has already been refused above.
  if (p.empty() || p == u"*") return true;
  std::u16string n = Lower(name);
  // A star counts as a wildcard at the two ends only; one in the middle is compared as a plain
  // character.
  const bool leading = p.front() == u'*';
  const bool trailing = p.size() > 1 && p.back() == u'*';
  if (!leading && !trailing) return n == p;
  if (leading && trailing) {
    if (n.size() + 2 < p.size()) return false;
    return n.find(p.substr(1, p.size() - 2)) != std::u16string::npos;
  }
  // Besides ruling out names shorter than the fixed text, this keeps the subtraction in the last
  // line from wrapping below zero. For "*.txt" and "a.txt", 5 + 1 is not below 5, and the compare
  // starts at 5 - 4 = 1.
  if (n.size() + 1 < p.size()) return false;
  if (trailing) return n.compare(0, p.size() - 1, p, 0, p.size() - 1) == 0;
  return n.compare(n.size() - (p.size() - 1), p.size() - 1, p, 1) == 0;
}

void SplitFirstAndLast(const std::u16string& text, std::u16string& last, std::u16string& first) {
  // The outputs are cleared before text is read, so neither may be the same string as text.
  last.clear();
  first.clear();
  if (text.empty()) return;
  size_t lastBar = text.rfind(u'|');
  if (lastBar == std::u16string::npos) {
    last = text;
    return;
  }
  last = text.substr(lastBar + 1);
  size_t start = 0;
  for (size_t bar = text.find(u'|'); bar != std::u16string::npos; bar = text.find(u'|', start)) {
    // Empty pieces are passed over: "|a|b" gives first "a" and last "b". In "|b" nothing but an
    // empty piece precedes the last bar, so first stays empty.
    if (bar > start) {
      first = text.substr(start, bar - start);
      return;
    }
    start = bar + 1;
  }
}

std::u16string ConnectionEndPoint(const std::u16string& connection) {
  const std::u16string unknown = u"Unknown EndPoint";
  std::u16string provider, server, database, dsn;
  // The provider is required, and Server takes precedence over DSN.
  // "Provider=P;Server=S;Database=D" gives "S-D-P"; without the database it gives "S-P".
  if (!FindKey(connection, u"Provider=", provider)) return unknown;
  if (FindKey(connection, u"Server=", server)) {
    std::u16string result = server;
    if (FindKey(connection, u"Database=", database)) result += u"-" + database;
    return result + u"-" + provider;
  }
  if (FindKey(connection, u"DSN=", dsn)) return dsn + u"-" + provider;
  return unknown;
}

std::string Int64ToString(int64_t value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%" PRId64, value);
  return buffer;
}

std::u16string Int64ToWideString(int64_t value) { return Widen(Int64ToString(value)); }

std::string ULongToString(uint32_t value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%" PRIu32, value);
  return buffer;
}

std::string IntToString(int32_t value) { return Int64ToString(value); }

std::string LongToString(int32_t value) { return Int64ToString(value); }

std::u16string IntToWideString(int32_t value) { return Widen(Int64ToString(value)); }

std::string DoubleToString(double value) {
  char buffer[64];
  // Keeps five significant digits and switches to an exponent for large values: 1234567 becomes
  // "1.2346e+06".
  std::snprintf(buffer, sizeof buffer, "%.5g", value);
  return buffer;
}

std::string CharToString(char c) { return std::string(1, c); }

// The result is zero or some nonzero value, not necessarily 1.
int IsAlpha(WCHAR c) { return std::iswalpha(static_cast<wint_t>(c)); }

}  // namespace fts
