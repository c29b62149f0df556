#pragma once
// The device side of the RAM loader on "QOR-RAMLoader", started by the
// bootrom's EXECUTE. Packets: u16 total length, command (a reply code in
// replies), sub-command, payload, CRC-32 of all bytes before it;
// little-endian.
//
// It answers every command of the RAM-loader protocol from the device's own
// state: the flash store (the folder's "flash" file gives its shape, the
// 8 MB NOR when there is none), the table "mct.bin", the action log, the
// identity (PIN, vendor id, hardware-id override, HIS and USBMS values), the
// OS metrics through the OS header at the OS region's start, and the
// metrics files "dspos-metrics.bin", "kernel-metrics.bin",
// "app-metrics.bin", "installer-metrics.bin" and "svn.bin" (zeros, or the
// byte 0xFF for the SVN, when missing). On NAND, flash commands name blocks
// and the offset inside a block follows the request order.
//
// A command newer than the started image's boot image protocol version is
// refused with 21, reason 4; unknown commands with 21, reason 1; frames
// and payloads it cannot read with 21, reason 2; a command the device's
// state does not allow with 21, reason 0. The radio tunnel (184/128) goes
// to the tunnel that the radio side installs.
//
// Faults on the channel (numbers in C form):
//   ramloader-answer <command> <code> <times> [words...]
//       answers the command with the reply code and the words as payload
//       (padded with zeros to 16 bytes), `times` times (0: always);
//   ramloader-silent <command> [times]     no answer;
//   ramloader-dump-size <delta> [times]    FLASH_DUMP replies longer or
//                                          shorter by delta bytes;
//   ramloader-getkey-late <waits> <ms>     the dump key comes waits × ms +
//                                          ms / 2 late (waits < 0: never);
//   ramloader-crypt-chunk <bytes>          encrypted dump requests above
//                                          that many bytes answer 17;
//   corrupt-crc <reply numbers...>         those replies carry a bad CRC.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/devsim/device/DeviceIdentity.h"
#include "platform/devsim/simulator/Faults.h"
#include "platform/devsim/device/FlashStore.h"
#include "platform/devsim/simulator/Personality.h"

namespace devsim {

class DeviceFlash;
class EncryptedDumpSession;

inline constexpr const char* kRamLoaderChannelName = "QOR-RAMLoader";
inline constexpr const char* kFaultRamLoaderAnswer = "ramloader-answer";
inline constexpr const char* kFaultRamLoaderSilent = "ramloader-silent";
inline constexpr const char* kFaultRamLoaderDumpSize = "ramloader-dump-size";
inline constexpr const char* kFaultRamLoaderGetKeyLate = "ramloader-getkey-late";
inline constexpr const char* kFaultRamLoaderCryptChunk = "ramloader-crypt-chunk";

// The radio tunnel command.
inline constexpr uint8_t kRamLoaderTunnelCommand = 184;
inline constexpr uint8_t kRamLoaderTunnelSubCommand = 128;

// Builds a frame: header, payload, CRC.
std::vector<uint8_t> MakeRamLoaderFrame(uint8_t command, uint8_t subCommand, const std::vector<uint8_t>& payload);

// The radio behind a running RAM loader: it gets the payload of every
// 184/128 packet and answers through the sender it was made with, which
// sends one message as a 184/128 packet, at any time while the channel is
// open.
class RamLoaderTunnel {
 public:
  virtual ~RamLoaderTunnel() = default;
  virtual void OnMessage(const uint8_t* message, size_t size) = 0;
};
using TunnelSender = std::function<void(const std::vector<uint8_t>& message)>;
// Made per opened RAM-loader channel with the started image's 128-byte
// metrics (empty when unknown); null: the image has no tunnel, and 184
// is refused with 21, reason 4.
using RamLoaderTunnelFactory = std::function<std::unique_ptr<RamLoaderTunnel>(
    SimulatedDevice& device, const std::vector<uint8_t>& ramImageMetrics, TunnelSender send)>;
void SetRamLoaderTunnelFactory(RamLoaderTunnelFactory factory);

// The metrics block of the RAM image the bootrom last started on the
// device in this process; empty when none.
std::vector<uint8_t> StartedRamImageMetrics(const std::string& deviceName);

struct RamLoaderSetup {
  std::filesystem::path folder;  // the device's folder
  DeviceIdentity identity;
  // Of the started image; 0 answers every command.
  uint32_t protocolVersion = 0;
  // The faults to play, found under the channel name.
  const FaultSet* faults = nullptr;
  std::string channel = kRamLoaderChannelName;
};

// The protocol state of one RAM loader over a flash store; no channel.
class RamLoaderDevice {
 public:
  RamLoaderDevice(FlashStore& flash, RamLoaderSetup setup);
  ~RamLoaderDevice();
  RamLoaderDevice(const RamLoaderDevice&) = delete;
  RamLoaderDevice& operator=(const RamLoaderDevice&) = delete;

