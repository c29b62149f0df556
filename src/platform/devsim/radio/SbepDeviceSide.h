#pragma once
// The radio's RAM image side of the serial-boot protocol: it takes the
// host's bytes off the serial line, frames them, checks their checksums and
// answers in its generation's form, erasing, writing and reading the radio
// flash with NOR rules.
//
// Generation 0 (short and long forms, opcodes 0x11 read, 0x15 erase, 0x17
// write, 0x26 line speed) buffers writes doubly: a write is answered with
// the location 0xFFFFFF, each next one with the previous block's address,
// and a write of length 0 flushes. Generations 1 and 2 speak group and
// function requests (opcode 0x22, answers 0x23) with a status byte and a
// group 3 error query. All answer sync (0x13 → 0x82) and the bootstrap
// library's init and key requests (0x40 → 0x90, 0x41 → 0x91).
//
// Refusals: a write that needs a 0 bit to become 1 (status 1 with 0x0202;
// opcode 0x85 on generation 0), the protected sectors below 3 (0x0208 for
// erases, 0x0204 for writes), sectors and addresses beyond the flash
// (0x020B, 0x020D; a refusal on generation 0).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/devsim/device/FlashStore.h"

namespace devsim {

// Fault kinds played by the RAM image, each naming answers by number
// (1-based): messages sent with a wrong checksum, write answers that report
// "buffered" again, write answers with a wrong location, writes refused.
inline constexpr const char* kFaultRadioBadChecksum = "radio-bad-checksum";
inline constexpr const char* kFaultRadioDoubleBuffered = "radio-double-buffered";
inline constexpr const char* kFaultRadioWrongLocation = "radio-wrong-location";
inline constexpr const char* kFaultRadioRefuseWrite = "radio-refuse-write";

inline constexpr size_t kSbepLargestMessage = 2055;
inline constexpr uint32_t kSbepBufferedLocation = 0xFFFFFFu;

// One's complement of the 8-bit sum of the bytes.
uint8_t SbepSum(const uint8_t* bytes, size_t count);
// The message with its checksum appended.
std::vector<uint8_t> SbepSealed(std::vector<uint8_t> message);
// Total length of the message at the front of the bytes by its header; 0
// while more bytes are needed to tell.
size_t SbepFrameLength(const uint8_t* bytes, size_t have);

// The address and size of a radio flash sector.
uint32_t RadioSectorAddress(uint32_t sector);
uint32_t RadioSectorSize(uint32_t sector);

class SbepDeviceSide {
 public:
  // Whether the fault of the kind names the number.
  using FaultCheck = std::function<bool(const char* kind, int64_t number)>;
  using EventLog = std::function<void(const std::string& line)>;

  SbepDeviceSide(uint32_t generation, FlashStore& flash, FaultCheck fault, EventLog log);

  // Takes the line's bytes and appends the answers to out.
  void Input(const uint8_t* bytes, size_t count, std::vector<uint8_t>& out);
  // A line speed the host asked for, to be taken once the answer is out.
  std::optional<uint32_t> TakeSpeedChange();

 private:
  void Handle(const std::vector<uint8_t>& m, std::vector<uint8_t>& out);
  void HandleArbeck(const std::vector<uint8_t>& m, std::vector<uint8_t>& out);
  void HandleGroup(const std::vector<uint8_t>& m, std::vector<uint8_t>& out);
  void Send(std::vector<uint8_t> message, std::vector<uint8_t>& out);
  void GroupAnswer(uint8_t group, uint8_t function, uint16_t error, const std::vector<uint8_t>& data,
                   std::vector<uint8_t>& out);
  // 0 or the error code of programming the bytes.
  uint16_t Program(uint32_t address, const std::vector<uint8_t>& data);
  uint16_t EraseSector(uint32_t sector);
  void ArbeckWrite(uint32_t address, std::vector<uint8_t> data, std::vector<uint8_t>& out);
  void WriteAnswer(bool refused, uint32_t location, std::vector<uint8_t>& out);

  const uint32_t generation_;
  FlashStore& flash_;
  FaultCheck fault_;
  EventLog log_;
  std::vector<uint8_t> line_;
  int64_t sent_ = 0;
  int64_t writes_ = 0;
  uint16_t lastError_ = 0;
  std::optional<uint32_t> speedChange_;
  struct Pending {
    uint32_t address;
    std::vector<uint8_t> data;
  };
  std::optional<Pending> pending_;
};

}  // namespace devsim
