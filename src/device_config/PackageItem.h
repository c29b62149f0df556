#pragma once
// The package database's items as the device configuration sees them. The
// database (above this folder) derives its packages and module files from
// these; a target device holds the item that stands for the device.

class PackageDB;

class PackageItem {
 public:
  // What the planned load does to an item (GetUpdateState).
  static constexpr int kUnchanged = 0;
  static constexpr int kRemoved = 1;
  static constexpr int kAdded = 2;
  static constexpr int kUpdated = 3;
  static constexpr int kDowngraded = 4;

  // Value kinds read here.
  static constexpr int kValueLanguageCode = 6;  // module files; 0: any language

  PackageItem() = default;
  PackageItem(const PackageItem&) = delete;
  PackageItem& operator=(const PackageItem&) = delete;
  virtual ~PackageItem() = default;

  // 0 to 4 as above, against the database's planned load; `force` counts a
  // forced downgrade as one.
  virtual int GetUpdateState(PackageDB* db, bool force) = 0;
  // The item's value of a kind; kinds the item does not have read 0.
  virtual int GetValue(int kind) = 0;
};
