/*
 * Holds the built-in NOR and NAND chip tables as compile-time constants and looks rows up by flash
 * id. NOR rows are searched through NorFlashChipTable, which borrows its row array and so serves a
 * substitute table equally well; NAND rows have a single table and a free function. Both searches
 * are linear and the first row with the id wins. Nothing here is written at run time, so returned
 * pointers into the built-in tables stay valid throughout.
 */
#include "cfp/model/memory/FlashChipTables.h"

namespace QOR_CFP {

namespace {

// Leaves protectionKind and protectionSize at 0, so no built-in chip states write-protected
// blocks.
constexpr NorFlashChip Nor(uint32_t id, uint32_t mask, uint32_t lower, uint32_t upper, uint32_t outer, uint32_t inner,
                           uint32_t extraFlag, uint32_t extraSize) {
  return NorFlashChip{id, mask, lower, upper, outer, inner, extraFlag, extraSize, 0, 0, {}};
}

// Thirty searchable rows, the all-zero fallback row and the row count word,
// as the table is laid out.
struct StoredNorTable {
  NorFlashChip rows[31];
  uint32_t count;
};

// The bounds place the small sectors. With lower 0x20000, outer 0x8000 and inner 0x20000, offset
// 0x10000 lies in a 0x8000 sector and offset 0x20000 in a 0x20000 one. Lower 0x1FE0000 with the
// sizes swapped puts four 0x8000 sectors at the top of a 0x2000000 range. An upper bound below the
// mask, such as 0x1FC0000, gives small sectors at both ends. Rows with mask 0 yield sector size 0,
// so code dividing by the size must test for it.
constexpr StoredNorTable kNorTable = {
    {
        Nor(0x88650089u, 0x7FFFFFu, 0x10000u, 0x7FFFFFu, 0x2000u, 0x10000u, 1, 8),
        Nor(0x88110020u, 0x7FFFFFu, 0x10000u, 0x7FFFFFu, 0x2000u, 0x10000u, 1, 8),
        Nor(0x88530089u, 0x3FFFFFu, 0x10000u, 0xFFFFFFFFu, 0x2000u, 0x10000u, 1, 8),
        Nor(0x88270089u, 0xFFFFFFFFu, 0, 0xFFFFFFFFu, 0x10000u, 0x10000u, 1, 8),
        Nor(0x88270189u, 0xFFFFFFFFu, 0, 0xFFFFFFFFu, 0x40000u, 0x40000u, 1, 0),
        Nor(0x88160089u, 0x1FFFFFFu, 0x20000u, 0xFFFFFFFFu, 0x8000u, 0x20000u, 1, 0x108),
        Nor(0x88100089u, 0x1FFFFFFu, 0x20000u, 0xFFFFFFFFu, 0x8000u, 0x20000u, 1, 0x108),
        Nor(0x880D0089u, 0x1FFFFFFu, 0x1FE0000u, 0xFFFFFFFFu, 0x20000u, 0x8000u, 1, 0x108),
        Nor(0x898A0089u, 0x3FFFFFFu, 0, 0xFFFFFFFFu, 0x20000u, 0x20000u, 1, 0x108),
        Nor(0x880D00B0u, 0x1FFFFFFu, 0x1FE0000u, 0xFFFFFFFFu, 0x20000u, 0x8000u, 1, 0x108),
        Nor(0x880D0020u, 0x1FFFFFFu, 0x1FE0000u, 0xFFFFFFFFu, 0x20000u, 0x8000u, 1, 0x108),
        Nor(0x880E0020u, 0x1FFFFFFu, 0x20000u, 0xFFFFFFFFu, 0x8000u, 0x20000u, 1, 0x108),
        Nor(0x881000B0u, 0x1FFFFFFu, 0x20000u, 0xFFFFFFFFu, 0x8000u, 0x20000u, 1, 0x108),
        Nor(0x88840089u, 0xFFFFFFFFu, 0, 0xFFFFFFFFu, 0x20000u, 0x10000u, 1, 0x108),
        Nor(0x220B00ECu, 0x3FFFFFFu, 0x20000u, 0xFFFFFFFFu, 0x8000u, 0x20000u, 1, 0x400),
        Nor(0x7E3C0001u, 0x1FFFFFFu, 0x40000u, 0x1FC0000u, 0x10000u, 0x40000u, 1, 0),
        Nor(0x7E200001u, 0, 0, 0, 0, 0, 1, 0),
        Nor(0x7E180001u, 0, 0, 0, 0, 0, 1, 0),
        Nor(0x7E300001u, 0x1FFFFFFu, 0x20000u, 0x1FE0000u, 0x8000u, 0x20000u, 1, 0),
        Nor(0x7E420001u, 0x1FFFFFFu, 0x20000u, 0x1FE0000u, 0x8000u, 0x20000u, 1, 0),
        Nor(0x7E3D0001u, 0x3FFFFFFu, 0x20000u, 0x3FE0000u, 0x8000u, 0x20000u, 1, 0),
        Nor(0x000035ECu, 0x3FFFu, 0, 0, 0x4000u, 0x4000u, 0, 0),
        Nor(0x000036ECu, 0x3FFFu, 0, 0, 0x4000u, 0x4000u, 0, 0),
        Nor(0x000046ECu, 0x3FFFu, 0, 0, 0x4000u, 0x4000u, 0, 0),
        Nor(0x0000A1ECu, 0x3FFFu, 0, 0, 0x20000u, 0x20000u, 0, 0),
        Nor(0x88550089u, 0xFFFFFFu, 0x10000u, 0xFFFFFFFFu, 0x2000u, 0x10000u, 1, 8),
        Nor(0x00180089u, 0xFFFFFFFFu, 0, 0xFFFFFFFFu, 0x20000u, 0x20000u, 0, 0),
        Nor(0x7E020101u, 0xFFFFFFu, 0x10000u, 0x7F0000u, 0x2000u, 0x10000u, 1, 0),
        Nor(0x53000101u, 0xFFFFFFu, 0x10000u, 0xFFFFFFFFu, 0x2000u, 0x10000u, 1, 0),
        Nor(0x2B000101u, 0xFFFFFFu, 0x10000u, 0xFFFFFFFFu, 0x2000u, 0x10000u, 1, 0),
        NorFlashChip{},
    },
    31,
};

// Separate from the zero row inside kNorTable, so FindOrDefault works for any table, including one
// without a closing zero row.
constexpr NorFlashChip kZeroNorRow{};

// The count is 30, not the stored 31, which keeps the zero row out of the search: Find(0) returns
// null.
constexpr NorFlashChipTable kBuiltInNor(kNorTable.rows, 30);

// Rows 0-2 have no OTP marker, rows 3-11 mark spare word 7 of page 0, rows
// 12-13 data word 0 of sector 4, page 49.
constexpr NandFlashChip Nand(uint32_t id, uint32_t spare, uint32_t page, uint32_t block, uint64_t deviceSize,
                             uint32_t sectorsPerPage, uint32_t pagesPerBlock, uint32_t blocks, int row) {
  NandFlashChip chip{};
  // The id splits into two bytes: 0xA1EC gives device code 0xA1 and maker code 0xEC, which Id()
  // joins again.
  chip.deviceCode = static_cast<uint8_t>(id >> 8);
  chip.makerCode = static_cast<uint8_t>(id);
  chip.sparePerPage = spare;
  chip.sectorSize = 512;
  chip.pageSize = page;
  chip.blockSize = block;
  chip.deviceSize = deviceSize;
  chip.sectorsPerPage = sectorsPerPage;
  chip.pagesPerBlock = pagesPerBlock;
  chip.blockCount = blocks;
  const bool large = row >= 12;
  chip.markerOffsetA = large ? 0x35 : 0x3E;
  chip.markerOffsetB = large ? 0x25 : 0x2E;
  if (row <= 2) {
    // Zero is a valid word index, so all ones has to mark "none"; the zeroed fields would
    // otherwise claim word 0.
    chip.otpDataWord = 0xFFFFFFFFu;
    chip.otpSpareWord = 0xFFFFFFFFu;
  } else if (row <= 11) {
    // Equals sparePerPage / sectorsPerPage for these rows: 64 / 4 or 128 / 8, both 16. Rows 0 to 2
    // keep 0.
    chip.sparePerSector = 0x10;
    chip.otpDataWord = 0xFFFFFFFFu;
    chip.otpSpareWord = 7;
  } else {
    chip.sparePerSector = 0x10;
    chip.otpPage = 0x31;
    chip.otpSector = 4;
    chip.otpDataWord = 0;
    chip.otpSpareWord = 0xFFFFFFFFu;
  }
  return chip;
}

// The sizes in a row must agree: 4 sectors of 512 make a 2048-byte page, 64 pages a 0x20000 block,
// and 1024 blocks 0x8000000 bytes. Id 0x44EC appears twice, in rows 6 and 7, with equal contents;
// a search returns row 6. Inserting a row means renumbering the last argument of those after it.
constexpr NandFlashChip kNandTable[kNandFlashChipCount] = {
    Nand(0xA1EC, 64, 2048, 0x20000, 0x8000000, 4, 64, 1024, 0),
    Nand(0xAAEC, 64, 2048, 0x20000, 0x8000000, 4, 64, 1024, 1),
    Nand(0xBCEC, 128, 4096, 0x40000, 0x20000000, 8, 64, 2048, 2),
    Nand(0x40EC, 64, 2048, 0x20000, 0x10000000, 4, 64, 2048, 3),
    Nand(0x30EC, 64, 2048, 0x20000, 0x8000000, 4, 64, 1024, 4),
    Nand(0x5CEC, 64, 2048, 0x20000, 0x8000000, 4, 64, 1024, 5),
    Nand(0x44EC, 64, 2048, 0x20000, 0x10000000, 4, 64, 2048, 6),
    Nand(0x44EC, 64, 2048, 0x20000, 0x10000000, 4, 64, 2048, 7),
    Nand(0x34EC, 64, 2048, 0x20000, 0x8000000, 4, 64, 1024, 8),
    Nand(0x3020, 64, 2048, 0x20000, 0x8000000, 4, 64, 1024, 9),
    Nand(0x4020, 64, 2048, 0x20000, 0x10000000, 4, 64, 2048, 10),
    Nand(0x4420, 64, 2048, 0x20000, 0x10000000, 4, 64, 2048, 11),
    Nand(0x50EC, 128, 4096, 0x40000, 0x20000000, 8, 64, 2048, 12),
    Nand(0x54EC, 128, 4096, 0x40000, 0x20000000, 8, 64, 2048, 13),
};

}  // namespace

const NorFlashChip* NorFlashChipTable::Find(uint32_t id) const {
  for (uint32_t i = 0; i < count_; ++i)
    if (rows_[i].id == id) return &rows_[i];
  return nullptr;
}

// Never fails, but an unknown id gives sector sizes of 0; use Find or Contains where unknown chips
// must be told apart.
const NorFlashChip& NorFlashChipTable::FindOrDefault(uint32_t id) const {
  const NorFlashChip* row = Find(id);
  return row != nullptr ? *row : kZeroNorRow;
}

const NorFlashChipTable& NorFlashChipTable::BuiltIn() { return kBuiltInNor; }

// Compares the whole 32-bit id, so a value with anything above the low 16 bits set matches no row.
const NandFlashChip* FindNandFlashChip(uint32_t id) {
  for (uint32_t i = 0; i < kNandFlashChipCount; ++i)
    if (kNandTable[i].Id() == id) return &kNandTable[i];
  return nullptr;
}

const NandFlashChip* NandFlashChips() { return kNandTable; }

}  // namespace QOR_CFP
