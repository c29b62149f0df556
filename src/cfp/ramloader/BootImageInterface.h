#pragma once
// The engine's end of a running RAM loader: the request loop with its
// retries and reply check, the handshake that reads the flash description
// into the memory map, the device commands, and the flash erase, read and
// CRC routines. Frames go through the injected transport.

#include <cstddef>
#include <cstdint>

#include "cfp/model/memory/MemoryRegion.h"
#include "cfp/ramloader/RamLoaderPacket.h"

namespace QOR_CFP {

class Bootrom;
class HardwareSpecifics;
class MemoryMap;
class Notifier;
class Transport;
class EncryptedDumpSink;
struct FlashImageView;
struct UMPPartition;

class BootImageInterface {
 public:
  // Waits in ms. The constructor takes the transport's defaults: replies
  // 1000/60000 over USB, else 250/3000.
  struct Waits {
    int shortReply = 250;
    int longReply = 3000;
    int retryPause = 300;
    int handshakePause = 500;
    int extra = 2000;
  };

  static constexpr int kRetries = 5;
  static constexpr size_t kFlashInfoSize = 160;

  BootImageInterface(MemoryMap* map, HardwareSpecifics* hardware, Transport* transport, Notifier* notifier);

  void SetWaits(const Waits& waits) { waits_ = waits; }
  const Waits& GetWaits() const { return waits_; }
  void SetBootrom(Bootrom* bootrom) { bootrom_ = bootrom; }

  // The handshake flag and flash-id option come from the hardware
  // specifics; the second form takes them from the caller.
  int Handshake(uint32_t ramImageType);
  int Handshake(uint32_t ramImageType, bool handshakeFlag, bool useFlashId);
  int Exit();
  int FreshnessSeal();

  // Flash description reads into a kFlashInfoSize-byte buffer.
  int GetFlashId(uint8_t* info);
  int GetFlashRegionsInfo(uint8_t* info);

  // Metrics-like reads copy at most `size` bytes; *copied gets the count.
  int GetMetrics(uint8_t* buffer, size_t size, size_t* copied);
  int GetDSPOSMetrics(uint8_t* buffer, size_t size, size_t* copied);
  int GetKernelMetrics(uint8_t* buffer, size_t size, size_t* copied);
  int GetAppMetrics(uint8_t* buffer, size_t size, size_t* copied);
  int GetInstallerMetrics(uint8_t* buffer, size_t size, size_t* copied);
  int GetSVN(uint8_t* buffer, size_t size, size_t* copied);
  int GetMemCfgTable(uint8_t* buffer, size_t size, size_t* copied);

  // mode 0 reads the device's action log into `text` (NUL-terminated,
  // at most `size` bytes) and gives the length the device reported; mode 1
  // appends `entry` (at most 127 bytes and its zero).
  int Lal(uint32_t mode, const char* entry, char* text, size_t size, uint32_t* logLength = nullptr);
  int Usbms(uint32_t mode, uint32_t* value);
  int His(uint32_t mode, uint32_t* value);
  int HashBootrom(uint8_t digest[20]);
  int GetHardwareIdOverride(uint32_t* mask, uint32_t* id);
  int AppstoreNuke();
  int SuperNuke();
  int VendorId(bool* present, uint16_t* id);
  int RemoveInstaller();
  int FixMisc();
  int AddOSExtended();
  int GetDevicePin(uint32_t* pin);
  int UpgradeMctToResizable();
  int ResizeMctPartition(uint32_t partition, uint32_t bytes);
  int GetNumUmps(uint32_t* count);
  // Fills `record` from the device's UMP entry `index`.
  int GetUmpInfo(uint32_t index, UMPPartition* record);

