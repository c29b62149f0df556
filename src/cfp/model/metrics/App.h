#pragma once
// Metrics of the application linked behind an OS (up to 112 bytes).

#include <cstddef>
#include <cstdint>

namespace QOR_CFP {

class Mapping;
class Notifier;

class App {
 public:
  static constexpr uint32_t kCopySize = 112;
  static constexpr uint32_t kOwnLength = 0xFFFFFFFFu;  // take the record's length word

  App() = default;
  virtual ~App() = default;

  // `available` is how many bytes the record really has; nothing past them
  // is read. False when the record or its length is missing; version 0
  // clears the metrics (not present) and gives true. With a mapping the
  // device addresses go through Mapping::Unmap.
  bool SetMetrics(const void* record, uint32_t length, const Mapping* mapping, size_t available);
  bool SetMetricsRaw(const void* record, size_t available);
  void Clear();

  bool IsPresent() const { return present_; }
  uint32_t GetMetricsVersion() const { return Word(0); }
  uint32_t GetStart() const { return Word(8); }
  uint32_t GetEnd() const { return Word(12); }  // exclusive
  uint32_t GetRAMEnd() const { return Word(16); }
  uint32_t GetIRAMEnd() const { return Word(20); }
  uint32_t GetCMain() const { return Word(24); }
  uint32_t GetVersion() const { return Word(28); }
  uint32_t GetAPIChecksum() const { return Word(72); }
  uint32_t GetRAMStart() const { return Word(76); }   // 0: not given
  uint32_t GetIRAMStart() const { return Word(80); }  // 0: not given
  uint32_t GetJumpTableBelow3() const { return From(0x10002, 84); }
  uint32_t GetJumpTableAbove2() const { return From(0x10002, 88); }
  uint32_t GetAppFSVersion() const { return From(0x10003, 92); }
  uint32_t GetOSAPIVersion() const { return From(0x10004, 96); }
  uint32_t GetAppType() const { return From(0x10005, 100); }
  uint32_t GetAppFSSize() const { return From(0x10006, 104); }
  // The format style of the version; 109 for metrics older than 0x10007.
  int GetVersionStyle() const;
  // 11 when the major version is above 1.
  int CheckMetricsVersion() const;

  void Dump(Notifier* notifier, int level) const;

 private:
  uint32_t Word(size_t offset) const;
  uint32_t From(uint32_t version, size_t offset) const { return GetMetricsVersion() >= version ? Word(offset) : 0; }

  uint8_t metrics_[kCopySize] = {};
  bool present_ = false;
};

}  // namespace QOR_CFP
