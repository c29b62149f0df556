/*
 * Describes a Java module from a device record, from stored values or from a file. The three
 * constructors fill the same fields, and valid_ tells whether there is a usable description. For a
 * file, ReadSiblings adds what the loader knows about sibling cods: digests and names of those
 * inside it, the digest of a plain cod, or the base name of the set it belongs to. GetAttribute
 * answers from the file information or, for a deferred file, from the stored size.
 */
#include "device_config/java/JavaModule.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/files/PathHelpers.h"
#include "logging/clogger/CLogger.h"
#include "programmers/morrowkit/files/ModuleFile.h"
#include "programmers/morrowkit/files/MorrowkitFiles.h"

namespace {

constexpr const char* kLogTag = "JavaModule";
constexpr int kLogLevel = 10;
constexpr uint32_t kSiblingNamesSize = 32768;
// Results of the file readers.
constexpr int kFileMissing = 8;
constexpr int kFileInvalid = 10;
constexpr int kPlainCod = 27;

// The record's text fields have a fixed size; strnlen keeps the read inside the field even when no
// terminator is in it.
std::string BoundedText(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

bool HasCodExtension(const char* path) { return strcasecmp(GetFileExtension(path).c_str(), ".cod") == 0; }

// "app-3" is the sibling base "app"; "app-0", "app-x" and "app-" are no
// sibling names.
std::string SiblingBaseName(const std::string& name) {
  // The last dash decides, so "my-app-3" gives "my-app".
  const size_t dash = name.rfind('-');
  if (dash == std::string::npos || dash + 1 == name.size()) return name;
  unsigned long number = 0;
  for (size_t i = dash + 1; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return name;
    number = number * 10 + static_cast<unsigned long>(name[i] - '0');
    if (number > 0x7FFFFFFF) return name;
  }
  // Leading zeros do not matter: "app-03" counts as number 3 and gives "app".
  return number > 0 ? name.substr(0, dash) : name;
}

}  // namespace

JavaModule::JavaModule(const MorrowkitModuleInfo& record, uint16_t handle) : info_(record), deviceHandle_(handle) {
  name_ = BoundedText(info_.name, sizeof info_.name);
  version_.Assign(BoundedText(info_.version, sizeof info_.version).c_str(), -1);
  valid_ = true;
  onDevice_ = true;
}

JavaModule::JavaModule(const char* path, const char* name, const char* version, const char* text1,
                       const char* text2, int size, bool deferred) {
  if (path) path_ = path;
  if (name) name_ = name;
  if (text1) extraText2_ = text1;
  if (text2) extraText1_ = text2;
  version_.Assign(version, -1);
  // GetAttribute(3) returns this value only while fileDeferred_ is set; otherwise it reads
  // info_.size.
  storedKind3_ = size;
  fileDeferred_ = deferred;
  valid_ = true;
  onDevice_ = false;
}

JavaModule::JavaModule(const char* path, bool mark, bool acceptMissing) {
  onDevice_ = false;
  // The readers below each open the file; one open and one read serve them.
  morrowkit::ModuleFileReuse reuse;
  const int rc = loaderGetFileInfo(path, &info_);
  if (rc == 0) {
    path_ = path;
    name_ = BoundedText(info_.name, sizeof info_.name);
    version_.Assign(BoundedText(info_.version, sizeof info_.version).c_str(), -1);
    // Replaces the flags read from the file instead of adding to them.
    if (mark) info_.flags = kMarkFlag;
    valid_ = true;
    // Must follow the setting of name_, from which the sibling names are built.
    ReadSiblings(path);
  } else if (rc == kFileMissing && acceptMissing && path && HasCodExtension(path)) {
    path_ = path;
    std::string file;
    SplitPath(path, nullptr, &file);
    // The path is known to end in ".cod" here, so the cut drops just that: "app.cod" gives "app".
    name_ = file.substr(0, file.rfind('.'));
    valid_ = true;
  } else if (rc == kFileInvalid) {
    // An invalid file with another extension is passed over without a log line.
    if (path && HasCodExtension(path)) LOG_PRINT(kLogTag, kLogLevel, "Invalid Java .cod file \"%s\".", path);
  } else {
    LOG_PRINT(kLogTag, kLogLevel, "loaderGetFileInfo(\"%s\", %p) failed with returned code %i.", path ? path : "",
              static_cast<void*>(&info_), rc);
  }
}

void JavaModule::ReadSiblings(const char* path) {
  uint32_t count = 0;
  const int countResult = loaderGetSiblingCount(path, &count);
  if (countResult == 0 && count > 0) {
    std::vector<MorrowkitSiblingInfo> siblings(count);
    if (loaderGetSiblingInfo(path, siblings.data(), count) == 0) {
      // Digests and names are added in pairs, so one index fits both lists. With a count of 3,
      // "app" gives "app", "app-1" and "app-2".
      for (uint32_t i = 0; i < count; ++i) {
        SiblingDigest digest;
        digest.length = kDigestLength;
        std::memcpy(digest.digest, siblings[i].digest, kDigestLength);
        siblingDigests_.push_back(digest);
        siblingNames_.push_back(i == 0 ? name_ : name_ + "-" + std::to_string(i));
      }
    }
  } else if (countResult == kPlainCod) {
    if (loaderGetFileHash(path, digest_) == 0) digestLength_ = kDigestLength;
  }
  // With sibling names the file is itself the container; only without them is it asked whether it
  // belongs to a set.
  if (!siblingNames_.empty()) return;

  std::vector<char> names(kSiblingNamesSize, 0);
  if (loaderGetFileSiblings(path, names.data(), kSiblingNamesSize) == 0 && names[0] != 0) {
    isSibling_ = true;
    siblingBaseName_ = SiblingBaseName(name_);
  }
}

int JavaModule::GetAttribute(int kind) {
  switch (kind) {
    case 0:
      return fileDeferred_ ? 0 : static_cast<int>(info_.flags & kMarkFlag);
    case 3:
      return fileDeferred_ ? storedKind3_ : static_cast<int>(info_.size);
    default:
      return 0;
  }
}
