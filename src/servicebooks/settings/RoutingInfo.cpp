/*
 * Turns the server's routing text into tagged bytes. EncodeRoutingInfo walks the "(...)" groups
 * and joins what EncodeGroup gives for each, between a prefix chosen by kind and a closing NUL.
 * EncodeGroup parses a body, shuffles its numbers and writes the fields; a body it refuses drops
 * just that group. The shuffle draws from a process-wide source behind a lock, so the same text
 * may give differently ordered bytes from call to call unless a source fixes the order.
 */
#include "servicebooks/settings/RoutingInfo.h"

#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

std::mutex shuffleLock;
RoutingShuffleSource shuffleSource;  // guarded by shuffleLock; empty: random

// Calls the source with the lock held, so a source must not call SetRoutingShuffleSource: the
// mutex is not recursive. bound must be at least 1.
uint32_t DrawBelow(uint32_t bound) {
  std::lock_guard<std::mutex> lock(shuffleLock);
  if (shuffleSource) {
    uint32_t drawn = shuffleSource(bound);
    // An answer out of range is cut to the last index, which keeps the swap in Shuffle inside the
    // vector.
    return drawn < bound ? drawn : bound - 1;
  }
  static std::mt19937 engine{std::random_device{}()};
  return std::uniform_int_distribution<uint32_t>(0, bound - 1)(engine);
}

// Swaps from the end down, each item with one at or before its place. With a source that answers
// 0, {a, b, c} becomes {c, b, a} and then {b, c, a}; one that answers bound - 1 keeps the order.
template <class T>
void Shuffle(std::vector<T>& items) {
  for (size_t i = items.size(); i > 1; --i) {
    size_t j = DrawBelow(static_cast<uint32_t>(i));
    std::swap(items[i - 1], items[j]);
  }
}

// A count byte and a length byte of 4 x count + 1 must both fit.
constexpr size_t kMaxListCount = 63;
// A name field's length byte holds the length plus its NUL.
constexpr size_t kMaxNameLength = 254;

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The whole text as a number of that base (10 or 16) that fits in 32 bits.
std::optional<uint32_t> ParseNumber(std::string_view text, int base) {
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    int digit = DigitValue(c);
    if (digit < 0 || digit >= base) return std::nullopt;
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

// A group code: decimal, or hexadecimal after "0x"/"0X"; one byte.
std::optional<uint8_t> ParseCode(std::string_view text) {
  std::optional<uint32_t> value;
  // "0x11" and "17" both give 17. A bare "0x" takes the decimal path and fails on the 'x'.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    value = ParseNumber(text.substr(2), 16);
  } else {
    value = ParseNumber(text, 10);
  }
  if (!value || *value > 0xFF) return std::nullopt;
  return static_cast<uint8_t>(*value);
}

// A routing number: hexadecimal unless that gives less than 0x20000000,
// then decimal.
std::optional<uint32_t> ParseRoutingNumber(std::string_view text) {
  std::optional<uint32_t> hex = ParseNumber(text, 16);
  // "20000000" stays hexadecimal, while "12345678" would be 0x12345678, below the limit, and is
  // read again as decimal 12345678. Text too large for 32 bits in hexadecimal also gets the
  // decimal try.
  if (hex && *hex >= 0x20000000u) return hex;
  return ParseNumber(text, 10);
}

// Keeps empty parts: "a,,b" gives three and an empty text gives one. ParseNumber refuses an empty
// part, so a stray comma fails the whole group. The parts are views into the caller's text and
// must not outlive it.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

void PutBE32(std::string& out, uint32_t value) {
  out.push_back(static_cast<char>(value >> 24));
  out.push_back(static_cast<char>(value >> 16));
  out.push_back(static_cast<char>(value >> 8));
  out.push_back(static_cast<char>(value));
}

void PutBE16(std::string& out, uint16_t value) {
  out.push_back(static_cast<char>(value >> 8));
  out.push_back(static_cast<char>(value));
}

void PutBytes(std::string& out, std::initializer_list<uint8_t> bytes) {
  for (uint8_t b : bytes) out.push_back(static_cast<char>(b));
}

struct KindThreeEntry {
  uint32_t address = 0;
  uint16_t port = 0;
  uint16_t extra = 0;
};

std::optional<KindThreeEntry> ParseKindThreeEntry(std::string_view text) {
  std::vector<std::string_view> fields = Split(text, ':');
  if (fields.size() != 3) return std::nullopt;
  std::vector<std::string_view> parts = Split(fields[0], '.');
  if (parts.size() != 4) return std::nullopt;
  KindThreeEntry entry;
  for (std::string_view part : parts) {
    std::optional<uint32_t> value = ParseNumber(part, 10);
    if (!value || *value > 0xFF) return std::nullopt;
    entry.address = (entry.address << 8) | *value;
  }
  std::optional<uint32_t> port = ParseNumber(fields[1], 10);
  std::optional<uint32_t> extra = ParseNumber(fields[2], 10);
  if (!port || *port > 0xFFFF || !extra || *extra > 0xFFFF) return std::nullopt;
  entry.port = static_cast<uint16_t>(*port);
  entry.extra = static_cast<uint16_t>(*extra);
  return entry;
}

