/*
 * Turns an image file into a plain record for the host. The file is read once, and the same buffer
 * is tried first as an application module and then as an OS image, so a file that suits neither
 * gives null. The record and its arrays come from new and must go back through
 * ReleaseImageFileInfo.
 */
#include "serial_programmer/images/ImageFileDescription.h"

#include <cstring>
#include <memory>
#include <string>

#include "serial_programmer/images/OsImage.h"
#include "serial_programmer/images/PeModule.h"

namespace flintmark {

namespace {

char* CopyText(const std::string& text) {
  char* copy = new char[text.size() + 1];
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

}  // namespace

ImageFileInfo* DescribeImageFile(const char* path, bool keepRelocations) {
  std::shared_ptr<FileBytes> bytes;
  if (ReadImageFile(path, &bytes) != ImageFileRead::kRead) return nullptr;
  auto info = std::make_unique<ImageFileInfo>();
  std::memset(info.get(), 0, sizeof(ImageFileInfo));
  PeModule module;
  if (module.Open(bytes, keepRelocations)) {
    info->versionLow = VersionLow(module.Version());
    info->versionHigh = VersionHigh(module.Version());
    info->size = module.DeviceSize();
    info->name = CopyText(module.Name());
    return info.release();
  }
  OsImage os;
  if (!os.Open(bytes)) return nullptr;
  info->versionLow = VersionLow(os.Version());
  info->versionHigh = VersionHigh(os.Version());
  info->size = os.DeviceSize();
  info->hardwareId = os.HardwareId();
  uint32_t further[kFurtherHardwareIds + 1] = {};
  uint32_t count = 0;
  // Zero ids are skipped and the rest close up. The array has one spare zero element, so copying
  // count + 1 words also copies a terminator: ids 5, 0, 7, 0 reach the host as 5, 7, 0.
  for (uint32_t i = 0; i < kFurtherHardwareIds; ++i)
    if (os.FurtherHardwareId(static_cast<int>(i)) != 0) further[count++] = os.FurtherHardwareId(static_cast<int>(i));
  if (count != 0) {
    info->furtherHardwareIds = new uint32_t[count + 1];
    std::memcpy(info->furtherHardwareIds, further, sizeof(uint32_t) * (count + 1));
  }
  info->name = CopyText(os.Name());
  return info.release();
}

void ReleaseImageFileInfo(ImageFileInfo* info) {
  if (!info) return;
  delete[] info->name;
  delete[] info->furtherHardwareIds;
  delete info;
}

}  // namespace flintmark
