#pragma once
// The RAM-loader library: a table of hardware rows, some carrying a
// gzip-compressed RAM-loader image, and the process-wide inflated copy of
// the built-in table that every HardwareSpecifics shares.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace QOR_CFP {

class RamImageLoader;

// One row of a library table; the image pointer makes it a struct rather
// than eleven words.
struct HardwareStruct {
  uint32_t hardwareId;
  uint32_t imageType;   // RAM image type: 3 non-image, 8 radio tunnel, 10 desktop, ...
  uint32_t transport;   // 0 any, 2 USB
  const uint8_t* image; // compressed, then inflated; null without an image
  uint32_t imageLength;
  uint32_t ramBase;
  uint32_t ramEnd;      // recomputed from the image's RAM size
  uint32_t iramBase;    // 0xFFFFFFFF: no IRAM
  uint32_t iramEnd;
  uint32_t familyCode;
  uint32_t options;
};

// The built-in library as stored: compressed images, read-only.
uint32_t RamImageLibraryVersion();
uint32_t RamImageLibraryCount();
const HardwareStruct* RamImageLibraryTable();

// The largest image a row may inflate to.
inline constexpr uint32_t kMaxRamImageSize = 0x80000;

// Inflates a gzip or zlib stream into at most kMaxRamImageSize bytes. False
// for any zlib error, a stream that does not end within the input, or more
// output than that; out then holds nothing.
bool InflateRamImage(const uint8_t* data, uint32_t length, std::vector<uint8_t>& out);

// Versions 0x00050000-0x0005FFFF.
bool IsSupportedRamImageLibraryVersion(uint32_t version);

// True when the row's bytes are a gzip stream still to be inflated.
bool IsCompressedRow(const HardwareStruct& row);

// Inflates every compressed row of a table in place. The inflated images go
// into buffers kept by `store` for as long as it lives; the first failure
// stops the walk. Rows already inflated are left alone.
bool InflateRows(HardwareStruct* rows, uint32_t count, std::vector<std::unique_ptr<uint8_t[]>>& store);

// Sets the RAM end of every row whose image loads and whose metrics are
// newer than format 0x10003 to RAM base + the image's RAM size - 1.
void RecomputeRamEnds(HardwareStruct* rows, uint32_t count, RamImageLoader* loader);

// A library whose rows are inflated and whose RAM ends are recomputed once
// per process, at the first Rows() call; later calls (from any thread) wait
// for that one and share its rows. The source rows are never written.
class SharedRamImageLibrary {
 public:
  SharedRamImageLibrary(const HardwareStruct* rows, uint32_t count, uint32_t version);

  SharedRamImageLibrary(const SharedRamImageLibrary&) = delete;
  SharedRamImageLibrary& operator=(const SharedRamImageLibrary&) = delete;

  // Prepares the rows on the first call; false when that failed (then for
  // good). `loader` reads the images for the RAM ends; only the call that
  // prepares the rows uses it.
  bool Prepare(RamImageLoader* loader);
  // The prepared rows (after a successful Prepare).
  HardwareStruct* Rows() { return rows_.data(); }
  uint32_t Count() const { return count_; }
  uint32_t Version() const { return version_; }
  // How many times the rows were prepared (0 or 1).
  int Preparations() const { return preparations_; }

  // The built-in library.
  static SharedRamImageLibrary& BuiltIn();

 private:
  const HardwareStruct* source_;
  uint32_t count_;
  uint32_t version_;
  std::once_flag once_;
  bool ready_ = false;
  int preparations_ = 0;
  std::vector<HardwareStruct> rows_;
  std::vector<std::unique_ptr<uint8_t[]>> images_;
};

}  // namespace QOR_CFP
