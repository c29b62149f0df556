/*
 * Converts between bytes and hexadecimal digits, high half first, without separators or prefixes.
 */
#include "foundation/text/HexText.h"

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool HexToBytes(uint8_t* out, size_t count, const std::string& hex) {
  for (size_t i = 0; i < count; ++i) {
    // A missing digit counts as -1, so a short text fails like a bad character; text beyond 2 *
    // count digits is not looked at.
    int high = 2 * i < hex.size() ? HexDigit(hex[2 * i]) : -1;
    int low = 2 * i + 1 < hex.size() ? HexDigit(hex[2 * i + 1]) : -1;
    if (high < 0 || low < 0) return false;
    out[i] = static_cast<uint8_t>((high << 4) | low);
  }
  return true;
}

bool BytesToHex(std::string* out, const uint8_t* bytes, size_t count) {
  static const char kDigits[] = "0123456789abcdef";
  out->reserve(out->size() + 2 * count);
  for (size_t i = 0; i < count; ++i) {
    out->push_back(kDigits[bytes[i] >> 4]);
    out->push_back(kDigits[bytes[i] & 0xF]);
  }
  return true;
}

void BytesToHexUpper(const uint8_t* bytes, size_t count, char* out, size_t size) {
  static const char kDigits[] = "0123456789ABCDEF";
  if (!out || size == 0) return;
  size_t pos = 0;
  // Since pos never passes size, the subtraction cannot wrap. With size 4 one byte fits: after it
  // 2 is left, which is not more than 2.
  for (size_t i = 0; i < count && size - pos > 2; ++i) {
    out[pos++] = kDigits[bytes[i] >> 4];
    out[pos++] = kDigits[bytes[i] & 0xF];
  }
  out[pos] = '\0';
}
