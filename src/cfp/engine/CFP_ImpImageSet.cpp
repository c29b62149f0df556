// Loading a factory image set: partition-table changes, the parts in order,
// and the radio modem.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "cfp/crypto/Sha2Digest.h"
#include "cfp/engine/CFP_Imp.h"
#include "cfp/engine/FileImageProxy.h"
#include "cfp/images/factory/PlantFileImage.h"
#include "cfp/images/osext/DSPOSFileImage.h"
#include "cfp/images/small/LDRFileImage.h"
#include "cfp/images/ump/UMPFileImage.h"
#include "cfp/model/metrics/LittleEndian.h"
#include "cfp/model/Notifier.h"
#include "cfp/model/ResultCodes.h"
#include "cfp/vandrel/image/VandrelFileImage.h"
#include "cfp/vandrel/image/VandrelRadioImageReader.h"

namespace QOR_CFP {

namespace {

// Loads a whole factory image set onto a device that runs the RAM loader. LoadFlashImage first
// checks the parts and reshapes the partition table, then writes the parts, wipes partitions that
// moved, and loads the radio last if DecideRadio asked for it. Each table change is followed by
// ReadDeviceState, because the mappings that come after it are made from map_. Checks and table
// changes are interleaved, so an error return can leave the table changed although no part was
// written. The constants here are the partition numbers given to ResizeMctPartition.
constexpr int kPartitionOS = 0;
constexpr int kPartitionUMP = 1;
constexpr int kPartitionFS = 2;

}  // namespace

int CFP_Imp::LoadFlashImageFile(const char* fileName, bool skipUnchanged, bool forceRadio, bool removeInstaller) {
  if (fileName == nullptr) {
    Log(kLogError, "Filename is null.");
    return kBadArgument;
  }
  Log(kLogProgress, "Loading flash image via filename from disk");
  PlantFileImage set(std::make_unique<VandrelRadioImageReader>());
  // The file is read before the installer is removed, so an unreadable file leaves the device as
  // it was.
  int rc = set.LoadFile(fileName);
  if (rc != kOk) {
    Log(kLogError, "Unable to load image data from disk.");
    return rc;
  }
  if (removeInstaller) {
    Log(kLogProgress, "Removing installer");
    rc = RemoveInstaller();
    if (rc != kOk) return rc;
  }
  return LoadFlashImage(&set, skipUnchanged, forceRadio);
}

// Compares the 20-byte code digest on the device with that of the image. The load flag starts as
// true and is cleared only when the digests match and force is off, so it has meaning only
// together with kOk. Without a radio link nothing can be compared and the load is taken as needed.
int CFP_Imp::DecideRadio(const VandrelFileImage& radio, bool force, bool* load) {
  *load = true;
  if (!radio_) return kOk;
  int rc = radio_->ConnectTunnel(10000, 14000, 19200, false);
  if (rc != kOk) return rc;
  uint8_t device[20] = {}, image[20] = {};
  rc = radio_->ReadDigest(device);
  if (rc != kOk) return rc;
  rc = radio.GetCodeDigest(image);
  if (rc != kOk) return rc;
  // Force skips the comparison but not the battery check below.
  if (!force && std::memcmp(device, image, sizeof device) == 0) {
    Log(kLogProgress, "Vandrel load exists but digest is same. Skipping load.");
    *load = false;
    return kOk;
  }
  rc = radio_->CheckBattery();
  // Three battery results are folded into one code for the caller. Other results, kOk among them,
  // pass through unchanged.
  if (rc == kRadioBatteryLow || rc == kRadioBatteryRange || rc == kRadioBatteryUnknown) return kRadioBatteryLow;
  return rc;
}

int CFP_Imp::LoadRadio(const VandrelFileImage& radio, bool force) {
  if (radio_) {
    Log(kLogProgress, "Loading vandrel image to device via integrated tunnel.");
    int rc = kOk;
    // Only a failed Load is tried again, up to three times, and each try connects the tunnel
    // afresh. A failed connection ends the loop at once.
    for (int attempt = 0; attempt < 3; ++attempt) {
      rc = radio_->ConnectTunnel(10000, 14000, 19200, true);
      if (rc != kOk) return rc;
      rc = radio_->Load(radio, force);
      if (rc == kOk) return kOk;
      Logf(kLogWarning, "Vandrel Load failed with error: %i. Retrying.", rc);
    }
    return rc;
  }
  Log(kLogProgress, "Loading vandrel image to device via vandrel image.");
  // The second engine uses the same transport_, so this one has to let go of it first. It is not
  // connected again afterwards, which is why the radio must be the last part of a set.
  Disconnect();
  // The unique_ptr destroys the helper engine on each return below. The nothrow form yields null
  // on failed allocation, which is turned into kOutOfMemory.
  std::unique_ptr<CFP_Imp> radioEngine(new (std::nothrow) CFP_Imp(transport_, notifier_, 8, table_, rowCount_));
  if (!radioEngine) return kOutOfMemory;
  radioEngine->SetEnvironment(environment_);
  radioEngine->SetRadioModemFactory(radioFactory_);
  if (!radioEngine->HasRamImageLibrary()) return kNothingToDo;
  int rc = radioEngine->SelectDefaultRamImage(1000, -1, false, false);
  if (rc != kOk) return rc;
  RadioModemLink* link = radioEngine->GetRadioModem();
  if (link == nullptr) return kOutOfMemory;
  rc = link->ConnectTunnel(10000, 14000, 19200, true);
  if (rc != kOk) return rc;
  return link->Load(radio, force);
}

int CFP_Imp::LoadFlashImage(PlantFileImage* imageSet, bool skipUnchanged, bool forceRadio) {
  Log(kLogProgress, "Loading flash image from memory image.");
  if (imageSet == nullptr || !imageSet->IsValid()) {
    Log(kLogError, "Flash image not valid.");
    return kBadArgument;
  }
  if (state_ != kStateRamLoader) {
    Log(kLogError, "Not connected to a ramimage.");
    return kWrongState;
  }
  const OSFileImage& osImage = imageSet->GetOSImage();
  const bool hasOS = osImage.IsValid();
  int rc = ReadDeviceState(hasOS);
  if (rc != kOk) {
    Log(kLogError, "Could not re-read device state.");
    return rc;
  }
  // Logs the text and hands back the given code, so an error site can report and return in one
  // statement.
  auto fail = [&](const char* text, int result) {
    Log(kLogError, text);
    return result;
  };
  // 2: a hardware id override applies to the OS type of the image.
  if (!hardware_->HasOption(128)) {
    Log(kLogProgress, "Checking HWID override.");
    const uint32_t overrideId = bootrom_.GetHWIDOverride();
    const uint32_t osType = hasOS ? (osImage.GetOS().GetSTPProtocolVersion() & 0xFF) : 0;
    // An override of 0 means none is set. The mask holds one bit for each OS type: type 3 with
    // mask 0x8 gives 0x8 >> 3 = 1, so the image's hardware id must equal the override. The limit
    // of 32 keeps the shift within a 32-bit mask.
    if (hasOS && overrideId != 0 && osType < 32 && (bootrom_.GetHWIDOverrideMask() >> osType & 1u) != 0 &&
        osImage.GetOS().GetHardwareID() != overrideId)
      return fail("OS hardware id does not match the hardware id override.", kHardwareIdMismatch);
  }
  // 3: UMP files need an NDK-capable OS and the resizable layout.
  const bool hasUMP = imageSet->GetUMPFileCount() != 0;
  if (hasUMP) {
    uint32_t abi = 0;
    uint8_t style = 0;
    // The ABI entry is taken from the OS that will be on the device after the load: the one in the
    // set if there is one, otherwise the one already installed. A missing entry and an entry of 0
    // give different errors.
    if (hasOS) {
      if (!osImage.GetOS().FindVersion(11, abi, style))
        return fail("Could not find NDK ABI version entry in OS image.", kNothingToDo);
    } else {
      if (!os_.HasMetrics() || !os_.IsPresent()) return fail("Cannot load UMP fileimage without an OS.", kNoOSOrFixedFS);
      if (!os_.FindVersion(11, abi, style))
        return fail("Could not find NDK ABI version entry on device.", kNothingToDo);
    }
    if (abi == 0) return fail("Cannot load UMP fileimage on an unsupported device.", kUMPNotSupported);
    if (!map_.HasUMPLayout()) {
      if ((rc = ramLoader_.UpgradeMctToResizable()) != kOk) return fail("Error when upgrading MCT to resizable", rc);
      if ((rc = ReadDeviceState(hasOS)) != kOk) return fail("Could not re-read device state after upgrade of MCT.", rc);
      // Only an OS that stays on the device is fitted here. An OS in the set gets its partition
      // sized in step 5 from the length of its data.
      if (!hasOS && os_.HasMetrics()) {
        // The OS end is exclusive: the partition keeps exactly the OS's bytes.
        const uint32_t size = os_.GetEnd() - os_.GetStart();
        if ((rc = ramLoader_.ResizeMctPartition(kPartitionOS, size)) != kOk) {
          char line[1024];
          std::snprintf(line, sizeof line, "Could not resize OS partition of MCT to %i bytes", static_cast<int>(size));
          return fail(line, rc);
        }
        if ((rc = ReadDeviceState(hasOS)) != kOk) return fail("Could not re-read device state after resize of MCT.", rc);
      }
    }
  }
  // 4: where the UMP and file system lie before this load.
  MemoryRegion oldUMP, oldFS;
  // Remembers whether oldUMP and oldFS were filled; step 17 must not compare against them
  // otherwise. They are recorded after a possible upgrade but before the resizes that follow, so
  // the comparison shows what those resizes moved.
  const bool umpLayout = map_.HasUMPLayout();
  if (umpLayout) {
    if (map_.GetUMPRegion(oldUMP) != kOk) return fail("Cannot find UMP region after upgrade.", kRegionNotFound);
    if (map_.GetFSRegionCount() > 1)
      return fail("More than one FS partition found. Don't know how to handle.", kRegionNotFound);
    if (map_.GetFSRegionCount() < 1 || map_.GetFSRegion(0, oldFS) != kOk)
      return fail("Cannot find FS region after upgrade.", kRegionNotFound);
  }
  // 5: the OS against the bootrom and its LDR split data.
  const LDRFileImage& ldr = imageSet->GetLDRImage();
  const uint8_t* split = nullptr;
  if (hasOS) {
    // An OS the bootrom refuses is caught before its partition is resized. Step 8 repeats the
    // check against the table as read again since.
    if ((rc = bootrom_.CheckOS(&osImage.GetOS(), &map_.GetTable(), false, notifier_)) != kOk)
      return fail("Error during check of OS against bootrom.", rc);
    if (osImage.GetOS().IsCompanionDevice()) {
      uint32_t offset = 0;
      // The split data are a 4-byte word followed by a 64-byte SHA-512 digest, 68 bytes in all, so
      // in an OS of 1000 bytes the highest valid offset is 932. The sum is made in 64 bits so that
      // a large offset cannot wrap around and pass.
      if (osImage.GetOS().GetCompanionOffset(0, osImage.GetDataLength(), offset) != kOk ||
          uint64_t{offset} + 4 + kSha512DigestSize > osImage.GetDataLength())
        return fail("Could not read LDR split info from OS binary", kBadArgument);
      const uint8_t* at = osImage.GetData() + offset;
      // A first word of 0 means the OS needs no LDR data: split stays null and the OS is later
      // written alone. Otherwise split points into the set's own OS bytes and is valid only as
      // long as they are.
      if (ReadLE32(at) != 0) {
        if (!ldr.IsValid())
          return fail("OS requires additional LDR data file to load. None found in input file.", kLdrFileMissing);
        uint8_t digest[kSha512DigestSize];
        Sha512Digest(ldr.GetDataLength(), ldr.GetData(), digest);
        if (std::memcmp(digest, at + 4, sizeof digest) != 0)
          return fail("Hash mismatch between LDR file and OS split data", kLdrHashMismatch);
        split = at;
      }
    }
    if (map_.HasUMPLayout()) {
      if ((rc = ramLoader_.ResizeMctPartition(kPartitionOS, osImage.GetDataLength())) != kOk) {
        char line[1024];
        std::snprintf(line, sizeof line, "Could not do final resize of OS partition of MCT to %i bytes",
                      static_cast<int>(osImage.GetDataLength()));
        return fail(line, rc);
      }
      if ((rc = ReadDeviceState(hasOS)) != kOk) return fail("Could not reread device state after final OS resize", rc);
    }
  }
  // 6: the radio image and whether it needs loading.
  VandrelFileImage radio;
  bool loadRadio = false;
  const FileImage& radioBytes = imageSet->GetRadioImage();
  if (radioBytes.IsValid()) {
    if ((rc = radio.LoadFromMemory(radioBytes.GetData(), radioBytes.GetDataLength())) != kOk)
      return fail("Could not load vandrel file image.", rc);
    // Decided here although the modem is loaded last, so that a radio error or a low battery found
    // over the link stops the load before any part is written.
    if ((rc = DecideRadio(radio, forceRadio, &loadRadio)) != kOk) return fail("Could not validate vandrel.", rc);
  }
  // 7: the OS extension and its partition.
  FileImageProxy<OSExtFileImage> osext(imageSet->GetOSExtImage());
  if (osext.IsValid()) {
    MemoryRegion region;
    if (map_.GetOSExtRegion(region) == kRegionNotFound) {
      // A failure is only traced. Whether the load goes on depends on the state read next and on
      // SetRegionsFromMap.
      if (AddOSExtensionPartition() != kOk) Log(kLogTrace, "Fail calling AddOSExtensionPartition\n");
      if ((rc = ReadDeviceState(hasOS)) != kOk) return fail("Could not reread device state after adding OSExt.", rc);
    }
    if ((rc = osext.SetRegionsFromMap(map_)) != kOk) return fail("Could not set mappings on OSExt.", rc);
  }
  // 8: the OS.
  OSImageProxy os(osImage);
  if (hasOS) {
    MemoryRegion region;
    // Either sign of an installer is enough to refuse: metrics that say it is present, or a region
    // in the map.
    if ((installer_.HasMetrics() && installer_.IsPresent()) || map_.GetInstallerRegion(region) == kOk)
      return fail("Found installer partition when trying to load an OS.", kInstallerPresent);
    Log(kLogProgress, "Checking if OS is supported.");
    if ((rc = osImage.GetOS().CheckMetricsVersion()) != kOk) return fail("OS Not supported.", rc);
    if ((rc = bootrom_.CheckOS(&osImage.GetOS(), &map_.GetTable(), false, notifier_)) != kOk)
      return fail("OS not supported on bootrom.", rc);
    if (bootrom_.IsSecurityEnabled()) {
      Log(kLogProgress, "Verifying OS Signature.");
      if ((rc = os.VerifySignature(4, false)) != kOk) return fail("Could not verify OS signature.", rc);
    }
    // The image in the set is const, so its flash regions are set on the proxy, which is also what
    // gets written when there is no split.
    if ((rc = os.SetRegionsFromMap(map_)) != kOk) return fail("Could not set mappings on OS image.", rc);
    if (split != nullptr) {
      // The LDR data follow the OS in flash.
      const uint32_t offset = osImage.GetMetricsOffset();
      // This test also keeps the subtraction below from wrapping around.
      if (offset >= osImage.GetDataLength()) return fail("Could not init hacked metrics", kBadArgument);
      const size_t available = std::min<size_t>(osImage.GetDataLength() - offset, 4096);
      // The metrics are changed in a copy, so the OS bytes written to flash stay as they were
      // verified. The word at 12 grows by the first split word: 0x100000 with a split word of
      // 0x2000 becomes 0x102000. A record shorter than 16 bytes or starting with 0x10000 is left
      // unchanged.
      std::vector<uint8_t> record(osImage.GetData() + offset, osImage.GetData() + offset + available);
      if (record.size() >= 16 && ReadLE32(record.data()) != 0x10000) {
        WriteLE32(record.data() + 12, ReadLE32(record.data() + 12) + ReadLE32(split));
      }
      OS hacked;
      if ((rc = hacked.SetMetrics(record.data(), OS::kOwnLength, nullptr, record.size())) != kOk)
        return fail("Could not init hacked metrics", rc);
      if ((rc = map_.SetOS(hacked)) != kOk) return fail("Could not init memory map with OS metrics.", rc);
    } else if ((rc = map_.SetOS(osImage.GetOS())) != kOk) {
      return fail("Could not init memory map with OS metrics.", rc);
    }
  }
  // 9: the DSP OS.
  FileImageProxy<DSPOSFileImage> dspos(imageSet->GetDSPOSImage());
  if (dspos.IsValid()) {
    if ((rc = bootrom_.CheckHardwareID(&imageSet->GetDSPOSImage().GetMetrics())) != kOk)
      return fail("DSPOS not appropriate for bootrom.", rc);
    if ((rc = dspos.SetRegionsFromMap(map_)) != kOk) return fail("Could not set mappings on DSPOS image.", rc);
  }
  // 10: the UMP partition sized for the set's UMP files.
  FileImage umpImage;
  if (hasUMP) {
    // Step 3 has already upgraded the table for a set with UMP files; the layout is tested again
    // because the map may have been read anew since.
    if (!map_.HasUMPLayout()) {
      Log(kLogProgress, "Cannot load UMP fileimage on an unsupported device.");
      return kFailed;
    }
    uint32_t length = 0;
    if ((rc = imageSet->GetUMPPartition().GetTotalLength(&length)) != kOk) return rc;
    const uint32_t sector = map_.GetSectorSize(0);
    // Rounds up to whole sectors: a length of 100000 with sectors of 65536 gives 165535 / 65536 =
    // 2 sectors, or 131072 bytes. A sector size of 0 leaves the length as it is and avoids a
    // division by zero.
    const uint32_t size = sector != 0 ? (length + sector - 1) / sector * sector : length;
    if ((rc = ramLoader_.ResizeMctPartition(kPartitionUMP, size)) != kOk) {
      char line[1024];
      std::snprintf(line, sizeof line, "Error while resizing UMP partition to %i bytes.", static_cast<int>(size));
      return fail(line, rc);
    }
    if ((rc = ReadDeviceState(hasOS)) != kOk) return fail("Could not reread device state after UMP partition resize.", rc);
  }
  // 11: the file system.
  const FileSystemImage& fsImage = imageSet->GetFSImage();
  FSImageProxy fs(fsImage);
  // PlaceFSImage works with both this owner and the plain pointer below. They are declared outside
  // the block so that they last until the file system is written; placedFS stays null when the set
  // has none.
  std::unique_ptr<FileSystemImage> upgraded;
  FileSystemImage* placedFS = nullptr;
  if (fsImage.IsValid()) {
    // The file system has to suit the OS it will run with, which is the set's own OS or else the
    // one on the device.
    if (hasOS) {
      if ((rc = osImage.GetOS().CheckFileSystem(fsImage)) != kOk) return fail("FS is not appropriate for OS in image.", rc);
    } else {
      if (!os_.HasMetrics()) return fail("No OS found on device.", kNoOSOrFixedFS);
      if ((rc = os_.CheckFileSystem(fsImage)) != kOk) return fail("FS is not appropriate for OS on device.", rc);
    }
    if (fsImage.IsEncrypted()) return kEncryptedFSImage;
    if (map_.HasUMPLayout()) {
      uint64_t bytes = 0;
      // The file system partition is given the space behind the UMP partition, so this must come
      // after the UMP resize in step 10.
      if ((rc = map_.GetSpaceAfterUMP(&bytes)) != kOk) return fail("Could not get FS partition size with slack", rc);
      if ((rc = ramLoader_.ResizeMctPartition(kPartitionFS, static_cast<uint32_t>(bytes))) != kOk) {
        char line[1024];
        std::snprintf(line, sizeof line, "Error while resizing FS partition to %i bytes.", static_cast<int>(bytes));
        return fail(line, rc);
      }
      if ((rc = ReadDeviceState(hasOS)) != kOk) return fail("Could not reread device state after FS partition resize.", rc);
    }
    rc = PlaceFSImage(fs, upgraded, &placedFS, "Could not upgrade FS image sector size.");
    // Only kSectorSizeUpgrade gets a message here; other codes are returned without one.
    if (rc != kOk) return rc == kSectorSizeUpgrade ? fail("Could not set mappings on FS image.", rc) : rc;
  }
  // 12 to 16: the action-log entry, then every part. A part whose trailer
  // CRC was wrong when the set was read is still loaded, but said so.
  auto noteTrailer = [&](const SignedFileImage& part, const char* name) {
    if (part.IsValid() && part.TrailerCrcWasWrong())
      Logf(kLogWarning, "The %s image's trailer CRC was wrong when the set was read; it is loaded as it is.", name);
  };
  // One entry stands for the whole set, since WriteImage adds none of its own. If it cannot be
  // written, no part is loaded.
  if ((rc = WriteActionLog("LI")) != kOk) return fail("Could not write to LAL", rc);
  noteTrailer(osImage, "OS");
  noteTrailer(imageSet->GetDSPOSImage(), "DSPOS");
  noteTrailer(imageSet->GetOSExtImage(), "OSExt");
  if (hasOS) {
    Log(kLogProgress, "Loading OS image to device.");
    if (split != nullptr) {
      FileImage combined;
      MemoryRegion first;
      // Region 0 was mapped in step 8. Its start is kept and its length is stretched over both
      // pieces, so 3000000 OS bytes and 200000 LDR bytes become one write of 3200000 bytes from
      // the start of the OS.
      os.GetRegion(0, first);
      const uint64_t total = uint64_t{osImage.GetDataLength()} + ldr.GetDataLength();
      // The sum is 64 bits wide and tested first because an image length holds only 32 bits.
      if (total > UINT32_MAX || combined.SetDataLength(static_cast<uint32_t>(total)) != kOk)
        return fail("Error while allocating LDRAppended OS buffer.", kOutOfMemory);
      std::memcpy(combined.GetData(), osImage.GetData(), osImage.GetDataLength());
      std::memcpy(combined.GetData() + osImage.GetDataLength(), ldr.GetData(), ldr.GetDataLength());
      first.SetLengthBytes(static_cast<uint32_t>(total), map_);
      if (combined.SetRegionCount(1) != kOk || combined.SetRegion(0, first) != kOk)
        return fail("Error while copying OS data into combined object.", kOutOfMemory);
      rc = WriteImage(combined, skipUnchanged);
    } else {
      rc = WriteImage(os, skipUnchanged);
    }
    if (rc != kOk) return fail("Failed loading OS image.", rc);
  }
  if (dspos.IsValid()) {
    Log(kLogProgress, "Loading DSPOS image to device.");
    if ((rc = WriteImage(dspos, skipUnchanged)) != kOk) return fail("Failed loading DSPOS image.", rc);
  }
  if (osext.IsValid()) {
    Log(kLogProgress, "Loading OSExt image to device.");
    if ((rc = WriteImage(osext, skipUnchanged)) != kOk) return fail("Failed loading OSExt image.", rc);
  }
  if (hasUMP) {
    MemoryRegion region;
    if ((rc = imageSet->GetUMPPartition().CopyTo(umpImage)) != kOk) return rc;
    // The region is looked up only now, after the last table change, so that it fits the layout
    // left by the file system resize.
    if ((rc = map_.GetUMPRegion(region)) != kOk) return rc;
    if (map_.IsNAND()) umpImage.SetBlockSize(map_.GetSectorSize(0));
    if ((rc = umpImage.SetRegionCount(1)) != kOk || (rc = umpImage.SetRegion(0, region)) != kOk) return rc;
    if ((rc = WriteImage(umpImage, skipUnchanged)) != kOk) return rc;
  }
  if (placedFS != nullptr) {
    // Has to come before the write, because it clears flash for the same image that is written
    // next.
    if ((rc = ClearFSDelta(*placedFS, skipUnchanged)) != kOk) return fail("Failed clearing flash for FS delta.", rc);
    Log(kLogProgress, "Loading FS image to device.");
    if ((rc = WriteImage(*placedFS, skipUnchanged)) != kOk) return fail("Failed loading FS image to device.", rc);
  }
  // 17: partitions that moved under data this set does not bring.
  if (map_.HasUMPLayout()) {
    Log(kLogProgress, "Wiping corrupted partitions.");
    if (umpLayout && !hasUMP) {
      MemoryRegion now;
      if (map_.GetUMPRegion(now) != kOk) return fail("Could not find MCT to wipe.", kRegionNotFound);
      // Kept only if the partition starts where it did and still reaches the old end. With old
      // blocks 100-119, a new range of 100-139 is left alone, while 104-123 or 100-109 is wiped. A
      // set with UMP files skips this, as its data have just been written.
      if (now.GetStart() != oldUMP.GetStart() || now.GetEnd() < oldUMP.GetEnd()) {
        notifier_->Print(
            "\n\n*** The UMP region has been moved and therefore is corrupted. The UMP region will be wiped. ***");
        notifier_->Print("\n*** You will need to reload the UMP on your device. ***\n\n");
        if ((rc = EraseRegions(&now, 1, now.GetLength())) != kOk) return fail("Failed to wipe UMP region.", rc);
      }
    }
    if (umpLayout && !fsImage.IsValid()) {
      const int count = map_.GetFSRegionCount();
      if (count > 1) return fail("More than one FS partition found. Don't know how to handle.", kRegionNotFound);
      MemoryRegion now;
      if (count < 1 || map_.GetFSRegion(0, now) != kOk) return fail("Could not find FS to wipe.", kRegionNotFound);
      // The partition only grew downwards, so the old file system is still in place and just the
      // new space in front is erased. Old blocks 200-999 and new blocks 180-999 give a hole of
      // 180-199; the end is inclusive, hence the minus 1. A changed start in other cases, or an
      // end before the old one, wipes the whole region.
      if (now.GetStart() < oldFS.GetStart() && now.GetEnd() == oldFS.GetEnd()) {
        MemoryRegion hole(now.GetStart(), MemoryRegion::End{oldFS.GetStart() - 1}, now.IsBlockUnits());
        if ((rc = EraseRegions(&hole, 1, hole.GetLength())) != kOk)
          return fail("Failed to wipe hole between old and new FS region.", rc);
      } else if (now.GetStart() != oldFS.GetStart() || now.GetEnd() < oldFS.GetEnd()) {
        notifier_->Print(
            "\n\n*** The FS region has been moved and therefore is corrupted. The FS region will be wiped. ***");
        notifier_->Print("\n*** You will need to reload the FS on your device. ***\n\n");
        if ((rc = EraseRegions(&now, 1, now.GetLength())) != kOk) return fail("Failed to wipe FS region.", rc);
      }
    }
  }
  // 18: the radio modem.
  if (loadRadio) return LoadRadio(radio, forceRadio);
  return kOk;
}

}  // namespace QOR_CFP
