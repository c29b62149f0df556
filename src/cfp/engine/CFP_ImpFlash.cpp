// The engine's flash operations: wipe, erase, write, dump and verify.
#include <algorithm>
#include <cstring>
#include <vector>

#include "cfp/engine/CFP_Imp.h"
#include "cfp/engine/FileImageProxy.h"
#include "cfp/engine/ImageViews.h"
#include "cfp/images/factory/PlantFileImage.h"
#include "cfp/model/metrics/Crc32.h"
#include "cfp/model/Notifier.h"
#include "cfp/model/ResultCodes.h"

namespace QOR_CFP {

// Erases, writes, dumps and verifies flash through the RAM loader. EraseRegion, WriteRegions and
// DumpFlash share one order: check the arguments and the loader state, refresh the device state,
// then check the regions against map_. The erase and write paths also send an action-log entry,
// and a failure there stops them before flash is changed. Erasing ends in EraseRegions, which
// passes the length already finished with each region so that progress runs against one total.
// Verification compares a CRC chained by the device over the regions with one computed here over
// the host's bytes.
int CFP_Imp::EraseRegions(const MemoryRegion* regions, size_t count, uint64_t total) {
  uint64_t done = 0;
  for (size_t i = 0; i < count; ++i) {
    bool erased = true;
    const int rc = ramLoader_.EraseSectors(regions[i], true, 1, nullptr, &erased, total, done);
    if (rc != kOk) return rc;
    done += regions[i].GetLength();
  }
  return kOk;
}

int CFP_Imp::WriteImage(FileImage& image, bool skipUnchanged, bool preErased) {
  return ramLoader_.WriteImage(MakeFlashImageView(image), skipUnchanged, preErased);
}

int CFP_Imp::WipeDevice(bool wipeOS) {
  if (state_ != kStateRamLoader) return kWrongState;
  int rc = ReadDeviceState(wipeOS);
  if (rc == kOk) rc = RemoveInstaller();
  // The regions below are taken from map_, so the state is read again once the installer is gone.
  if (rc == kOk) rc = ReadDeviceState(wipeOS);
  if (rc != kOk) return rc;
  std::vector<MemoryRegion> regions;
  MemoryRegion region;
  // The OS is spared only if the caller asked for that, the file system is fixed and the OS range
  // is known. Otherwise the OS, DSP OS, OS extension and UMP regions are erased too, even with
  // wipeOS false. A region the map cannot supply is left out.
  const bool fsOnly = !wipeOS && map_.IsFSFixed() && map_.KnowsOSRange();
  if (fsOnly) {
    rc = os_.CheckMetricsVersion();
    if (rc != kOk) return rc;
  } else {
    if (map_.GetOSRegion(region) == kOk) regions.push_back(region);
    if (map_.GetDSPOSRegion(region) == kOk) regions.push_back(region);
    if (map_.GetOSExtRegion(region) == kOk) regions.push_back(region);
    if (map_.GetUMPRegion(region) == kOk) regions.push_back(region);
  }
  const int fsCount = map_.GetFSRegionCount();
  for (int i = 0; i < fsCount; ++i) {
    rc = map_.GetFSRegion(i, region);
    // This code skips just the one index; other errors end the wipe before EraseRegions is
    // reached.
    if (rc == kNoOSOrFixedFS) continue;
    if (rc != kOk) return rc;
    regions.push_back(region);
  }
  rc = WriteActionLog("E");
  if (rc != kOk) return rc;
  // The total uses GetLength, the same measure EraseRegions adds up. Regions of 10 and 30 give a
  // total of 40, with 0 and then 10 passed as done.
  uint64_t total = 0;
  for (const auto& r : regions) total += r.GetLength();
  return EraseRegions(regions.data(), regions.size(), total);
}

int CFP_Imp::EraseRegion(const MemoryRegion& region, bool rangeCheck) {
  if (!region.IsValid()) return kBadArgument;
  if (state_ != kStateRamLoader) return kWrongState;
  int rc = ReadDeviceState(false);
  if (rc != kOk) return rc;
  MemoryRegion target = region;
  if (map_.IsNAND()) target.SetBlockUnits(true);
  // Zeroed so that the text is a valid empty string if the check fails without writing a message.
  char message[256] = {};
  rc = map_.ValidateRange(target, message, sizeof message, rangeCheck);
  if (rc != kOk) {
    Log(kLogError, message);
    return rc;
  }
  rc = map_.ValidateRegionSectors(target);
  if (rc != kOk) return rc;
  rc = WriteActionLog("EF");
  if (rc != kOk) return rc;
  return EraseRegions(&target, 1, target.GetLength());
}

int CFP_Imp::WriteRegions(FileImage* image, bool rangeCheck, bool skipUnchanged) {
  if (image == nullptr || !image->IsValid() || image->GetRegionCount() == 0) return kBadArgument;
  if (state_ != kStateRamLoader) return kWrongState;
  int rc = ReadDeviceState(false);
  if (rc != kOk) return rc;
  // Only the start of the first region is tested here, once against the map and once against a
  // multiple of 4. The remaining checks are left to ValidateRegions.
  if (!image->IsRegionStartAligned(0, map_) || !image->IsRegionStartAlignedTo(0, 4)) return kNotWordAligned;
  char message[256] = {};
  rc = image->ValidateRegions(map_, message, sizeof message, rangeCheck);
  if (rc != kOk) {
    Log(kLogError, message);
    return rc;
  }
  rc = WriteActionLog("WF");
  if (rc != kOk) return rc;
  return WriteImage(*image, skipUnchanged);
}

int CFP_Imp::DumpFlash(FileImage* image, bool raw, bool rangeCheck) {
  if (image == nullptr || !image->IsValid()) return kBadArgument;
  if (!image->IsEncrypted() && hardware_->HasOption(2)) return kUnsupportedCommand;
  if (state_ != kStateRamLoader) return kWrongState;
  int rc = ReadDeviceState(false);
  if (rc != kOk) return rc;
  char message[256] = {};
  uint32_t spare = 0;
  if (raw) {
    // Raw dumps are checked by another rule that takes no rangeCheck, so that argument has no
    // effect here.
    rc = image->ValidateSecureRegions(map_, message, sizeof message);
    spare = map_.GetPageSize() == 2048 ? 4096 : 8192;
  } else {
    rc = image->ValidateRegions(map_, message, sizeof message, rangeCheck);
  }
  if (rc != kOk) {
    Log(kLogError, message);
    return rc;
  }
  // An encrypted dump must have region 0 both start and end aligned; a plain dump is not held to
  // this.
  if (image->IsEncrypted() && (!image->IsRegionStartAligned(0, map_) || !image->IsRegionEndAligned(0, map_)))
    return kNotSectorAligned;
  FlashImageView view = MakeFlashImageView(*image);
  FileImageDumpSink sink(*image);
  return ramLoader_.Dump(view, image->IsEncrypted(), raw, spare, &sink);
}

int CFP_Imp::RemoveMCT() {
  if (state_ != kStateRamLoader) return kWrongState;
  if (hardware_->HasOption(64)) {
    Log(kLogProgress, "Removing MCT with only flash erase.");
    MemoryRegion sector;
    if (map_.GetMCTSector(sector) != kOk) {
      Log(kLogError, "Could not find MCT region.");
      return kFailed;
    }
    // This way passes through EraseRegion and so gets its state refresh, range check and EF log
    // entry. The device-side command below writes no entry from here.
    return EraseRegion(sector, true);
  }
  Log(kLogProgress, "Removing old and backup MCT via device-side command");
  return ramLoader_.EraseAllMct();
}

// ----------------------------------------------------------------- verify

int CFP_Imp::VerifyRegions(const uint8_t* data, uint32_t length, const std::vector<MemoryRegion>& regions,
                           bool blockAddressed, uint32_t total, uint32_t* counter, const uint8_t* extra,
                           uint32_t extraLength) {
  if (state_ != kStateRamLoader) return kWrongState;
  uint32_t own = 0;
  // A total of 0 means a call on its own: progress restarts and a local counter replaces the
  // caller's. Otherwise several calls share one percentage through the counter. With total 8 and
  // the counter at 2, the first region here reports 3 * 100 / 8 = 37.
  if (total == 0) {
    notifier_->Progress(kStageVerify, 0, 0);
    total = static_cast<uint32_t>(regions.size());
    counter = &own;
  }
  if (counter == nullptr) counter = &own;
  uint32_t device = Crc32::kInitial;
  uint64_t covered = 0;
  for (const auto& region : regions) {
    uint32_t reply = 0;
    // Each reply seeds the next call, so the regions form one continuous CRC. Their order must
    // therefore match the order of the bytes in data and extra.
    const int rc = ramLoader_.CrcVerify(region, device, &reply);
    if (rc != kOk) return rc;
    device = reply;
    ++*counter;
    notifier_->Progress(kStageVerify, total != 0 ? static_cast<int>(uint64_t{*counter} * 100 / total) : 100,
                        static_cast<int>(region.GetEnd()));
    covered += region.GetLengthBytes(map_);
  }
  uint32_t host = Crc32::kInitial;
  if (data != nullptr) Crc32::Update(host, data, length);
  if (extra != nullptr) Crc32::Update(host, extra, extraLength);
  const uint64_t given = uint64_t{length} + (extra != nullptr ? extraLength : 0);
  // Whole blocks are read on the device, so the host CRC is padded to the same length. For 300000
  // bytes in three blocks of 131072, 393216 are covered and 93216 fill bytes are added: 0x00 for
  // chip kind 2, 0xFF for other kinds or when there is no descriptor.
  if (blockAddressed && covered > given) {
    // Block tails hold what the chip reads back unwritten.
    const FlashDescriptor* chip = map_.GetFlashInfo();
    Crc32::UpdateRepeat(host, covered - given, chip != nullptr && chip->kind == 2 ? 0x00 : 0xFF);
  }
  return host == device ? kOk : kVerifyMismatch;
}

int CFP_Imp::VerifyImageRegions(FileImage* image, uint32_t total, uint32_t* counter, const uint8_t* extra,
                                uint32_t extraLength) {
  // A missing or unmapped image is reported as nothing to do, which a caller can tell apart from a
  // mismatch.
  if (image == nullptr || !image->IsValid() || image->GetRegionCount() == 0) return kNothingToDo;
  const FlashImageView view = MakeFlashImageView(*image);
  return VerifyRegions(view.data, view.length, view.regions, map_.IsNAND(), total, counter, extra, extraLength);
}

int CFP_Imp::VerifyImage(FileImage* image, uint32_t total, uint32_t* counter) {
  return VerifyImageRegions(image, total, counter, nullptr, 0);
}

// Verifies against the map's file system regions, not regions held by the image. They are taken in
// index order until the image's length is covered, and an index the map cannot supply is skipped.
int CFP_Imp::VerifyFSImage(FileSystemImage* image, uint32_t total, uint32_t* counter) {
  if (image == nullptr || !image->IsValid()) return kNothingToDo;
  std::vector<MemoryRegion> regions;
  const uint64_t length = image->GetDataLength();
  uint64_t covered = 0;
  const int count = map_.GetFSRegionCount();
  for (int i = 0; i < count && covered < length; ++i) {
    MemoryRegion region;
    if (map_.GetFSRegion(i, region) != kOk) continue;
    const uint64_t bytes = region.GetLengthBytes(map_);
    if (covered + bytes > length) {
      // The last region covers only the rest of the data.
      const uint64_t rest = length - covered;
      if (region.IsBlockUnits()) {
        const uint32_t sector = map_.GetSectorSize(region.GetStart());
        if (sector == 0) return kFailed;
        // Rounds up to whole sectors: a rest of 300000 with sectors of 131072 gives 431071 /
        // 131072 = 3. The surplus is what VerifyRegions pads.
        region.SetLength(static_cast<uint32_t>((rest + sector - 1) / sector));
      } else {
        region.SetLength(static_cast<uint32_t>(rest));
      }
      covered += region.GetLengthBytes(map_);
      regions.push_back(region);
      break;
    }
    covered += bytes;
    regions.push_back(region);
  }
  if (regions.empty()) return kNothingToDo;
  return VerifyRegions(image->GetData(), image->GetDataLength(), regions, map_.IsNAND(), total, counter, nullptr, 0);
}

}  // namespace QOR_CFP
