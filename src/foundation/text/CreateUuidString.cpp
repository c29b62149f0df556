/*
 * Draws 16 bytes from the kernel's random source, stamps the version and variant bits and prints
 * them as hexadecimal.
 */
#include "foundation/text/CreateUuidString.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

std::u16string CreateUuidString() {
  uint8_t bytes[16];
  size_t got = 0;
  // getrandom may deliver fewer bytes or be interrupted, so the loop asks for the rest.
  while (got < sizeof(bytes)) {
    ssize_t n = getrandom(bytes + got, sizeof(bytes) - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
    else if (errno != EINTR) std::abort();  // no entropy source: nothing sound to fall back on
  }
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
  // Leaves 8, 9, a or b as the digit here: 0xFF becomes 0xBF.
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
  static const char16_t kHex[] = u"0123456789abcdef";
  std::u16string text;
  text.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back(u'-');
    text.push_back(kHex[bytes[i] >> 4]);
    text.push_back(kHex[bytes[i] & 15]);
  }
  return text;
}
