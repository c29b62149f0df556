/*
 * Decides whether an item takes part in a load: IsActive weighs the required flag, the mark and
 * the device family, and GetLoadAction falls back to the selection for items not hidden.
 */
#include "device_config/PackageItem.h"

#include "packages/database/PackageDB.h"
#include "packages/model/Package.h"

bool PackageItem::IsActive() {
  if (!HasFlag(kRequired) && !marked_) return false;
  // A nonzero value 4 needs device family 2 or 3; without a database the family is 0 and the item
  // is inactive.
  if (GetValue(4) != 0) {
    packagedb::PackageDB* db = packagedb::AsDatabase(db_);
    int family = db ? db->GetDeviceFamily() : 0;
    return family == 2 || family == 3;
  }
  return true;
}

int PackageItem::GetLoadAction() {
  if (IsActive()) return 1;
  if (HasFlag(kHidden)) return 0;
  return selection_;
}

bool PackageItem::IsTopLevel() const { return !parent_ || !static_cast<const PackageItem*>(parent_)->GetParent(); }

bool PackageItem::SetAttribute(const char* name, const char* value) {
  if (!name || !value) return false;
  if (!attributes_) attributes_ = std::make_unique<AttributeMap>();
  (*attributes_)[name] = value;
  return true;
}
