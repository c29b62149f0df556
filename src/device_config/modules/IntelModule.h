#pragma once
// An OS image or application module of the older serial devices, described
// by the image information record the serial programmer library makes:
// for a file on the computer, or for a module the device reports.

#include "flintmark/FlintmarkAbi.h"
#include "programmers/modules/DeviceModule.h"

class IntelModule : public DeviceModule {
 public:
  // A module the device reports: takes the record (owned).
  explicit IntelModule(ImageFileInfo* record);
  // A file: valid when the library is bound and describes it.
  explicit IntelModule(const char* path);
  ~IntelModule() override;

  // Releases the current record first; with a record, name and version
  // come from it. Returns true.
  bool SetRecord(ImageFileInfo* record, bool owned);
  // Frees an owned record through the library, then forgets it.
  void ReleaseRecord();

  int GetType() const override { return kIntel; }
  bool IsOS() const override;
  int GetAttribute(int kind) override;

  bool IsValid() const { return valid_; }
  const ImageFileInfo* GetRecord() const { return record_; }

 private:
  ImageFileInfo* record_ = nullptr;
  bool ownsRecord_ = false;
};
