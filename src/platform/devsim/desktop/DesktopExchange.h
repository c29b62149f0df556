#pragma once
// The device side of a desktop channel exchange: the messages of one
// answer, each in packets of the device's size and each waiting for the
// host's reply to its last packet, then one status packet. Reply 9 drops
// the rest of the messages. Replies that the exchange is not waiting for
// (another protocol's) are ignored.

#include <cstdint>
#include <vector>

#include "platform/devsim/simulator/Personality.h"

namespace devsim {

class DesktopExchange : public Personality {
 public:
  void OnReply(ChannelContext& channel, uint32_t value) override;

 protected:
  // Starts the answer to a request of this protocol.
  void Answer(ChannelContext& channel, uint8_t protocolId, std::vector<std::vector<uint8_t>> messages,
              uint16_t status, size_t packetSize, bool earlyStatus = false);
  // Each reply this exchange took.
  virtual void OnReplyTaken(uint32_t) {}

 private:
  void SendNext(ChannelContext& channel);
  void SendStatus(ChannelContext& channel);

  std::vector<std::vector<uint8_t>> messages_;
  size_t next_ = 0;
  uint16_t status_ = 0;
  uint8_t protocolId_ = 0;
  size_t packetSize_ = 512;
  bool waiting_ = false;
  bool earlyStatus_ = false;
};

}  // namespace devsim
