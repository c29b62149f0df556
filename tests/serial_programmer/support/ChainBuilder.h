#pragma once
// Lays out a device's OS/apps area byte by byte, without the library's
// writers: groups of modules chained top-down by their trailers, with
// records, export directories, import regions, dependency sections,
// removed modules and free-sector markers, and any of the links damaged
// on request. The result is planted into a simulated device's flash or
// served from memory.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace flintmark_test {

class SerialBootFixture;

struct ChainModule {
  std::string name = "A.DLL";
  uint32_t size = 0x800;  // device bytes, trailer included (multiple of 4)
  uint32_t osRamStart = 0;
  uint32_t osRamSize = 0;  // non-zero: the OS
  uint32_t dataAddress = 0x100000;
  uint32_t ramBytes = 0x100;
  int recordLength = 36;  // 36, 20, or 0 for none
  uint32_t versionLow = 1;
  uint32_t versionHigh = 0x00010000;
  uint32_t crc = 0x5EEDC0DE;
  bool removed = false;
  bool relocatable = true;
  std::vector<std::string> exports;
  std::vector<std::pair<std::string, std::vector<std::string>>> imports;  // DLL, functions
  std::vector<uint8_t> dependency;  // placed in the module; words that hold 0xDEADxxxx get the record's
                                    // own address where xxxx is the offset of the word
  uint32_t importTable = 0;         // 0: the next free place in the jump sectors
  // Damage.
  std::optional<uint32_t> next, base, importRegionSize, exportSize;
};

class ChainBuilder {
 public:
  // Modules go down from the OS/apps area's end; the flash base bounds
  // what can be written.
  ChainBuilder(uint32_t areaEnd, uint32_t flashBase);

  // The modules top-down from the current top, each directly below the
  // last; the next group starts in the sector below the last one's base.
  ChainBuilder& Group(std::vector<ChainModule> modules);
  // A free-sector marker in the next sector down.
  ChainBuilder& EmptySector();

  struct Placed {
    std::string name;
    uint32_t base, trailer;
  };
  const std::vector<Placed>& Modules() const { return placed_; }
  uint32_t Top() const { return top_; }
  // What differs from erased flash, as (address, bytes).
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> Writes() const;
  // The whole flash as the device would hold it (0xFF elsewhere).
  const std::vector<uint8_t>& Flash() const { return flash_; }
  uint32_t FlashBase() const { return flashBase_; }
  bool Plant(const SerialBootFixture& fixture) const;

 private:
  void Put32(uint32_t address, uint32_t value);
  void PutBytes(uint32_t address, const void* data, size_t length);
  uint32_t PutText(uint32_t address, const std::string& text);
  void Lay(const ChainModule& m, uint32_t base, uint32_t trailer, uint32_t next);

  uint32_t flashBase_;
  uint32_t top_;
  uint32_t nextThunk_ = 0x3FF6004;
  std::vector<uint8_t> flash_;
  std::vector<bool> touched_;
  std::vector<Placed> placed_;
};

}  // namespace flintmark_test
