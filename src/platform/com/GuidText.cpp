/*
 * Converts GUIDs to and from their 38-character braced text. Parsing gathers 16 bytes in reading
 * order, then builds the integer fields most significant byte first, so the result does not depend
 * on the machine's byte order.
 */
#include "platform/com/GuidText.h"

#include <cstdio>
#include <cstring>

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

namespace platform {

bool GuidFromText(const char* text, GUID* guid) {
  if (!text || !guid || std::strlen(text) != 38 || text[0] != '{' || text[37] != '}') return false;
  uint8_t bytes[16];
  int n = 0;
  // Groups hold an even number of digits, so a pair never straddles a dash and the last one ends
  // at index 36.
  for (int i = 1; i < 37;) {
    if (i == 9 || i == 14 || i == 19 || i == 24) {
      if (text[i] != '-') return false;
      ++i;
      continue;
    }
    int hi = HexValue(text[i]), lo = HexValue(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes[n++] = static_cast<uint8_t>(hi * 16 + lo);
    i += 2;
  }
  GUID g;
  // The text 00000146 gives bytes 00 00 01 46 and so Data1 0x146.
  g.Data1 = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
  g.Data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
  g.Data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
  std::memcpy(g.Data4, bytes + 8, 8);
  *guid = g;
  return true;
}

std::string GuidToText(const GUID& g) {
  // 38 characters and the terminator need 39.
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

}  // namespace platform
