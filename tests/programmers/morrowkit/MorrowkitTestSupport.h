/*
 * Connects host-side loader calls to simulated devices whose Java VM is either the simulator's
 * own, through MakeJava, or one that replays frames from a Script, through MakeScripted. The
 * Script is shared by the test and the device side: the test queues answers before the host call
 * that uses them and reads the host's frames afterwards. The fixture replaces the global link
 * timings and log callback in SetUp and puts both back in TearDown, so a test connects in between.
 */
#pragma once
// Simulated devices with a Java VM for the link and command tests: short
// waits, a log collector, and a frame-scripted Java VM for replies the
// real one never sends.

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/devsim/DeviceSimTestSupport.h"
#include "platform/devsim/java/JavaVmDevice.h"
#include "platform/devsim/simulator/SimulatedDevice.h"
#include "programmers/morrowkit/MorrowkitCommands.h"
#include "programmers/morrowkit/MorrowkitLink.h"

namespace morrowkit_test {

struct ScriptFrame {
  // The defaults keep scripted answers short, as in {230} or {0, 2}. A declared length of -1
  // stands for the payload's own size; a value from 0 up makes the header announce a length that
  // may differ from the bytes that follow.
  ScriptFrame(uint8_t c = 100, uint8_t s = 0, std::vector<uint8_t> p = {}, int declared = -1)
      : command(c), subCommand(s), payload(std::move(p)), declaredLength(declared) {}
  uint8_t command;
  uint8_t subCommand;
  std::vector<uint8_t> payload;
  int declaredLength;  // the payload's length unless set
};

// What the host sent and what to answer: each host frame after the
// handshake takes the next list of frames.
struct Script {
  // Guards both containers, which the test and the device's OnPacket use.
  std::mutex lock;
  std::vector<ScriptFrame> received;
  std::deque<std::vector<ScriptFrame>> answers;
  void Add(std::vector<ScriptFrame> frames) {
    std::lock_guard<std::mutex> hold(lock);
    answers.push_back(std::move(frames));
  }
  // Returns a copy, so a test can poll it while more frames arrive.
  std::vector<ScriptFrame> Received() {
    std::lock_guard<std::mutex> hold(lock);
    return received;
  }
};

class ScriptedJavaVm : public devsim::Personality {
 public:
  explicit ScriptedJavaVm(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  void OnOpen(devsim::ChannelContext& channel) override { channel.SendToHost(devsim::Packet{{0x01}}); }
  void OnPacket(devsim::ChannelContext& channel, const devsim::Packet& packet) override {
    // A host frame is a four-byte packet (command, subcommand, length with the low byte first),
    // followed by one packet of payload if the length is not zero. header_ tells that the header
    // was read and the next packet is its payload. For example 68 00 F8 07 is command 104 with
    // 0x07F8 = 2040 bytes to come.
    if (!header_) {
      if (packet.bytes.size() != 4) return;
      current_ = ScriptFrame{packet.bytes[0], packet.bytes[1], {}};
      uint16_t length = static_cast<uint16_t>(packet.bytes[2] | (packet.bytes[3] << 8));
      if (length) {
        header_ = true;
        return;
      }
    } else {
      header_ = false;
      current_.payload = packet.bytes;
    }
    // The first complete frame is the handshake. It is answered here, is not recorded and takes no
    // scripted answer, so counts in Received start at the frame after it.
    if (!welcomed_) {
      welcomed_ = true;
      return Send(channel, {101, 0, {}});
    }
    // The answer is moved out under the lock and sent after its release, so sending does not hold
    // up the test. With nothing queued the frame is still recorded, but no reply goes back.
    std::vector<ScriptFrame> answer;
    {
      std::lock_guard<std::mutex> hold(script_->lock);
      script_->received.push_back(current_);
      if (!script_->answers.empty()) {
        answer = std::move(script_->answers.front());
        script_->answers.pop_front();
      }
    }
    for (const ScriptFrame& f : answer) Send(channel, f);
  }

  static void Send(devsim::ChannelContext& channel, const ScriptFrame& f) {
    // An empty payload sends the header alone, even when a declared length announces more.
    uint16_t length = static_cast<uint16_t>(f.declaredLength >= 0 ? f.declaredLength : f.payload.size());
    channel.SendToHost(devsim::Packet{{f.command, f.subCommand, static_cast<uint8_t>(length),
                                       static_cast<uint8_t>(length >> 8)}});
    if (!f.payload.empty()) channel.SendToHost(devsim::Packet{f.payload});
  }

 private:
  std::shared_ptr<Script> script_;
  ScriptFrame current_;
  bool header_ = false;
  bool welcomed_ = false;
};

// Values inside payloads are high byte first, unlike the length in the frame header: Big32(5000)
// gives 00 00 13 88.
inline std::vector<uint8_t> Big16(uint32_t v) { return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }
inline std::vector<uint8_t> Big32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v)};
}
inline std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

