/*
 * Turns each incoming TMP message into calls on the radio and messages back to the host. OnMessage
 * checks the length field and dispatches on the type: a case that returns has finished its work, a
 * case that breaks falls to the shared CODE_REJECT at the end. Replies pass through Answer, where
 * the mute fault can swallow them, while serial output passes through SendData, which ignores that
 * fault. hostSpeed_ ties the cases together, since control signals and boot requests set it and
 * both data directions compare it with a line speed of the radio.
 */
#include "platform/devsim/radio/TmpDeviceSide.h"

#include <cstring>

#include "platform/devsim/simulator/SimulatedDevice.h"

namespace devsim {

namespace {

uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

std::vector<uint8_t> Word(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

}  // namespace

// The length field counts the four header bytes too, so a 4-byte body gives type, 0, 8, 0 and then
// the body. It has 16 bits, so a body must not exceed 65531 bytes.
std::vector<uint8_t> MakeTmpMessage(uint8_t type, const std::vector<uint8_t>& body) {
  const size_t total = body.size() + 4;
  std::vector<uint8_t> message(total);
  message[0] = type;
  message[2] = static_cast<uint8_t>(total);
  message[3] = static_cast<uint8_t>(total >> 8);
  // With an empty body message[4] would lie past the end, so the copy is skipped.
  if (!body.empty()) std::memcpy(&message[4], body.data(), body.size());
  return message;
}

TmpDeviceSide::TmpDeviceSide(std::string deviceName, std::unique_ptr<RadioDevice> radio,
                             SbepDeviceSide::FaultCheck fault, SbepDeviceSide::EventLog log, Send send)
    : deviceName_(std::move(deviceName)),
      radio_(std::move(radio)),
      fault_(std::move(fault)),
      log_(std::move(log)),
      send_(std::move(send)) {}

// The fault is matched against the request's type, not the reply's: muting type 3 drops DATA_SENT,
// yet the data still reaches the radio. Only the reply is lost, as the work of a request is done
// whether or not it is muted.
void TmpDeviceSide::Answer(uint8_t requestType, uint8_t type, const std::vector<uint8_t>& body) {
  if (fault_(kFaultRadioMuteTmp, requestType)) return;
  send_(MakeTmpMessage(type, body));
}

// The caller passes the speed the bytes leave at, because the radio's own speed may have changed
// since they were produced. On a mismatch the whole output is dropped and logged, not queued.
void TmpDeviceSide::SendData(const std::vector<uint8_t>& bytes, uint32_t speed) {
  if (bytes.empty()) return;
  if (hostSpeed_ != speed) {
    log_("radio: " + std::to_string(bytes.size()) + " bytes lost, line speeds " + std::to_string(speed) + " and " +
         std::to_string(hostSpeed_));
    return;
  }
  // Long output is cut into full messages and a rest: 5000 bytes go out as 2044, 2044 and 912.
  for (size_t at = 0; at < bytes.size(); at += kTmpLargestData) {
    const size_t n = std::min(kTmpLargestData, bytes.size() - at);
    send_(MakeTmpMessage(kTmpData, std::vector<uint8_t>(bytes.begin() + static_cast<long>(at),
                                                        bytes.begin() + static_cast<long>(at + n))));
  }
}

void TmpDeviceSide::Save() {
  if (!WriteRadioSettings(deviceName_, radio_->Settings())) log_("radio: settings not saved");
}

void TmpDeviceSide::OnChannelOpen() {
  std::vector<uint8_t> out;
  // The output of this boot is not sent; the host gets just the completion message. No request
  // came before it, so muting the boot request type silences this one as well.
  radio_->Boot(3, out);
  Answer(kTmpBootVandrel, kTmpBootVandrelComplete);
}

void TmpDeviceSide::OnMessage(const uint8_t* bytes, size_t count) {
  // The count is tested first, so the length bytes are read only when they exist. The rejection
  // goes straight to send_, so no mute fault can hold it back.
  if (count < 4 || (size_t{bytes[2]} | size_t{bytes[3]} << 8) != count) {
    log_("radio: malformed TMP message of " + std::to_string(count) + " bytes rejected");
    send_(MakeTmpMessage(kTmpCodeReject));
    return;
  }
  const uint8_t type = bytes[0];
  const uint8_t* body = bytes + 4;
  const size_t n = count - 4;
  // A reference, so changes made in the cases below are what Save then writes.
  RadioSettings& settings = radio_->Settings();
  switch (type) {
    case kTmpInfoRequest:
      return Answer(type, kTmpInfoResponse, Word(kRadioTunnelVersion));
    case kTmpData: {
      // The acknowledgement comes before the speed check and before any radio output, so the host
      // sees DATA_SENT even for bytes that are then lost.
      Answer(type, kTmpDataSent);
      if (hostSpeed_ != radio_->LineSpeed()) {
        log_("radio: " + std::to_string(n) + " host bytes lost, line speeds " + std::to_string(radio_->LineSpeed()) +
             " and " + std::to_string(hostSpeed_));
        return;
      }
      // Answers leave at the speed the bytes came in at, even when the
      // radio changes its speed after them.
      const uint32_t speed = radio_->LineSpeed();
      std::vector<uint8_t> out;
      radio_->Input(body, n, out);
      SendData(out, speed);
      return;
    }
    case kTmpControlTimings:
      return;
    case kTmpControlSignalsOut: {
      if (n < 12) break;
      const uint32_t values = Le32(body), mask = Le32(body + 4), speed = Le32(body + 8);
      // Only the masked bits change: signals 0101 with mask 0011 and values 0010 become 0110.
      signals_ = (signals_ & ~mask) | (values & mask);
      // Speed 0 keeps the current speed, so signals can change without touching it.
      if (speed != 0) hostSpeed_ = speed;
      return Answer(type, kTmpControlSignalsIn, Word(signals_));
    }
    case kTmpSetLoadStatus: {
      // Values 0 and 1 clear and set the flag, 2 only asks for it. The settings are saved and the
      // event logged only when the flag really changes.
      if (n < 1 || body[0] > 2) break;
      if (body[0] != 2 && settings.loadFlag != (body[0] == 1)) {
        settings.loadFlag = body[0] == 1;
        Save();
        log_(settings.loadFlag ? "radio: load flag set" : "radio: load flag cleared");
      }
      return Answer(type, kTmpLoadStatusReturn, {static_cast<uint8_t>(settings.loadFlag ? 1 : 0)});
    }
    case kTmpBootVandrel: {
      if (n < 1 || body[0] < 1 || body[0] > 3) break;
      // A reset also puts the host side of the line back to its default
      // speed; opening the tunnel changes nothing.
      if (body[0] != 3) hostSpeed_ = kRadioDefaultSpeed;
      std::vector<uint8_t> out;
      radio_->Boot(body[0], out);
      Answer(type, kTmpBootVandrelComplete);
      // The speed is read after Boot, so the output counts as sent at the speed the radio has once
      // booted.
      SendData(out, radio_->LineSpeed());
      return;
    }
    case kTmpBatteryRequest:
      return Answer(type, kTmpBatteryResponse, Word(settings.batteryMillivolts));
    case kTmpHardwareIdRequest:
      // Without a recorded hardware id the request is rejected like an unknown type.
      if (!settings.hardwareId) break;
      return Answer(type, kTmpHardwareIdResponse, Word(*settings.hardwareId));
    case kTmpDigestRequest: {
      // Only generation 2 keeps a digest.
      if (settings.generation != 2 || n < 1 || body[0] > 2) break;
      // Command 0 fills the digest with 0xFF, 1 stores the one sent and 2 only reads. All three
      // answer with a zero byte and the digest as it then stands.
      if (body[0] == 0) {
        std::memset(settings.digest, 0xFF, sizeof settings.digest);
        Save();
        log_("radio: digest erased");
      } else if (body[0] == 1) {
        if (n < 21) break;
        std::memcpy(settings.digest, body + 1, sizeof settings.digest);
        Save();
        log_("radio: digest updated");
      }
      std::vector<uint8_t> answer(1 + sizeof settings.digest, 0);
      std::memcpy(&answer[1], settings.digest, sizeof settings.digest);
      return Answer(type, kTmpDigestResponse, answer);
    }
    default:
      break;
  }
  Answer(type, kTmpCodeReject);
}

std::unique_ptr<TmpDeviceSide> MakeRadioEndpoint(SimulatedDevice& device, TmpDeviceSide::Send send) {
  const uint32_t generation = device.Identity().radioGeneration;
  RadioSettings settings;
  std::string error;
  if (!ReadRadioSettings(device.Name(), generation, &settings, &error)) {
    device.LogEvent(error);
    return nullptr;
  }
  std::unique_ptr<FlashStore> flash = OpenRadioFlash(device.Name(), generation, &error);
  if (!flash) {
    device.LogEvent("radio: " + error);
    return nullptr;
  }
  // Both callbacks keep this plain pointer, so the device must outlive the endpoint and its radio.
  SimulatedDevice* owner = &device;
  SbepDeviceSide::FaultCheck fault = [owner](const char* kind, int64_t number) {
    std::optional<Fault> f = owner->Faults().Find(kRadioFaultChannel, kind);
    return f && f->Names(number);
  };
  SbepDeviceSide::EventLog log = [owner](const std::string& line) { owner->LogEvent(line); };
  auto radio = std::make_unique<RadioDevice>(std::move(settings), std::move(flash), fault, log);
  return std::make_unique<TmpDeviceSide>(device.Name(), std::move(radio), fault, log, std::move(send));
}

}  // namespace devsim
