/*
 * Turns the compile-time row specs into a table of hardware rows, inflates their images and shares
 * one prepared copy across the process. Prepare copies the source rows, inflates the compressed
 * ones and then recomputes RAM ends, an order that matters because the ends are read from the
 * inflated images. The prepared rows point into buffers owned by the same library object, so they
 * are valid only as long as it is.
 */
#include "cfp/model/ramlibrary/RamImageLibrary.h"

#include <zlib.h>

#include <array>
#include <cstring>
#include <new>

#include "cfp/RamImageLibraryImages.h"
#include "cfp/model/ramlibrary/RamImageLibraryRows.h"
#include "cfp/model/ramlibrary/RamImageLoader.h"
#include "cfp/model/metrics/RamImageMetrics.h"

namespace QOR_CFP {

namespace {

constexpr std::array<HardwareStruct, kRamImageRowCount> MakeBuiltInTable() {
  std::array<HardwareStruct, kRamImageRowCount> table{};
  for (int i = 0; i < kRamImageRowCount; ++i) {
    const RamImageRowSpec& spec = kRamImageRowSpecs[i];
    const bool hasImage = spec.image >= 0;
    // An image index of -1 becomes a null pointer with length 0, which IsCompressedRow rejects, so
    // such rows pass through InflateRows unchanged.
    table[i] = HardwareStruct{spec.hardwareId,
                              spec.imageType,
                              spec.transport,
                              hasImage ? kRamImages[spec.image] : nullptr,
                              hasImage ? kRamImageLengths[spec.image] : 0u,
                              spec.ramBase,
                              spec.ramEnd,
                              spec.iramBase,
                              spec.iramEnd,
                              spec.familyCode,
                              spec.options};
  }
  return table;
}

constexpr std::array<HardwareStruct, kRamImageRowCount> kBuiltInTable = MakeBuiltInTable();

}  // namespace

uint32_t RamImageLibraryVersion() { return kRamImageLibraryVersion; }
uint32_t RamImageLibraryCount() { return kRamImageRowCount; }
const HardwareStruct* RamImageLibraryTable() { return kBuiltInTable.data(); }

bool InflateRamImage(const uint8_t* data, uint32_t length, std::vector<uint8_t>& out) {
  out.clear();
  if (data == nullptr || length == 0) return false;
  std::vector<uint8_t> work(kMaxRamImageSize);
  z_stream stream{};
  // Window bits 15 + 32: a zlib or a gzip header.
  if (inflateInit2(&stream, 47) != Z_OK) return false;
  stream.next_in = const_cast<Bytef*>(data);
  stream.avail_in = length;
  stream.next_out = work.data();
  // The output limit is the whole work buffer. A larger image runs out of room before Z_STREAM_END
  // and is refused below.
  stream.avail_out = kMaxRamImageSize;
  const int result = inflate(&stream, Z_FINISH);
  const uLong produced = stream.total_out;
  inflateEnd(&stream);
  // Anything short of a complete stream within the buffer is a failure, never
  // a truncated image.
  if (result != Z_STREAM_END || produced == 0) return false;
  work.resize(produced);
  out.swap(work);
  return true;
}

bool IsCompressedRow(const HardwareStruct& row) {
  return row.image != nullptr && row.imageLength >= 2 && row.image[0] == 0x1F && row.image[1] == 0x8B;
}

// Only the upper half counts: 0x00050001 masks to 0x00050000 and passes, while 0x00060000 does
// not.
bool IsSupportedRamImageLibraryVersion(uint32_t version) { return (version & 0xFFFF0000u) == 0x00050000u; }

// The function-level try turns a failed allocation anywhere in the walk into a plain false.
bool InflateRows(HardwareStruct* rows, uint32_t count, std::vector<std::unique_ptr<uint8_t[]>>& store) try {
  if (rows == nullptr) return true;
  std::vector<uint8_t> inflated;
  for (uint32_t i = 0; i < count; ++i) {
    HardwareStruct& row = rows[i];
    if (!IsCompressedRow(row)) continue;
    if (!InflateRamImage(row.image, row.imageLength, inflated)) return false;
    auto buffer = std::make_unique<uint8_t[]>(inflated.size());
    std::memcpy(buffer.get(), inflated.data(), inflated.size());
    row.image = buffer.get();
    row.imageLength = static_cast<uint32_t>(inflated.size());
    // Moving the unique_ptr does not move the bytes, so row.image stays valid even when the store
    // reallocates.
    store.push_back(std::move(buffer));
  }
  return true;
} catch (const std::bad_alloc&) {
  return false;
}

void RecomputeRamEnds(HardwareStruct* rows, uint32_t count, RamImageLoader* loader) {
  if (rows == nullptr || loader == nullptr) return;
  for (uint32_t i = 0; i < count; ++i) {
    HardwareStruct& row = rows[i];
    // A row whose image does not load keeps the RAM end from its table.
    if (loader->LoadRamImage(row.image, row.imageLength) != 0) continue;
    const RamImageMetrics* metrics = loader->GetRamImageMetrics();
    // Older formats report a RAM size of 0, which would put the end one below the base. With base
    // 0x08000000 and size 0x100000 the end becomes 0x080FFFFF.
    if (metrics != nullptr && metrics->GetFormatVersion() > 0x10003u)
      row.ramEnd = row.ramBase + metrics->GetRAMSize() - 1;
  }
}

SharedRamImageLibrary::SharedRamImageLibrary(const HardwareStruct* rows, uint32_t count, uint32_t version)
    : source_(rows), count_(rows != nullptr ? count : 0), version_(version) {}

bool SharedRamImageLibrary::Prepare(RamImageLoader* loader) {
  // Concurrent callers block here until the first one finishes, so ready_ and the rows are
  // complete before anyone reads them.
  std::call_once(once_, [&] {
    ++preparations_;
    rows_.assign(source_, source_ + count_);
    // An unsupported version stops before any image is inflated.
    ready_ = IsSupportedRamImageLibraryVersion(version_) && InflateRows(rows_.data(), count_, images_);
    if (ready_) {
      RecomputeRamEnds(rows_.data(), count_, loader);
    } else {
      // On failure the rows go together with the images, so no row is left pointing into a freed
      // buffer.
      rows_.clear();
      images_.clear();
    }
  });
  return ready_;
}

SharedRamImageLibrary& SharedRamImageLibrary::BuiltIn() {
  static SharedRamImageLibrary library(RamImageLibraryTable(), RamImageLibraryCount(), RamImageLibraryVersion());
  return library;
}

}  // namespace QOR_CFP
