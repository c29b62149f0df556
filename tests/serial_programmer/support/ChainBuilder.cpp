/*
 * Builds a flash image in memory by stacking modules downwards from the end of an area,
 * remembering which bytes it wrote. Group settles each module's base and trailer address before
 * Lay fills in the contents, because a trailer holds the address of the one below it. Writing goes
 * through PutBytes, which updates the image and the map of written bytes together; Writes turns
 * that map into runs, and Plant sends those to a fixture. Group and EmptySector both move the
 * shared top, so call order decides placement.
 */
#include "serial_programmer/support/ChainBuilder.h"

#include <cstring>

#include "serial_programmer/support/SerialBootFixture.h"

namespace flintmark_test {

namespace {
constexpr uint32_t kTop = 0x4000000;
constexpr uint32_t kSector = 0x10000;
constexpr uint32_t kNone = 0xFFFFFFFF;
uint32_t Align4(uint32_t v) { return (v + 3) & ~3u; }
}  // namespace

ChainBuilder::ChainBuilder(uint32_t areaEnd, uint32_t flashBase)
    : flashBase_(flashBase), top_(areaEnd),
      flash_(kTop - flashBase, 0xFF), touched_(kTop - flashBase, false) {}

// The whole range must lie from flashBase_ up to 0x4000000; an address below the base would wrap
// in the subtraction.
void ChainBuilder::PutBytes(uint32_t address, const void* data, size_t length) {
  std::memcpy(flash_.data() + (address - flashBase_), data, length);
  for (size_t i = 0; i < length; ++i) touched_[address - flashBase_ + i] = true;
}

void ChainBuilder::Put32(uint32_t address, uint32_t value) {
  uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
  PutBytes(address, b, 4);
}

// Returns where the next item may go, past the terminating zero and rounded up to 4: "A.DLL" takes
// 6 bytes, so text at 0x100 yields 0x108. The padding stays erased and unmarked.
uint32_t ChainBuilder::PutText(uint32_t address, const std::string& text) {
  PutBytes(address, text.c_str(), text.size() + 1);
  return Align4(address + static_cast<uint32_t>(text.size()) + 1);
}

ChainBuilder& ChainBuilder::Group(std::vector<ChainModule> modules) {
  uint32_t top = top_;
  std::vector<uint32_t> bases;
  for (const ChainModule& m : modules) {
    bases.push_back(top - m.size);
    top -= m.size;
  }
  // Needs all the bases from the first pass. With the top at 0x3FF0000 and two modules of 0x800
  // bytes, the bases are 0x3FEF800 and 0x3FEF000, and the first trailer, at 0x3FEFFB8, links to
  // 0x3FEF7B8; the last module gets link 0.
  for (size_t i = 0; i < modules.size(); ++i) {
    const uint32_t trailer = bases[i] + modules[i].size - 72;
    const uint32_t next = i + 1 < modules.size() ? bases[i + 1] + modules[i + 1].size - 72 : 0;
    Lay(modules[i], bases[i], trailer, next);
    placed_.push_back(Placed{modules[i].name, bases[i], trailer});
  }
  // Rounds down to a sector start: a last base of 0x3FEF000 makes 0x3FE0000 the new top, while a
  // base already on a boundary is kept.
  if (!modules.empty()) top_ = bases.back() & ~(kSector - 1);
  return *this;
}

ChainBuilder& ChainBuilder::EmptySector() {
  const uint32_t trailer = top_ - 72;
  uint32_t words[18] = {};
  words[0] = kNone;
  words[6] = 1;
  words[17] = trailer;
  PutBytes(trailer, words, sizeof words);
  top_ -= kSector;
  return *this;
}

// Contents grow up from the base, while the record and trailer are placed back from the module's
// end, so m.size must leave room for both. Those two are written last and would overwrite contents
// that reached them.
void ChainBuilder::Lay(const ChainModule& m, uint32_t base, uint32_t trailer, uint32_t next) {
  // Export directory: the directory, its three tables, the names.
  const uint32_t n = static_cast<uint32_t>(m.exports.size());
  const uint32_t exports = base;
  // With three exports the tables start 40, 52 and 64 bytes above the base, and the texts at 72
  // after alignment.
  const uint32_t functions = exports + 40, names = functions + 4 * n, ordinals = names + 4 * n;
  uint32_t cursor = Align4(ordinals + 2 * n);
  for (uint32_t i = 0; i < n; ++i) {
    Put32(functions + 4 * i, 0x200000 + 0x10 * i);  // run addresses
    Put32(names + 4 * i, cursor);
    const uint8_t ordinal[2] = {uint8_t(i), uint8_t(i >> 8)};
    PutBytes(ordinals + 2 * i, ordinal, 2);
    cursor = PutText(cursor, m.exports[i]);
  }
  const uint32_t moduleName = cursor;
  cursor = PutText(cursor, m.name);
  const uint32_t directory[10] = {0, 0, 0, moduleName, 1, n, n, functions, names, ordinals};
  PutBytes(exports, directory, sizeof directory);
  const uint32_t exportSize = cursor - exports;

  // Import region: descriptors, then per DLL its lookup array, name and
  // hint/name entries; the tables go to the thunk space.
  uint32_t importRegion = kNone, importSize = 0, tableSize = 0;
  if (!m.imports.empty()) {
    importRegion = cursor;
    const uint32_t descriptors = cursor;
    cursor += 20 * static_cast<uint32_t>(m.imports.size() + 1);
    // A table address given by the module is used as it is and leaves nextThunk_ alone; otherwise
    // the tables of successive modules follow one another.
    uint32_t table = m.importTable ? m.importTable : nextThunk_;
    const uint32_t tableStart = table;
    for (size_t d = 0; d < m.imports.size(); ++d) {
      const auto& [dll, functionsWanted] = m.imports[d];
      const uint32_t lookup = cursor;
      cursor += 4 * static_cast<uint32_t>(functionsWanted.size() + 1);
      const uint32_t dllName = cursor;
      cursor = PutText(cursor, dll);
      for (size_t f = 0; f < functionsWanted.size(); ++f) {
        Put32(lookup + 4 * static_cast<uint32_t>(f), cursor);
        const uint8_t hint[2] = {0, 0};
        PutBytes(cursor, hint, 2);
        cursor = PutText(cursor + 2, functionsWanted[f]);
        Put32(table + 4 * static_cast<uint32_t>(f), 0);
      }
      Put32(lookup + 4 * static_cast<uint32_t>(functionsWanted.size()), 0);
      const uint32_t descriptor[5] = {lookup, 0, 0, dllName, table};
      PutBytes(descriptors + 20 * static_cast<uint32_t>(d), descriptor, sizeof descriptor);
      // The extra slot is counted but not written here. DLLs with 2 and 1 functions take 12 + 8 =
      // 20 bytes of table space.
      table += 4 * static_cast<uint32_t>(functionsWanted.size() + 1);
    }
    const uint32_t terminator[5] = {};
    PutBytes(descriptors + 20 * static_cast<uint32_t>(m.imports.size()), terminator, sizeof terminator);
    importSize = cursor - importRegion;
    tableSize = table - tableStart;
    if (!m.importTable) nextThunk_ = table;
  }

  uint32_t dependency = 0;
  if (!m.dependency.empty()) {
    dependency = cursor;
    std::vector<uint8_t> bytes = m.dependency;
    // Turns section offsets into addresses in the copy: 0xDEAD0010 becomes the section's address
    // plus 0x10. A tail shorter than 4 bytes stays unchanged.
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
      const uint32_t word = bytes[i] | bytes[i + 1] << 8 | bytes[i + 2] << 16 | uint32_t{bytes[i + 3]} << 24;
      if ((word >> 16) == 0xDEAD) {
        const uint32_t self = dependency + (word & 0xFFFF);
        for (int k = 0; k < 4; ++k) bytes[i + k] = static_cast<uint8_t>(self >> (8 * k));
      }
    }
    PutBytes(dependency, bytes.data(), bytes.size());
    cursor = Align4(cursor + static_cast<uint32_t>(bytes.size()));
  }

