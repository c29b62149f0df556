/*
 * Selects one row of a RAM image table for a device and serves that row's image and properties.
 * Construction creates the loader first, because preparing the rows takes it, and then points
 * rows_ at the library's or the caller's table. Select searches that table by hardware id, image
 * type and transport and records the row; the image and RAM range getters refuse until it has
 * found one. Row questions are answered from selectedRow_, protocol questions from the loader,
 * which works on the image loaded last.
 */
#include "cfp/model/hwversion/HardwareSpecifics.h"

#include <mutex>
#include <vector>

#include "cfp/model/metrics/RamImageMetrics.h"

namespace QOR_CFP {

namespace {

// Buffers of inflated caller tables: the rows point into them for the rest
// of the process.
std::mutex callerImagesMutex;
// Built on first use and shared by all instances, so it is touched only under callerImagesMutex.
// Growing the vector moves the owning pointers but not the buffers, so row pointers into them stay
// valid.
std::vector<std::unique_ptr<uint8_t[]>>& CallerImages() {
  static std::vector<std::unique_ptr<uint8_t[]>> images;
  return images;
}

// Only an explicitly requested type can end here: the fallback order in RunSelection tries 1, 2,
// 10 and 3, and type 8 is not on this list.
bool IsNeverSelected(uint32_t type) { return type == 4 || type == 5 || type == 6 || type == 9 || type > 11; }

}  // namespace

HardwareSpecifics::HardwareSpecifics(uint32_t transportFilter, uint32_t imageType, HardwareStruct* table,
                                     uint32_t rowCount, RamImageLoaderFactory loaderFactory, uint32_t tableVersion)
    : transportFilter_(transportFilter), imageType_(imageType) {
  CreateLoader(loaderFactory);
  if (table == nullptr) {
    SharedRamImageLibrary& library = SharedRamImageLibrary::BuiltIn();
    if (!library.Prepare(loader_.get())) throw CIncompatibleRamImageLib();
    rows_ = library.Rows();
    count_ = library.Count();
    return;
  }
  bool inflated;
  {
    std::lock_guard<std::mutex> lock(callerImagesMutex);
    inflated = InflateRows(table, rowCount, CallerImages());
  }
  // The version is tested after inflation, so a table rejected for its version has already been
  // changed in place.
  if (!inflated || !IsSupportedRamImageLibraryVersion(tableVersion)) throw CIncompatibleRamImageLib();
  // The rows are borrowed, not copied: the caller's table must outlive this object.
  rows_ = table;
  count_ = rowCount;
  RecomputeRamEnds(rows_, count_, loader_.get());
}

HardwareSpecifics::HardwareSpecifics(uint32_t transportFilter, uint32_t imageType, SharedRamImageLibrary& library,
                                     RamImageLoaderFactory loaderFactory)
    : transportFilter_(transportFilter), imageType_(imageType) {
  CreateLoader(loaderFactory);
  if (!library.Prepare(loader_.get())) throw CIncompatibleRamImageLib();
  rows_ = library.Rows();
  count_ = library.Count();
}

HardwareSpecifics::~HardwareSpecifics() = default;

// With neither a passed nor a registered factory, loader_ stays null. Selection still finds rows
// then, but HasRamImage stays false.
void HardwareSpecifics::CreateLoader(RamImageLoaderFactory factory) {
  if (factory == nullptr) factory = GetDefaultRamImageLoaderFactory();
  if (factory != nullptr) loader_ = factory();
}

// The first match in table order wins. Rows of type 3 match whatever their transport, and a filter
// of 0 accepts every transport; otherwise the row's transport must equal the filter.
int HardwareSpecifics::FindRow(uint32_t type, uint32_t hardwareId) const {
  for (uint32_t i = 0; i < count_; ++i) {
    const HardwareStruct& row = rows_[i];
    if (row.hardwareId != hardwareId || row.imageType != type) continue;
    if (type == 3 || transportFilter_ == 0 || row.transport == transportFilter_) return static_cast<int>(i);
  }
  return -1;
}

// Type 0 goes straight to the fallback order 1, 2, 10, 3. Type 8 is tried first and then falls
// back the same way, while any other type must exist or the result is 8. skipInsecure only drops
// type 1 from the fallback; an explicit request for type 1 still finds it. On failure *row stays
// -1.
int HardwareSpecifics::RunSelection(uint32_t type, uint32_t hardwareId, bool skipInsecure, int* row) {
  *row = -1;
  int found = -1;
  if (type == 8) {
    found = FindRow(8, hardwareId);
  } else if (type != 0) {
    found = FindRow(type, hardwareId);
    if (found < 0) return 8;
  }
  if (found < 0) {
    if (!skipInsecure) found = FindRow(1, hardwareId);
    for (uint32_t fallback : {2u, 10u, 3u})
      if (found < 0) found = FindRow(fallback, hardwareId);
    if (found < 0) return 8;
  }
  if (IsNeverSelected(rows_[found].imageType)) return 2;
  // The handshake flag is cleared whatever the image's authentication type.
  handshake_ = false;
  // The load result is not passed on, so a found row counts as selected even if loading fails.
  // HandOutImage loads the image again and reports the failure there.
  LoadRow(found);
  *row = found;
  return 0;
}

int HardwareSpecifics::LoadRow(int row) {
  if (loader_ == nullptr) return 2;
  return loader_->LoadRamImage(rows_[row].image, rows_[row].imageLength);
}

// The id and skipInsecure are kept because SelectImage repeats the search with them. The row
// fields are overwritten on failure too, so an earlier selection never survives a failed one.
int HardwareSpecifics::Select(uint32_t hardwareId, bool skipInsecure) {
  hardwareId_ = hardwareId;
  skipInsecure_ = skipInsecure;
  int row = -1;
  const int result = RunSelection(imageType_, hardwareId, skipInsecure, &row);
  selectedRow_ = row;
  selected_ = row >= 0;
  if (result != 0) return result;
  return row >= 0 ? 0 : 8;
}

int HardwareSpecifics::SelectImage(uint32_t imageType, const uint8_t** data, uint32_t* length,
                                   uint32_t* loadAddress) {
  if (!HasRamImage()) return 2;
  int row = -1;
  const int result = RunSelection(imageType, hardwareId_, skipInsecure_, &row);
  // selectedRow_ is left alone, so the RAM ranges still describe the row of the last Select while
  // the loader has moved to this image. A failed search clears selected_, after which HasRamImage
  // is false until Select succeeds again.
  selected_ = row >= 0;
  if (result != 0) return result;
  if (row < 0) return 8;
  return HandOutImage(row, data, length, loadAddress, nullptr);
}

int HardwareSpecifics::GetSelectedImage(const uint8_t** data, uint32_t* length, uint32_t* loadAddress,
                                        RamImageLoader** image) {
  if (!HasRamImage()) return 2;
  return HandOutImage(selectedRow_, data, length, loadAddress, image);
}

// Uses loader_ and row unchecked; both callers test HasRamImage first. Each output pointer may be
// null.
int HardwareSpecifics::HandOutImage(int row, const uint8_t** data, uint32_t* length, uint32_t* loadAddress,
                                    RamImageLoader** image) {
  const HardwareStruct& entry = rows_[row];
  // Set before loading, so the caller has the bytes and length even when the result is 24.
  if (data != nullptr) *data = entry.image;
  if (length != nullptr) *length = entry.imageLength;
  if (loader_->LoadRamImage(entry.image, entry.imageLength) == 0) {
    if (loadAddress != nullptr) *loadAddress = loader_->GetLoadAddress();
    if (image != nullptr) *image = loader_.get();
    return 0;
  }
  // Bytes that are no RAM image are tried as an OS image. *image is not written on this path, so
  // callers should preset it to null.
  uint32_t osStart = 0;
  if (loader_->LoadOSImage(entry.image, entry.imageLength, &osStart) != 0) return 24;
  if (loadAddress != nullptr) *loadAddress = osStart;
  return 0;
}

bool HardwareSpecifics::HasRamImage() const {
  return loader_ != nullptr && selected_ && selectedRow_ >= 0 && CountRows() > 0;
}

// Type 0 counts every row, since it stands for no particular type in the constructor's argument.
int HardwareSpecifics::CountRows() const {
  int count = 0;
  for (uint32_t i = 0; i < count_; ++i)
    if (imageType_ == 0 || rows_[i].imageType == imageType_) ++count;
  return count;
}

const HardwareStruct* HardwareSpecifics::SelectedRow() const {
  return selectedRow_ >= 0 && static_cast<uint32_t>(selectedRow_) < count_ ? &rows_[selectedRow_] : nullptr;
}

uint32_t HardwareSpecifics::GetSelectedType() const {
  const HardwareStruct* row = SelectedRow();
  return row != nullptr ? row->imageType : 0xFFFFFFFFu;
}

// HasRamImage guarantees a row index found by FindRow, so SelectedRow cannot be null here.
// 0xFFFFFFFF means no image.
uint32_t HardwareSpecifics::GetRAMBase() const { return HasRamImage() ? SelectedRow()->ramBase : 0xFFFFFFFFu; }
uint32_t HardwareSpecifics::GetRAMEnd() const { return HasRamImage() ? SelectedRow()->ramEnd : 0xFFFFFFFFu; }
uint32_t HardwareSpecifics::GetIRAMBase() const { return HasRamImage() ? SelectedRow()->iramBase : 0xFFFFFFFFu; }
uint32_t HardwareSpecifics::GetIRAMEnd() const { return HasRamImage() ? SelectedRow()->iramEnd : 0xFFFFFFFFu; }

uint32_t HardwareSpecifics::GetFamilyCode() const {
  const HardwareStruct* row = SelectedRow();
  return row != nullptr ? row->familyCode : 14;
}

// Bits 16 to 512 are not read from the row: they hold when the loaded image's protocol version is
// below a limit. For bit 64 the limit is 0x10004, so version 0x10003 gives true and 0x10004 gives
// false. Other values are masks tested against the row's options, where one common bit is enough.
bool HardwareSpecifics::HasOption(uint32_t bit) const {
  uint32_t below = 0;
  switch (bit) {
    case 16: below = 0x10002; break;
    case 32: below = 0x10003; break;
    case 64: below = 0x10004; break;
    case 128: below = 0x10006; break;
    case 256: below = 0x10007; break;
    case 512: below = 0x10008; break;
    default: {
      const HardwareStruct* row = SelectedRow();
      return row != nullptr && (row->options & bit) != 0;
    }
  }
  // Without a loaded image nothing is known of its protocol.
  if (loader_ == nullptr || !loader_->GetRamImageMetrics()->HasMetrics()) return false;
  return loader_->GetRamImageMetrics()->GetProtocolVersion() < below;
}

bool HardwareSpecifics::SupportsTunnel() const {
  return loader_ != nullptr && loader_->GetRamImageMetrics()->HasTunnel();
}

bool HardwareSpecifics::IsInsecureImage() const {
  if (loader_ == nullptr) return false;
  const RamImageMetrics* metrics = loader_->GetRamImageMetrics();
  return metrics->HasMetrics() && metrics->GetImageType() == 1;
}

}  // namespace QOR_CFP
