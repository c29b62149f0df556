#pragma once
// The flash of a simulated device, kept in a sparse file of its folder.
// Bytes are stored complemented, so a hole is erased flash (0xFF) and an
// erase just punches the sector out; kind-2 NAND reads a wholly erased page
// as zeros. NAND pages carry spare bytes, kept after the main area in the
// same file; programming a page writes its check bytes there (bytes 0-1
// 0xFF, the good-block mark; 2-5 the CRC-32 of the page; the rest 0xFF).
//
// Every erase and program is also appended to a journal file beside it
// ("command address count erased" per line) for tests to read back.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace devsim {

struct FlashGeometry {
  bool nand = false;
  uint32_t chipId = 0x88650089u;
  uint32_t base = 0x01000000u;
  // NOR: runs of equal sectors, (count, size) from each chip's start up;
  // the chips follow each other from the base.
  std::vector<std::pair<uint32_t, uint32_t>> sectorRuns{{8, 0x2000}, {127, 0x10000}};
  uint32_t chips = 1;
  // NAND.
  uint32_t blockSize = 0;
  uint32_t pageSize = 0;
  uint32_t spareBytes = 0;
  uint32_t blockCount = 0;
  int kind = 1;

  uint32_t Size() const;
  uint32_t ChipSize() const;
  // Erased kind-2 NAND reads 0x00; everything else 0xFF.
  uint8_t ErasedValue() const { return nand && kind == 2 ? 0x00 : 0xFF; }
};

// "nor <base> <count>x<size>..." or "nand <base> <blocks> <block> <page>
// <spare> <kind>", with optional "id <chip>" and (NOR) "chips <n>" lines;
// numbers in C form.
bool ParseFlashGeometry(const std::string& text, FlashGeometry* geometry, std::string* error);
std::string FormatFlashGeometry(const FlashGeometry& geometry);

struct FlashJournalEntry {
  uint32_t command = 0;
  uint32_t address = 0;
  uint32_t count = 0;
  bool erased = false;
  bool operator==(const FlashJournalEntry&) const = default;
};

class FlashStore {
 public:
  // Opens (or makes, owner-only) "<folder>/flash.bin".
  static std::unique_ptr<FlashStore> Open(const std::filesystem::path& folder, const FlashGeometry& geometry,
                                          std::string* error);
  ~FlashStore();
  FlashStore(const FlashStore&) = delete;
  FlashStore& operator=(const FlashStore&) = delete;

  const FlashGeometry& Geometry() const { return geometry_; }
  bool Contains(uint32_t address, uint32_t count) const;
  // The erase unit holding the address (sector or block); false outside.
  bool UnitOf(uint32_t address, uint32_t* start, uint32_t* size) const;

  bool Read(uint32_t address, uint32_t count, uint8_t* out) const;
  // new = old AND data.
  bool Program(uint32_t address, const uint8_t* data, uint32_t count);
  bool EraseUnit(uint32_t start);
  // The spare bytes of the page holding the address (NAND only).
  bool ReadSpare(uint32_t address, uint8_t* out) const;
  // True when every byte of the range is erased.
  bool IsErased(uint32_t address, uint32_t count) const;

  void Journal(const FlashJournalEntry& entry);

 private:
  FlashStore(int fd, std::filesystem::path journal, FlashGeometry geometry);
  bool ReadRaw(uint32_t address, uint32_t count, uint8_t* out) const;
  bool PageErased(uint32_t page) const;
  bool Io(bool write, uint64_t offset, uint8_t* data, size_t count) const;

  int fd_;
  std::filesystem::path journal_;
  FlashGeometry geometry_;
};

std::vector<FlashJournalEntry> ReadFlashJournal(const std::filesystem::path& folder);

}  // namespace devsim
