/*
 * Simulates flash memory in one file, flash.bin, where programming can only clear bits and erasing
 * sets a whole sector or block back to 0xFF. Bytes are stored complemented, so erased flash is
 * zeros in the file, and a new file or a hole needs no filling. Callers use flash addresses, which
 * count from the geometry's base; for NAND the spare bytes of the pages follow the data from
 * offset Size() on. Data access ends in Io, with ReadRaw undoing the complement and Read adding
 * what kind-2 NAND shows. The store divides by sizes that ParseFlashGeometry has tested for zero.
 */
#include "platform/devsim/device/FlashStore.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace devsim {

namespace {

bool ParseNumber(const std::string& text, uint32_t* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

}  // namespace

// For NOR the runs of equal sectors are added up: 8 of 0x2000 and 63 of 0x10000 make 0x10000 +
// 0x3F0000 = 0x400000.
uint32_t FlashGeometry::ChipSize() const {
  if (nand) return blockSize * blockCount;
  uint64_t size = 0;
  for (const auto& [count, sector] : sectorRuns) size += uint64_t{count} * sector;
  return static_cast<uint32_t>(size);
}

// The chips factor applies to NOR only, where equal chips lie one behind the other.
uint32_t FlashGeometry::Size() const {
  if (nand) return ChipSize();
  return static_cast<uint32_t>(uint64_t{ChipSize()} * chips);
}

// Works on a copy, so *geometry changes only on success. An unknown word or a wrong number of
// values fails the whole text.
bool ParseFlashGeometry(const std::string& text, FlashGeometry* geometry, std::string* error) {
  FlashGeometry g;
  // Only the runs named in the text shall count, and each nor line adds to them.
  g.sectorRuns.clear();
  std::istringstream lines(text);
  std::string line;
  bool shape = false;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    if (w.empty() || w[0][0] == '#') continue;
    bool ok = true;
    if (w[0] == "id" && w.size() == 2) {
      ok = ParseNumber(w[1], &g.chipId);
    } else if (w[0] == "chips" && w.size() == 2) {
      ok = ParseNumber(w[1], &g.chips) && g.chips >= 1 && g.chips <= 8;
    } else if (w[0] == "nor" && w.size() >= 3) {
      ok = ParseNumber(w[1], &g.base);
      for (size_t i = 2; ok && i < w.size(); ++i) {
        // Splits "8x0x2000" at index 1 into the count 8 and the size 0x2000. The count must be
        // decimal, since the first "x" ends it; starting at 1 refuses an empty count.
        const size_t x = w[i].find('x', 1);
        uint32_t count = 0, size = 0;
        ok = x != std::string::npos && ParseNumber(w[i].substr(0, x), &count) &&
             ParseNumber(w[i].substr(x + 1), &size) && count > 0 && size > 0;
        if (ok) g.sectorRuns.emplace_back(count, size);
      }
      shape = true;
    } else if (w[0] == "nand" && w.size() == 7) {
      uint32_t kind = 0;
      g.nand = true;
      // The order matters: pageSize is known to be above zero before the remainder is taken.
      // Blocks must hold whole pages, which lets EraseUnit find a block's spare bytes by division.
      ok = ParseNumber(w[1], &g.base) && ParseNumber(w[2], &g.blockCount) && ParseNumber(w[3], &g.blockSize) &&
           ParseNumber(w[4], &g.pageSize) && ParseNumber(w[5], &g.spareBytes) && ParseNumber(w[6], &kind) &&
           (kind == 1 || kind == 2) && g.pageSize > 0 && g.blockCount > 0 && g.blockSize % g.pageSize == 0 &&
           g.blockSize > 0;
      g.kind = static_cast<int>(kind);
      shape = true;
    } else {
      ok = false;
    }
    if (!ok) {
      if (error) *error = "bad flash line: " + line;
      return false;
    }
  }
  // Lines for id and chips alone give no size, so at least one nor or nand line is required.
  if (!shape) {
    if (error) *error = "no nor or nand line";
    return false;
  }
  const uint64_t size = g.nand ? uint64_t{g.blockSize} * g.blockCount : uint64_t{g.ChipSize()} * g.chips;
  // Computed in 64 bits, so that flash ending exactly at the top passes: base 0xFFC00000 with size
  // 0x400000 gives 0x100000000, which is still allowed.
  if (uint64_t{g.base} + size > 0x100000000ull || size == 0) {
    if (error) *error = "flash does not fit the address space";
    return false;
  }
  *geometry = g;
  return true;
}

