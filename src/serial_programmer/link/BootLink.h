#pragma once
// The device boot code's byte protocol over a serial port: wake and
// synchronise, raise the speed, prove the password, identify the device,
// and read, write, blank-check and erase its memory. Every operation
// retries, resynchronises when the line goes quiet, and ends at once when
// the stop event is set from another thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "serial_programmer/link/WriteKeystream.h"
#include "serial_programmer/port/SerialPort.h"
#include "serial_programmer/port/StopEvent.h"

namespace flintmark {

class FlintmarkMessage;
class LinkProgress;
class SerialTiming;

namespace link_bytes {
inline constexpr uint8_t kAck = 0x06;
inline constexpr uint8_t kNak = 0x15;
inline constexpr uint8_t kEot = 0x04;
inline constexpr uint8_t kSoh = 0x01;
inline constexpr uint8_t kReauthenticate = 0x7F;
inline constexpr uint8_t kOtherProgrammer = 'A';
}  // namespace link_bytes

inline constexpr uint32_t kStartSpeed = 9600;
inline constexpr uint32_t kSessionSpeed = 115200;
inline constexpr uint32_t kInformationBlockAddress = 0x03FFC020;
inline constexpr uint32_t kInformationBlockSize = 204;
inline constexpr uint32_t kHardwareRecordSize = 62;
inline constexpr uint32_t kHardwareNameField = 50;
inline constexpr uint32_t kReadBlockLimit = 508;
inline constexpr uint32_t kWriteBlockLimit = 4087;
inline constexpr int kCommandTries = 32;
// Message: the device runs another programmer's boot code.
inline constexpr uint32_t kMessageWrongProgrammer = 0x8000004a;

// Capabilities the boot code version gives.
enum class Capability { RamSize = 0, Unused1 = 1, Unused2 = 2, ScrambledOs = 3, LowFlashType = 4, MinimumOs = 5,
                        Unused6 = 6, CommandZ = 7 };

class BootLink {
 public:
  using PortFactory = std::function<std::unique_ptr<SerialPort>()>;
  // The port comes from the factory at OpenPort (the termios port when
  // none is given); a null or empty password means none.
  BootLink(int portNumber, uint32_t sessionSpeed, const char* password, bool keepTrying, PortFactory factory = {},
           SerialTiming* timing = nullptr);
  virtual ~BootLink();
  BootLink(const BootLink&) = delete;
  BootLink& operator=(const BootLink&) = delete;

  virtual bool OpenPort();
  virtual bool Close();
  virtual void SetStop(bool stop);
  virtual bool Synchronise(FlintmarkMessage* message);
  virtual bool EndSession();
  virtual bool CheckFamily(const uint8_t record[4]);
  virtual bool CheckProgrammerVersion(uint8_t required[8], bool* answered);
  virtual bool ReadMinimumOsVersion(uint8_t out[8]);
  virtual bool ReadFlashType(uint16_t* type);
  virtual bool ReadHardwareRecord(uint8_t out[kHardwareRecordSize]);
  virtual bool ReadRamSize(uint8_t out[4], bool* answered);
  virtual bool ReadMemory(uint32_t address, uint32_t length, uint8_t* buffer, LinkProgress* progress);
  virtual bool WriteMemory(uint32_t address, uint32_t length, const uint8_t* data, LinkProgress* progress);
  virtual bool IsBlank(uint32_t address, uint32_t length);
  virtual bool EraseSector(uint32_t address, LinkProgress* progress);
  virtual bool SetWriteKey(uint16_t key);
  virtual bool SendPassword(int* triesLeft, const char* newText);
  virtual bool SendCommandZ();
  virtual bool ReadInformationBlock();

  bool IsOpen() const { return port_ != nullptr && open_; }
  bool IsSynchronised() const { return synchronised_; }
  bool Has(Capability capability) const;
  uint16_t BootVersion() const { return bootVersion_; }
  uint32_t RamSize() const { return ramSize_; }
  uint64_t MinimumOsVersion() const { return minimumOs_; }
  uint32_t HardwareId() const { return hardwareId_; }
  uint16_t ScrambleSeed() const { return scrambleSeed_; }
  uint16_t WriteKey() const { return writeKey_; }
  // Lets tests and the session set what the information block gives.
  void SetBootVersion(uint16_t version) { bootVersion_ = version; }
  SerialPort* Port() { return port_.get(); }

 protected:
  // The session's progress object for resynchronisations of commands.
  enum CommandResult { kAcknowledged = 0, kRefused = 1, kCommandFailed = 2 };
  CommandResult Command(uint8_t command, int tryIndex, LinkProgress* progress);
  bool Resynchronise(LinkProgress* progress, int tryIndex);
  bool Synchronisation(uint32_t startSpeed, bool repeat, LinkProgress* progress, FlintmarkMessage* message);
  bool ChangeSpeed(uint32_t speed);
  void DsrWatch(LinkProgress* progress);
  bool SendFrame(uint8_t command, LinkProgress* progress);
  bool ReadByte(uint8_t* byte, int32_t timeoutConstant = 500);
  bool Send(const uint8_t* data, uint32_t length);
  bool Stopped() const { return stop_.IsSet(); }
  bool NeedsResync(int tryIndex);
  void ReplacePassword(const char* text);

 private:
  int portNumber_;
  uint32_t sessionSpeed_;
  bool keepTrying_;
  PortFactory factory_;
  SerialTiming& timing_;
  std::unique_ptr<SerialPort> port_;
  bool open_ = false;
  bool synchronised_ = false;
  bool dsrSeen_ = false;
  bool hasPassword_ = false;
  std::string password_;
  StopEvent stop_;
  uint16_t bootVersion_ = 0xFFFF;
  uint32_t ramSize_ = 0;
  uint64_t minimumOs_ = ~uint64_t{0};
  uint32_t hardwareId_ = 0;
  uint16_t writeKey_ = 0;
  uint16_t scrambleSeed_ = 0;
  bool keystreamBuilt_ = false;
  uint8_t keystream_[kWriteKeystreamSize] = {};
};

// The name of a hardware record, cut at its 50-byte field.
std::string HardwareRecordName(const uint8_t record[kHardwareRecordSize]);

}  // namespace flintmark
