/*
 * Sends one answer at the host's pace: Answer stores the messages and sends the first, each reply
 * that OnReply takes sends the next, and SendStatus ends the exchange. waiting_ is set only after
 * a message's last packet, so a reply at another time does nothing.
 */
#include "platform/devsim/desktop/DesktopExchange.h"

#include <algorithm>

namespace devsim {

void DesktopExchange::Answer(ChannelContext& channel, uint8_t protocolId, std::vector<std::vector<uint8_t>> messages,
                             uint16_t status, size_t packetSize, bool earlyStatus) {
  messages_ = std::move(messages);
  next_ = 0;
  status_ = status;
  protocolId_ = protocolId;
  // With a size of 0 the loop in SendNext would never advance.
  packetSize_ = packetSize ? packetSize : 512;
  earlyStatus_ = earlyStatus;
  SendNext(channel);
}

void DesktopExchange::SendNext(ChannelContext& channel) {
  waiting_ = false;
  if (next_ >= messages_.size()) {
    SendStatus(channel);
    return;
  }
  const std::vector<uint8_t>& message = messages_[next_++];
  if (earlyStatus_) {
    // The first part of the message, then the status before its last packet.
    Packet part;
    part.protocolId = protocolId_;
    // A message of two or more bytes keeps at least one back: 10 bytes at size 512 send 9, so
    // moreFollows holds true.
    const size_t n = message.size() > 1 ? std::min(packetSize_, message.size() - 1) : message.size();
    part.bytes.assign(message.begin(), message.begin() + static_cast<std::ptrdiff_t>(n));
    part.moreFollows = true;
    channel.SendToHost(std::move(part));
    SendStatus(channel);
    return;
  }
  size_t at = 0;
  // The body runs once even for an empty message, so the host still has a packet to reply to; 1200
  // bytes at size 512 go as 512, 512 and 176.
  do {
    Packet packet;
    packet.protocolId = protocolId_;
    const size_t n = std::min(packetSize_, message.size() - at);
    packet.bytes.assign(message.begin() + static_cast<std::ptrdiff_t>(at),
                        message.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
    packet.moreFollows = at < message.size();
    channel.SendToHost(std::move(packet));
  } while (at < message.size());
  waiting_ = true;
}

void DesktopExchange::SendStatus(ChannelContext& channel) {
  waiting_ = false;
  messages_.clear();
  next_ = 0;
  Packet status;
  status.protocolId = protocolId_;
  status.isStatus = true;
  status.status = status_;
  channel.SendToHost(std::move(status));
}

void DesktopExchange::OnReply(ChannelContext& channel, uint32_t value) {
  if (!waiting_) return;
  // Comes before the test for 9, so a subclass sees that reply too.
  OnReplyTaken(value);
  if (value == 9) {
    SendStatus(channel);
    return;
  }
  SendNext(channel);
}

}  // namespace devsim
