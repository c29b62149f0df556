// Loading images onto the device: a factory set, an OS, a file system; the
// file-system dump; the verification of a whole set.
#include <cstring>
#include <memory>
#include <vector>

#include "cfp/crypto/Sha2Digest.h"
#include "cfp/engine/CFP_Imp.h"
#include "cfp/engine/FileImageProxy.h"
#include "cfp/engine/ImageViews.h"
#include "cfp/images/factory/PlantFileImage.h"
#include "cfp/images/osext/DSPOSFileImage.h"
#include "cfp/images/small/BootromFileImage.h"
#include "cfp/images/small/LDRFileImage.h"
#include "cfp/images/small/QCNVFileImage.h"
#include "cfp/images/ump/UMPFileImage.h"
#include "cfp/model/metrics/LittleEndian.h"
#include "cfp/model/Notifier.h"
#include "cfp/model/ResultCodes.h"
#include "cfp/vandrel/image/VandrelFileImage.h"

namespace QOR_CFP {

namespace {

// These numbers are passed to ResizeMctPartition, so they must match the partition numbering the
// RAM loader uses.
constexpr int kPartitionOS = 0;
constexpr int kPartitionFS = 2;

// The LDR split word and digest of an OS image, or null when the image has
// no split data.
const uint8_t* SplitData(const OSFileImage& image, int* result) {
  *result = kOk;
  // Null with kOk means there is no split data; null with kBadArgument means the image claims some
  // but it cannot be reached.
  if (!image.GetOS().IsCompanionDevice()) return nullptr;
  uint32_t offset = 0;
  // The split word and the digest after it must both lie inside the data. The sum is done in 64
  // bits: an offset of 0xFFFFFFF0 plus 68 would wrap to 0x34 in 32 bits and pass the check.
  if (image.GetOS().GetCompanionOffset(0, image.GetDataLength(), offset) != kOk ||
      uint64_t{offset} + 4 + kSha512DigestSize > image.GetDataLength() || image.GetData() == nullptr) {
    *result = kBadArgument;
    return nullptr;
  }
  // The pointer leads into the image's own data, so it holds only while that data is neither freed
  // nor resized.
  return image.GetData() + offset;
}

}  // namespace

// ------------------------------------------------------ file-system delta

int CFP_Imp::DeltaRegions(const FileSystemImage& image, std::vector<MemoryRegion>& regions, uint64_t* total) {
  // Collects the device sectors that the image does not fill, counted from the end of the
  // file-system area. The result is in map order, and total is in blocks on NAND and in bytes
  // elsewhere.
  const uint32_t sectorSize = map_.GetFSSectorSize();
  const uint32_t deviceSectors = map_.GetFSSectorCount();
  const uint32_t imageSectors = image.GetSectorsLoaded();
  *total = 0;
  // An image that fills the device leaves no delta. That is a success with no regions, and callers
  // must cope with the empty list.
  if (sectorSize == 0 || deviceSectors <= imageSectors) return kOk;
  uint64_t remaining = deviceSectors - imageSectors;
  const bool blocks = map_.IsNAND();
  *total = blocks ? remaining : remaining * sectorSize;
  // The walk goes backwards because the image fills the area from its front, so the surplus sits
  // in the last regions.
  for (int i = map_.GetFSRegionCount() - 1; i >= 0 && remaining > 0; --i) {
    MemoryRegion region;
    if (map_.GetFSRegion(i, region) != kOk || !region.IsValid()) continue;
    const uint64_t sectors = blocks ? region.GetLength() : region.GetLengthBytes(map_) / sectorSize;
    if (sectors > remaining) {
      // Only the tail of this region is needed. With 512-byte sectors, 8 sectors remaining and a
      // region ending at 0x1FFFF, cut is 0x1000 and the new start is 0x1F000. Region ends are
      // inclusive, hence the + 1, done in 64 bits so that an end of 0xFFFFFFFF does not wrap.
      const uint64_t cut = blocks ? remaining : remaining * sectorSize;
      region = MemoryRegion(static_cast<uint32_t>(uint64_t{region.GetEnd()} + 1 - cut),
                            MemoryRegion::End{region.GetEnd()}, region.IsBlockUnits());
      remaining = 0;
    } else {
      remaining -= sectors;
    }
    // Inserting at the front turns the backward walk into ascending map order.
    regions.insert(regions.begin(), region);
  }
  // Sectors still remaining here mean that the map's regions hold fewer sectors than its sector
  // count promised.
  return remaining == 0 ? kOk : kFailed;
}

// Erases the surplus regions one by one and stops at the first failure, which leaves the regions
// already handled erased.
int CFP_Imp::DeltaErase(const FileSystemImage& image) {
  std::vector<MemoryRegion> regions;
  uint64_t total = 0;
  int rc = DeltaRegions(image, regions, &total);
  if (rc != kOk) return rc;
  // The scale runs from the last region down, as the walk found them.
  uint64_t done = 0;
  for (auto it = regions.rbegin(); it != regions.rend(); ++it) {
    bool erased = true;
    rc = ramLoader_.EraseSectors(*it, true, 1, nullptr, &erased, total, done);
    if (rc != kOk) return rc;
    // This must count in the same unit as total from DeltaRegions, or the progress would not add
    // up.
    done += map_.IsNAND() ? it->GetLength() : it->GetLengthBytes(map_);
  }
  return kOk;
}

// Overwrites the first four bytes of each surplus sector with zeros instead of erasing it. NAND
// has no such path and is erased.
int CFP_Imp::DeltaZero(const FileSystemImage& image, bool skipUnchanged) {
  if (map_.IsNAND()) return DeltaErase(image);
  std::vector<MemoryRegion> regions;
  uint64_t total = 0;
  int rc = DeltaRegions(image, regions, &total);
  if (rc != kOk) return rc;
  const uint32_t sectorSize = map_.GetFSSectorSize();
  std::vector<MemoryRegion> marks;
  // One 4-byte mark is made per sector: a region 0x1F000 to 0x1FFFF with 512-byte sectors gives 8
  // marks, so 32 bytes of zeros. The 64-bit counter lets the loop end even when a region reaches
  // 0xFFFFFFFF.
  for (const auto& region : regions)
    for (uint64_t at = region.GetStart(); at <= region.GetEnd(); at += sectorSize)
      marks.emplace_back(static_cast<uint32_t>(at), 4u);
  // SetRegionCount refuses a count of zero, so an empty delta has to leave here.
  if (marks.empty()) return kOk;
  FileImage zeros;
  if (zeros.SetDataLength(static_cast<uint32_t>(marks.size() * 4)) != kOk) {
    Log(kLogError, "Unable to allocate memory for zero image when erasing FS delta.");
    return kOutOfMemory;
  }
  // SetDataLength fills new data with 0xFF, so the zeros must be written explicitly.
  zeros.Zero();
  rc = zeros.SetRegionCount(static_cast<uint32_t>(marks.size()));
  // The regions take their data back to back, four bytes each, which is why the data length is
  // four times the number of marks.
  for (uint32_t i = 0; rc == kOk && i < marks.size(); ++i) rc = zeros.SetRegion(i, marks[i]);
  if (rc != kOk) return rc;
  return WriteImage(zeros, skipUnchanged, true);
}

// Chooses how the surplus is cleared: code version 0x09FFFFFF is erased, 0x0A000000 is zeroed
// unless option 32 is set. On NAND both paths end in DeltaErase.
int CFP_Imp::ClearFSDelta(const FileSystemImage& image, bool skipUnchanged) {
  if (image.GetFSCodeVersion() < 0x0A000000u || hardware_->HasOption(32)) {
    Log(kLogProgress, "EraseFileSystemDelta for FS.");
    return DeltaErase(image);
  }
  Log(kLogProgress, "ZeroFileSystemDelta for FS.");
  return DeltaZero(image, skipUnchanged);
}

// Gives the proxy its regions and points placed at the image to use from then on. When the sector
// size has to be upgraded, that image is owned by upgraded, which must therefore outlive every use
// of placed.
int CFP_Imp::PlaceFSImage(FileSystemImage& proxy, std::unique_ptr<FileSystemImage>& upgraded,
                          FileSystemImage** placed, const char* upgradeFailure) {
  int rc = proxy.SetRegionsFromMap(map_);
  *placed = &proxy;
  // Only flash that is not NAND gets the conversion; on NAND the upgrade code goes back to the
  // caller as an error.
  if (rc == kSectorSizeUpgrade && !map_.IsNAND()) {
    upgraded = std::make_unique<FileSystemImage>();
    rc = proxy.UpgradeSectorSize(map_, *upgraded);
    if (rc != kOk) {
      Log(kLogError, upgradeFailure);
      return rc;
    }
    // The converted image starts without this map's placement, so it is placed in its own right
    // and that result is the one returned.
    rc = upgraded->SetRegionsFromMap(map_);
    *placed = upgraded.get();
  }
  return rc;
}

// -------------------------------------------------------------- OS and FS

int CFP_Imp::TailErase(const OSFileImage& image, const MemoryRegion& osRegion) {
  // The area of the old OS past the new one: from the new OS end rounded up
  // to its sector to the OS region end, never below the new OS nor past the
  // region.
  MemoryRegion tail;
  // NAND regions count in blocks, so the tail is worked out in block numbers rather than
  // addresses.
  if (map_.IsNAND()) {
    const uint32_t sector = map_.GetSectorSize(0);
    if (sector == 0) return kFailed;
    // A partly used block belongs to the new OS. With 0x20000-byte blocks, an image of 0x50000
    // bytes takes 3 blocks, so in a region starting at block 8 the tail starts at block 11.
    const uint64_t blocks = (uint64_t{image.GetDataLength()} + sector - 1) / sector;
    const uint64_t first = osRegion.GetStart() + blocks;
    if (first > osRegion.GetEnd()) return kOk;
    tail = MemoryRegion(static_cast<uint32_t>(first), MemoryRegion::End{osRegion.GetEnd()}, true);
  } else {
    // The sector size is looked up at the address itself, since it may differ across the map. An
    // address already on a sector boundary comes back unchanged.
    auto roundUp = [&](uint64_t address) -> uint64_t {
      const uint32_t sector = map_.GetSectorSize(static_cast<uint32_t>(address));
      const uint64_t down = map_.AlignDownToSector(static_cast<uint32_t>(address));
      return down == address || sector == 0 ? address : down + sector;
    };
    const uint64_t newEnd = uint64_t{osRegion.GetStart()} + image.GetDataLength();  // exclusive
    // With 0x10000-byte sectors, an OS of 0x12345 bytes at 0x40000 ends at 0x52345, so erasing
    // starts at 0x60000 and spares the sector the new OS shares.
    const uint64_t first = roundUp(newEnd);
    uint64_t last = roundUp(uint64_t{osRegion.GetEnd()} + 1);
    // A region that ends inside a sector is rounded down instead, which keeps what shares that
    // sector. With 0x10000-byte sectors, an end of 0x9FFFF gives 0xA0000, but an end of 0x97FFF
    // gives 0x90000.
    if (last > uint64_t{osRegion.GetEnd()} + 1) last = map_.AlignDownToSector(osRegion.GetEnd() + 1);
    // No whole sector lies between the new OS and the region end, so there is nothing to erase.
    if (first >= last) return kOk;
    tail = MemoryRegion(static_cast<uint32_t>(first), MemoryRegion::End{static_cast<uint32_t>(last - 1)});
  }
  return EraseRegions(&tail, 1, tail.GetLength());
}

// Checks the image on its own first, then against the device, then makes room, places it and
// writes it. Nothing on the device is changed before the image checks and CheckOS have passed.
int CFP_Imp::LoadOSImage(OSFileImage* image) {
  if (image == nullptr || !image->IsValid()) return kBadArgument;
  int rc = image->GetOS().CheckMetricsVersion();
  if (rc != kOk) return rc;
  const uint8_t* split = SplitData(*image, &rc);
  // A nonzero split word means part of the OS lives in a separate LDR file, so this image alone
  // would be incomplete.
  if (split != nullptr && ReadLE32(split) != 0) {
    Log(kLogError, "OS requires additional LDR data file to load. This file cannot be loaded on its own.");
    return kFailed;
  }
  if (state_ != kStateRamLoader) return kWrongState;
  // The checks below use the map, bootrom, installer and OS details, so these are read afresh
  // first.
  rc = ReadDeviceState(false);
  if (rc != kOk) return rc;
  MemoryRegion region;
  // Either sign is enough: installer metrics read from the device, or an installer region in its
  // map.
  if ((installer_.HasMetrics() && installer_.IsPresent()) || map_.GetInstallerRegion(region) == kOk)
    return kInstallerPresent;
  rc = bootrom_.CheckOS(&image->GetOS(), &map_.GetTable(), false, notifier_);
  if (rc != kOk) return rc;
  if (bootrom_.IsSecurityEnabled()) {
    rc = image->VerifySignature(4, false);
    if (rc != kOk) return rc;
  }
  if (map_.HasUMPLayout()) {
    rc = ramLoader_.ResizeMctPartition(kPartitionOS, image->GetDataLength());
    // Resizing the partition changes the layout, so the device state is read again before the map
    // is used.
    if (rc == kOk) rc = ReadDeviceState(false);
    if (rc != kOk) return rc;
  }
  // The dynamic OS area is settled before the image is placed in it: an OS
  // that outgrows the area (or a device without OS) gets a whole wipe, a
  // smaller one gets the old OS's tail erased.
  bool dynamic = false;
  if (map_.IsOSDynamic(&dynamic) == kOk && dynamic) {
    MemoryRegion osRegion;
    rc = map_.GetOSRegion(osRegion);
    if (rc != kOk) return rc;
    bool wipe = !(os_.HasMetrics() && os_.IsPresent());
    if (!wipe && !map_.IsNAND()) {
      // The comparison is between sector ends, not byte ends. For a region 0x40000 to 0x9FFFF with
      // 0x10000-byte sectors, an image of 0x60000 bytes ends in the region's last sector and fits;
      // one more byte moves into the next sector and forces a wipe.
      const uint32_t newLast = osRegion.GetStart() + image->GetDataLength() - 1;
      const uint32_t sector = map_.GetSectorSize(newLast);
      const uint32_t regionSector = map_.GetSectorSize(osRegion.GetEnd());
      wipe = uint64_t{map_.AlignDownToSector(newLast)} + sector >
             uint64_t{map_.AlignDownToSector(osRegion.GetEnd())} + regionSector;
    } else if (!wipe) {
      const uint32_t sector = map_.GetSectorSize(0);
      // The NAND region length is in blocks, so the image length is rounded up to blocks before
      // the two are compared.
      wipe = sector == 0 || (image->GetDataLength() + uint64_t{sector} - 1) / sector > osRegion.GetLength();
    }
    rc = wipe ? WipeDevice(true) : TailErase(*image, osRegion);
    if (rc != kOk) return rc;
    // After a wipe the map held here no longer describes the device, and placing the image with it
    // would use old addresses.
    if (wipe) rc = ReadDeviceState(false);
    if (rc != kOk) return rc;
  }
  rc = image->SetRegionsFromMap(map_);
  if (rc != kOk) return rc;
  // The region itself is not used again; the call stops the load when the map has no OS region.
  rc = map_.GetOSRegion(region);
  if (rc != kOk) return rc;
  // The log entry goes in before the image, and a failure to write it cancels the load.
  rc = WriteActionLog("LOS");
  if (rc != kOk) return rc;
  return WriteImage(*image, false);
}

int CFP_Imp::LoadFSImage(FileSystemImage* image, bool skipUnchanged) {
  if (image == nullptr) return kBadArgument;
  if (state_ != kStateRamLoader) return kWrongState;
  // A quick read would forget the device OS it then asks for: read it all.
  int rc = ReadDeviceState(false);
  if (rc != kOk) return rc;
  rc = os_.CheckMetricsVersion();
  // kNothingToDo is let through here because the next check reports a missing OS with its own
  // code.
  if (rc != kOk && rc != kNothingToDo) return rc;
  if (!os_.HasMetrics() || !os_.IsPresent()) return kNoOSOrFixedFS;
  if (!image->IsValid()) return kBadArgument;
  if (!map_.IsFSFixed()) return kNoOSOrFixedFS;
  rc = os_.CheckFileSystem(*image);
  if (rc != kOk) return rc;
  if (image->IsEncrypted()) return kEncryptedFSImage;
  if (map_.HasUMPLayout()) {
    uint64_t bytes = 0;
    rc = map_.GetSpaceAfterUMP(&bytes);
    if (rc == kOk) rc = ramLoader_.ResizeMctPartition(kPartitionFS, static_cast<uint32_t>(bytes));
    // As with an OS load, the resized partition is only seen after another read.
    if (rc == kOk) rc = ReadDeviceState(false);
    if (rc != kOk) return rc;
  }
  // Placement changes the proxy's regions and leaves the caller's image as it was.
  FSImageProxy proxy(*image);
  std::unique_ptr<FileSystemImage> upgraded;
  FileSystemImage* placed = nullptr;
  rc = PlaceFSImage(proxy, upgraded, &placed, "Could not upgrade FS image sector size.");
  if (rc != kOk) return rc;
  rc = WriteActionLog("LFS");
  // The surplus is cleared before the image is written. Both steps use the placed image, so after
  // a sector-size upgrade the sector counts compared are in the device's size.
  if (rc == kOk) rc = ClearFSDelta(*placed, skipUnchanged);
  if (rc == kOk) rc = WriteImage(*placed, skipUnchanged);
  return rc;
}

int CFP_Imp::DumpFileSystem(FileSystemImage* image, bool inUseSectorsOnly) {
  if (image == nullptr) return kBadArgument;
  // With option 2 set, the device gives its file system only to an image marked as encrypted.
  if (!image->IsEncrypted() && hardware_->HasOption(2)) return kUnsupportedCommand;
  if (state_ != kStateRamLoader) return kWrongState;
  int rc = ReadDeviceState(false);
  if (rc != kOk) return rc;
  rc = os_.CheckMetricsVersion();
  if (rc != kOk) return rc;
  if (!map_.IsFSFixed()) return kNoOSOrFixedFS;
  // With exactly one region, SetDataLength also sizes that region; SetRegionsFromMap later
  // replaces it.
  rc = image->SetRegionCount(1);
  if (rc != kOk) return rc;
  if (map_.IsNAND()) {
    // The block size must come first, as it makes SetDataLength take a number of blocks instead of
    // bytes.
    rc = image->SetBlockSize(map_.GetSectorSize(0));
    if (rc == kOk) rc = image->SetDataLength(map_.GetFSSectorCount());
  } else {
    rc = image->SetDataLength(map_.GetFSSectorCount() * map_.GetFSSectorSize());
  }
  if (rc != kOk) {
    Log(kLogError, "Unable to set length of file system object");
    return rc;
  }
  image->SetValid(true);
  rc = image->SetRegionsFromMap(map_);
  if (rc != kOk) {
    Log(kLogError, "Unable to set mappings on file system object");
    return rc;
  }
  // A raw dump does not supply these fields, so they are taken from the OS on the device.
  image->SetFSCodeVersion(os_.GetFSCodeVersion());
  image->SetAppFSCodeVersion(os_.GetAppFSVersion());
  image->SetHardwareID(os_.GetHardwareID());
  // A nonzero application file-system version needs at least code version 0x0A000000, whose top
  // byte, 10, is also stored as compatibility byte 0.
  if (os_.GetAppFSVersion() != 0 && image->GetFSCodeVersion() < 0x0A000000u) {
    image->SetFSCodeVersion(0x0A000000u);
    image->SetCompatByte(0, 10);
  }
  // The view copies the regions, so it is made only after they are final.
  FlashImageView view = MakeFlashImageView(*image);
  if (inUseSectorsOnly) {
    rc = ramLoader_.DumpSectors(view);
    // The dump may return less than the whole area; view.length then says how much, and the image
    // is cut to it.
    if (rc == kOk) image->Truncate(view.length);
    return rc;
  }
  if (image->IsEncrypted()) {
    // The encrypted bytes and the key reach the image through the sink, which refers to the image
    // and is used only during this call.
    FileImageDumpSink sink(*image);
    return ramLoader_.Dump(view, true, false, 0, &sink);
  }
  return ramLoader_.DumpImage(view);
}

// ----------------------------------------------------------- verify a set

int CFP_Imp::VerifyFlash(PlantFileImage* imageSet, bool skipBootromAndNV) {
  if (imageSet == nullptr || !imageSet->IsValid()) return kNothingToDo;
  if (state_ != kStateRamLoader) return kWrongState;
  // Two passes follow: the first places all parts and adds up their regions, the second compares
  // them. The total is thus known before the first comparison reports progress.
  notifier_->Progress(kStageVerify, 0, 0);
  uint32_t total = 0;
  FileImageProxy<BootromFileImage> bootrom(imageSet->GetBootromImage());
  OSImageProxy os(imageSet->GetOSImage());
  FileImageProxy<OSExtFileImage> osext(imageSet->GetOSExtImage());
  FileImageProxy<DSPOSFileImage> dspos(imageSet->GetDSPOSImage());
  FSImageProxy fs(imageSet->GetFSImage());
  std::unique_ptr<FileSystemImage> upgraded;
  FileSystemImage* placedFS = nullptr;
  FileImageProxy<QCNVFileImage> qcnv(imageSet->GetQCNVImage());
  const LDRFileImage& ldr = imageSet->GetLDRImage();
  int rc = kOk;
  const uint8_t* split = os.IsValid() ? SplitData(imageSet->GetOSImage(), &rc) : nullptr;
  // The LDR data takes part only when the OS asks for it and the set holds a valid one.
  const bool withLdr = split != nullptr && ReadLE32(split) != 0 && ldr.IsValid();
  // Parts missing from the set count as success and add nothing to the total.
  auto place = [&](FileImage& image) -> int {
    if (!image.IsValid()) return kOk;
    const int placed = image.SetRegionsFromMap(map_);
    if (placed == kOk) total += image.GetRegionCount();
    return placed;
  };
  if (!skipBootromAndNV && (rc = place(bootrom)) != kOk) return rc;
  if ((rc = place(os)) != kOk) return rc;
  if (withLdr) {
    // On the device the LDR data follows the OS directly, so the OS region is widened to cover
    // both: 0x50000 bytes of OS and 0x1000 of LDR data give 0x51000.
    MemoryRegion first;
    os.GetRegion(0, first);
    first.SetLengthBytes(os.GetDataLength() + ldr.GetDataLength(), map_);
    os.SetRegion(0, first);
  }
  if ((rc = place(osext)) != kOk) return rc;
  if ((rc = place(dspos)) != kOk) return rc;
  if (fs.IsValid()) {
    rc = PlaceFSImage(fs, upgraded, &placedFS, "Could not upgrade FS image sector size to verify flash.");
    if (rc != kOk) return rc;
    total += static_cast<uint32_t>(map_.GetFSRegionCount());
  }
  if (!skipBootromAndNV && (rc = place(qcnv)) != kOk) return rc;

  // One counter runs through all the comparisons, so progress continues from part to part.
  uint32_t counter = 0;
  if (!skipBootromAndNV && bootrom.IsValid() && (rc = VerifyImage(&bootrom, total, &counter)) != kOk) return rc;
  if (os.IsValid()) {
    rc = withLdr ? VerifyImageRegions(&os, total, &counter, ldr.GetData(), ldr.GetDataLength())
                 : VerifyImage(&os, total, &counter);
    if (rc != kOk) return rc;
  }
  if (dspos.IsValid() && (rc = VerifyImage(&dspos, total, &counter)) != kOk) return rc;
  if (osext.IsValid() && (rc = VerifyImage(&osext, total, &counter)) != kOk) return rc;
  // placedFS is still null when the set has no valid file system.
  if (placedFS != nullptr && (rc = VerifyFSImage(placedFS, total, &counter)) != kOk) return rc;
  if (!skipBootromAndNV && qcnv.IsValid() && (rc = VerifyImage(&qcnv, total, &counter)) != kOk) return rc;
  return kOk;
}

}  // namespace QOR_CFP
