#pragma once
// DSP OS metrics (up to 44 bytes) and the DSP OS's kernel metrics.

#include <cstddef>
#include <cstdint>

namespace QOR_CFP {

class Notifier;

class DSPOS {
 public:
  static constexpr uint32_t kCopySize = 44;
  static constexpr uint32_t kKernelSize = 124;
  static constexpr uint32_t kOwnLength = 0xFFFFFFFFu;

  DSPOS() = default;
  DSPOS(const void* record, uint32_t length, size_t available);
  virtual ~DSPOS() = default;

  // `available` is how many bytes the record really has. 0, 4 (missing),
  // 16 (version below 0x10000); version 0 gives set, not present.
  int SetMetrics(const void* record, uint32_t length, size_t available);
  int Reset();
  // 0 or 4; no hardware-id check.
  int SetKernelMetrics(const void* record, uint32_t length, size_t available);

  bool HasMetrics() const { return set_; }
  bool IsPresent() const { return present_; }
  // The flag word: nonzero when the DSP OS provides kernel metrics (image
  // files keep their address there).
  uint32_t HasKernelMetrics() const { return Word(12); }
  uint32_t GetMetricsVersion() const { return Word(0); }
  uint32_t GetVersion() const { return Word(8); }
  uint32_t GetStart() const { return From(0x10001, 16); }
  uint32_t GetEnd() const { return From(0x10001, 20); }
  uint32_t GetOverlayTable() const { return From(0x10002, 24); }
  uint32_t GetOverflowStart() const { return From(0x10003, 28); }
  uint32_t GetOverflowEnd() const { return From(0x10003, 32); }
  uint32_t GetOverflowSize() const { return GetOverflowEnd() - GetOverflowStart(); }
  uint32_t GetLDRBlocks() const { return From(0x10004, 36); }
  uint32_t GetRadioCode() const { return From(0x10005, 40); }
  // The kernel metrics' hardware id when they were set, else 0.
  uint32_t GetHardwareID() const;

  void Dump(Notifier* notifier, int level) const;

 private:
  uint32_t Word(size_t offset) const;
  uint32_t From(uint32_t version, size_t offset) const { return GetMetricsVersion() >= version ? Word(offset) : 0; }

  uint8_t metrics_[kCopySize] = {};
  uint8_t kernel_[kKernelSize] = {};
  bool set_ = false;
  bool present_ = false;
  bool kernelSet_ = false;
};

}  // namespace QOR_CFP
