// Adding parts to a factory image set one by one: each new part is checked
// against the parts already held, so a set never pairs images made for
// different devices.

#include <algorithm>

#include "cfp/images/factory/PlantFileImage.h"
#include "cfp/model/ResultCodes.h"

namespace QOR_CFP {

namespace {

// Present needs both the valid flag and a length, so dropping the data alone would do for it, but
// other code asks IsValid on its own, as RemoveSwPartListEntry does.
void MakeAbsent(FileImage& member) {
  member.FreeData();
  member.SetValid(false);
}

// The part must carry a signature that verifies. Locating the records may
// clear the image's valid flag on a malformed trailer; the image itself is
// unchanged, so the flag is put back.
int RequireSignature(SignedFileImage& image) {
  // An image without a signature gives kNotSigned; one whose signature does not verify gives the
  // result of the check.
  if (!image.HasSignature(Any)) return kNotSigned;
  const bool valid = image.IsValid();
  const int result = image.VerifySignature(Any, false);
  image.SetValid(valid);
  return result;
}

// The setters compare this byte of the hardware id when they decide on QCNV and radio images.
uint32_t LowByte(uint32_t hardwareId) { return hardwareId & 0xFF; }

}  // namespace

// Leaves the reader holding the image just checked. The id has to pass both tests: 0x4000905 has
// low byte 5 and fits if the image lists it, while 0x4000904 is refused even if it is listed.
int PlantFileImage::CheckRadioFits(const uint8_t* radio, uint32_t length, uint32_t hardwareId) const {
  if (int rc = radioReader_->Read(radio, length); rc != kOk) return rc;
  const std::vector<uint32_t> ids = radioReader_->GetValueTable();
  if (LowByte(hardwareId) != 5 || std::find(ids.begin(), ids.end(), hardwareId) == ids.end())
    return kNotForThisRadio;
  return kOk;
}

int PlantFileImage::SetBootromImage(BootromFileImage* image, uint32_t size) {
  if (image == nullptr) {
    MakeAbsent(bootrom_);
    return kOk;
  }
  // Each check runs against the new bootrom before bootrom_ is touched, so a refused image leaves
  // the held one in place. A secure bootrom also needs signatures on the OS, DSP OS and OS
  // extension already in the set; adding them in another order doesn't avoid this, because their
  // own setters ask the bootrom too.
  const Bootrom& bootrom = image->GetBootrom();
  if (int rc = bootrom.CheckSupportedDevice(); rc != kOk) return rc;
  const bool secure = bootrom.IsSecure();
  if (Present(os_)) {
    if (int rc = bootrom.CheckOS(&os_.GetOS(), nullptr, false, nullptr); rc != kOk) return rc;
    if (secure)
      if (int rc = RequireSignature(os_); rc != kOk) return rc;
  }
  if (Present(dspos_)) {
    if (int rc = bootrom.CheckHardwareID(&dspos_.GetMetrics()); rc != kOk) return rc;
    if (secure)
      if (int rc = RequireSignature(dspos_); rc != kOk) return rc;
  }
  if (Present(osext_) && secure)
    if (int rc = RequireSignature(osext_); rc != kOk) return rc;
  const uint32_t id = bootrom.GetHardwareID();
  // Ids ending in 04 or 07 take a QCNV image, so 0x4000904 passes and 0x4000905 does not.
  // SetQCNVImage applies the same test from the other side; the two must stay alike, or the result
  // would depend on which part came first.
  if (Present(qcnv_) && LowByte(id) != 4 && LowByte(id) != 7) return kQCNVNotForDevice;
  if (Present(radio_))
    if (int rc = CheckRadioFits(radio_.GetData(), radio_.GetDataLength(), id); rc != kOk) return rc;
  const uint32_t length = image->GetDataLength();
  // A size of 0 stands for the image's own length; another value is handed to the load beside the
  // real data length.
  return bootrom_.LoadFromMemory(image->GetData(), length, size != 0 ? size : length);
}

int PlantFileImage::SetOSImage(OSFileImage* image) {
  if (image == nullptr) {
    MakeAbsent(os_);
    return kOk;
  }
  const OS& os = image->GetOS();
  // The checks on the image itself and against the held file system, bootrom, QCNV, DSP OS and
  // radio images come before the load, so a refusal leaves the former OS as it was.
  if (int rc = os.CheckMetricsVersion(); rc != kOk) return rc;
  if (Present(fs_))
    if (int rc = os.CheckFileSystem(fs_); rc != kOk) return rc;
  if (Present(bootrom_)) {
    const Bootrom& bootrom = bootrom_.GetBootrom();
    if (int rc = bootrom.CheckOS(&os, nullptr, false, nullptr); rc != kOk) return rc;
    if (bootrom.IsSecurityEnabled())
      if (int rc = RequireSignature(*image); rc != kOk) return rc;
  }
  const uint32_t id = os.GetHardwareID();
  // An OS has two ways to match a QCNV image: low byte 4 in its hardware id, or radio code 10.
  // SetQCNVImage uses the same pair when no bootrom is held.
  if (Present(qcnv_) && LowByte(id) != 4 && os.GetRadioCode() != 10) return kQCNVNotForDevice;
  if (Present(dspos_) && dspos_.GetMetrics().GetHardwareID() != id) return kHardwareIdMismatch;
  if (Present(radio_))
    if (int rc = CheckRadioFits(radio_.GetData(), radio_.GetDataLength(), id); rc != kOk) return rc;
  const int rc = os_.LoadFromMemory(image->GetData(), image->GetDataLength());
  if (rc == kOk) {
    // The trailer status belongs to the source image and is carried over once the bytes are
    // loaded.
    os_.TakeTrailerCrcStatus(*image);
    valid_ = true;
    // Leave to split the OS over two chips holds for one OS image. It is withdrawn with each new
    // one, so SetOSSplitAllowed has to be called after this method, not before.
    osSplitAllowed_ = false;
  }
  return rc;
}

int PlantFileImage::SetDSPOSImage(DSPOSFileImage* image) {
  if (image == nullptr) {
    MakeAbsent(dspos_);
    return kOk;
  }
  if (Present(os_)) {
    // An invalid image counts as hardware id 0, so it is refused beside an OS with any other id.
    const uint32_t id = image->IsValid() ? image->GetMetrics().GetHardwareID() : 0;
    if (id != os_.GetOS().GetHardwareID()) return kHardwareIdMismatch;
  }
  if (Present(bootrom_)) {
    const Bootrom& bootrom = bootrom_.GetBootrom();
    if (int rc = bootrom.CheckHardwareID(&image->GetMetrics()); rc != kOk) return rc;
    if (bootrom.IsSecure())
      if (int rc = RequireSignature(*image); rc != kOk) return rc;
  }
  const int rc = dspos_.LoadFromMemory(image->GetData(), image->GetDataLength());
  if (rc == kOk) {
    dspos_.TakeTrailerCrcStatus(*image);
    valid_ = true;
  }
  return rc;
}

int PlantFileImage::SetOSExtImage(OSExtFileImage* image) {
  if (image == nullptr) {
    MakeAbsent(osext_);
    return kOk;
  }
  // The signature under a secure bootrom is the one condition here; no hardware id is compared for
  // the OS extension.
  if (Present(bootrom_) && bootrom_.GetBootrom().IsSecure())
    if (int rc = RequireSignature(*image); rc != kOk) return rc;
  const int rc = osext_.LoadFromMemory(image->GetData(), image->GetDataLength());
  if (rc == kOk) {
    osext_.TakeTrailerCrcStatus(*image);
    valid_ = true;
  }
  return rc;
}

int PlantFileImage::SetVandrelImage(const FileImage* image) {
  if (image == nullptr) {
    MakeAbsent(radio_);
    return kOk;
  }
  const uint8_t* bytes = image->GetData();
  const uint32_t length = image->GetDataLength();
  // This read comes first because a set with neither bootrom nor OS has no id to compare, and then
  // it is the sole proof that the bytes are a radio image. When both are held, the image must list
  // both ids.
  if (int rc = radioReader_->Read(bytes, length); rc != kOk) return rc;
  if (Present(bootrom_))
    if (int rc = CheckRadioFits(bytes, length, bootrom_.GetBootrom().GetHardwareID()); rc != kOk) return rc;
  if (Present(os_))
    if (int rc = CheckRadioFits(bytes, length, os_.GetOS().GetHardwareID()); rc != kOk) return rc;
  // An image of length 0 is refused here, so it can't replace the held one; null is the way to
  // remove it.
  if (length == 0 || CopyInto(radio_, bytes, length) != kOk) return kFailed;
  valid_ = true;
  return kOk;
}

int PlantFileImage::SetFSImage(const FileSystemImage* image) {
  if (image == nullptr) {
    MakeAbsent(fs_);
    return kOk;
  }
  if (Present(os_))
    if (int rc = os_.GetOS().CheckFileSystem(*image); rc != kOk) return rc;
  // An image without bytes must not replace the one held.
  if (!Present(*image)) return kFailed;
  // The whole dump header, hardware id included, so the container keeps
  // everything the dump said about itself.
  static_cast<FileSystemHeader&>(fs_) = static_cast<const FileSystemHeader&>(*image);
  // The header of fs_ has already been overwritten at this point. If the data does not follow, the
  // old image can't be kept, so the member becomes absent instead of holding a header and data
  // that don't belong together.
  if (CopyInto(fs_, image->GetData(), image->GetDataLength()) != kOk || !fs_.IsValid()) {
    MakeAbsent(fs_);
    return kFailed;
  }
  fs_.SetEncrypted(image->IsEncrypted());
  valid_ = true;
  return kOk;
}

int PlantFileImage::SetQCNVImage(const QCNVFileImage* image) {
  if (image == nullptr) {
    MakeAbsent(qcnv_);
    return kOk;
  }
  if (Present(bootrom_)) {
    // A held bootrom decides alone, and the OS is asked when there is none. With a bootrom id
    // ending in 07 the image is accepted without a look at the OS.
    const uint32_t low = LowByte(bootrom_.GetBootrom().GetHardwareID());
    if (low != 4 && low != 7) return kQCNVNotForDevice;
  } else if (Present(os_)) {
    if (LowByte(os_.GetOS().GetHardwareID()) != 4 && os_.GetOS().GetRadioCode() != 10) return kQCNVNotForDevice;
  }
  if (!Present(*image)) return kFailed;
  qcnv_.SetDataVersion(image->GetDataVersion());
  // As with the file system, the data version is already changed, so a failed copy makes the
  // member absent.
  if (CopyInto(qcnv_, image->GetData(), image->GetDataLength()) != kOk || !qcnv_.IsValid()) {
    MakeAbsent(qcnv_);
    return kFailed;
  }
  return kOk;
}

int PlantFileImage::SetAppImage(const AppFileImage* image) {
  if (image == nullptr) {
    MakeAbsent(app_);
    return kOk;
  }
  if (int rc = image->GetApp().CheckMetricsVersion(); rc != kOk) return rc;
  const int rc = app_.LoadFromMemory(image->GetData(), image->GetDataLength());
  // The slot counts as filled from the first successful load on. Removing the image with null does
  // not set the flag back.
  if (rc == kOk) appSlotEmpty_ = false;
  return rc;
}

int PlantFileImage::SetLDRImage(const LDRFileImage* image) {
  if (image == nullptr) {
    MakeAbsent(ldr_);
    return kOk;
  }
  // An OS whose companion version is 0 takes no LDR data. Without an OS in the set the data is
  // accepted unchecked.
  if (Present(os_) && os_.GetOS().GetCompanionVersion() == 0) return kOSTakesNoLDR;
  return ldr_.LoadFromMemory(image->GetData(), image->GetDataLength());
}

int PlantFileImage::AddSwPartListEntry(const char* name) {
  if (name == nullptr) {
    MakeAbsent(swParts_);
    return kOk;
  }
  // The list is created with its first entry, so callers need no separate step for it. The null
  // case above drops the whole list, and the next name starts a new one.
  if (!swParts_.IsValid())
    if (int rc = swParts_.CreateEmpty(); rc != kOk) return rc;
  if (swParts_.GetPartCount() >= SwPartListFileImage::kMaxParts) return kPartListFull;
  return swParts_.AddPart(name) ? kOk : kBadArgument;
}

int PlantFileImage::RemoveSwPartListEntry(int index) {
  if (!swParts_.IsValid()) return kNoPartList;
  if (index < 0) return kBadArgument;
  return swParts_.RemovePart(static_cast<uint32_t>(index));
}

int PlantFileImage::AddLabel(const char* text) {
  if (text == nullptr) {
    label_.Clear();
    return kOk;
  }
  if (label_.GetLabelCount() >= LabelFileImage::kSlots) return kLabelsFull;
  return label_.AddLabel(text);
}

int PlantFileImage::RemoveLabel(int index) {
  if (index < 0) return kBadArgument;
  return label_.RemoveLabel(static_cast<uint32_t>(index));
}

int PlantFileImage::SetRegionsFromMap(const MemoryMap& map) {
  // Members that are absent are skipped. The first one that can't take its region ends the loop,
  // and those before it keep their new regions.
  FileImage* const members[] = {&bootrom_, &os_, &dspos_, &osext_, &fs_, &swParts_, &qcnv_};
  for (FileImage* member : members)
    if (Present(*member))
      if (int rc = member->SetRegionsFromMap(map); rc != kOk) return rc;
  return kOk;
}

int PlantFileImage::Merge(PlantFileImage& other) {
  // Every part of a set is already in itself.
  if (&other == this) return kBadArgument;
  struct Step {
    bool otherHas;
    bool thisHas;
    int (*set)(PlantFileImage& self, PlantFileImage& from);
  };
  // Presence on both sides is recorded here, before any step runs. Each step then goes through the
  // public setter, so a merged part meets the same checks as one added by hand. Bootrom and OS
  // come first, and the later parts are checked against them.
  const Step steps[] = {
      {Present(other.bootrom_), Present(bootrom_),
       [](PlantFileImage& self, PlantFileImage& from) { return self.SetBootromImage(&from.bootrom_); }},
      {Present(other.os_), Present(os_),
       [](PlantFileImage& self, PlantFileImage& from) { return self.SetOSImage(&from.os_); }},
      {Present(other.dspos_), Present(dspos_),
       [](PlantFileImage& self, PlantFileImage& from) { return self.SetDSPOSImage(&from.dspos_); }},
      {Present(other.osext_), Present(osext_),
       [](PlantFileImage& self, PlantFileImage& from) { return self.SetOSExtImage(&from.osext_); }},
      {Present(other.exportTable_), Present(exportTable_),
       [](PlantFileImage& self, PlantFileImage& from) { return self.SetExportTable(&from.exportTable_); }},
      {Present(other.fs_), Present(fs_),
       [](PlantFileImage& self, PlantFileImage& from) { return self.SetFSImage(&from.fs_); }},
      {Present(other.qcnv_), Present(qcnv_),
       [](PlantFileImage& self, PlantFileImage& from) { return self.SetQCNVImage(&from.qcnv_); }},
      {Present(other.app_), Present(app_),
       [](PlantFileImage& self, PlantFileImage& from) { return self.SetAppImage(&from.app_); }},
      {Present(other.importTable_), Present(importTable_),
       [](PlantFileImage& self, PlantFileImage& from) { return self.SetImportTable(&from.importTable_); }},
      {Present(other.failureTable_), Present(failureTable_),
       [](PlantFileImage& self, PlantFileImage& from) { return self.SetFailureTable(&from.failureTable_); }},
      {Present(other.radio_), Present(radio_),
       [](PlantFileImage& self, PlantFileImage& from) { return self.SetVandrelImage(&from.radio_); }},
  };
  // A part held by both sets ends the merge with kPartAlreadyInSet, even if the two are equal.
  // Parts taken by earlier steps stay in this set.
  for (const Step& step : steps) {
    if (!step.otherHas) continue;
    if (step.thisHas) return kPartAlreadyInSet;
    if (int rc = step.set(*this, other); rc != kOk) return rc;
  }
  if (other.swParts_.IsValid()) {
    const uint32_t count = std::min(other.swParts_.GetPartCount(), SwPartListFileImage::kMaxParts);
    for (uint32_t i = 0; i < count; ++i) {
      // A free entry gives no name, which makes this set's list absent.
      const std::optional<std::string> part = other.swParts_.GetPart(i);
      if (int rc = AddSwPartListEntry(part ? part->c_str() : nullptr); rc != kOk) return rc;
    }
  }
  // False forbids replacing a UMP file this set already has.
  for (uint32_t i = 0; i < other.ump_.GetCount(); ++i)
    if (int rc = AddUMPFile(other.ump_.GetAt(i), false); rc != kOk) return rc;
  // Comes after the OS step, so the companion version tested by SetLDRImage is that of the merged
  // OS.
  if (Present(other.ldr_)) {
    if (Present(ldr_)) return kPartAlreadyInSet;
    if (int rc = SetLDRImage(&other.ldr_); rc != kOk) return rc;
  }
  return kOk;
}

}  // namespace QOR_CFP
