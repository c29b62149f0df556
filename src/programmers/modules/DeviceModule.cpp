#include "programmers/modules/DeviceModule.h"

bool DeviceModule::IsNewerOrDifferent(const DeviceModule& other) const {
  int c = version_.Compare(other.version_);
  return c == ModuleVersion::kNewer || c == ModuleVersion::kNotComparable;
}

bool DeviceModule::IsOlderOrDifferent(const DeviceModule& other) const {
  int c = version_.Compare(other.version_);
  return c == ModuleVersion::kOlder || c == ModuleVersion::kNotComparable;
}

bool DeviceModule::IsSameVersion(const DeviceModule& other) const {
  return version_.Compare(other.version_) == ModuleVersion::kEqual;
}

bool DeviceModule::IsDifferentVersion(const DeviceModule& other) const {
  return version_.Compare(other.version_) != ModuleVersion::kEqual;
}

const char* DeviceModule::GetSiblingName(unsigned index) const {
  return index < siblingNames_.size() ? siblingNames_[index].c_str() : "";
}

int DeviceModule::GetSiblingDigest(unsigned index, const uint8_t** digest) const {
  if (index >= siblingDigests_.size()) {
    *digest = nullptr;
    return 0;
  }
  *digest = siblingDigests_[index].digest;
  return siblingDigests_[index].length;
}

int DeviceModule::GetDigest(const uint8_t** digest) const {
  if (digestLength_ == 0) {
    *digest = nullptr;
    return 0;
  }
  *digest = digest_;
  return digestLength_;
}