// One group's body (between "(" and ")"), encoded; nothing when the group
// is not for this kind or breaks a rule.
std::optional<std::string> EncodeGroup(int kind, std::string_view body) {
  size_t colon = body.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::optional<uint8_t> parsedCode = ParseCode(body.substr(0, colon));
  // The high four bits of the code must equal the kind: 0x11 (17) is for kind 1, 0x22 (34) for
  // kind 2.
  if (!parsedCode || ((*parsedCode >> 4) & 0x0F) != kind) return std::nullopt;
  const uint8_t code = *parsedCode;

  std::string name = (code == 17 || code == 33) ? "US" : (code == 18 || code == 34) ? "Canada" : "?";
  std::string_view rest = body.substr(colon + 1);
  if (!rest.empty() && rest.front() == '"') {
    size_t close = rest.find('"', 1);
    if (close == std::string_view::npos || close + 1 >= rest.size() || rest[close + 1] != ',') return std::nullopt;
    name = std::string(rest.substr(1, close - 1));
    rest = rest.substr(close + 2);
  }
  if (name.size() > kMaxNameLength) return std::nullopt;
  const uint8_t nameField = static_cast<uint8_t>(name.size() + 1);

  std::string out;
  if (kind == 1 || kind == 2) {
    std::vector<uint32_t> numbers;
    for (std::string_view item : Split(rest, ',')) {
      std::optional<uint32_t> number = ParseRoutingNumber(item);
      if (!number) return std::nullopt;
      numbers.push_back(*number);
    }
    // 63 numbers give a length byte of 253; 64 would need 257.
    if (numbers.size() > kMaxListCount) return std::nullopt;
    Shuffle(numbers);
    const uint8_t count = static_cast<uint8_t>(numbers.size());
    // For kind 1, "(17:12345678)" gives 01 11 01 01, 07 11 01 04, 02 11 03 'U' 'S' 00, 09 11 05 01
    // 00 BC 61 4E, 03 11 01 13.
    PutBytes(out, {0x01, code, 0x01, static_cast<uint8_t>(kind)});
    if (kind == 1) PutBytes(out, {0x07, code, 0x01, 0x04});
    PutBytes(out, {0x02, code, nameField});
    out += name;
    out.push_back('\0');
    PutBytes(out, {static_cast<uint8_t>(kind == 1 ? 0x09 : 0x05), code, static_cast<uint8_t>(4 * count + 1), count});
    for (uint32_t number : numbers) PutBE32(out, number);
    PutBytes(out, {0x03, code, 0x01, 0x13});
    return out;
  }

  // Kind 3 has its entries before the first '/' and a trailing text after it. That text may be
  // empty, but the slash must be there.
  size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view trailing = rest.substr(slash + 1);
  if (trailing.size() > kMaxNameLength) return std::nullopt;
  std::vector<KindThreeEntry> entries;
  for (std::string_view item : Split(rest.substr(0, slash), ',')) {
    std::optional<KindThreeEntry> entry = ParseKindThreeEntry(item);
    if (!entry) return std::nullopt;
    entries.push_back(*entry);
  }
  if (entries.size() > kMaxListCount) return std::nullopt;
  Shuffle(entries);
  const uint8_t count = static_cast<uint8_t>(entries.size());
  std::string inner;
  PutBytes(inner, {0x20, 0x04});
  PutBE32(inner, code);
  PutBytes(inner, {0x02, nameField});
  inner += name;
  inner.push_back('\0');
  PutBytes(inner, {0x12, static_cast<uint8_t>(trailing.size() + 1)});
  inner += trailing;
  inner.push_back('\0');
  PutBytes(inner, {0x10, static_cast<uint8_t>(4 * count + 1), count});
  // Addresses and port pairs go out as two lists matched by position, so both loops must follow
  // the one shuffled order.
  for (const KindThreeEntry& entry : entries) PutBE32(inner, entry.address);
  PutBytes(inner, {0x14, static_cast<uint8_t>(4 * count + 1), count});
  for (const KindThreeEntry& entry : entries) {
    PutBE16(inner, entry.port);
    PutBE16(inner, entry.extra);
  }
  // The group's length is two 7-bit groups; the limits above keep it far
  // below 2^14.
  const size_t length = inner.size();
  // The high seven bits go first, marked with 0x80: a length of 200 is written 81 48.
  PutBytes(out, {0x40, static_cast<uint8_t>((length >> 7) | 0x80), static_cast<uint8_t>(length & 0x7F)});
  out += inner;
  return out;
}

}  // namespace

RoutingShuffleSource SetRoutingShuffleSource(RoutingShuffleSource source) {
  std::lock_guard<std::mutex> lock(shuffleLock);
  std::swap(shuffleSource, source);
  return source;
}

int EncodeRoutingInfo(int kind, std::string_view text, uint8_t* out, size_t capacity) {
  if (kind < 1 || kind > 3) return 0;
  std::string encoded;
  if (kind == 3) {
    encoded.push_back(0x30);
  } else {
    PutBytes(encoded, {0x20, 0x08});
  }
  const size_t prefixLength = encoded.size();
  size_t position = 0;
  // Groups must stand back to back: a character between two of them ends the walk, and the groups
  // encoded so far still count.
  while (position < text.size() && text[position] == '(') {
    size_t close = text.find(')', position + 1);
    if (close == std::string_view::npos) break;
    if (std::optional<std::string> group = EncodeGroup(kind, text.substr(position + 1, close - position - 1))) {
      encoded += *group;
      // Stop early on texts far beyond any room a caller gives.
      if (encoded.size() > capacity) return -1;
    }
    position = close + 1;
  }
  // Just the prefix is there, so no group was usable. This has to be tested before the NUL changes
  // the size.
  if (encoded.size() == prefixLength) return 0;
  encoded.push_back('\0');
  // The NUL counts against capacity and in the returned length.
  if (out == nullptr || encoded.size() > capacity) return -1;
  std::memcpy(out, encoded.data(), encoded.size());
  return static_cast<int>(encoded.size());
}