  // Flash routines: addresses, or block numbers on block-addressed regions.
  int EraseSectors(const MemoryRegion& region, bool progress, uint32_t eraseType, const uint8_t* digest,
                   bool* erased, uint64_t progressTotal, uint64_t progressDone);
  int EraseAllMct();
  int ReadFlash(uint8_t* destination, uint32_t address, uint32_t count);
  int CrcVerify(const MemoryRegion& region, uint32_t seed, uint32_t* crc);
  // Programs the image's regions: with skip-unchanged, sectors whose
  // content already matches are neither erased nor written; pre-erased
  // writes without erasing (never on a block-addressed image).
  int WriteImage(const FlashImageView& image, bool skipUnchanged, bool preErased);
  // Reads each region whole into the image data.
  int DumpImage(FlashImageView& image);
  // Reads the sectors of a file system: a sector is read on past its first
  // chunk only when it starts with the sector mark. image.length becomes
  // the bytes filled.
  int DumpSectors(FlashImageView& image);
  // Runs the device's encrypted dump of the image's regions into the sink;
  // raw dumps of block-addressed images carry `spare` bytes per block.
  // Small chunks are 4096 bytes.
  int EncryptedDump(const FlashImageView& image, bool raw, uint32_t spare, bool smallChunks,
                    EncryptedDumpSink& sink);
  // Plain dump, or the encrypted one (rerun once with small chunks after
  // an overflow) when `encrypted`.
  int Dump(FlashImageView& image, bool encrypted, bool raw, uint32_t spare, EncryptedDumpSink* sink);
  // Largest length field of an encrypted-dump reply.
  static constexpr uint32_t kMaxEncryptedLength = 16360;
  // Waits for the dump key.
  static constexpr int kKeyWaits = 76;
  // The reply wait of a CRC verify over `bytes` bytes.
  static int CrcVerifyTimeout(uint64_t bytes);

  // Largest payload this endpoint sends over its transport.
  size_t MaxPayload() const;

  // Packet layer (public for the radio tunnel).
  int Send(uint8_t command, uint8_t subCommand, size_t payloadLength);
  // Gives a transport error, or 0 with *code the reply code or status.
  int Receive(int* code, int timeoutMs);
  void Purge();
  uint8_t* SendPayload() { return send_ + RamLoader::kHeaderSize; }
  const uint8_t* ReplyPayload() const { return receive_ + RamLoader::kHeaderSize; }
  size_t ReplyLength() const { return replyLength_; }

 private:
  // How failures of the flash routines are told.
  enum class FlashFailures { kNone, kDword, kDwordWord };

  struct Request {
    uint8_t command;
    uint8_t sub = 0;
    size_t payloadLength = 0;
    uint8_t expected;
    int timeoutMs;
    const char* requestText;  // null: none
    int requestLevel = 3;
    bool requestTextEachTry = false;
    const char* failureText;
    size_t minReply = 0;   // shorter replies are retried
    bool exactReply = false;  // and so are longer ones
    const char* retryText = nullptr;  // level 2 before each retry
    bool retryTextOnZeroWord = false;
    FlashFailures flash = FlashFailures::kNone;
    int alignLevel = 1;
    int rangeLevel = 1;
    int sendErrorResult = 0;  // 0: the transport's error
  };

  int RequestLoop(const Request& request);
  // One send and receive; 108 for a reply worth retrying.
  int Exchange(const Request& request);
  int ReadChunks(uint8_t* destination, uint32_t address, uint64_t count, bool blocks);
  static int64_t NowMs();
  void LogThroughput(int64_t startMs, uint64_t bytes);
  // Checks an encrypted-dump reply's length field and hands the bytes on.
  int TakeEncrypted(const char* name, bool key, EncryptedDumpSink& sink);
  int CheckCode(int code, int expected);
  // 206, 207 and 17 of a flash routine: their text and the result, or 0.
  int FlashFailure(const Request& request);
  int CopyRead(uint8_t command, const char* requestText, const char* gotText, const char* failureText,
               uint8_t* buffer, size_t size, size_t* copied, const char* retryText = nullptr);
  int ModeEcho(uint8_t command, uint8_t reply, uint32_t mode, const char* requestText, const char* gotText,
               const char* failureText, uint32_t* value);
  void Log(int level, const char* text);
  void Logf(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void Pause(int ms);

  MemoryMap* map_;
  HardwareSpecifics* hardware_;
  Transport* transport_;
  Notifier* notifier_;
  Bootrom* bootrom_ = nullptr;
  Waits waits_;
  int lastCode_ = 0;
  size_t replyLength_ = 0;
  uint8_t send_[RamLoader::kBufferSize] = {};
  uint8_t receive_[RamLoader::kBufferSize] = {};
};

}  // namespace QOR_CFP
