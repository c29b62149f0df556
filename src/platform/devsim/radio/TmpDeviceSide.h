#pragma once
// The radio's end of TMP, the message protocol that carries its serial
// line, control signals, boot requests and queries (little-endian: type, 0,
// u16 total length, body). It answers every request (CONTROL_TIMINGS has no
// answer), acknowledges every DATA with DATA_SENT, takes the host side's
// line speed from CONTROL_SIGNALS_OUT (a radio reset sets it back to 115200)
// and rejects unknown types with CODE_REJECT. Serial bytes pass only while
// the host side's speed and the radio's agree. The load flag and the digest are saved to the folder as
// they change.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/devsim/radio/RadioDevice.h"

namespace devsim {

class SimulatedDevice;

// "radio-mute-tmp <types...>": requests of those types get no answer.
inline constexpr const char* kFaultRadioMuteTmp = "radio-mute-tmp";
// The faults of a radio are looked up under this channel name, on the
// "vandrel" channel and through the RAM loader's tunnel alike.
inline constexpr const char* kRadioFaultChannel = "vandrel";

enum TmpType : uint8_t {
  kTmpInfoRequest = 1,
  kTmpInfoResponse = 2,
  kTmpData = 3,
  kTmpControlTimings = 4,
  kTmpControlSignalsIn = 5,
  kTmpControlSignalsOut = 6,
  kTmpCodeReject = 7,
  kTmpDataSent = 8,
  kTmpSetLoadStatus = 9,
  kTmpLoadStatusReturn = 10,
  kTmpBootVandrel = 11,
  kTmpBootVandrelComplete = 12,
  kTmpBatteryRequest = 13,
  kTmpBatteryResponse = 14,
  kTmpHardwareIdRequest = 16,
  kTmpHardwareIdResponse = 17,
  kTmpDigestRequest = 18,
  kTmpDigestResponse = 19,
};

inline constexpr size_t kTmpLargestData = 2044;
inline constexpr uint32_t kRadioTunnelVersion = 0x01020000u;
// The host side's line speed at the start and after each radio reset.
inline constexpr uint32_t kRadioDefaultSpeed = 115200;

// A TMP message of the type with the body.
std::vector<uint8_t> MakeTmpMessage(uint8_t type, const std::vector<uint8_t>& body = {});

class TmpDeviceSide {
 public:
  using Send = std::function<void(std::vector<uint8_t> message)>;

  TmpDeviceSide(std::string deviceName, std::unique_ptr<RadioDevice> radio, SbepDeviceSide::FaultCheck fault,
                SbepDeviceSide::EventLog log, Send send);

  // The direct channel opened: the radio runs and says it has booted.
  void OnChannelOpen();
  void OnMessage(const uint8_t* bytes, size_t count);

  RadioDevice& Radio() { return *radio_; }
  uint32_t HostSpeed() const { return hostSpeed_; }

 private:
  void Answer(uint8_t requestType, uint8_t type, const std::vector<uint8_t>& body = {});
  void SendData(const std::vector<uint8_t>& bytes, uint32_t speed);
  void Save();

  const std::string deviceName_;
  std::unique_ptr<RadioDevice> radio_;
  SbepDeviceSide::FaultCheck fault_;
  SbepDeviceSide::EventLog log_;
  Send send_;
  uint32_t hostSpeed_ = kRadioDefaultSpeed;
  uint32_t signals_ = 0;
};

// The radio of a simulated device: generation from its identity, state
// from its folder. Null (with an event) when the folder's radio files do
// not parse or its flash cannot be opened.
std::unique_ptr<TmpDeviceSide> MakeRadioEndpoint(SimulatedDevice& device, TmpDeviceSide::Send send);

}  // namespace devsim
