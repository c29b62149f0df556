#pragma once
// A personality is what a simulated device does on one channel: a handler
// made per opened channel, registered by channel name, and called on the
// device's own thread. Packets to the host may carry the desktop channel's
// marks (more follows, bare status).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace devsim {

class SimulatedDevice;

struct Packet {
  std::vector<uint8_t> bytes;
  uint8_t protocolId = 0;  // desktop channel only
  bool moreFollows = false;
  bool isStatus = false;
  uint16_t status = 0;
};

// The device side of one open channel.
class ChannelContext {
 public:
  virtual ~ChannelContext() = default;
  virtual const std::string& ChannelName() const = 0;
  virtual SimulatedDevice& Device() = 0;
  // Queues a packet for the host and raises its data event. False once the
  // channel is closed.
  virtual bool SendToHost(Packet packet) = 0;
  // The device ends the channel; the host sees it closed.
  virtual void CloseFromDevice() = 0;
  // Asks the host whether its client still listens (desktop channel:
  // "OnCheckClientStatus").
  virtual void RequestClientStatus() = 0;
};

class Personality {
 public:
  virtual ~Personality() = default;
  virtual void OnOpen(ChannelContext&) {}
  virtual void OnPacket(ChannelContext& channel, const Packet& packet) = 0;
  // The desktop channel's acknowledgement of a received message.
  virtual void OnReply(ChannelContext&, uint32_t) {}
  virtual void OnClose(ChannelContext&) {}
};

using PersonalityFactory = std::function<std::unique_ptr<Personality>(SimulatedDevice& device)>;

// For every device: the handler of a channel name (an empty factory removes
// it). Desktop channel protocols are registered by protocol name through
// RegisterDesktopProtocol and get a protocol id each, from 1 on.
void RegisterPersonality(const std::string& channelName, PersonalityFactory factory);
PersonalityFactory FindPersonality(const std::string& channelName);
uint8_t RegisterDesktopProtocol(const std::string& protocolName, PersonalityFactory factory);
// 0 for an unknown name.
uint8_t DesktopProtocolId(const std::string& protocolName);
PersonalityFactory FindDesktopProtocol(uint8_t protocolId);

// Decides an open of a channel name ahead of the usual checks: a negative
// HRESULT refuses the open with that code, anything else lets it go on.
using OpenHook = std::function<int32_t(SimulatedDevice& device)>;
void RegisterOpenHook(const std::string& channelName, OpenHook hook);
OpenHook FindOpenHook(const std::string& channelName);

// A handler that records every packet and answers each with the next of
// its scripted answers (none left: nothing). For tests.
class ScriptedPersonality : public Personality {
 public:
  struct Log {
    std::vector<Packet> received;
    std::vector<uint32_t> replies;
    int opened = 0;
    int closed = 0;
  };
  ScriptedPersonality(std::shared_ptr<Log> log, std::vector<std::vector<Packet>> answers);
  void OnOpen(ChannelContext&) override;
  void OnPacket(ChannelContext& channel, const Packet& packet) override;
  void OnReply(ChannelContext&, uint32_t value) override;
  void OnClose(ChannelContext&) override;

 private:
  std::shared_ptr<Log> log_;
  std::vector<std::vector<Packet>> answers_;
  size_t next_ = 0;
};

// Sends every host packet straight back.
class EchoPersonality : public Personality {
 public:
  void OnPacket(ChannelContext& channel, const Packet& packet) override;
};

}  // namespace devsim
