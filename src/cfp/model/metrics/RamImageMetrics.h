#pragma once
// Metrics of a RAM-loader image (128 bytes, format 0x1xxxx).

#include <cstddef>
#include <cstdint>

namespace QOR_CFP {

class RamImageMetrics {
 public:
  static constexpr uint32_t kSize = 128;

  RamImageMetrics() = default;
  RamImageMetrics(const void* record, uint32_t length, size_t available);
  virtual ~RamImageMetrics() = default;

  // `available` is how many bytes the record really has. 0, 4 (missing),
  // 16 (format not 0x1xxxx).
  int SetMetrics(const void* record, uint32_t length, size_t available);
  void Reset();

  bool HasMetrics() const { return set_; }
  bool IsPresent() const { return present_; }
  uint32_t GetFormatVersion() const { return Word(0); }
  uint32_t GetProtocolVersion() const { return Word(8); }
  uint32_t GetImageType() const { return Word(12); }
  uint32_t GetTransportType() const { return Word(16); }
  uint32_t GetRAMSize() const { return From(0x10004, 20); }
  uint32_t GetAuthType() const { return From(0x10005, 24); }
  uint32_t GetCFPVersion() const { return From(0x10006, 28); }
  bool HasTunnel() const { return (From(0x10007, 32) & 1) != 0; }
  uint32_t GetBlockMapVersion() const { return From(0x10008, 36); }
  bool HasHWV() const { return set_ && GetFormatVersion() >= 0x10009; }
  int GetHWVCount() const;
  // Requirement entry i (class, flags, minimum, maximum); null out of range.
  const uint8_t* GetHWVEntry(int i) const;

 private:
  uint32_t Word(size_t offset) const;
  uint32_t From(uint32_t version, size_t offset) const { return GetFormatVersion() >= version ? Word(offset) : 0; }

  uint8_t metrics_[kSize] = {};
  bool set_ = false;
  bool present_ = false;
};

}  // namespace QOR_CFP
