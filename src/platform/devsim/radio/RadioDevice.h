#pragma once
// A simulated radio modem behind its serial line: its firmware in AT
// command mode, the debug monitor ("TAZMOT> "), generation 2's start
// dialogue after each boot, the radio bootrom and the booted RAM image
// (serial-boot protocol). Each state listens at its own line speed: the
// firmware at the folder's AT speed, the bootrom at 19200 (generation 0) or
// 115200, the RAM image at 115200 until the host changes it. Bytes only
// pass while the host side's speed agrees; the carrier checks that.
//
// Firmware texts: "AT\r\n" → "OK\r" (generation 0) or "0\r";
// "AT+FREV?\r" → the version text, "\r", "OK\r"; "AT+MTEST=CPW,14,1,188,82"
// (generation 0, answered "OK\r", kept across execute boots) or
// "AT+WVMODE=4" (generations 1 and 2, answered "0\r") → the monitor. The
// monitor answers each line from its table and prompts "TAZMOT> ".

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/devsim/device/FlashStore.h"
#include "platform/devsim/radio/RadioState.h"
#include "platform/devsim/radio/SbepDeviceSide.h"

namespace devsim {

// "radio-mute <steps...>": the radio stays silent at those steps.
inline constexpr const char* kFaultRadioMute = "radio-mute";
enum RadioMuteStep : int64_t {
  kMuteGreeting = 1,  // generation 2's "Corramist\r\n"
  kMuteFsst = 2,
  kMuteFsubbs = 3,
  kMuteFspu = 4,
  kMuteAt = 5,
  kMuteMonitor = 6,
  kMuteBootromZ = 7,
  kMuteBootromBoot = 8,  // the image is refused in silence
  kMuteSbep = 9,
};

class RadioDevice {
 public:
  enum class State { Off, Dialogue, AtMode, Monitor, Bootrom, RamImage };

  RadioDevice(RadioSettings settings, std::unique_ptr<FlashStore> flash, SbepDeviceSide::FaultCheck fault,
              SbepDeviceSide::EventLog log);
  ~RadioDevice();

  // BOOT_VANDREL: 1 execute, 2 download, 3 the tunnel opens (the radio
  // starts its firmware when it is not running). Output goes to out, sent
  // at the new state's speed.
  void Boot(int mode, std::vector<uint8_t>& out);
  // Bytes the host sent at the radio's speed; the answers to out.
  void Input(const uint8_t* bytes, size_t count, std::vector<uint8_t>& out);

  uint32_t LineSpeed() const { return speed_; }
  State CurrentState() const { return state_; }
  RadioSettings& Settings() { return settings_; }
  FlashStore& Flash() { return *flash_; }

  // The version text as the firmware reports it: the text the flash names
  // through the word at 0xE0, else the settings' version.
  std::string VersionText() const;
  // The bootstrap's version after its marker in the first 24 KB.
  std::string KindlepinVersion() const;
  // True when no byte of the flash above the protected sectors is set.
  bool CodeErased() const;

 private:
  bool Muted(RadioMuteStep step) const { return fault_(kFaultRadioMute, step); }
  void Text(const std::string& text, std::vector<uint8_t>& out) { out.insert(out.end(), text.begin(), text.end()); }
  void StartFirmware(std::vector<uint8_t>& out);
  void Dialogue(const std::string& line, std::vector<uint8_t>& out);
  void AtCommand(const std::string& line, std::vector<uint8_t>& out);
  void MonitorLine(const std::string& line, std::vector<uint8_t>& out);
  void BootromByte(uint8_t byte, std::vector<uint8_t>& out);
  bool ReadBe32(uint32_t address, uint32_t* value) const;

  RadioSettings settings_;
  std::unique_ptr<FlashStore> flash_;
  SbepDeviceSide::FaultCheck fault_;
  SbepDeviceSide::EventLog log_;
  State state_ = State::Off;
  uint32_t speed_ = 115200;
  std::string line_;
  bool download_ = false;    // the dialogue leads to the bootrom
  bool fsstSeen_ = false;
  bool stickyMonitor_ = false;  // generation 0's test mode survives execute boots
  // Bootrom: bytes of the download so far.
  std::vector<uint8_t> download_bytes_;
  uint8_t previous_ = 0;
  std::unique_ptr<SbepDeviceSide> sbep_;
};

}  // namespace devsim