  // The reply to one host frame; nullopt when the device stays silent.
  std::optional<std::vector<uint8_t>> Answer(const std::vector<uint8_t>& frame);
  // How long the last reply waits before it goes, in ms; -1: it never goes.
  int ReplyDelayMs() const { return replyDelayMs_; }
  // Set by EXIT: where the device goes once the channel closes.
  std::optional<DeviceMode> ExitMode() const { return exitMode_; }
  void SetTunnel(std::unique_ptr<RamLoaderTunnel> tunnel);

 private:
  using Bytes = std::vector<uint8_t>;

  std::optional<Bytes> Dispatch(uint8_t command, uint8_t sub, const uint8_t* p, size_t n);
  std::optional<Bytes> Scripted(uint8_t command);
  // How often the fault was played (counted per fault line).
  int64_t& Uses(const Fault& fault);
  bool Supported(uint8_t command) const;

  // Flash transfers.
  Bytes Erase(const uint8_t* p, size_t n);
  Bytes FlashData(uint8_t command, const uint8_t* p, size_t n);
  Bytes CrcVerify(const uint8_t* p, size_t n);
  Bytes Dump(const uint8_t* p, size_t n);
  Bytes CryptStart(bool raw, const uint8_t* p, size_t n);
  Bytes CryptDump(bool raw, const uint8_t* p, size_t n);
  Bytes CryptFinish(bool raw);
  Bytes CryptKey(bool raw);
  Bytes FlashRegions(bool idForm) const;
  // A NOR address or a NAND block with the offset the request order gives
  // (kept per kind of request): the byte address, or false outside.
  bool Locate(uint32_t where, uint32_t count, uint32_t perBlock, uint32_t* lastBlock, uint32_t* offset,
              uint32_t* address);
  // Flash bytes from address + offset; with spare bytes (NAND) the offset
  // counts in the block's raw layout of pages and their spare bytes.
  bool ReadRaw(uint32_t address, uint32_t offset, uint32_t count, bool withSpare, Bytes* out) const;

  // Device commands.
  Bytes FileBlock(const char* name, size_t defaultSize, uint8_t defaultByte = 0) const;
  Bytes OsMetrics() const;
  // The OS in flash's own kernel metrics when it carries them, else the
  // folder's file.
  Bytes KernelMetrics() const;
  Bytes ActionLog(const uint8_t* p, size_t n);
  Bytes ModeValue(uint8_t reply, const std::array<uint32_t, 3>& values, const uint8_t* p, size_t n) const;
  Bytes HashBootrom() const;
  Bytes AppstoreNuke();
  Bytes SuperNuke();
  Bytes RemoveInstaller();
  Bytes AddOsExtended();
  Bytes UpgradeMct();
  Bytes ResizeMct(const uint8_t* p, size_t n);
  Bytes EraseAllMct();
  Bytes NumUmps() const;
  Bytes UmpInfo(const uint8_t* p, size_t n) const;

  FlashStore& flash_;
  RamLoaderSetup setup_;
  std::unique_ptr<DeviceFlash> device_;
  std::unique_ptr<RamLoaderTunnel> tunnel_;
  std::unique_ptr<EncryptedDumpSession> session_;
  std::optional<DeviceMode> exitMode_;
  int replyDelayMs_ = 0;
  int64_t replies_ = 0;
  std::vector<std::pair<std::string, int64_t>> used_;
  // In-block positions on NAND: the block last named and the offset next.
  uint32_t writeBlock_ = 0xFFFFFFFFu, writeOffset_ = 0;
  uint32_t dumpBlock_ = 0xFFFFFFFFu, dumpOffset_ = 0;
  uint32_t cryptBlock_ = 0xFFFFFFFFu, cryptOffset_ = 0;
};

// Registers the personality and takes the bootrom's started images.
void RegisterRamLoaderPersonality();
// Makes the fault kinds above known (the personality's registration does).
void RegisterRamLoaderFaultKinds();
std::unique_ptr<Personality> MakeRamLoaderPersonality(SimulatedDevice& device);

// The flash shape of a device folder ("flash" file), the default NOR when
// there is none; false when the file does not parse.
bool ReadDeviceFlashGeometry(const std::string& deviceName, FlashGeometry* geometry, std::string* error);

}  // namespace devsim