  if (m.recordLength > 0) {
    const uint32_t length = static_cast<uint32_t>(m.recordLength);
    const uint32_t record = trailer - length;
    std::vector<uint32_t> fields = {m.relocatable ? 0x1000u : 0u, m.relocatable ? 0x40u : 0u, m.versionLow};
    if (length > 20) fields.push_back(m.versionHigh);
    if (length > 24) {
      fields.push_back(dependency ? dependency - base : 0);
      fields.push_back(static_cast<uint32_t>(m.dependency.size()));
      fields.push_back(0);
    }
    // Leaves two words for the length and the address: 36 bytes give 7 + 2 words, 20 give 3 + 2.
    // The length must be a multiple of 4 and at least 8.
    fields.resize((length - 8) / 4, 0);
    fields.push_back(length);
    fields.push_back(record);
    PutBytes(record, fields.data(), 4 * fields.size());
  }

  uint32_t words[18];
  // The optional overrides change only the stored words; the trailer's position and the contents
  // still follow the real base.
  words[0] = m.next.value_or(next);
  words[1] = m.dataAddress;
  words[2] = m.ramBytes;
  words[3] = m.osRamStart;
  words[4] = m.osRamSize;
  words[5] = m.crc;
  words[6] = m.base.value_or(base);
  words[7] = 0;
  words[8] = 0;
  words[9] = kNone;
  words[10] = 0;
  words[11] = exports;
  words[12] = m.exportSize.value_or(exportSize);
  words[13] = importRegion;
  words[14] = m.importRegionSize.value_or(importSize);
  words[15] = tableSize;
  words[16] = m.removed ? 0 : base;
  // A removed module keeps its contents and its link; only this word differs.
  words[17] = trailer;
  PutBytes(trailer, words, sizeof words);
}

std::vector<std::pair<uint32_t, std::vector<uint8_t>>> ChainBuilder::Writes() const {
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> writes;
  // Runs follow the map, not the values, so a written 0xFF stays inside its run. Modules of a
  // group touch, so one run can join a trailer to the contents of the module above.
  for (size_t i = 0; i < flash_.size();) {
    if (!touched_[i]) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < flash_.size() && touched_[end]) ++end;
    writes.emplace_back(flashBase_ + static_cast<uint32_t>(i),
                        std::vector<uint8_t>(flash_.begin() + static_cast<long>(i), flash_.begin() + static_cast<long>(end)));
    i = end;
  }
  return writes;
}

bool ChainBuilder::Plant(const SerialBootFixture& fixture) const {
  // Stops at the first write that fails; runs already sent are not undone.
  for (const auto& [address, bytes] : Writes())
    if (!fixture.WriteMemory(address, bytes)) return false;
  return true;
}

}  // namespace flintmark_test
