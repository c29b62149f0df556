#pragma once
// Hardware-version (HWV) lists. A device entry is 2 bytes (class, value); a
// requirement entry is 4 bytes (class, flags, minimum, maximum) with flag
// bit 0 "required" and bit 1 "forbidden". Class 255 ends a list, class 0 is
// skipped.

#include <cstdint>
#include <vector>

namespace QOR_CFP {

constexpr uint8_t kHWVEndClass = 0xFF;
constexpr uint8_t kHWVRequired = 0x01;
constexpr uint8_t kHWVForbidden = 0x02;

// A list of requirement entries.
class HWVInterface {
 public:
  virtual ~HWVInterface() = default;
  // -1 when the source has no list.
  virtual int Count() const = 0;
  // Entry i, or null.
  virtual const uint8_t* Entry(int i) const = 0;
};

// The requirement list of OS or RAM image metrics, which outlive it.
template <class Metrics>
class HWVAdapter : public HWVInterface {
 public:
  explicit HWVAdapter(const Metrics& metrics) : metrics_(metrics) {}
  int Count() const override { return metrics_.GetHWVCount(); }
  const uint8_t* Entry(int i) const override { return metrics_.GetHWVEntry(i); }

 private:
  const Metrics& metrics_;
};

// The entries of another list that a RAM image is checked on: classes 0x0E
// (RAMImage Compat) and 0x01 (Board Revision), in order.
class FilteredHWV : public HWVInterface {
 public:
  // 0, or 2 when the source is missing or holds an entry of class 0.
  int Filter(uint32_t hardwareId, const HWVInterface* source);
  int Count() const override { return static_cast<int>(kept_.size()); }
  const uint8_t* Entry(int i) const override;
  uint32_t GetHardwareID() const { return hardwareId_; }

 private:
  std::vector<const uint8_t*> kept_;
  uint32_t hardwareId_ = 0xFFFFFFFFu;
};

}  // namespace QOR_CFP
