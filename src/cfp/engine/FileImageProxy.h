#pragma once
// An image of one kind that takes the bytes of a factory set's part but
// keeps its own regions, so placing it in the memory map leaves the part
// as it was. It lives no longer than one engine operation.

#include <cstdint>

#include "cfp/images/fs/FileSystemImage.h"
#include "cfp/images/os/OSFileImage.h"

namespace QOR_CFP {

template <class T>
class FileImageProxy : public T {
 public:
  explicit FileImageProxy(const T& target) : target_(target) { T::SetValid(target.IsValid()); }
  uint32_t GetDataLength() const override { return target_.GetDataLength(); }
  uint8_t* GetData() const override { return target_.GetData(); }

 private:
  const T& target_;
};

// The OS proxy reads the OS metrics of the bytes it takes.
class OSImageProxy : public FileImageProxy<OSFileImage> {
 public:
  explicit OSImageProxy(const OSFileImage& target) : FileImageProxy<OSFileImage>(target) {
    const bool valid = target.IsValid();
    ParseMetrics(target.GetData(), target.GetDataLength());
    SetValid(valid);
  }
};

// The file-system proxy takes the header's sector count and size.
class FSImageProxy : public FileImageProxy<FileSystemImage> {
 public:
  explicit FSImageProxy(const FileSystemImage& target) : FileImageProxy<FileSystemImage>(target) {
    if (target.HeaderValid()) static_cast<FileSystemHeader&>(*this) = static_cast<const FileSystemHeader&>(target);
  }
};

}  // namespace QOR_CFP
