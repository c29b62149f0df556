/*
 * Answers version questions between two modules and guards access to their digests and siblings.
 * The four tests rest on ModuleVersion::Compare. Sibling names and digests sit in two parallel
 * vectors that AddSibling grows together, so one index serves both.
 */
#include "programmers/modules/DeviceModule.h"

#include <cstring>

// Versions that cannot be compared, such as two different hardware ids, pass both this test and
// IsOlderOrDifferent.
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

// The pointer leads into the vector, so a later AddSibling may invalidate it.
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

// Bad input leaves the earlier digest in place, while length 0 removes it.
void DeviceModule::SetDigest(const uint8_t* digest, int length) {
  if (length < 0 || length > kDigestLength || (length > 0 && !digest)) return;
  digestLength_ = length;
  if (length > 0) std::memcpy(digest_, digest, static_cast<size_t>(length));
}

// An unusable digest still adds an entry, of length 0, to keep the indexes aligned.
void DeviceModule::AddSibling(const char* name, const uint8_t* digest, int length) {
  SiblingDigest entry;
  if (digest && length > 0 && length <= kDigestLength) {
    entry.length = length;
    std::memcpy(entry.digest, digest, static_cast<size_t>(length));
  }
  siblingNames_.emplace_back(name ? name : "");
  siblingDigests_.push_back(entry);
}
