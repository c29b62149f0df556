#pragma once
// Writes NV item records into a device's OS NV area as the device's OS
// expects to find them after a factory flash: a packed list on NOR flash,
// one record per NAND page otherwise (two forms, chosen by the bootrom's
// option bit 3).

#include <cstdint>

namespace QOR_CFP {

enum class NVRecordForm {
  kNor,         // records follow each other directly
  kNandPaged,   // bootrom option bit 3 set: CRC-checked record per page, ended by "NVRE"
  kNandBlocked, // bootrom option bit 3 clear: record per page, each block's first page a block header
};

class NVItemWriter {
 public:
  // `area` holds `capacity` bytes. On NAND, `pageCounter` is the page of the
  // next record, counted from the area's start, and moves on with every
  // record; `pagesPerBlock` and `pageSize` describe the flash.
  NVItemWriter(uint8_t* area, uint64_t capacity, NVRecordForm form, uint32_t pageSize = 0,
               uint32_t pagesPerBlock = 0, uint32_t* pageCounter = nullptr);

  // NOR records carry a header checksum unless the bootrom's boot code
  // does not check it (then it is 0).
  void SetZeroHeaderChecksum(bool zero) { zeroHeaderChecksum_ = zero; }

  // 0, or 2 when the record does not fit its page or the area.
  int Add(uint16_t id, const uint8_t* data, uint32_t length);

  // Bytes from the area's start up to the end of the last record.
  uint64_t GetUsed() const { return used_; }

  // The 16 bytes of the five words every NAND NV block starts with
  // (bootrom option bit 3 clear): 20, 1, 0xABCD, the block's index, 1.
  static void WriteBlockHeader(uint8_t* block, uint32_t index);

 private:
  int AddNor(uint16_t id, const uint8_t* data, uint32_t length);
  int AddNandPaged(uint16_t id, const uint8_t* data, uint32_t length);
  int AddNandBlocked(uint16_t id, const uint8_t* data, uint32_t length);
  // The page the next record goes to, or null when it lies past the area.
  uint8_t* NextPage();

  uint8_t* area_;
  uint64_t capacity_;
  NVRecordForm form_;
  uint32_t pageSize_;
  uint32_t pagesPerBlock_;
  uint32_t ownCounter_ = 0;
  uint32_t* counter_;
  bool zeroHeaderChecksum_ = false;
  uint64_t used_ = 0;
};

}  // namespace QOR_CFP
