/*
 * Finds the licensee descriptions below a base folder and keeps one per licensee id. The
 * constructor does all the scanning; afterwards the list does not change, so the pointers that
 * GetAt and findLicensee return stay good as long as the manager lives. Without a usable base
 * folder the list is simply empty.
 */
#include "programmers/licensee/BuiltInLicenseeInfoManager.h"

#include <strings.h>
#include <sys/stat.h>

#include <set>

#include "foundation/files/FolderHelpers.h"
#include "foundation/files/PathHelpers.h"
#include "platform/module/Module.h"

namespace {

// "Loader" stands for "Loader.exe" on this system.
bool IsLoaderProgram(const std::string& fileName) {
  return strcasecmp(fileName.c_str(), "Loader.exe") == 0 || strcasecmp(fileName.c_str(), "Loader") == 0;
}

bool IsFile(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

BuiltInLicenseeInfoManager::BuiltInLicenseeInfoManager(const char* baseFolder) {
  if (baseFolder) {
    Scan(baseFolder);
    return;
  }
  std::string program;
  // A program whose path cannot be found, or which has another name, leaves the list empty without
  // an error.
  if (!platform::ModuleFileName(nullptr, program)) return;
  std::string folder;
  std::string file;
  SplitPath(program.c_str(), &folder, &file);
  if (!IsLoaderProgram(file)) return;
  Scan(folder);
}

void BuiltInLicenseeInfoManager::Scan(const std::string& baseFolder) {
  const std::string root = PathJoin(baseFolder, std::string("BuiltInLicensees"));
  std::set<std::string> folders;
  ListSubfolders(root.c_str(), "*", &folders);
  for (const std::string& folder : folders) {
    const std::string description = PathJoin(PathJoin(root, folder), std::string("licensee.xml"));
    if (!IsFile(description)) continue;
    std::string full;
    // If the path cannot be normalized, the joined one is used as it is.
    if (!NormalizePathOrUrl(&full, description.c_str())) full = description;
    auto info = std::make_unique<BuiltInLicenseeInfo>(full.c_str());
    if (!info->valid) continue;
    auto kept = licensees_.find(info->id);
    if (kept == licensees_.end()) {
      licensees_.emplace(info->id, std::move(info));
      continue;
    }
    const int order = info->version.Compare(kept->second->version);
    // Of two descriptions with one id, 1.2 replaces 1.1. With equal versions the one found first
    // stays, and versions that cannot be compared let the later one win.
    if (order == ModuleVersion::kNewer || order == ModuleVersion::kNotComparable) kept->second = std::move(info);
  }
}

const BuiltInLicenseeInfo* BuiltInLicenseeInfoManager::GetAt(int index) const {
  if (index < 0 || index >= GetCount()) return nullptr;
  auto at = licensees_.begin();
  // Map iterators move one step at a time, so the cost grows with the index.
  std::advance(at, index);
  return at->second.get();
}

const BuiltInLicenseeInfo* BuiltInLicenseeInfoManager::findLicensee(uint32_t hardwareId) const {
  for (const auto& [id, info] : licensees_)
    if (info->SupportsHardware(hardwareId)) return info.get();
  return nullptr;
}
