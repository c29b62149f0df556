/*
 * Maps channel names, desktop protocol names and open hooks to the functions that serve them, in
 * one registry shared by the whole process. Registering and finding both take the registry's lock,
 * and a find returns a copy, so the caller runs the factory or hook after the lock is released and
 * that function may itself use the registry. The two ready-made personalities at the end answer
 * from a script or send each packet back.
 */
#include "platform/devsim/simulator/Personality.h"

#include <map>
#include <mutex>

namespace devsim {

namespace {

struct Registry {
  std::mutex lock;
  std::map<std::string, PersonalityFactory> channels;
  std::vector<std::pair<std::string, PersonalityFactory>> protocols;  // index + 1 is the id
  std::map<std::string, OpenHook> openHooks;
};

Registry& TheRegistry() {
  // Never deleted, so lookups still work while other static objects are being destroyed at exit.
  static Registry* registry = new Registry;
  return *registry;
}

}  // namespace

void RegisterOpenHook(const std::string& channelName, OpenHook hook) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> hold(r.lock);
  if (hook)
    r.openHooks[channelName] = std::move(hook);
  else
    r.openHooks.erase(channelName);
}

OpenHook FindOpenHook(const std::string& channelName) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> hold(r.lock);
  auto it = r.openHooks.find(channelName);
  return it == r.openHooks.end() ? OpenHook() : it->second;
}

void RegisterPersonality(const std::string& channelName, PersonalityFactory factory) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> hold(r.lock);
  if (factory)
    r.channels[channelName] = std::move(factory);
  else
    r.channels.erase(channelName);
}

PersonalityFactory FindPersonality(const std::string& channelName) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> hold(r.lock);
  auto it = r.channels.find(channelName);
  return it == r.channels.end() ? PersonalityFactory() : it->second;
}

uint8_t RegisterDesktopProtocol(const std::string& protocolName, PersonalityFactory factory) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> hold(r.lock);
  for (size_t i = 0; i < r.protocols.size(); ++i) {
    if (r.protocols[i].first == protocolName) {
      // A name registered again keeps its id and only swaps its factory. An empty factory also
      // keeps its slot here, as removing an entry would shift the ids after it.
      r.protocols[i].second = std::move(factory);
      return static_cast<uint8_t>(i + 1);
    }
  }
  // Ids fit in one byte and 0 stands for no protocol, so 255 names get an id and the next new one
  // gets 0.
  if (r.protocols.size() >= 255) return 0;
  r.protocols.emplace_back(protocolName, std::move(factory));
  return static_cast<uint8_t>(r.protocols.size());
}

uint8_t DesktopProtocolId(const std::string& protocolName) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> hold(r.lock);
  for (size_t i = 0; i < r.protocols.size(); ++i)
    if (r.protocols[i].first == protocolName) return static_cast<uint8_t>(i + 1);
  return 0;
}

PersonalityFactory FindDesktopProtocol(uint8_t protocolId) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> hold(r.lock);
  if (protocolId == 0 || protocolId > r.protocols.size()) return {};
  return r.protocols[protocolId - 1].second;
}

ScriptedPersonality::ScriptedPersonality(std::shared_ptr<Log> log, std::vector<std::vector<Packet>> answers)
    : log_(std::move(log)), answers_(std::move(answers)) {}

void ScriptedPersonality::OnOpen(ChannelContext&) { ++log_->opened; }

// Each packet uses up one set of answers, sent in order; an empty set leaves that packet
// unanswered. The log has no lock, so a reader on another thread has to wait until the device's
// thread is done with it.
void ScriptedPersonality::OnPacket(ChannelContext& channel, const Packet& packet) {
  log_->received.push_back(packet);
  if (next_ >= answers_.size()) return;
  for (Packet& answer : answers_[next_]) {
    // An answer scripted without a protocol id goes out under the id of the packet it answers.
    if (answer.protocolId == 0) answer.protocolId = packet.protocolId;
    channel.SendToHost(answer);
  }
  ++next_;
}

void ScriptedPersonality::OnReply(ChannelContext&, uint32_t value) { log_->replies.push_back(value); }

void ScriptedPersonality::OnClose(ChannelContext&) { ++log_->closed; }

void EchoPersonality::OnPacket(ChannelContext& channel, const Packet& packet) { channel.SendToHost(packet); }

}  // namespace devsim
