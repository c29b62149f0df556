#pragma once
// The boot code of an older serial device, byte by byte: it wakes on the
// pattern 0E AA 0F F0, synchronises, changes speed, and answers the
// three-byte command frames from its flash (flash.bin, laid out from its
// flash type) and plain memory (memory.bin, 0xFF until written). Bytes
// pass only while the host's speed equals the device's. It plays the
// serialboot-... faults and journals every unit it received and sent.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/devsim/device/FlashStore.h"
#include "platform/devsim/serialboot/SerialBootSettings.h"

namespace devsim {

class SimulatedDevice;

// Fault kinds (on channel "serialboot", or "*").
inline constexpr const char* kSerialBootChannel = "serialboot";
inline constexpr const char* kFaultSerialBootSilent = "serialboot-silent";            // first n wakes unanswered, 0 all
inline constexpr const char* kFaultSerialBootRefuse = "serialboot-refuse";            // <command byte> [times]
inline constexpr const char* kFaultSerialBootReauth = "serialboot-reauth";            // <frame>: 0x7F for ACK
inline constexpr const char* kFaultSerialBootBadCrc = "serialboot-bad-crc";           // <read block> numbers
inline constexpr const char* kFaultSerialBootWriteNak = "serialboot-write-nak";       // <write block> numbers
inline constexpr const char* kFaultSerialBootNoEot = "serialboot-no-eot";             // handshakes without EOT
inline constexpr const char* kFaultSerialBootNoise = "serialboot-noise";              // <frame> <count>
inline constexpr const char* kFaultSerialBootHangup = "serialboot-hangup";            // <frame>
inline constexpr const char* kFaultSerialBootEraseFail = "serialboot-erase-fail";     // <address>
inline constexpr const char* kFaultSerialBootProgramZero = "serialboot-program-zero"; // <address>
void RegisterSerialBootFaultKinds();

struct SerialBootUnit {
  bool toHost = false;
  uint32_t hostSpeed = 0;
  bool dropped = false;
  std::vector<uint8_t> bytes;
};
// What a device exchanged in this process (tests).
std::vector<SerialBootUnit> SerialBootJournal(const std::string& deviceName);
void ClearSerialBootJournal(const std::string& deviceName);

// The device's side of the line.
class SerialBootLine {
 public:
  virtual ~SerialBootLine() = default;
  virtual void Send(const uint8_t* bytes, size_t length) = 0;
  // The host's current speed.
  virtual uint32_t HostSpeed() = 0;
  // The device goes away (the line's far end closes).
  virtual void HangUp() = 0;
};

class SerialBootDevice {
 public:
  // False with a reason when the memory files cannot be opened.
  static std::unique_ptr<SerialBootDevice> Open(SimulatedDevice& device, SerialBootLine& line, std::string* error);
  ~SerialBootDevice();

  // Bytes from the host, received at the host's speed.
  void OnBytes(const uint8_t* bytes, size_t length, uint32_t hostSpeed);
  // Sends what is due without a request (the compaction countdown, one
  // byte per call, once the host listens at the device's speed); true
  // while more is to come.
  bool Tick();
  uint32_t Speed() const { return speed_; }
  bool Synchronised() const { return state_ == State::Synchronised; }
  const SerialBootSettings& Settings() const { return settings_; }

 private:
  SerialBootDevice(SimulatedDevice& device, SerialBootLine& line, SerialBootSettings settings);
  enum class State { Idle, WakeAcked, AwaitZeros, Synchronised, Payload };
  enum class Payload { None, Speed, Family, Version, ReadRequest, WriteKey, WriteHeader, WriteData, Blank, Erase,
                       Password };
  void Process();
  bool StartsWithWake() const;
  void OnWake();
  void OnFrame(uint8_t command);
  void OnPayload(Payload payload, const std::vector<uint8_t>& bytes);
  void Expect(Payload payload, size_t count);
  void Answer(std::vector<uint8_t> bytes);
  void Unsynchronise(bool backToStart);
  void Record(bool toHost, const uint8_t* bytes, size_t length, bool dropped);
  bool FaultNames(const char* kind, int64_t number) const;

  SimulatedDevice& device_;
  SerialBootLine& line_;
  SerialBootSettings settings_;
  std::unique_ptr<class SerialBootMemory> memory_;
  State state_ = State::Idle;
  Payload payload_ = Payload::None;
  size_t need_ = 0;
  std::vector<uint8_t> pending_;
  uint32_t speed_ = 9600;
  uint32_t hostSpeed_ = 9600;
  bool gone_ = false;
  uint16_t writeKey_ = 0;
  uint32_t writeAddress_ = 0;
  uint32_t writeLength_ = 0;
  std::vector<uint8_t> writeHeader_;
  int64_t wakes_ = 0;
  int64_t frames_ = 0;
  int64_t readBlocks_ = 0;
  int64_t writeBlocks_ = 0;
  std::map<uint8_t, int64_t> refusals_;
  bool reauthPending_ = false;
  std::vector<uint8_t> countdown_;
  size_t countdownSent_ = 0;
};

// Writes what a new serial-boot device holds: the information block at
// 0x3FFC020, a committed allocation entry 0 with the flash type's
// defaults, and the load-state marker -2 at 0x3FF6000.
bool PrepareSerialBootMemory(const std::string& deviceName, const SerialBootSettings& settings, std::string* error);
// The 24-byte device block the library reads at 0x03B30000.
inline constexpr uint32_t kSerialBootDeviceBlock = 0x03B30000;
inline constexpr uint32_t kSerialBootDeviceBlockSize = 24;
bool PlantSerialBootDeviceBlock(const std::string& deviceName, const SerialBootSettings& settings,
                                const uint8_t block[kSerialBootDeviceBlockSize]);
// The device's memory as the boot code sees it (tests, the tool).
bool ReadSerialBootMemory(const std::string& deviceName, const SerialBootSettings& settings, uint32_t address,
                          uint32_t length, uint8_t* out);
bool WriteSerialBootMemory(const std::string& deviceName, const SerialBootSettings& settings, uint32_t address,
                           const uint8_t* data, uint32_t length);

}  // namespace devsim