std::string FormatFlashGeometry(const FlashGeometry& g) {
  std::string text = "id " + Hex(g.chipId) + "\n";
  if (g.nand)
    return text + "nand " + Hex(g.base) + " " + std::to_string(g.blockCount) + " " + Hex(g.blockSize) + " " +
           std::to_string(g.pageSize) + " " + std::to_string(g.spareBytes) + " " + std::to_string(g.kind) + "\n";
  if (g.chips != 1) text += "chips " + std::to_string(g.chips) + "\n";
  text += "nor " + Hex(g.base);
  // The count is written in decimal because the parser splits at the first "x".
  for (const auto& [count, size] : g.sectorRuns) text += " " + std::to_string(count) + "x" + Hex(size);
  return text + "\n";
}

std::unique_ptr<FlashStore> FlashStore::Open(const std::filesystem::path& folder, const FlashGeometry& geometry,
                                             std::string* error) {
  const std::filesystem::path path = folder / "flash.bin";
  // A new file is left empty; Io supplies zeros past its end, which read as erased flash.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    if (error) *error = "cannot open " + path.string() + ": " + std::strerror(errno);
    return nullptr;
  }
  // The store takes over the descriptor and closes it in its destructor.
  return std::unique_ptr<FlashStore>(new FlashStore(fd, folder / "flash-journal.log", geometry));
}

FlashStore::FlashStore(int fd, std::filesystem::path journal, FlashGeometry geometry)
    : fd_(fd), journal_(std::move(journal)), geometry_(std::move(geometry)) {}

FlashStore::~FlashStore() { ::close(fd_); }

bool FlashStore::Contains(uint32_t address, uint32_t count) const {
  // The first test keeps the subtraction from wrapping, and the 64-bit sum cannot overflow for a
  // large count.
  return address >= geometry_.base && uint64_t{address} - geometry_.base + count <= geometry_.Size();
}

// Finds the erase unit, a NAND block or a NOR sector, that holds the address. Outside the flash it
// returns false and leaves both results alone.
bool FlashStore::UnitOf(uint32_t address, uint32_t* start, uint32_t* size) const {
  if (!Contains(address, 1)) return false;
  const uint32_t offset = address - geometry_.base;
  if (geometry_.nand) {
    *start = geometry_.base + offset / geometry_.blockSize * geometry_.blockSize;
    *size = geometry_.blockSize;
    return true;
  }
  const uint32_t chipSize = geometry_.ChipSize();
  // Each chip repeats the sector runs, so the search uses the offset within the chip. With base 0
  // and chips of 8 x 0x2000 and 63 x 0x10000, address 0x412345 has chipStart 0x400000 and the rest
  // 0x12345. That lies past the first run's end at 0x10000, so the unit starts at 0x410000 and has
  // 0x10000 bytes.
  const uint32_t chipStart = offset / chipSize * chipSize;
  uint64_t at = 0;
  for (const auto& [count, sector] : geometry_.sectorRuns) {
    const uint64_t end = at + uint64_t{count} * sector;
    if (offset - chipStart < end) {
      *start = static_cast<uint32_t>(geometry_.base + chipStart + at + (offset - chipStart - at) / sector * sector);
      *size = sector;
      return true;
    }
    at = end;
  }
  return false;
}

