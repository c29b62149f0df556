/*
 * Apart from the empty text, "." and "..", the result keeps the input's length, as when "a/b"
 * turns into "a_b".
 */
#include "cfp/images/factory/SafeOutputName.h"

namespace QOR_CFP {

std::string MakeSafeOutputName(std::string_view text) {
  if (text.empty() || text == "." || text == "..") return "_";
  std::string out(text);
  for (char& c : out) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                      c == '_' || c == '-';
    if (!keep) c = '_';
  }
  return out;
}

}  // namespace QOR_CFP
