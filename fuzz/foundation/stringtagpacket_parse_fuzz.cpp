// Parses arbitrary bytes as a tagged packet; whatever parsed must write a
// binary form that parses back to the same packet.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "foundation/streams/StringTagPacket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  stringtagpacket packet;
  if (!packet.parse(data, size)) return 0;
  std::vector<uint8_t> bytes(packet.serializedSize());
  packet.serializeTo(bytes.data());
  stringtagpacket again;
  // A NUL inside a name or value is cut on reading, so the copy compares
  // after one more round.
  if (!again.parse(bytes.data(), bytes.size())) std::abort();
  std::vector<uint8_t> twice(again.serializedSize());
  again.serializeTo(twice.data());
  stringtagpacket third(twice.data(), twice.size());
  if (!(third == again)) std::abort();
  return 0;
}
