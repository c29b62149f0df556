/*
 * Moves the file area's contents between the device behind the link and an image file. Save walks
 * the addresses from the file area's start to the top of the address space and commits the result
 * through a ReplacingFile. Load finishes its checks of length, table and fit before the first
 * erase, then wipes the device's area and writes the image into it block by block. Both pass their
 * data through the one member block_, so a FileSystemTransfer can run only one of them at a time.
 */
#include "serial_programmer/filesystem/FileSystemTransfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "serial_programmer/entry/FlintmarkMessage.h"
#include "serial_programmer/entry/SessionNotifier.h"
#include "serial_programmer/filesystem/ReplacingFile.h"
#include "serial_programmer/flash/AllocationTable.h"
#include "serial_programmer/link/BootLink.h"

namespace flintmark {

using namespace filesystem_messages;

namespace {

constexpr uint32_t kAllocationSectorEnd = kFirstJumpSector;

class ReadOnlyFile {
 public:
  explicit ReadOnlyFile(const std::string& name) : fd_(::open(name.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~ReadOnlyFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor twice.
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  bool IsOpen() const { return fd_ >= 0; }
  bool Length(uint64_t* length) const {
    struct stat st;
    // Only a regular file is accepted, because the size reported for a pipe or a device says
    // nothing about its contents.
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    *length = static_cast<uint64_t>(st.st_size);
    return true;
  }
  // The whole length at the offset, or false.
  bool ReadAt(uint64_t offset, uint8_t* out, size_t length) const {
    while (length > 0) {
      const ssize_t n = ::pread(fd_, out, length, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      // Zero means the file ended before the whole length was there, which fails just as an error
      // does.
      if (n <= 0) return false;
      out += n;
      offset += static_cast<uint64_t>(n);
      length -= static_cast<size_t>(n);
    }
    return true;
  }

 private:
  int fd_;
};

bool AllErased(const uint8_t* bytes, size_t length) {
  return std::all_of(bytes, bytes + length, [](uint8_t b) { return b == 0xFF; });
}

// An empty total counts as finished. The cap matters to Save, whose total is the file area plus
// 49152 bytes while done also counts the filler written between the two areas.
int32_t Percent(uint64_t done, uint64_t total) {
  return total == 0 ? 100 : static_cast<int32_t>(std::min<uint64_t>(100, done * 100 / total));
}

}  // namespace

FileArea DeviceFileArea(const FlashGeometry& geometry, const AllocationTable& table) {
  FileArea area;
  // Without a valid entry, which is also the state before ReadTable has run, the area comes from
  // the geometry's sector count.
  if (table.ValidIndex() >= 0) {
    const AllocationEntry entry =
        DecodeAllocationEntry(table.Table() + table.ValidIndex() * kAllocationEntrySize);
    area.start = entry.fileStart;
    area.end = entry.fileEnd;
  } else {
    area.start = geometry.Base();
    area.end = geometry.Base() + static_cast<uint32_t>(geometry.FileSectors()) * kBigSector;
  }
  return area;
}

bool FileSystemTransfer::Fail(uint32_t id, const std::string* name) {
  FlintmarkMessage message(id);
  if (name) message.AddText(name->c_str());
  notifier_.ReportError(std::move(message));
  return false;
}

bool FileSystemTransfer::Save(const std::string& name, const FileArea& device) {
  notifier_.SetStep(FlintmarkMessage(kSaving), true, true);
  // Each early return below destroys this object, and its destructor removes the partly written
  // file.
  ReplacingFile file;
  if (!file.Open(name)) return Fail(kCannotCreate, &name);
  const uint64_t total = uint64_t{device.Size()} + 49152;
  uint64_t done = 0;
  uint32_t address = device.start;
  while (address < kAddressSpaceTop) {
    // Pieces end at every 8 KiB step from the start and at every region
    // boundary, so each piece is wholly read or wholly erased.
    uint32_t end = std::min<uint64_t>(uint64_t{address} + kFileSystemBlock, kAddressSpaceTop);
    for (uint32_t boundary : {device.end, kAllocationSector, kAllocationSectorEnd})
      if (boundary > address && boundary < end) end = boundary;
    const uint32_t length = end - address;
    // Only the file area and the allocation sector are read from the device. The rest is written
    // as 0xFF, because the file needs a byte for each address to keep its offsets right; blank
    // pieces are filled the same way, which saves a transfer.
    const bool fromDevice = (address >= device.start && address < device.end) ||
                            (address >= kAllocationSector && address < kAllocationSectorEnd);
    if (fromDevice && !link_.IsBlank(address, length)) {
      if (!link_.ReadMemory(address, length, block_, progress_)) return Fail(kCannotRead, &name);
    } else {
      std::memset(block_, 0xFF, length);
    }
    if (!file.Write(block_, length)) return Fail(kAccessError, &name);
    done += length;
    notifier_.SetStepPercent(Percent(done, total));
    address = end;
  }
  if (!file.Commit()) return Fail(kCannotClose, &name);
  notifier_.SetStepPercent(100);
  return true;
}

bool FileSystemTransfer::Load(const std::string& name, const FileArea& device) {
  notifier_.SetStep(FlintmarkMessage(kLoading), true, true);
  ReadOnlyFile file(name);
  uint64_t length = 0;
  if (!file.IsOpen() || !file.Length(&length)) return Fail(kCannotOpen, &name);
  switch (CheckFileSystemImageLength(length)) {
    case ImageLengthCheck::kTooLarge: return Fail(kTooLarge, &name);
    case ImageLengthCheck::kWrongLength: return Fail(kWrongLength, &name);
    case ImageLengthCheck::kFits: break;
  }
  uint8_t table[kAllocationTableSize];
  // The 512 KiB minimum just checked keeps this subtraction from going below zero.
  if (!file.ReadAt(length - kFileSystemTableFromEnd, table, sizeof table)) return Fail(kAccessError, &name);
  FileArea image;
  if (!FileSystemImageArea(table, length, &image)) return Fail(kWrongLength, &name);
  const uint32_t imageStart = static_cast<uint32_t>(kAddressSpaceTop - length);
  auto readBlock = [&](uint32_t address, uint32_t blockLength) {
    return file.ReadAt(address - imageStart, block_, blockLength);
  };

  // Data beyond the device's file area cannot be written anywhere.
  for (uint64_t address = uint64_t{image.start} + device.Size(); address < image.end;
       address += kFileSystemBlock) {
    const uint32_t blockLength = static_cast<uint32_t>(std::min<uint64_t>(kFileSystemBlock, image.end - address));
    if (!readBlock(static_cast<uint32_t>(address), blockLength)) return Fail(kAccessError, &name);
    // With an image area of 5 sectors and a device area of 4, the eight blocks of the fifth sector
    // are examined. One byte other than 0xFF refuses the load, with 5 as the number in the
    // message, while the device is still untouched.
    if (!AllErased(block_, blockLength)) {
      FlintmarkMessage message(kCannotFit);
      message.AddText(name.c_str());
      message.AddNumber(image.Size() / kBigSector);
      notifier_.ReportError(std::move(message));
      return false;
    }
  }

  notifier_.SetStep(FlintmarkMessage(kWiping), true, false);
  // Rounded up so that a tail shorter than a sector gets its turn too; its blank check then stops
  // at device.end.
  const uint32_t sectors = (device.Size() + kBigSector - 1) / kBigSector;
  for (uint32_t i = 0; i < sectors; ++i) {
    const uint32_t address = device.start + i * kBigSector;
    const uint32_t sectorLength = std::min(kBigSector, device.end - address);
    if (!link_.IsBlank(address, sectorLength) && !link_.EraseSector(address, progress_))
      return Fail(kCannotErase, nullptr);
    notifier_.SetStepPercent(Percent(i + 1, sectors));
  }

  notifier_.SetStep(FlintmarkMessage(kWriting), true, false);
  const uint32_t amount = std::min(image.Size(), device.Size());
  for (uint32_t offset = 0; offset < amount; offset += kFileSystemBlock) {
    const uint32_t blockLength = std::min(kFileSystemBlock, amount - offset);
    if (!readBlock(image.start + offset, blockLength)) return Fail(kAccessError, &name);
    // Offsets count from each area's own start, so image and device may begin at different
    // addresses. An erased block needs no write because the wipe has already left its place blank.
    if (!AllErased(block_, blockLength) && !link_.WriteMemory(device.start + offset, blockLength, block_, progress_))
      return Fail(kCannotWrite, &name);
    notifier_.SetStepPercent(Percent(uint64_t{offset} + blockLength, amount));
  }
  notifier_.SetStepPercent(100);
  return true;
}

}  // namespace flintmark
