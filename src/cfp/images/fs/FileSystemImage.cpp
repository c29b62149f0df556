/*
 * Turns a stored or in-memory dump into header fields plus sector data, checks the two against
 * each other, and can write them back, fit them to a memory map or widen their sectors. Both base
 * classes carry a validity flag: the plain SetValid and IsValid concern the data, the
 * FileSystemHeader ones the header. Each load clears the data flags, fills in the header, takes
 * the sectors and ends in CheckLoadedData, which compares the sector count with the data length.
 * Saving, region placement and the sector upgrade all rely on the sector size that a load leaves
 * behind.
 */
#include "cfp/images/fs/FileSystemImage.h"

#include <cstring>

#include "cfp/model/metrics/LittleEndian.h"
#include "cfp/model/memory/MemoryMap.h"
#include "cfp/model/Notifier.h"
#include "cfp/model/ResultCodes.h"
#include "platform/filesystem/AtomicFile.h"

namespace QOR_CFP {

namespace {

constexpr uint32_t kHeaderSize = FileSystemHeader::kStoredSize;

// Builds the value byte by byte, so host byte order and alignment do not matter: 00 00 01 00 gives
// 0x10000. The caller must make sure four bytes are readable at the offset.
uint32_t Word(const uint8_t* bytes, size_t offset) {
  return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
         static_cast<uint32_t>(bytes[offset + 2]) << 16 | static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

// Twelve bytes are the least that hold both marks; the four bytes between them are not looked at.
bool IsContainer(const uint8_t* data, uint32_t length) {
  return data != nullptr && length >= 12 && std::memcmp(data, "FORM", 4) == 0 && std::memcmp(data + 8, "REDF", 4) == 0;
}

}  // namespace

// The version decides which words are read. A 0x10002 header, for example, supplies its sector
// size and FS code version, while the app version and hardware ID become 0. The caller must have
// checked that kHeaderSize bytes are present.
void FileSystemImage::ReadHeaderFields(const uint8_t* header, uint32_t version) {
  SetSectorsLoaded(Word(header, 12));
  SetSectorSize(version > 0x10000 ? Word(header, 16) : kDefaultSectorSize);
  if (version > 0x10001) {
    SetFSCodeVersion(Word(header, 20));
  } else if (version == 0x10001) {
    SetFSCodeVersion(0x03000000);
  } else {
    SetFSCodeVersion(0x0200000E);
  }
  SetAppFSCodeVersion(version >= 0x10003 ? Word(header, 24) : 0);
  if (version > 0x10003) {
    for (unsigned i = 0; i < 8; ++i) SetCompatByte(i, header[28 + i]);
  }
  SetHardwareID(version > 0x10004 ? Word(header, 36) : 0);
  FileSystemHeader::SetValid(true);
}

// With a count of 3 and 64 KiB sectors, plain data must be exactly 0x30000 bytes. A container of
// 0x30010 bytes also passes, because 0x30010 / 0x10000 is still 3.
int FileSystemImage::CheckLoadedData() {
  const uint32_t sectorSize = GetSectorSize();
  // A zero size has to stop here, since it is the divisor below.
  if (sectorSize == 0) return kFailed;
  const uint32_t length = GetDataLength();
  const bool container = IsContainer(GetData(), length);
  // Plain sectors must fill the count exactly; a container is as long as
  // it is, and only its length in whole sectors is compared.
  if (length / sectorSize != GetSectorsLoaded() || (!container && length % sectorSize != 0)) {
    SetValid(false);
    SetEncrypted(false);
    return kFormatError;
  }
  // The encrypted flag comes from the data itself; no header field is consulted for it.
  SetEncrypted(container);
  return kOk;
}

// Once the file is open, every path runs on to the single fclose, so errors are collected in
// result instead of being returned at once.
int FileSystemImage::LoadDumpFile(const char* fileName) {
  SetValid(false);
  SetEncrypted(false);
  if (fileName == nullptr) return kBadArgument;
  FILE* file = std::fopen(fileName, "rb");
  if (file == nullptr) return kOpenFailed;
  uint8_t header[kHeaderSize];
  int result = kOk;
  if (std::fread(header, 1, kHeaderSize, file) != kHeaderSize) {
    result = kTruncatedInput;
  } else if (Word(header, 0) != kMagic) {
    result = kFormatError;
  } else if (Word(header, 4) >= 0x20000) {
    result = kUnsupportedLayout;
  } else {
    ReadHeaderFields(header, Word(header, 4));
    const uint32_t headerLength = Word(header, 8);
    // Seeks to the header length stored in the file, not to 40, so a longer header is skipped
    // correctly.
    if (std::fseek(file, headerLength, SEEK_SET) != 0) {
      result = kSeekFailed;
    } else {
      SetValid(true);
      result = LoadFromFile(file, true, headerLength);
    }
  }
  std::fclose(file);
  if (result == kOk) {
    SetSourceName(fileName);
    result = CheckLoadedData();
  }
  if (result != kOk && result != kFailed) SetValid(false);
  return result;
}

int FileSystemImage::LoadDumpFromMemory(const uint8_t* bytes, uint32_t length, bool raw) {
  return LoadDump(bytes, length, raw, nullptr);
}

int FileSystemImage::LoadDumpFromBuffer(std::unique_ptr<uint8_t[]>& bytes, uint32_t length, bool raw) {
  return LoadDump(bytes.get(), length, raw, &bytes);
}

// Shared by the copying and the adopting load; a null owned selects the copy. All header checks
// come before the data is taken, so a rejected dump leaves the caller's buffer with its owner.
int FileSystemImage::LoadDump(const uint8_t* bytes, uint32_t length, bool raw, std::unique_ptr<uint8_t[]>* owned) {
  SetValid(false);
  SetEncrypted(false);
  if (bytes == nullptr) return kFailed;
  const uint8_t* sectors = bytes;
  uint64_t dataLength = 0;
  if (raw) {
    SetSectorSize(kDefaultSectorSize);
    // The count is rounded down: 0x25000 raw bytes give 2 sectors, and the last 0x5000 bytes are
    // not taken.
    SetSectorsLoaded(length / kDefaultSectorSize);
    // All ones stands for an unknown version, and Print shows it that way.
    SetFSCodeVersion(0xFFFFFFFF);
    SetAppFSCodeVersion(0);
    FileSystemHeader::SetValid(true);
  } else {
    // The length test must come first, because Word reads without any bounds check.
    if (length < kHeaderSize || Word(bytes, 0) != kMagic) return kFormatError;
    const uint32_t version = Word(bytes, 4);
    if ((version >> 16) > 1) return kUnsupportedLayout;
    // Only versions above 0x10000 store a sector size. It is tested before ReadHeaderFields, so a
    // bad value never reaches the header fields.
    if (version > 0x10000) {
      const uint32_t sectorSize = Word(bytes, 16);
      if (sectorSize == 0 || sectorSize % kDefaultSectorSize != 0) return kFormatError;
    }
    const uint32_t headerLength = Word(bytes, 8);
    // Keeps the sector pointer inside the buffer and the later length - headerLength from
    // wrapping.
    if (headerLength > length) return kFormatError;
    ReadHeaderFields(bytes, version);
    sectors = bytes + headerLength;
    // The product needs 64 bits: 0x10000 sectors of 0x10000 bytes would wrap to 0 in 32 bits and
    // pass.
    if (uint64_t{GetSectorsLoaded()} * GetSectorSize() > length - headerLength) return kFormatError;
  }
  dataLength = uint64_t{GetSectorsLoaded()} * GetSectorSize();
  // The cast loses nothing, because in both branches the product is at most length.
  const uint32_t count = static_cast<uint32_t>(dataLength);
  // Adoption passes the offset of the first sector, so a header in front of the data needs no
  // separate copy.
  const int result = owned ? AdoptDataFrom(*owned, count, static_cast<uint32_t>(sectors - bytes))
                           : SetDataLengthFrom(count, sectors, count);
  if (result != kOk) return result;
  SetSourceName("memory");
  SetValid(true);
  return CheckLoadedData();
}

int FileSystemImage::SaveDumpFile(const char* fileName) {
  if (!IsValid() || GetSectorSize() == 0) return kFailed;
  // The count is taken from the data again so that the header written below matches it; any sector
  // remainder is dropped from the count.
  SetSectorsLoaded(GetDataLength() / GetSectorSize());
  if (fileName == nullptr) return kBadArgument;
  // A container is written whole; plain data must be whole sectors.
  if (!IsEncrypted() && GetDataLength() % GetSectorSize() != 0) return kBadArgument;
  platform::AtomicFileWriter writer(fileName);
  if (writer.file() == nullptr) return kOpenFailed;
  uint8_t header[kHeaderSize];
  Write(header);
  if (std::fwrite(header, 1, kHeaderSize, writer.file()) != kHeaderSize) return kShortWrite;
  if (int result = SaveToFile(writer.file()); result != kOk) return result;
  // Commit is reached only after both the header and the data were written in full.
  return writer.Commit() ? kOk : kShortWrite;
}

// Spreads the data over the map's regions in order. With 0x50000 bytes and three regions of
// 0x30000, the first stays full, the second shrinks to 0x20000 and the third becomes empty.
int FileSystemImage::SetRegionsFromMap(const MemoryMap& map) {
  if (!map.IsFSFixed()) return kNoOSOrFixedFS;
  const uint32_t fsSectorSize = map.GetFSSectorSize();
  // Without a valid header the map supplies the sector size; with one, the two sizes must agree,
  // because the sectors are not converted here.
  if (!HeaderValid()) {
    SetSectorSize(fsSectorSize);
    FileSystemHeader::SetValid(true);
  } else if (GetSectorSize() != fsSectorSize) {
    return kSectorSizeUpgrade;
  }
  const int count = map.GetFSRegionCount();
  // Setting the region count marks the image valid; keep what it was.
  const bool valid = IsValid();
  if (int result = SetRegionCount(static_cast<uint32_t>(count < 0 ? 0 : count)); result != kOk) return result;
  SetValid(valid);
  const uint64_t data = GetDataLength();
  uint64_t taken = 0;  // bytes of the data placed in the regions so far
  uint64_t room = 0;   // bytes all regions hold at full size
  for (int i = 0; i < count; ++i) {
    MemoryRegion region;
    if (int result = map.GetFSRegion(i, region); result != kOk) return result;
    region.AlignToSectors(map);
    const uint64_t bytes = !region.IsValid()         ? 0
                           : region.IsBlockUnits() ? uint64_t{region.GetLength()} * fsSectorSize
                                                   : region.GetLengthBytes(map);
    room += bytes;
    // Without data the regions keep the full size the map gives them.
    if (data != 0 && region.IsValid()) {
      if (taken >= data) {
        // Past the data: empty and invalid, still at its start.
        if (region.GetStart() > 0) {
          region.SetEnd(region.GetStart() - 1);
        } else {
          // A region starting at 0 cannot end one before its start without wrapping, so it is
          // replaced by a default one that keeps its unit setting.
          const bool units = region.IsBlockUnits();
          region = MemoryRegion();
          region.SetBlockUnits(units);
        }
      } else if (data - taken < bytes) {
        region.SetLengthBytes(static_cast<uint32_t>(data - taken), map);
      }
      // Adds the full region size even after a shortened region, so taken reaches data and the
      // regions that follow are emptied.
      taken += bytes;
    }
    if (int result = SetRegion(static_cast<uint32_t>(i), region); result != kOk) return result;
  }
  return data <= room ? kOk : kImageTooLarge;
}

// For two sectors going from 0x10000 to 0x20000 bytes, the target gets 0x40000 bytes: sector 1
// moves from 0x10000 to 0x20000, and 0x30000 to 0x3FFFF is filled with 0xFF. This image is left
// unchanged.
int FileSystemImage::UpgradeSectorSize(const MemoryMap& map, FileSystemImage& target) const {
  if (IsBlockAddressed() || map.IsNAND()) return kUnsupportedCommand;
  if (!map.IsFSFixed()) return kNoOSOrFixedFS;
  if (!IsValid()) return kNothingToDo;
  if (!HeaderValid()) return kSectorSizeUpgrade;
  const uint32_t oldSize = GetSectorSize();
  const uint32_t newSize = map.GetFSSectorSize();
  if (oldSize == newSize) return kUnsupportedCommand;
  // The new size must be the larger one, or newSize - oldSize would wrap in the fill below.
  if (oldSize > newSize || oldSize == 0) return kSectorSizeUpgrade;
  const uint32_t sectors = GetSectorsLoaded();
  const uint64_t total = uint64_t{sectors} * newSize;
  if (total > UINT32_MAX) return kImageTooLarge;
  // The header's count is not enough by itself: the data must really hold that many old sectors,
  // as the loop copies them all.
  if (uint64_t{sectors} * oldSize > GetDataLength()) return kSectorSizeUpgrade;
  if (int result = target.SetDataLength(static_cast<uint32_t>(total)); result != kOk) return result;
  uint8_t* out = target.GetData();
  const uint8_t* in = GetData();
  for (uint32_t i = 0; i < sectors; ++i) {
    std::memcpy(out + uint64_t{i} * newSize, in + uint64_t{i} * oldSize, oldSize);
    std::memset(out + uint64_t{i} * newSize + oldSize, 0xFF, newSize - oldSize);
  }
  target.SetSectorsLoaded(sectors);
  target.SetSectorSize(newSize);
  target.SetFSCodeVersion(GetFSCodeVersion());
  for (unsigned i = 0; i < 8; ++i) target.SetCompatByte(i, GetCompatByte(i));
  target.SetAppFSCodeVersion(GetAppFSCodeVersion());
  target.SetHardwareID(GetHardwareID());
  target.FileSystemHeader::SetValid(true);
  target.SetValid(IsValid());
  return kOk;
}

void FileSystemImage::Print(Notifier* notifier, int verbosity) const {
  if (notifier == nullptr || !IsValid() || verbosity < 2) return;
  notifier->Print("File System Image:\n");
  notifier->Print("    Sectors Loaded:    %d\n", static_cast<int>(GetSectorsLoaded()));
  notifier->Print("       Sector Size:    %d\n", static_cast<int>(GetSectorSize()));
  const uint32_t fs = GetFSCodeVersion();
  if (fs == 0xFFFFFFFF) {
    notifier->Print("   FS Code Version:    unknown\n");
  } else {
    // Each byte of the version is one part, so 0x0200000E prints as 2.0.0.14.
    notifier->Print("   FS Code Version:    %d.%d.%d.%d\n", static_cast<int>(fs >> 24), static_cast<int>((fs >> 16) & 0xFF),
                    static_cast<int>((fs >> 8) & 0xFF), static_cast<int>(fs & 0xFF));
    const uint32_t app = GetAppFSCodeVersion();
    // A zero app version is shown only when the FS version is 10 or higher.
    if (app != 0 || fs >= 0x0A000000) {
      notifier->Print("   App FS Code Ver:    %d.%d.%d.%d\n", static_cast<int>(app >> 24),
                      static_cast<int>((app >> 16) & 0xFF), static_cast<int>((app >> 8) & 0xFF),
                      static_cast<int>(app & 0xFF));
    }
    if (GetHardwareID() != 0) {
      notifier->Print("       Hardware ID:    0x%08X\n", GetHardwareID());
    } else {
      notifier->Print("       Hardware ID:    *unknown*\n");
    }
    // The first zero byte ends the list, even if later ones are set.
    for (unsigned i = 0; i < 8 && GetCompatByte(i) != 0; ++i)
      notifier->Print("    FS Compat info:    %d.x.x.x\n", static_cast<int>(GetCompatByte(i)));
  }
  notifier->Print(IsEncrypted() ? "         Encrypted:    yes" : "         Encrypted:    no");
  notifier->Print("\n");
}

}  // namespace QOR_CFP
