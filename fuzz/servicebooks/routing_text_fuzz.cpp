// The routing text of the mail server: the first byte picks the kind (0-3
// and beyond), the rest is the text. The encoding never writes past its
// room, gives at most 512 bytes or is refused, and a result always starts
// with the kind's prefix and ends with 0.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "servicebooks/settings/RoutingInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int kind = data[0] % 5;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<uint8_t> out(kRoutingInfoCapacity);
  const int length = EncodeRoutingInfo(kind, text, out.data(), out.size());
  if (length < -1 || length > static_cast<int>(kRoutingInfoCapacity)) abort();
  if (length > 0) {
    if (kind < 1 || kind > 3) abort();
    if (kind == 3 ? out[0] != 0x30 : (out[0] != 0x20 || out[1] != 0x08)) abort();
    if (out[static_cast<size_t>(length) - 1] != 0) abort();
  }
  return 0;
}
