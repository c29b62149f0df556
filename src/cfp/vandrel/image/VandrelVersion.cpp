/*
 * Joins a prefix picked by the top byte to three hex pairs, so 0x0D010203 gives "B01.02.03".
 */
#include "cfp/vandrel/image/VandrelVersion.h"

#include <cstdio>

namespace QOR_CFP {

namespace {

const char* KindPrefix(uint32_t version) {
  // Words with top byte 1, 2 or 6 to 9 pass this check but get the same prefix from the default.
  if (version > 0x0DFFFFFFu) return "ERROR ";
  switch (version >> 24) {
    case 0: return "old D";
    case 3: return "I";
    case 4: return "L";
    case 5: return "D";
    case 10: return "R";
    case 11: return "T";
    case 12: return "A";
    case 13: return "B";
    default: return "ERROR ";
  }
}

}  // namespace

char* FormatVandrelVersion(uint32_t version, char* text, size_t size) {
  if (text == nullptr || size == 0) return text;
  std::snprintf(text, size, "%s%02X.%02X.%02X", KindPrefix(version), (version >> 16) & 0xFFu, (version >> 8) & 0xFFu,
                version & 0xFFu);
  return text;
}

}  // namespace QOR_CFP
