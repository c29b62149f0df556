#pragma once
// The OS (system software) of an ARM device: the OS a connected device
// reports through its metrics, an OS image file on the computer (a factory
// image set or a plain OS image), or a module the package database
// describes by stored values and reads only when a load needs the file.

#include <cstdint>
#include <memory>

#include "programmers/modules/DeviceModule.h"
#include "programmers/modules/RadioCarrier.h"

namespace QOR_CFP {
class OS;
class PlantFileImage;
}  // namespace QOR_CFP

class ARMModule : public DeviceModule, public RadioCarrier {
 public:
  // The OS of a connected device; the caller keeps the metrics alive.
  explicit ARMModule(const QOR_CFP::OS* metrics);
  // An OS image file; invalid, silently, when it reads as neither a set
  // nor an OS image.
  explicit ARMModule(const char* path);
  // Stored values; each text may be null. A zero file size stands for the
  // OS size.
  ARMModule(const char* path, const char* name, const char* version, uint32_t hardwareId, const char* text1,
            const char* text2, uint32_t osSize, uint32_t osFileSize, bool deferred);
  ~ARMModule() override;

  void SetOSMetrics(const QOR_CFP::OS* metrics);
  // The device OS as the Java VM reports it; `metrics` may be null.
  void SetFromDeviceIdentity(uint32_t hardwareId, const ModuleVersion& version, const uint8_t* metrics,
                             uint32_t length);
  // Reads the file once; `report` logs a file that is no OS image.
  bool LoadImage(const char* path, bool report);
  bool LoadOwnImage(bool report) { return LoadImage(path_.c_str(), report); }
  // The image set holds a radio-modem image.
  bool CarriesVandrelImage() const override;
  // The radio version the OS metrics name; 0 without metrics.
  uint32_t GetRadioCompanionVersion() const override;

  int GetType() const override { return kArm; }
  bool IsOS() const override { return true; }
  int GetAttribute(int kind) override;
  bool IsSameVersion(const DeviceModule& other) const override;
  void UpdateName() override;

  bool IsValid() const { return valid_; }
  bool IsImageLoaded() const { return imageLoaded_; }
  bool IsFileDeferred() const { return fileDeferred_; }
  uint32_t GetHardwareID() const { return hardwareId_; }
  const QOR_CFP::OS* GetOSMetrics() const { return metrics_; }
  // Null until a file was read.
  const QOR_CFP::PlantFileImage* GetImageSet() const { return imageSet_.get(); }
  QOR_CFP::PlantFileImage* GetImageSet() { return imageSet_.get(); }
  int GetStoredOSSize() const { return storedKind3_; }

 private:
  const QOR_CFP::PlantFileImage* LoadedSet() const { return imageLoaded_ ? imageSet_.get() : nullptr; }

  // Made on the first file read: most modules (device OSes, stored values)
  // never hold a file.
  std::unique_ptr<QOR_CFP::PlantFileImage> imageSet_;
  bool imageLoaded_ = false;
  const QOR_CFP::OS* metrics_ = nullptr;
  uint32_t hardwareId_ = 0;
};
