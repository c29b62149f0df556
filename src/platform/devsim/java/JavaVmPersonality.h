#pragma once
// The Java VM on its USB channel "QOR_Morrowkit": the packet 01 on open,
// a frame as a header packet and a payload packet, 100 answered 101, then
// the loader's commands. Also the serial side: the same loader behind the
// sync bytes, check values, password rounds and speed switch of a serial
// line.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/devsim/java/JavaVmDevice.h"

namespace devsim {

void RegisterJavaVmPersonality();

// What the serial side needs of its line.
class JavaSerialLine {
 public:
  virtual ~JavaSerialLine() = default;
  virtual void Send(const uint8_t* bytes, size_t length) = 0;
  virtual void SetSpeed(uint32_t baud) = 0;
  // The device's readiness as the host sees it (its DSR).
  virtual void SetReady(bool ready) = 0;
};

class JavaSerialSide : public JavaFrameOutput {
 public:
  JavaSerialSide(SimulatedDevice& device, JavaSerialLine& line);
  ~JavaSerialSide() override;
  void OnBytes(const uint8_t* bytes, size_t length);
  // The host's DTR: when it drops the line goes back to 9600 and waits for
  // the sync bytes again.
  void OnHostReady(bool ready);

  void SendFrame(uint8_t command, uint8_t subCommand, const std::vector<uint8_t>& payload, uint16_t declaredLength,
                 bool spoilCheck) override;
  void LeaveLine() override;

 private:
  void OnFrame(uint8_t command, uint8_t subCommand, const std::vector<uint8_t>& payload);
  void Refuse(uint8_t reason);

  enum class Phase { Sync, Handshake, Password, Connected, Gone };
  SimulatedDevice& device_;
  JavaSerialLine& line_;
  std::unique_ptr<JavaVmDevice> vm_;
  Phase phase_ = Phase::Sync;
  std::vector<uint8_t> pending_;
  uint64_t hostFrames_ = 0;
};

// COM ports without a link reach the attached devices whose identity has
// connector 1 (serial) and that port, in OS mode, over an in-memory line.
void RegisterJavaSerialLines();

}  // namespace devsim
