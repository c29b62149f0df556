#pragma once
// The package database's items as the device configuration sees them. The
// database (above this folder) derives its packages and module files from
// these and implements them there; a target device holds the item that
// stands for the device.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "foundation/text/QORString.h"

class Package;
class PackageDB;

class PackageItem {
 public:
  // What the planned load does to an item (GetUpdateState): 1 on the
  // device and not selected, 2 selected and not on the device, 3 selected
  // and on the device in another version, 4 the device holds a newer one.
  static constexpr int kUnchanged = 0;
  static constexpr int kRemoved = 1;
  static constexpr int kAdded = 2;
  static constexpr int kUpdated = 3;
  static constexpr int kDowngraded = 4;

  // Value kinds read here.
  static constexpr int kValueLanguageCode = 6;  // module files; 0: any language

  // Flag numbers.
  static constexpr int kSystem = 0;
  static constexpr int kRequired = 1;
  static constexpr int kHidden = 2;
  static constexpr int kRecommended = 3;
  static constexpr int kLibrary = 4;
  static constexpr int kSelfUpgrade = 5;

  // Text indices.
  static constexpr int kName = 0;
  static constexpr int kDescription = 1;
  static constexpr int kVersion = 2;
  static constexpr int kVendor = 3;
  static constexpr int kCopyright = 4;
  static constexpr int kId = 5;

  using AttributeMap = std::map<std::string, std::string>;

  explicit PackageItem(PackageDB* db = nullptr) : db_(db) {}
  PackageItem(const PackageItem&) = delete;
  PackageItem& operator=(const PackageItem&) = delete;
  virtual ~PackageItem() = default;

  // 0 to 4 as above, against the database's planned load; `force` counts a
  // forced downgrade as one.
  virtual int GetUpdateState(PackageDB* db, bool force) = 0;
  // The item's value of a kind; kinds the item does not have read 0.
  virtual int GetValue(int kind) = 0;

  // The database's own items implement the rest; an item made elsewhere
  // (a stand-in) has no selection, flags, texts or marks.
  virtual void SetSelected(bool) {}
  virtual bool HasFlag(int) { return false; }
  virtual const char* GetText(int) { return ""; }
  virtual void SetValue(int, int) {}
  virtual void SetFlag(int, bool) {}
  virtual void SetText(int, const qor::QORString&) {}
  virtual int RefreshState(PackageDB*) { return selection_; }
  virtual void Unmark() { marked_ = false; }
  virtual bool Mark(PackageDB*) {
    marked_ = true;
    return true;
  }

  bool IsActive();
  int GetLoadAction();
  bool IsTopLevel() const;
  // False, storing nothing, when either text is null.
  bool SetAttribute(const char* name, const char* value);
  // Null until the first attribute is stored.
  const AttributeMap* GetAttributes() const { return attributes_.get(); }

  int GetSelection() const { return selection_; }
  Package* GetParent() const { return parent_; }
  void SetParent(Package* parent) { parent_ = parent; }
  bool IsMarked() const { return marked_; }
  PackageDB* GetDatabase() const { return db_; }

 protected:
  int selection_ = 0;
  Package* parent_ = nullptr;
  bool marked_ = false;
  bool hidden_ = false;
  PackageDB* db_;
  std::unique_ptr<AttributeMap> attributes_;
};
