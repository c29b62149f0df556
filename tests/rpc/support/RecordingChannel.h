#pragma once
// A channel that keeps what is sent on it, for driving the engine's routing
// stages directly, without threads or a peer.

#include <vector>

#include "foundation/ipc/InterProcessCommunication.h"
#include "foundation/streams/StringTagPacket.h"

class RecordingChannel : public InterProcessCommunication {
 public:
  bool Listen(std::string*) override { return false; }
  void Close() override {}
  bool Connect(const std::string&) override { return false; }
  bool Send(const stringtagpacket& packet) override {
    sent.push_back(packet);
    return true;
  }
  bool Receive(stringtagpacket*, int32_t) override { return false; }
  DWORD LastError() override { return 0; }

  std::vector<stringtagpacket> sent;
};
