/*
 * Wraps an image information record and takes name, version and attributes from it. The record
 * comes from the caller or, for a path, from the library binding, and an owned one goes back
 * through that binding's free function.
 */
#include "device_config/modules/IntelModule.h"

#include <strings.h>

#include <cstring>

#include "device_config/flintmark/FlintmarkBinding.h"

IntelModule::IntelModule(ImageFileInfo* record) {
  SetRecord(record, true);
  valid_ = true;
  onDevice_ = true;
}

IntelModule::IntelModule(const char* path) {
  FlintmarkBinding* binding = getFlintmark(nullptr);
  ImageFileInfo* record = nullptr;
  // Without a library, a path or the function, the record stays null and the module is left not
  // valid.
  if (binding && path && binding->Api().GetImageFileInfo) record = binding->Api().GetImageFileInfo(path, 1);
  if (record) {
    path_ = path;
    SetRecord(record, true);
    valid_ = true;
  }
  onDevice_ = false;
}

IntelModule::~IntelModule() { ReleaseRecord(); }

bool IntelModule::SetRecord(ImageFileInfo* record, bool owned) {
  ReleaseRecord();
  record_ = record;
  ownsRecord_ = record && owned;
  // For example, versionHigh 0x00010002 with versionLow 0x00030004 gives the parts 1, 2, 3 and 4.
  if (record) {
    // Four 16-bit parts, least significant first: the top half of the high
    // word is the first part.
    version_.Set(static_cast<uint16_t>(record->versionHigh >> 16), static_cast<uint16_t>(record->versionHigh),
                 static_cast<uint16_t>(record->versionLow >> 16), static_cast<uint16_t>(record->versionLow), 4);
    name_ = record->name ? record->name : "";
  }
  return true;
}

void IntelModule::ReleaseRecord() {
  if (record_ && ownsRecord_) {
    // Current and not getFlintmark, so that releasing a record does not load the library.
    FlintmarkBinding* binding = FlintmarkBinding::Current();
    if (binding && binding->Api().FreeImageFileInfo) binding->Api().FreeImageFileInfo(record_);
  }
  record_ = nullptr;
  ownsRecord_ = false;
}

// A nonzero hardware id is enough; without one, a name ending in ".exe" decides, which also works
// when there is no record.
bool IntelModule::IsOS() const {
  if (record_ && record_->hardwareId != 0) return true;
  const char* dot = std::strrchr(name_.c_str(), '.');
  return dot && strcasecmp(dot, ".exe") == 0;
}

int IntelModule::GetAttribute(int kind) {
  if (!record_) return 0;
  switch (kind) {
    case 1:
      return static_cast<int>(record_->hardwareId);
    case 3:
      return static_cast<int>(record_->size);
    default:
      return 0;
  }
}
