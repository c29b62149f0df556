/*
 * Plays the far end of a channel for loader tests. SendFrame stores each accepted frame and, if a
 * device function is set, queues its answers at once; ReceiveFrame then takes one queue entry per
 * call, in order. Packet builds the framing and PayloadOf strips it.
 */
#include "ScriptedTransport.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace cfp_test {

Frame Packet(uint8_t code, const Frame& payload, uint8_t sub) {
  Frame frame(4 + payload.size() + 4);
  const size_t total = frame.size();
  frame[0] = static_cast<uint8_t>(total);
  frame[1] = static_cast<uint8_t>(total >> 8);
  frame[2] = code;
  frame[3] = sub;
  std::copy(payload.begin(), payload.end(), frame.begin() + 4);
  // The CRC covers header and payload but not itself: a 2-byte payload makes a 10-byte frame with
  // the CRC over the first 6.
  const uLong crc = crc32(0, frame.data(), static_cast<uInt>(total - 4));
  for (int i = 0; i < 4; ++i) frame[total - 4 + i] = static_cast<uint8_t>(crc >> (8 * i));
  return frame;
}

Frame PayloadOf(const Frame& packet) { return Frame(packet.begin() + 4, packet.end() - 4); }

int ScriptedTransport::Open(int channelKind, int) {
  openedChannels.push_back(channelKind);
  return 0;
}

int ScriptedTransport::SendFrame(const uint8_t* data, int length) {
  if (sendResult != 0) return sendResult;
  sent.emplace_back(data, data + length);
  if (device)
    for (auto& reply : device(sent.back())) replies_.push_back(std::move(reply));
  return 0;
}

int ScriptedTransport::ReceiveFrame(uint8_t* buffer, int* length, int capacity, int timeoutMs) {
  receiveTimeouts.push_back(timeoutMs);
  *length = -1;
  // Silence is result 0 with length -1, not an error code; an empty optional in the queue gives
  // the same answer for one call.
  if (replies_.empty()) return 0;
  std::optional<Frame> reply = std::move(replies_.front());
  replies_.pop_front();
  if (!reply) return 0;
  std::memcpy(buffer, reply->data(), std::min(reply->size(), static_cast<size_t>(capacity)));
  *length = static_cast<int>(reply->size());
  return 0;
}

int ScriptedTransport::DefaultTimeout(int transferSize, int minimumMs) {
  return std::max(minimumMs, transferSize / 100);
}

}  // namespace cfp_test
