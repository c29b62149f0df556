#pragma once
// The NOR and NAND flash chips the memory map knows, and the flash
// descriptor in which chips are handed to a map.

#include <cstdint>

namespace QOR_CFP {

// One NOR chip model (18 words). A chip-relative offset, masked, that lies
// in [lower, upper) has the inner sector size, any other the outer one.
struct NorFlashChip {
  uint32_t id;
  uint32_t mask;
  uint32_t lower;
  uint32_t upper;
  uint32_t outerSector;
  uint32_t innerSector;
  uint32_t extraFlag;       // 0: the chip has no extra bytes to reckon
  uint32_t extraSize;       // bytes added to the chip's size
  uint32_t protectionKind;  // write-protected blocks: 0 none, 1, 2, 3
  uint32_t protectionSize;
  uint32_t carried[8];      // carried with the row, read by nothing
};
static_assert(sizeof(NorFlashChip) == 72);

// A NOR table: rows searched by id, then an all-zero row that lookups fall
// back to.
class NorFlashChipTable {
 public:
  // `rows` holds `count` searchable rows; the fallback is all zero.
  constexpr NorFlashChipTable(const NorFlashChip* rows, uint32_t count) : rows_(rows), count_(count) {}

  // The row of the id, or null.
  const NorFlashChip* Find(uint32_t id) const;
  // The row of the id, or the all-zero row.
  const NorFlashChip& FindOrDefault(uint32_t id) const;
  bool Contains(uint32_t id) const { return Find(id) != nullptr; }

  // The 30 built-in chips.
  static const NorFlashChipTable& BuiltIn();

 private:
  const NorFlashChip* rows_;
  uint32_t count_;
};

// One NAND chip model (80 bytes as stored).
struct NandFlashChip {
  uint8_t deviceCode;
  uint8_t makerCode;
  uint16_t unused2;
  uint32_t sparePerPage;
  uint32_t sectorSize;      // 512
  uint32_t pageSize;
  uint32_t blockSize;
  uint32_t unused20;
  uint64_t deviceSize;
  uint32_t sectorsPerPage;
  uint32_t pagesPerBlock;
  uint32_t blockCount;
  uint16_t markerOffsetA;   // spare-area byte offsets of the two markers
  uint16_t markerOffsetB;
  uint32_t sparePerSector;
  uint32_t otpPage;
  uint32_t otpSector;
  uint32_t otpDataWord;     // 0xFFFFFFFF: none
  uint32_t otpSpareWord;    // 0xFFFFFFFF: none
  uint32_t unused68[3];

  // Device code in the high byte, maker code in the low byte.
  uint32_t Id() const { return deviceCode * 256u + makerCode; }
  // Where the OTP block's marker goes: a word of the spare area or of the
  // page data (otpPage, otpSector), or neither.
  bool HasOTPSpareWord() const { return otpSpareWord != 0xFFFFFFFFu; }
  bool HasOTPDataWord() const { return otpDataWord != 0xFFFFFFFFu; }
};
static_assert(sizeof(NandFlashChip) == 80);

inline constexpr uint32_t kNandFlashChipCount = 14;

// The first NAND row of the id, or null.
const NandFlashChip* FindNandFlashChip(uint32_t id);
// All 14 rows, in table order.
const NandFlashChip* NandFlashChips();

// A flash chip as handed to a memory map. NOR: id is the flash id and
// [start, end] the chip's addresses. NAND: id is the NAND id, start the block
// size, end the last block and config the page size.
struct FlashDescriptor {
  int32_t kind;  // -1 none, 0 NOR, 1 NAND from the table, 2 NAND described here
  uint32_t id;
  uint32_t start;
  uint32_t end;
  uint32_t config;
};

enum FlashDescriptorKind : int32_t {
  kFlashNone = -1,
  kFlashNor = 0,
  kFlashNandFromTable = 1,
  kFlashNandExplicit = 2,
};

// Arrays of descriptors end at the first id 0 and never hold more than this.
inline constexpr int kMaxFlashDescriptors = 8;

}  // namespace QOR_CFP
