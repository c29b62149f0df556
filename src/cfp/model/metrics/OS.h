#pragma once
// OS metrics (the device OS and the OS installer share the form): a copy of
// up to 460 bytes of the record, the kernel metrics (124 bytes) and the
// application linked behind the OS. Fields newer than the record's metrics
// version answer their defaults.

#include <cstddef>
#include <cstdint>

#include "cfp/model/metrics/App.h"

namespace QOR_CFP {

class FileSystemHeader;
class Mapping;
class Notifier;

class OS {
 public:
  static constexpr uint32_t kCopySize = 460;
  static constexpr uint32_t kKernelSize = 124;
  static constexpr uint32_t kOwnLength = 0xFFFFFFFFu;  // take the record's length word
  static constexpr uint8_t kNoSVNumber = 255;

  OS() = default;
  // With a record it runs SetMetrics.
  OS(const void* record, uint32_t length, size_t available);
  virtual ~OS() = default;

  // `available` is how many bytes the record really has; nothing past them
  // is read. 0, 4 (missing or too short), 10 (major version 4 or more; the
  // copy is kept), 11 (version 1 with length word 1), 26 (start or end 0).
  int SetMetrics(const void* record, uint32_t length, const Mapping* mapping, size_t available);
  int Reset();
  // 0, 4, 26 (hardware id differs from the OS's), 10 (version above 0x1FFFF).
  int SetKernelMetrics(const void* record, uint32_t length, size_t available);
  int SetAppMetrics(const void* record, uint32_t length, size_t available);
  int SetAppMetricsRaw(const void* record, size_t available);
  void SetSVNumber(uint8_t value) { svNumber_ = value; }
  uint8_t GetSVNumber() const { return svNumber_; }

  bool HasMetrics() const { return set_; }
  bool IsPresent() const { return present_; }
  // 5 not set, 0 not present, 10 for a major version of 4 or more.
  int CheckMetricsVersion() const;

  uint32_t GetMetricsVersion() const { return Word(0); }
  uint32_t GetStart() const { return Word(8); }
  uint32_t GetEnd() const { return Word(12); }  // exclusive
  uint32_t GetRAMEnd() const { return Word(16); }
  uint32_t GetHardwareID() const { return Word(124); }
  // Byte 0, 1 or 3 of the hardware id; -1 when not set or another index.
  int GetHardwareIDByte(int index) const;
  bool HasBandMask() const { return (GetHardwareID() & 0x80000000u) != 0; }
  uint16_t GetSupportedBands() const;
  uint32_t GetVersion() const { return Word(128); }
  uint32_t GetIRAMEnd() const { return Word(132); }  // 0xFFFFFFFF: no IRAM
  uint32_t GetAppStart() const { return Word(136); }  // 0: no application linked
  uint32_t GetAPIChecksum() const { return Word(140); }
  uint32_t GetJumpTableBelow3() const { return Word(144); }
  uint32_t GetJumpTableAbove2() const { return Word(148); }
  // The flag words: nonzero when the OS provides kernel metrics or an SV
  // number (image files keep the address of the data there).
  uint32_t HasKernelMetrics() const { return Word(168); }
  uint32_t HasSVNumber() const { return Word(192); }
  uint32_t GetCompanionVersion() const { return From(0x30004, 172, 0xFFFFFFFFu); }
  // Null when absent or not inside the copy.
  const char* GetPackageVersion() const;
  uint32_t GetFSCodeVersion() const { return From(0x30006, 184, 0xFFFFFFFFu); }
  uint32_t GetFATCodeVersion() const { return From(0x30007, 196, 0); }
  uint32_t GetRadioCode() const { return From(0x30009, 200, 0); }
  uint32_t GetOSAPIVersion() const { return From(0x3000A, 204, 0); }
  uint32_t GetLDRBlocks() const { return From(0x3000B, 208, 0); }
  uint32_t GetSTPProtocolVersion() const { return From(0x3000C, 212, 0); }
  uint32_t GetDSPROM2Address() const { return From(0x3000D, 216, 0); }
  uint32_t GetDSPROM2Size() const { return From(0x3000D, 220, 0); }
  uint32_t GetOSExtendedAddress() const { return From(0x3000E, 224, 0); }
  uint32_t GetRAMStart() const { return From(0x30010, 236, 0); }
  uint32_t GetCodeSignatureTable() const { return From(0x30011, 240, 0); }
  // -1 when not set or older than 0x30002.
  int GetHWVCount() const;
  // Requirement entry i (class, flags, minimum, maximum); null out of range.
  const uint8_t* GetHWVEntry(int i) const;
  uint32_t GetAppFSVersion() const;
  const App& GetApp() const { return app_; }
  const uint8_t* GetKernelMetrics() const { return kernel_; }

  // The first version table entry of `kind` (metrics 0x3000F and newer).
  bool FindVersion(uint16_t kind, uint32_t& value, uint8_t& style) const;
  // 0, 78 (application file system does not suit), 79 (file system does not suit).
  int CheckFileSystem(const FileSystemHeader& header) const;
  bool IsCompanionDevice() const;
  // 4 when `size` is below the companion word; else 0 and base + word.
  int GetCompanionOffset(uint32_t base, uint32_t size, uint32_t& out) const;

  void Dump(Notifier* notifier, int level, const char* title) const;

 private:
  uint32_t Word(size_t offset) const;
  uint32_t From(uint32_t version, size_t offset, uint32_t fallback) const {
    return GetMetricsVersion() >= version ? Word(offset) : fallback;
  }

  uint8_t metrics_[kCopySize] = {};
  uint8_t kernel_[kKernelSize] = {};
  App app_;
  bool set_ = false;
  bool present_ = false;
  uint8_t svNumber_ = kNoSVNumber;
};

// Names of the radio code indexes; "Unknown" above 14.
const char* GetRadioCodeName(uint32_t index);

}  // namespace QOR_CFP
