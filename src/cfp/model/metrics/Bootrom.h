#pragma once
// The metrics block an ARM device's bootrom reports about itself, and the
// checks of OS, DSP OS and RAM-loader images against it. While an external
// memory configuration table was taken from the metrics, the metrics count
// as present only as long as that table is valid.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cfp/model/memory/MemoryConfigTable.h"

namespace QOR_CFP {

class DSPOS;
class HWVInterface;
class Notifier;
class OS;
class RamImageMetrics;

class Bootrom {
 public:
  static constexpr uint32_t kMinimumSize = 128;

  // With a block it runs SetMetrics.
  explicit Bootrom(const void* block = nullptr, uint32_t size = 0);
  virtual ~Bootrom() = default;

  // 0, 2 (length word below 128 or above size, inconsistent table place),
  // 3, 4 (missing, size below 128), a table load error, or the result of
  // CheckSupportedDevice.
  int SetMetrics(const void* block, uint32_t size);
  // For bootrom image files, whose HWV list and table are stored apart:
  // they are copied into the block (each given with its byte count).
  int SetMetricsWithHWV(const void* block, uint32_t size, const void* table, uint32_t tableBytes,
                        const void* hwvList, uint32_t hwvBytes);
  // 2 when exactly one of the two is zero. Bit n of the mask stands for OS
  // type n (the low byte of the OS's STP protocol version).
  int SetHWIDOverride(uint32_t id, uint32_t mask);
  uint32_t GetHWIDOverride() const { return overrideId_; }
  uint32_t GetHWIDOverrideMask() const { return overrideMask_; }
  void SetFlag(uint8_t flag) { flag_ = flag; }
  uint8_t GetFlag() const { return flag_; }

  bool HasMetrics() const;
  uint32_t GetMetricsVersion() const;
  uint32_t GetVersion() const;
  uint32_t GetHardwareID() const;
  const char* GetDeviceString() const;
  const char* GetBuildUser() const;
  const char* GetBuildDate() const;
  const char* GetBuildTime() const;
  // Without any metrics both answer true: the restrictive choice.
  bool IsSecure() const;
  bool IsSecurityEnabled() const;
  bool IsExternalMCTEnabled() const;
  uint32_t GetSupportedOptions() const;
  uint32_t GetDrivers() const;
  uint32_t GetProcessor() const;
  // 0 and the flash id, 109 for metrics older than 0x60011, 2 without metrics.
  int GetFlashID(uint32_t& flashId) const;
  uint32_t GetLDRBlocks() const;
  uint32_t GetBootromSize() const;
  bool HasBandMask() const;
  bool IsBandMaskValid() const;
  uint16_t GetSupportedBands() const;
  // 0 with the bytes of the table taken from the metrics; 43 with null and
  // 0 when there is none; 4 when an output is missing.
  int GetMemoryConfigTable(const uint8_t** table, uint32_t* bytes) const;
  const MemoryConfigTable& GetEmbeddedTable() const { return table_; }
  // Device entries (class, value): the type-11 entries of `table` (the
  // embedded one when null) first, then the metrics' own list.
  int GetHWVCount(const MemoryConfigTable* table = nullptr, bool metricsOnly = false) const;
  const uint8_t* GetHWVEntry(int n, const MemoryConfigTable* table = nullptr, bool metricsOnly = false) const;

  // 5 without metrics, 10 for a layout newer than supported, else 0.
  int CheckSupportedDevice() const;
  int CheckOS(const OS* os, const MemoryConfigTable* table, bool skipHWV, Notifier* notifier) const;
  int CheckHardwareID(const DSPOS* dspos) const;
  int CheckRamImage(const RamImageMetrics* image, const MemoryConfigTable* table, Notifier* notifier) const;
  int CheckHWV(const HWVInterface* requirements, const MemoryConfigTable* table, Notifier* notifier) const;

  void Dump(Notifier* notifier, int level) const;

 private:
  // Sets up the copy after the common checks; 0, 2, 3 or 4.
  int CopyBlock(const void* block, uint32_t size);
  // Ends a call that failed after the copy was made: no metrics.
  int Refuse(int result);
  uint32_t Word(size_t offset) const;
  uint32_t Length() const;
  const MemoryConfigTable& TableOr(const MemoryConfigTable* table) const { return table ? *table : table_; }

  // Zero-filled to at least 180 bytes and one more, so every field and every
  // text ends inside it.
  std::vector<uint8_t> metrics_;
  bool metricsSet_ = false;
  MemoryConfigTable table_;
  bool externalTable_ = false;
  uint32_t overrideId_ = 0;
  uint32_t overrideMask_ = 0;
  uint8_t flag_ = 0;
};

// The offset of the metrics block inside a bootrom image file: true with 0
// when no known layout matches; false when a recognised layout is
// inconsistent.
bool FindBootromMetrics(const void* image, size_t size, uint32_t* outOffset);
// The word at 260 is 0xB1000000 (read with each 16-bit half byte-swapped
// when `swapped`).
bool IsSwappedBootromImage(const void* image, size_t size, bool swapped);
// The word at 4 is 0xE91972B1.
bool IsPlainBootromImage(const void* image, size_t size, bool swapped);
// Swaps the bytes of the first 1024 halfwords and the halves of the
// (length - 2045) / 4 words after them; false when the capacity is short
// or the length is below 2045.
bool UnswapBootromImage(void* image, size_t capacity, size_t length);

}  // namespace QOR_CFP
