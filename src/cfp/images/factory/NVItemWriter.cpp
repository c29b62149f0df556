/*
 * Lays item records into a caller-supplied area in one of three layouts, chosen by form_. Add
 * checks the arguments and dispatches; the NOR form appends at used_, while both NAND forms ask
 * NextPage for the page named by *counter_ and advance the counter after writing. A record that
 * does not fit is refused before anything is written, so area and counter stay as they were.
 */
#include "cfp/images/factory/NVItemWriter.h"

#include <cstring>

#include "cfp/images/tables/ImageChecksums.h"
#include "cfp/model/metrics/LittleEndian.h"
#include "cfp/model/ResultCodes.h"
#include "foundation/digest/Crc.h"

namespace QOR_CFP {

namespace {

constexpr uint32_t kNorHeader = 16;
constexpr uint32_t kPagedHeader = 28;
constexpr uint32_t kBlockedHeader = 20;
constexpr uint32_t kBlockedRecordPage = 2048;

uint32_t StandardCrc32(const uint8_t* data, uint32_t length) { return ~UpdateCrc32(0xFFFFFFFFu, data, length); }

}  // namespace

// A given pageCounter is the caller's own variable and must outlive the writer; without one,
// counting starts at page 0.
NVItemWriter::NVItemWriter(uint8_t* area, uint64_t capacity, NVRecordForm form, uint32_t pageSize,
                           uint32_t pagesPerBlock, uint32_t* pageCounter)
    : area_(area),
      capacity_(capacity),
      form_(form),
      pageSize_(pageSize),
      pagesPerBlock_(pagesPerBlock),
      counter_(pageCounter != nullptr ? pageCounter : &ownCounter_) {}

// Fills five little-endian words, so block needs room for 20 bytes.
void NVItemWriter::WriteBlockHeader(uint8_t* block, uint32_t index) {
  WriteLE32(block, 20);
  WriteLE32(block + 4, 1);
  WriteLE32(block + 8, 0xABCD);
  WriteLE32(block + 12, index);
  WriteLE32(block + 16, 1);
}

int NVItemWriter::Add(uint16_t id, const uint8_t* data, uint32_t length) {
  if (area_ == nullptr || (data == nullptr && length != 0)) return kFailed;
  switch (form_) {
    case NVRecordForm::kNor: return AddNor(id, data, length);
    case NVRecordForm::kNandPaged: return AddNandPaged(id, data, length);
    case NVRecordForm::kNandBlocked: return AddNandBlocked(id, data, length);
  }
  return kFailed;
}

int NVItemWriter::AddNor(uint16_t id, const uint8_t* data, uint32_t length) {
  if (length > 0xFFFF || used_ + kNorHeader + length > capacity_) return kFailed;
  uint8_t* record = area_ + used_;
  WriteLE16(record, 0xABD5);
  WriteLE32(record + 4, 0);
  WriteLE16(record + 8, id);
  WriteLE16(record + 10, static_cast<uint16_t>(length));
  WriteLE32(record + 12, ComputeChecksum32(data, length, nullptr));
  // Covers bytes 4 to 15, so it comes after the id, length and data checksum are in place.
  WriteLE16(record + 2, zeroHeaderChecksum_ ? 0 : ComputeChecksum16(record + 4, 12, nullptr));
  if (length != 0) std::memcpy(record + kNorHeader, data, length);
  // Records are packed without padding: 5 data bytes advance used_ by 21.
  used_ += kNorHeader + length;
  return kOk;
}

uint8_t* NVItemWriter::NextPage() {
  // Computed in 64 bits so a large counter cannot wrap; page 3 of 2048 bytes starts at 6144 and
  // needs a capacity of at least 8192.
  const uint64_t at = uint64_t{*counter_} * pageSize_;
  if (pageSize_ == 0 || at + pageSize_ > capacity_) return nullptr;
  return area_ + at;
}

int NVItemWriter::AddNandPaged(uint16_t id, const uint8_t* data, uint32_t length) {
  // Header, data and the 4-byte end mark share one page: 2048 bytes leave at most 2016 for data.
  if (uint64_t{length} + kPagedHeader + 4 > pageSize_) return kFailed;
  uint8_t* page = NextPage();
  if (page == nullptr) return kFailed;
  WriteLE16(page, 0x0100);
  WriteLE16(page + 2, id);
  WriteLE32(page + 4, 1);
  WriteLE32(page + 8, StandardCrc32(data, length));
  WriteLE32(page + 12, 0);
  WriteLE32(page + 16, pageSize_);
  WriteLE32(page + 20, length);
  WriteLE32(page + 24, StandardCrc32(page, 24));
  if (length != 0) std::memcpy(page + kPagedHeader, data, length);
  std::memcpy(page + kPagedHeader + length, "NVRE", 4);
  ++*counter_;
  used_ = uint64_t{*counter_} * pageSize_;
  return kOk;
}

int NVItemWriter::AddNandBlocked(uint16_t id, const uint8_t* data, uint32_t length) {
  // The record is laid out for 2048 bytes whatever the flash page size, which limits the data to
  // 2028 bytes.
  if (length > kBlockedRecordPage - kBlockedHeader || pageSize_ < kBlockedRecordPage) return kFailed;
  uint8_t* page = NextPage();
  if (page == nullptr) return kFailed;
  WriteLE32(page, kBlockedRecordPage);
  WriteLE32(page + 4, 1);
  WriteLE32(page + 8, id);
  WriteLE32(page + 12, length);
  WriteLE32(page + 16, ComputeChecksum32(data, length, nullptr));
  if (length != 0) std::memcpy(page + kBlockedHeader, data, length);
  ++*counter_;
  // The first page of every block holds the block header.
  if (pagesPerBlock_ != 0 && *counter_ % pagesPerBlock_ == 0) ++*counter_;
  used_ = uint64_t{*counter_} * pageSize_;
  return kOk;
}

}  // namespace QOR_CFP
