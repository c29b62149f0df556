/*
 * Answers by number for a module file's flags, texts and values, and compares its two shared
 * modules to tell what a load would do. GetDeviceAction holds the comparison; GetUpdateState
 * passes on to it, and GetResultingModule turns its answer into one of the two modules. A number
 * without a case reads as false, 0 or empty text and writes nothing.
 */
#include "packages/model/PackageFile.h"

#include "packages/database/PackageDB.h"
#include "packages/model/Package.h"
#include "programmers/modules/DeviceModule.h"

namespace packagedb {

PackageFile::PackageFile(PackageDB* db, std::shared_ptr<DeviceModule> packageModule,
                         std::shared_ptr<DeviceModule> deviceModule)
    : packageModule_(std::move(packageModule)), deviceModule_(std::move(deviceModule)) {
  db_ = db;
}

bool PackageFile::HasFlag(int n) {
  switch (n) {
    case kSystem: return system_;
    case kRequired: return required_;
    case kHidden: return hidden_;
    default: return false;
  }
}

void PackageFile::SetFlag(int n, bool value) {
  switch (n) {
    case kSystem: system_ = value; break;
    case kRequired: required_ = value; break;
    case kHidden: hidden_ = value; break;
    default: break;
  }
}

const char* PackageFile::GetText(int index) {
  if (index == kName && packageModule_) return packageModule_->GetName();
  return "";
}

int PackageFile::GetValue(int n) {
  auto attribute = [this](int kind) { return packageModule_ ? packageModule_->GetAttribute(kind) : 0; };
  switch (n) {
    case 0: return attribute(2);
    case 1: return attribute(3);
    case 2: return selection_ != 0 ? attribute(2) : 0;
    // An active file counts without being selected, but not when it belongs to a language: with
    // selection_ 0 and languageCode_ 7 the result is 0.
    case 3: return (selection_ != 0 || (IsActive() && languageCode_ == 0)) ? attribute(3) : 0;
    case 4: return javaLevel_;
    case 5: return jvmProvided_;
    case 6: return languageCode_;
    default: return 0;
  }
}

void PackageFile::SetValue(int n, int value) {
  switch (n) {
    case 4: javaLevel_ = value; break;
    case 5: jvmProvided_ = value; break;
    case 6: languageCode_ = value; break;
    default: break;
  }
}

int PackageFile::GetUpdateState(::PackageDB* db, bool force) { return GetDeviceAction(AsDatabase(db), force); }

int PackageFile::GetDeviceAction(PackageDB* db, bool force) {
  // A file of a language takes part when the database lists that language; a nonzero code without
  // a database ends here too.
  if (languageCode_ != 0 && !(db && db->HasLanguage(static_cast<uint32_t>(languageCode_)))) return kUnchanged;
  // With force the modules are not compared; the load action decides alone.
  if (force) return GetLoadAction() != 0 ? kUpdated : kUnchanged;
  // A module the device lacks is an update, except a self-destruct one, whose absence is no
  // change.
  if (packageModule_ && !deviceModule_) return packageModule_->IsSelfDestruct() ? kUnchanged : kUpdated;
  if (packageModule_ && deviceModule_) {
    // The package side is asked first, so kUpdated wins if both sides would answer yes.
    if (packageModule_->IsNewerOrDifferent(*deviceModule_)) return kUpdated;
    if (deviceModule_->IsNewerOrDifferent(*packageModule_)) return kDowngraded;
    return packageModule_->IsSameVersion(*deviceModule_) ? kUnchanged : kUpdated;
  }
  return deviceModule_ ? kRemoved : kUnchanged;
}

std::shared_ptr<DeviceModule>& PackageFile::GetModule(int side) {
  if (side == 0) return packageModule_;
  if (side == 1) return deviceModule_;
  // Callers get a reference and may have stored a module in it, so it is emptied on each such
  // call.
  noModule_.reset();
  return noModule_;
}

DeviceModule* PackageFile::GetModulePtr(int side) const {
  if (side == 0) return packageModule_.get();
  if (side == 1) return deviceModule_.get();
  return nullptr;
}

void PackageFile::SetModule(int side, std::shared_ptr<DeviceModule> module) {
  if (side == 0) packageModule_ = std::move(module);
  if (side == 1) deviceModule_ = std::move(module);
}

void PackageFile::ClearModule(int side) { SetModule(side, nullptr); }

DeviceModule* PackageFile::GetResultingModule(PackageDB* db, bool force) {
  switch (GetDeviceAction(db, force)) {
    // This can be null, for example when the file's language is not listed and the device has no
    // such module.
    case kUnchanged: return deviceModule_.get();
    case kUpdated:
    case kDowngraded: return packageModule_.get();
    default: return nullptr;
  }
}

}  // namespace packagedb
