#pragma once
// The small ZIP writer of module saves: stored entries with their local
// headers, the central directory and the end record. One writer builds one
// archive; it belongs to the save that made it, so an aborted save leaves
// nothing behind for the next.

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace morrowkit {

class ZipWriter {
 public:
  static constexpr size_t kMaxEntries = 255;

  // `utcNow` gives the modification time of the local headers.
  explicit ZipWriter(std::time_t utcNow);

  // False for the 256th entry, or when memory runs out.
  bool Add(const std::string& name, const uint8_t* bytes, uint32_t count);
  // The local entries, the central directory and the 22-byte end record;
  // the writer is empty again afterwards. False when memory runs out.
  bool Finish(std::vector<uint8_t>* archive);

 private:
  uint16_t dosTime_ = 0;
  uint16_t dosDate_ = 0;
  size_t entries_ = 0;
  std::vector<uint8_t> local_;
  std::vector<uint8_t> central_;
};

// The UTC clock of saves; tests set their own (null: the system clock).
void SetSaveClock(std::function<std::time_t()> clock);
std::time_t SaveClockNow();

}  // namespace morrowkit
