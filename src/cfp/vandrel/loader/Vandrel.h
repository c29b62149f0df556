#pragma once
// The radio-modem loader: opens the tunnel to the radio and boots it,
// identifies its generation, finds the speed and mode of its serial line
// (AT commands or the Tazmot monitor), reads its version, battery, load
// flag and code digest, runs monitor scripts, and programs its flash from
// a radio image through the generation's serial-boot protocol.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "cfp/images/FileImage.h"
#include "cfp/vandrel/link/VandrelSBEPInterface.h"
#include "cfp/vandrel/link/VandrelTMPInterface.h"

namespace QOR_CFP {

class CFP;
class MemoryRegion;
class Notifier;
class Transport;
class VandrelClock;
class VandrelFileImage;

// One command of a monitor script and the response it expects (null: none).
struct TazmotPair {
  const char* command = nullptr;
  const char* response = nullptr;
};

class Vandrel {
 public:
  enum State : int {
    kStateIdle = 1,
    kStateBooted = 2,
    kStateBootrom = 3,
    kStateRamImageUploaded = 5,
    kStateRamImageRunning = 7,
  };
  enum ResetMode : int { kExecuteMode = 0, kDownloadMode = 1 };
  enum LineMode : int { kModeAT = 1, kModeTazmot = 2 };

  static constexpr uint32_t kGeneration1Id = 0x04000905;
  static constexpr uint32_t kGeneration2Id = 0x84000F05;
  static constexpr size_t kDigestSize = 20;

  // The engine (or null) receives action-log entries; the transport and
  // notifier stay the caller's. A null clock is the steady clock.
  Vandrel(CFP* engine, Transport* transport, Notifier* notifier, VandrelClock* clock = nullptr);
  virtual ~Vandrel();
  Vandrel(const Vandrel&) = delete;
  Vandrel& operator=(const Vandrel&) = delete;

  int Abort();
  int Disconnect();
  // A negative boot time-out means 4000 ms.
  int ConnectTunnel(int tmpTimeoutMs, int bootTimeoutMs, uint32_t linkSpeed, bool prepare);

  int GetVoltage(uint32_t* millivolts);
  static int CheckVoltage(uint32_t millivolts);
  int CheckBattery();
  int GetLoadState(bool* lastLoadCompleted);
  int GetVersion(uint32_t* version);
  int FindLineSpeed(uint32_t* speed, int* mode);
  int ResetRadio(int mode);
  int ResetRadioRetry(int mode);
  int TazmotBegin();
  // Runs the pairs up to the first null command.
  int TazmotCommands(const std::vector<TazmotPair>& pairs);
  // Parses in place: the pairs point into text. 76 without any command.
  static int ParseTazmotScript(char* text, std::vector<TazmotPair>* pairs);
  // -1 (version 0) unless the text is a 9-character version.
  static int ParseVersion(const char* text, uint32_t* version);
  static void FormatVersion(uint32_t version, char* text, size_t size);

  int EraseDigest();
  int ReadDigest(uint8_t* digest);
  int UpdateDigest(const uint8_t* digest);
  static bool CompareDigest(const uint8_t* a, const uint8_t* b);

  // Flash programming.
  int DownloadRamImage(FileImage& image, bool keepSpeed);
  bool CheckFlashRegion(const MemoryRegion& region) const;
  int WriteFlash(FileImage& image, uint64_t total, uint64_t done);
  int EraseRegion(const MemoryRegion& region, uint64_t total, uint64_t done);
  int EraseAll();
  int ProgramImage(const VandrelFileImage& image, bool force);
  int ProgramKindlepinKey();
  int Load(const VandrelFileImage& image, bool force);

  int GetState() const { return state_; }
  uint32_t GetHardwareId() const { return hardwareId_; }
  // 1 and 2 for the known radios, 0 for every other id.
  int GetGeneration() const;
  uint32_t GetFlashSize() const { return GetGeneration() == 0 ? 0x400000u : 0x800000u; }
  bool InMonitorMode() const { return monitor_ == 2; }
  VandrelTMPInterface& GetTMP() { return tmp_; }
  VandrelSBEPInterface* GetSBEP() { return sbep_.get(); }
  FileImage& GetRamImage() { return ramImage_; }

 private:
  bool Connected() const { return state_ != 0 && state_ != kStateIdle; }
  int PrepareProtocol();
  int StartDialogue(int mode);
  int WriteBlockMistrel(uint32_t address, const uint8_t* data, uint32_t length);
  int WriteBlockArbeck(uint32_t address, const uint8_t* data, uint32_t length);
  int EraseSector(uint32_t sector);
  int SetLoadFlag(uint8_t state);
  void Log(int level, const char* text);
  void Logf(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void Progress(int stage, uint64_t value, int64_t extra);

  CFP* engine_;
  Notifier* notifier_;
  Transport* transport_;
  VandrelClock* clock_;
  int state_ = kStateIdle;
  int monitor_ = 0;
  uint32_t hardwareId_ = 0;
  VandrelTMPInterface tmp_;
  std::unique_ptr<VandrelSBEPInterface> sbep_;
  int bootTimeoutMs_ = 4000;
  FileImage ramImage_;
  bool digestErased_ = false;
};

}  // namespace QOR_CFP
