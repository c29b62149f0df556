/*
 * Fallback sends for channels without their own: the overrides go into a copy, leaving the
 * caller's packet untouched, and the virtual Send carries it.
 */
#include "foundation/ipc/InterProcessCommunication.h"

#include "foundation/streams/StringTagPacket.h"

bool InterProcessCommunication::SendWithOverrides(const stringtagpacket& packet, const stringtagpacket& overrides) {
  stringtagpacket merged(packet);
  for (const auto& [name, value] : overrides.strings()) merged.setString(name, value);
  for (const auto& [name, value] : overrides.ints()) merged.setInt(name, value);
  return Send(merged);
}

bool InterProcessCommunication::SendNumbered(const stringtagpacket& packet, const stringtagpacket& overrides,
                                             uint64_t* number) {
  *number = 0;
  // Virtual too, so a channel overriding just SendWithOverrides still has its version used here.
  return SendWithOverrides(packet, overrides);
}
