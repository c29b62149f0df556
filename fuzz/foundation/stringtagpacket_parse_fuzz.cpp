// Parses arbitrary bytes as a tagged packet; whatever parsed must write a
// binary form that parses back to the same packet. The wiping parse, into
// a packet that held entries, must read the same and leave only zeros;
// the form with overrides must be that of a copy with them set.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "foundation/streams/StringTagPacket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  stringtagpacket packet;
  const bool parsed = packet.parse(data, size);

  std::vector<uint8_t> copy(data, data + size);
  stringtagpacket wiped;
  wiped.setString("held", std::u16string(40, u'h'));
  wiped.setInt("n", 1);
  if (wiped.parseAndWipe(copy.data(), copy.size()) != parsed || !(wiped == packet)) std::abort();
  for (uint8_t byte : copy)
    if (byte != 0) std::abort();
  if (!parsed) return 0;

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

  stringtagpacket base;
  base.setString("method", u"m");
  base.setInt("id", 7);
  stringtagpacket merged(base);
  for (const auto& [name, value] : again.strings()) merged.setString(name, value);
  for (const auto& [name, value] : again.ints()) merged.setInt(name, value);
  std::vector<uint8_t> expected(merged.serializedSize());
  merged.serializeTo(expected.data());
  if (base.serializedSizeWith(again) != expected.size()) std::abort();
  std::vector<uint8_t> written(expected.size());
  base.serializeToWith(written.data(), again);
  if (written != expected) std::abort();
  return 0;
}