class MorrowkitFixture : public devsim_test::SimulatorFixture {
 protected:
  void SetUp() override {
    SimulatorFixture::SetUp();
    MorrowkitTimings timings;
    timings.replyTimeout = std::chrono::milliseconds(400);
    timings.readInterval = std::chrono::milliseconds(40);
    timings.readyPoll = std::chrono::milliseconds(1);
    timings.speedSwitchPause = std::chrono::milliseconds(1);
    timings.closeWait = std::chrono::milliseconds(1);
    MorrowkitSetTimings(timings);
    // The callback holds a pointer to this fixture, so it must be removed before the fixture goes
    // away.
    loaderSetLogCallback([this](const char* line) {
      std::lock_guard<std::mutex> hold(logLock_);
      log_.push_back(line);
    });
  }
  void TearDown() override {
    // Disconnecting comes first, so that it still runs with the short waits and its log lines are
    // still collected.
    loaderDisconnect(0);
    loaderSetLogCallback(nullptr);
    MorrowkitSetTimings(MorrowkitTimings{});
    SimulatorFixture::TearDown();
  }

  std::vector<std::string> Log() {
    std::lock_guard<std::mutex> hold(logLock_);
    return log_;
  }

  // A device in OS mode on USB (connector 2) or on serial port `port`.
  std::shared_ptr<devsim::SimulatedDevice> MakeJava(const std::string& name, uint32_t pin, uint32_t serialPort = 0,
                                                    const std::function<void(devsim::DeviceIdentity&)>& change = nullptr) {
    return Make(name, pin, devsim::DeviceMode::Os, [&](devsim::DeviceIdentity& id) {
      id.hardwareId = 0x04001503;
      id.osVersion = 0x04020038;
      id.vmVersion = 0x04020001;
      id.mtu = id.mru = 4096;  // a frame's payload is one packet
      if (serialPort) {
        id.connector = 1;
        id.port = serialPort;
      }
      // The caller's change runs last and can override each of the values set above.
      if (change) change(id);
    });
  }

  // A USB device whose Java VM answers from the script.
  std::shared_ptr<Script> MakeScripted(const std::string& name, uint32_t pin) {
    auto script = std::make_shared<Script>();
    // The factory captures the shared script: a Java VM it makes starts with a fresh handshake but
    // uses the same queue and record. It is set before the test connects.
    auto device = MakeJava(name, pin);
    device->SetPersonality(devsim::kMorrowkitChannelName,
                           [script](devsim::SimulatedDevice&) { return std::make_unique<ScriptedJavaVm>(script); });
    return script;
  }

  void AddFault(const std::shared_ptr<devsim::SimulatedDevice>& device, const std::string& kind,
                std::vector<int64_t> args) {
    device->Faults().Add(devsim::Fault{devsim::kMorrowkitChannelName, kind, std::move(args)});
  }

  // Guards log_ between the logging callback and Log().
  std::mutex logLock_;
  std::vector<std::string> log_;
};

}  // namespace morrowkit_test
