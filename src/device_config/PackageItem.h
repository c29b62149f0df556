#pragma once
// The package database's items as the device configuration sees them. The
// database (above this folder) derives its packages and module files from
// these; a target device holds the item that stands for the device.

class PackageItem {
 public:
  PackageItem() = default;
  PackageItem(const PackageItem&) = delete;
  PackageItem& operator=(const PackageItem&) = delete;
  virtual ~PackageItem() = default;
};
