/*
 * Turns bracketed flash size ranges into bounds in bytes and tests sizes against them.
 * FlashRange::Parse cuts the text at the brackets and the first comma and has ParseFlashSize read
 * each side; Contains and RanksAbove then work only on the stored kinds and values.
 */
#include "device_config/targeting/FlashRange.h"

#include <cctype>
#include <limits>

bool ParseFlashSize(std::string_view text, int64_t* bytes) {
  size_t at = 0;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  size_t digitsStart = at;
  uint64_t value = 0;
  constexpr uint64_t kLimit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
    value = value * 10 + static_cast<uint64_t>(text[at] - '0');
    if (value > kLimit) return false;
  }
  // At least one digit is needed, so "M" and "-" alone fail. The output is written only on
  // success.
  if (at == digitsStart) return false;
  uint64_t scale = 1;
  if (at < text.size()) {
    char suffix = text[at++];
    if (suffix == 'K' || suffix == 'k') {
      scale = 1024;
    } else if (suffix == 'M' || suffix == 'm') {
      scale = 1024 * 1024;
    } else {
      return false;
    }
  }
  // Dividing the limit instead of multiplying the value keeps the test itself from overflowing.
  // "32M" passes and gives 33554432.
  if (at != text.size() || value > kLimit / scale) return false;
  int64_t result = static_cast<int64_t>(value * scale);
  *bytes = negative ? -result : result;
  return true;
}

int64_t FlashSizeTestBytes(uint32_t flashSizeKB) {
  // The cast comes before the multiplication, so 2097152 KB gives 2147483648 without wrapping.
  // 65000 KB counts as 63 MB.
  return static_cast<int64_t>(flashSizeKB / 1024) * 1024 * 1024;
}

bool FlashRange::Parse(std::string_view text) {
  *this = FlashRange();
  size_t open = text.find_first_of("[(");
  size_t close = text.find_last_of("])");
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return false;
  std::string_view inner = text.substr(open + 1, close - open - 1);
  size_t comma = inner.find(',');
  std::string_view lowText = inner.substr(0, comma);
  // Without a comma the text is a lower bound only: "[32M]" means 32M and above.
  std::string_view highText = comma == std::string_view::npos ? std::string_view() : inner.substr(comma + 1);
  auto readBound = [](std::string_view boundText, bool inclusive, int* kind, int64_t* value) {
    if (boundText.empty()) {
      *kind = kNoBound;
    } else if (ParseFlashSize(boundText, value)) {
      *kind = inclusive ? kInclusive : kExclusive;
    } else {
      *kind = kUnparsable;
    }
  };
  readBound(lowText, text[open] == '[', &lowKind, &low);
  readBound(highText, text[close] == ']', &highKind, &high);
  return true;
}

bool FlashRange::Contains(int64_t bytes) const {
  if (lowKind == kExclusive && !(bytes > low)) return false;
  if (lowKind == kInclusive && !(bytes >= low)) return false;
  if (highKind == kExclusive && !(bytes < high)) return false;
  if (highKind == kInclusive && !(bytes <= high)) return false;
  return true;
}

bool FlashRange::RanksAbove(const FlashRange& current) const {
  auto isSet = [](int kind) { return kind == kExclusive || kind == kInclusive; };
  if (!isSet(lowKind) || !isSet(current.lowKind)) return false;
  // "[64M,)" ranks above "[32M,)", and "(32M,)" above "[32M,)". Equal bounds of the same kind rank
  // neither way.
  if (low != current.low) return low > current.low;
  return current.lowKind == kInclusive && lowKind == kExclusive;
}
