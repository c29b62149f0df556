/*
 * Backs a boot device's address space with a FlashStore and a plain file. Open derives the flash
 * layout from the flash type, and the other calls sort addresses by FlashBase and InFlash.
 * Successful flash programs and erases are entered in the store's journal, while bytes for
 * memory.bin are inverted on the way in and out.
 */
#include "platform/devsim/serialboot/SerialBootMemory.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "platform/devsim/serialboot/SerialBootSettings.h"

namespace devsim {

namespace {
constexpr uint64_t kTop = 0x4000000;
constexpr uint32_t kEraseCommand = 'C';
constexpr uint32_t kProgramCommand = 'W';
}  // namespace

std::unique_ptr<SerialBootMemory> SerialBootMemory::Open(const std::filesystem::path& folder, uint16_t flashType,
                                                         std::string* error) {
  std::unique_ptr<FlashStore> flash;
  int n64 = 0;
  if (SerialBootSectorCount(flashType, &n64)) {
    FlashGeometry geometry;
    // The extra 64 KiB block holds the eight 8 KiB sectors: with n64 = 15 the flash takes 16 *
    // 0x10000 = 0x100000 bytes and starts at 0x3F00000.
    geometry.base = static_cast<uint32_t>(kTop - uint64_t(n64 + 1) * 0x10000);
    geometry.sectorRuns = {{static_cast<uint32_t>(n64), 0x10000}, {8, 0x2000}};
    geometry.chipId = flashType;
    flash = FlashStore::Open(folder, geometry, error);
    if (!flash) return nullptr;
  }
  int fd = ::open((folder / "memory.bin").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    if (error) *error = "memory.bin cannot be opened";
    return nullptr;
  }
  return std::unique_ptr<SerialBootMemory>(new SerialBootMemory(fd, std::move(flash)));
}

SerialBootMemory::SerialBootMemory(int memoryFd, std::unique_ptr<FlashStore> flash)
    : memoryFd_(memoryFd), flash_(std::move(flash)) {}

SerialBootMemory::~SerialBootMemory() { ::close(memoryFd_); }

uint32_t SerialBootMemory::FlashBase() const { return flash_ ? flash_->Geometry().base : static_cast<uint32_t>(kTop); }

bool SerialBootMemory::InFlash(uint32_t address) const { return flash_ && address >= FlashBase() && address < kTop; }

bool SerialBootMemory::Read(uint32_t address, uint32_t length, uint8_t* out) const {
  uint64_t at = address;
  const uint64_t end = at + length;
  while (at < end) {
    // A range may cross from memory into flash, so each pass stops at the next border: with the
    // base at 0x3F00000, 0x20 bytes from 0x3EFFFF0 become 0x10 from the file and 0x10 from flash.
    const uint64_t edge = InFlash(static_cast<uint32_t>(at)) ? kTop : (at < FlashBase() ? FlashBase() : end);
    const uint32_t piece = static_cast<uint32_t>(std::min(end, std::max(edge, at + 1)) - at);
    uint8_t* dst = out + (at - address);
    if (InFlash(static_cast<uint32_t>(at))) {
      if (!flash_->Read(static_cast<uint32_t>(at), piece, dst)) return false;
    } else {
      ssize_t got = ::pread(memoryFd_, dst, piece, static_cast<off_t>(at));
      if (got < 0) return false;
      // A read past the end of the file comes back short; the zeros filled in here turn into 0xFF
      // below, just like the file's holes.
      std::fill(dst + got, dst + piece, 0);
      for (uint32_t i = 0; i < piece; ++i) dst[i] = static_cast<uint8_t>(~dst[i]);
    }
    at += piece;
  }
  return true;
}

bool SerialBootMemory::Program(uint32_t address, const uint8_t* data, uint32_t length) {
  if (length == 0) return true;
  // Unlike Read, a write is not split: a range that starts in flash and passes the top, or starts
  // below the flash and runs into it, is refused before a byte changes.
  if (InFlash(address)) {
    if (uint64_t{address} + length > kTop) return false;
    if (!flash_->Program(address, data, length)) return false;
    flash_->Journal({kProgramCommand, address, length, false});
    return true;
  }
  if (flash_ && uint64_t{address} + length > FlashBase()) return false;
  std::vector<uint8_t> stored(data, data + length);
  for (uint8_t& b : stored) b = static_cast<uint8_t>(~b);
  return ::pwrite(memoryFd_, stored.data(), length, static_cast<off_t>(address)) == static_cast<ssize_t>(length);
}

bool SerialBootMemory::EraseSectorAt(uint32_t address) {
  uint32_t start = 0, size = 0;
  if (!InFlash(address) || !flash_->UnitOf(address, &start, &size)) return false;
  if (!flash_->EraseUnit(start)) return false;
  flash_->Journal({kEraseCommand, start, size, true});
  return true;
}

bool SerialBootMemory::IsBlank(uint32_t address, uint32_t length) const {
  // The device checks within its 64 MB address space only.
  if (uint64_t{address} + length > kTop) return false;
  // Large ranges are checked in pieces of up to 64 KiB, so 0x18000 bytes take two reads, 0x10000
  // and then 0x8000. A length of 0 reads nothing and counts as blank.
  std::vector<uint8_t> bytes(std::min<uint32_t>(length, 0x10000));
  for (uint32_t done = 0; done < length;) {
    uint32_t piece = std::min<uint32_t>(length - done, static_cast<uint32_t>(bytes.size()));
    if (!Read(address + done, piece, bytes.data())) return false;
    if (std::any_of(bytes.begin(), bytes.begin() + piece, [](uint8_t b) { return b != 0xFF; })) return false;
    done += piece;
  }
  return true;
}

}  // namespace devsim