bool FlashStore::Io(bool write, uint64_t offset, uint8_t* data, size_t count) const {
  // pread and pwrite may move fewer bytes than asked, so the loop goes on from where they stopped.
  while (count > 0) {
    const ssize_t n = write ? ::pwrite(fd_, data, count, static_cast<off_t>(offset))
                            : ::pread(fd_, data, count, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {  // past the file's end: holes
      // A write that makes no progress counts as a failure; repeating it could loop forever.
      if (write) return false;
      std::memset(data, 0, count);
      return true;
    }
    data += n;
    offset += static_cast<size_t>(n);
    count -= static_cast<size_t>(n);
  }
  return true;
}

bool FlashStore::ReadRaw(uint32_t address, uint32_t count, uint8_t* out) const {
  if (!Contains(address, count)) return false;
  if (!Io(false, address - geometry_.base, out, count)) return false;
  // Undoes the complement, so from here on 0xFF means erased for both kinds of flash.
  for (uint32_t i = 0; i < count; ++i) out[i] ^= 0xFF;
  return true;
}

// A page that cannot be read counts as not erased.
bool FlashStore::PageErased(uint32_t page) const {
  std::vector<uint8_t> bytes(geometry_.pageSize);
  if (!ReadRaw(geometry_.base + page * geometry_.pageSize, geometry_.pageSize, bytes.data())) return false;
  for (uint8_t b : bytes)
    if (b != 0xFF) return false;
  return true;
}

bool FlashStore::Read(uint32_t address, uint32_t count, uint8_t* out) const {
  if (!ReadRaw(address, count, out)) return false;
  // A count of zero has to leave here, because offset + count - 1 below would name the wrong page.
  if (geometry_.ErasedValue() == 0xFF || count == 0) return true;
  // Kind-2 NAND gives zeros for a page that is wholly erased.
  const uint32_t offset = address - geometry_.base;
  for (uint32_t page = offset / geometry_.pageSize; page <= (offset + count - 1) / geometry_.pageSize; ++page) {
    // The whole page decides, not just the part asked for: 0xFF bytes in a page with data
    // elsewhere stay 0xFF.
    if (!PageErased(page)) continue;
    // Cuts the page to the range asked for. With pages of 2048, offset 2000 and count 100, page 0
    // covers 2000 to 2047 and page 1 covers 2048 to 2099.
    const uint32_t from = std::max(offset, page * geometry_.pageSize);
    const uint32_t to = std::min(offset + count, (page + 1) * geometry_.pageSize);
    std::memset(out + (from - offset), 0, to - from);
  }
  return true;
}

bool FlashStore::Program(uint32_t address, const uint8_t* data, uint32_t count) {
  std::vector<uint8_t> bytes(count);
  if (!ReadRaw(address, count, bytes.data())) return false;
  // The AND lets a program clear bits but not set them: 0xF0 in flash and 0x3C as data give 0x30,
  // stored as 0xCF.
  for (uint32_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(~(bytes[i] & data[i]));
  // Written before the check bytes are worked out, because a page covered only in part is read
  // back below and must already hold the new data.
  if (!Io(true, address - geometry_.base, bytes.data(), count)) return false;
  // The check bytes take places 2 to 5 of the spare bytes, so fewer than 6 leave no room for them.
  if (!geometry_.nand || geometry_.spareBytes < 6 || count == 0) return true;
  // The controller writes each touched page's check bytes: those of the
  // pages in a row, with one write. A page the write covers wholly is in
  // hand already; only the ends may need reading.
  const uint32_t offset = address - geometry_.base;
  const uint32_t first = offset / geometry_.pageSize;
  const uint32_t last = (offset + count - 1) / geometry_.pageSize;
  std::vector<uint8_t> page(geometry_.pageSize);
  std::vector<uint8_t> spares(size_t{last - first + 1} * geometry_.spareBytes, 0);  // stored complemented: 0xFF
  for (uint32_t p = first; p <= last; ++p) {
    const uint64_t start = uint64_t{p} * geometry_.pageSize;
    if (start >= offset && start + geometry_.pageSize <= uint64_t{offset} + count) {
      const uint8_t* stored = bytes.data() + (start - offset);
      // bytes already holds the complemented form for the file; the checksum is taken over the
      // flash's own values.
      for (uint32_t i = 0; i < geometry_.pageSize; ++i) page[i] = static_cast<uint8_t>(~stored[i]);
    } else if (!ReadRaw(geometry_.base + p * geometry_.pageSize, geometry_.pageSize, page.data())) {
      return false;
    }
    const uint32_t crc = static_cast<uint32_t>(crc32(0, page.data(), geometry_.pageSize));
    uint8_t* spare = spares.data() + size_t{p - first} * geometry_.spareBytes;
    // The CRC-32 goes in low byte first: for 0x11223344, place 2 stands for 0x44 and is stored as
    // 0xBB.
    for (int i = 0; i < 4; ++i) spare[2 + i] = static_cast<uint8_t>(~(crc >> (8 * i)));
  }
  return Io(true, uint64_t{geometry_.Size()} + uint64_t{first} * geometry_.spareBytes, spares.data(), spares.size());
}

bool FlashStore::EraseUnit(uint32_t start) {
  uint32_t unit = 0, size = 0;
  // Only the first address of a unit is accepted; one in the middle is refused, not rounded down.
  if (!UnitOf(start, &unit, &size) || unit != start) return false;
  auto clear = [this](uint64_t offset, uint64_t length) {
    // A punched hole reads as zeros, which is erased flash, and gives the disk space back. Where
    // the file system cannot do that, zeros are written instead.
    if (::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                    static_cast<off_t>(length)) == 0)
      return true;
    std::vector<uint8_t> zeros(length);
    return Io(true, offset, zeros.data(), zeros.size());
  };
  const uint64_t offset = start - geometry_.base;
  if (!clear(offset, size)) return false;
  if (geometry_.nand && geometry_.spareBytes > 0) {
    const uint64_t pages = size / geometry_.pageSize;
    // Divides first to get the page number: offset 0x20000 with pages of 2048 is page 64, and with
    // 64 spare bytes each its spare area starts 4096 bytes after Size().
    const uint64_t spare = uint64_t{geometry_.Size()} + offset / geometry_.pageSize * geometry_.spareBytes;
    return clear(spare, pages * geometry_.spareBytes);
  }
  return true;
}

// The address may be any within the page, and out must have room for spareBytes bytes.
bool FlashStore::ReadSpare(uint32_t address, uint8_t* out) const {
  if (!geometry_.nand || !Contains(address, 1)) return false;
  const uint32_t page = (address - geometry_.base) / geometry_.pageSize;
  if (!Io(false, uint64_t{geometry_.Size()} + uint64_t{page} * geometry_.spareBytes, out, geometry_.spareBytes))
    return false;
  // The page is read only for flash that shows erased bytes as zeros; there the spare bytes of an
  // erased page read as zeros too.
  const bool zeros = geometry_.ErasedValue() == 0x00 && PageErased(page);
  for (uint32_t i = 0; i < geometry_.spareBytes; ++i) out[i] = zeros ? 0 : static_cast<uint8_t>(~out[i]);
  return true;
}

bool FlashStore::IsErased(uint32_t address, uint32_t count) const {
  // Works in pieces of at most 64 KiB to bound the memory. A count of zero skips the loop and
  // counts as erased.
  std::vector<uint8_t> bytes(std::min<uint32_t>(count, 0x10000));
  for (uint32_t done = 0; done < count;) {
    const uint32_t n = std::min<uint32_t>(count - done, static_cast<uint32_t>(bytes.size()));
    // Raw bytes are compared, so kind-2 NAND needs no special case. A range outside the flash
    // gives false.
    if (!ReadRaw(address + done, n, bytes.data())) return false;
    for (uint32_t i = 0; i < n; ++i)
      if (bytes[i] != 0xFF) return false;
    done += n;
  }
  return true;
}

void FlashStore::Journal(const FlashJournalEntry& entry) {
  const int fd = ::open(journal_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // ReadFlashJournal reads these four fields back in the same order, so the two must change
  // together.
  const std::string line = std::to_string(entry.command) + ' ' + std::to_string(entry.address) + ' ' +
                           std::to_string(entry.count) + ' ' + (entry.erased ? '1' : '0') + '\n';
  const ssize_t written = ::write(fd, line.data(), line.size());
  (void)written;
  ::close(fd);
}

std::vector<FlashJournalEntry> ReadFlashJournal(const std::filesystem::path& folder) {
  std::vector<FlashJournalEntry> entries;
  std::ifstream in(folder / "flash-journal.log");
  FlashJournalEntry e;
  int erased = 0;
  // Stops at the end or at the first entry that does not parse, keeping those before it. A missing
  // file gives an empty list.
  while (in >> e.command >> e.address >> e.count >> erased) {
    e.erased = erased != 0;
    entries.push_back(e);
  }
  return entries;
}

}  // namespace devsim
