#pragma once
// The host's side of the device's loader action log: the entries it builds
// (time, engine version, text and the caller's suffix), the copy of the
// device's log read with the device state, and its report.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>

namespace QOR_CFP {

class Notifier;

// Bytes of the engine's copy of the device's log.
constexpr size_t MAX_CFP_LAL_LENGTH = 512;

class LoaderActionLog {
 public:
  static constexpr size_t kEntrySize = 128;

  // Throws std::runtime_error when the copy cannot be allocated.
  LoaderActionLog();

  // Null removes the suffix; 3 when the copy cannot be made.
  int SetSuffix(const char* text);
  const char* GetSuffix() const { return suffix_.get(); }

  // "%X:%d.%d.%d.%d:%s[:%s]" cut to the field; the field ends with a NUL.
  void BuildEntry(const char* text, int64_t now, char entry[kEntrySize]) const;

  // The copy: MAX_CFP_LAL_LENGTH bytes whose last byte is always 0.
  char* Copy() { return copy_.get(); }
  const char* Copy() const { return copy_.get(); }
  size_t Length() const { return length_; }
  // Takes the length the device reported, cut to the copy.
  void SetLength(size_t length);

  // The report of the copy at level 4, dates in the given time zone.
  void Dump(Notifier* notifier, const std::function<bool(int64_t, std::tm*)>& toLocalTime) const;

 private:
  std::unique_ptr<char[]> suffix_;
  std::unique_ptr<char[]> copy_;
  size_t length_ = 0;
};

}  // namespace QOR_CFP
