/*
 * Reads dotted version text into a list of numbers, writes it back, and orders two such lists. The
 * class's comparison operators all rest on the one three-way compare here.
 */
#include "servicebooks/xml/TemplateVersion.h"

#include <algorithm>
#include <cstring>

#include "foundation/text/Strtoul32.h"
#include "servicebooks/xml/ServiceBookText.h"

namespace XMLServiceBook {

TemplateVersion::TemplateVersion(const char* text) {
  if (!text) return;
  const char* piece = text;
  for (;;) {
    const char* dot = std::strchr(piece, '.');
    const std::string part = dot ? std::string(piece, dot) : std::string(piece);
    if (IsNumeric(part)) numbers_.push_back(static_cast<uint32_t>(Strtol32(part.c_str(), nullptr, 10)));
    if (!dot) break;
    piece = dot + 1;
  }
}

std::string TemplateVersion::Text() const {
  std::string text;
  for (size_t i = 0; i < numbers_.size(); ++i) {
    if (i) text += '.';
    text += std::to_string(numbers_[i]);
  }
  return text;
}

int TemplateVersion::Compare(const TemplateVersion& a, const TemplateVersion& b) {
  const size_t common = std::min(a.numbers_.size(), b.numbers_.size());
  for (size_t i = 0; i < common; ++i)
    if (a.numbers_[i] != b.numbers_[i]) return a.numbers_[i] < b.numbers_[i] ? -1 : 1;
  // The lists agree so far, so only a non-zero number in the longer one's tail decides: 4.0.1
  // against 4 gives 1, while 4.0 against 4 falls through to 0.
  for (size_t i = common; i < a.numbers_.size(); ++i)
    if (a.numbers_[i] != 0) return 1;
  for (size_t i = common; i < b.numbers_.size(); ++i)
    if (b.numbers_[i] != 0) return -1;
  return 0;
}

}  // namespace XMLServiceBook
