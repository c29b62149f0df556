/*
 * Loads, saves and erases whole suites of modules, named either by a JAD descriptor or by a module
 * group already on the device. The descriptor operations read its pairs, derive a group object and
 * a list of cod values from them, and then call the single-module loader functions value by value.
 * Saving and erasing need the described group to be on the device already, while loading builds
 * the group and writes it only after at least one module went in. Group objects sit in a
 * GroupHolder, so early returns release them.
 */
#include "programmers/morrowkit/groups/MorrowkitJad.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cfp/images/factory/SafeOutputName.h"
#include "platform/filesystem/PathMapping.h"
#include "programmers/morrowkit/MorrowkitCommands.h"
#include "programmers/morrowkit/files/MorrowkitFiles.h"
#include "programmers/morrowkit/groups/JadDescriptor.h"
#include "programmers/morrowkit/groups/MorrowkitModuleGroup.h"

using namespace morrowkit;

namespace {

constexpr uint32_t kMaxGroupHandles = 4096;

// Owns one group and frees it through Destroy, because the group's destructor is private. Hand it
// on by pointer: a copy would destroy the same group twice.
struct GroupHolder {
  MorrowkitModuleGroup* group = nullptr;
  ~GroupHolder() {
    if (group) group->Destroy();
  }
};

// A colon anywhere counts as a drive, so "C:app.cod" is not relative although it has no slash. An
// empty value is not relative either.
bool IsRelative(const std::string& value) {
  return !value.empty() && value[0] != '/' && value[0] != '\\' && value.find(':') == std::string::npos;
}

// A value that stays under the descriptor's folder: relative, no drive,
// no ".." component.
bool StaysInside(const std::string& value) {
  if (!IsRelative(value) || platform::IsAbsolutePath(value)) return false;
  size_t start = 0;
  // Whole components are compared, split at either slash: "a/../b.cod" is refused at its second
  // component, while "a..b.cod" passes. A trailing slash leaves an empty last component, which is
  // harmless to compare.
  for (;;) {
    size_t end = value.find_first_of("/\\", start);
    if (value.compare(start, end == std::string::npos ? std::string::npos : end - start, "..") == 0) return false;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

// The lookup gets a writable, NUL-terminated copy, so the caller's string cannot change.
int ModuleHandle(const std::string& name, uint16_t* handle) {
  std::vector<char> text(name.begin(), name.end());
  text.push_back('\0');
  return loaderGetModuleHandle(text.data(), handle);
}

// Two steps: the name gives the handle, the handle gives the record. The handle goes back to the
// caller too, since erasing needs it after the modules are gone.
int DeviceGroup(const char* name, GroupHolder* holder, uint16_t* handle) {
  int rc = loaderGetModuleGroupHandle(name, handle);
  if (rc != kOk) return rc;
  return loaderGetModuleGroup(*handle, &holder->group);
}

// A missing text matches nothing, not even another missing one, so two groups that both lack a
// vendor are not taken for the same suite.
bool SameText(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

// Deletes the device's groups that the new one replaces (same name, or
// the same name and vendor in the default language), then writes it.
void ReplaceDeviceGroup(MorrowkitModuleGroup* group) {
  std::vector<uint16_t> handles(kMaxGroupHandles);
  uint32_t count = 0;
  // When the handles cannot be listed, nothing is deleted and the new group is still written.
  if (loaderGetModuleGroupHandles(handles.data(), kMaxGroupHandles, &count) == kOk) {
    for (uint32_t i = 0; i < count; ++i) {
      // Declared inside the loop so that each group read is freed before the next one.
      GroupHolder old;
      if (loaderGetModuleGroup(handles[i], &old.group) != kOk || !old.group) continue;
      bool same = std::strcmp(old.group->GetName(), group->GetName()) == 0 ||
                  (SameText(old.group->GetNameIn(0), group->GetNameIn(0)) &&
                   SameText(old.group->GetVendor(0), group->GetVendor(0)));
      if (same) loaderDeleteModuleGroup(handles[i]);
    }
  }
  loaderWriteModuleGroup(group);
}

// The descriptor's device group and its cod values.
int JadOnDevice(const char* path, GroupHolder* device, uint16_t* handle, std::vector<std::string>* cods) {
  std::vector<JadPair> pairs;
  int rc = ReadJad(path, &pairs);
  if (rc != kOk) return rc;
  std::string name;
  rc = JadGroupName(pairs, &name);
  if (rc != kOk) return rc;
  rc = DeviceGroup(name.c_str(), device, handle);
  if (rc != kOk) return rc;
  // Built only because JadToGroup fills the cod list along with it; the holder drops it on return.
  GroupHolder described;
  rc = JadToGroup(pairs, &described.group, cods);
  // A descriptor without cods is no error here: the callers then loop over nothing, and erasing
  // still removes the group.
  return rc == kNoCods ? kOk : rc;
}

// Only a lower-case ending is cut: "Editor.cod" gives "Editor", but "Editor.COD" stays whole.
std::string WithoutCodExtension(const std::string& value) {
  if (value.size() >= 4 && value.compare(value.size() - 4, 4, ".cod") == 0) return value.substr(0, value.size() - 4);
  return value;
}

// Runs `action` on the device module of each cod value in order; the first
// failure, of the lookup or the action, ends it.
template <typename Action>
int EachCodModule(const std::vector<std::string>& cods, Action action) {
  for (const std::string& value : cods) {
    uint16_t handle = 0;
    int rc = ModuleHandle(WithoutCodExtension(value), &handle);
    if (rc == kOk) rc = action(value, handle);
    if (rc != kOk) return rc;
  }
  return kOk;
}

}  // namespace

int loaderLoadJad(const char* path, bool loadFlag, MorrowkitProgressCallback progress) {
  std::vector<JadPair> pairs;
  int rc = ReadJad(path, &pairs);
  if (rc != kOk) return rc;
  GroupHolder group;
  std::vector<std::string> cods;
  rc = JadToGroup(pairs, &group.group, &cods);
  if (rc != kOk) return rc;
  const std::string folder = JadFolder(path);
  int loaded = 0;
  bool failed = false;
  // One failing cod does not stop the rest. With three cods and two failures the group is still
  // replaced and the result is kOk.
  for (const std::string& value : cods) {
    std::string file = IsRelative(value) ? folder + value : value;
    if (loaderLoadModule(file.c_str(), loadFlag, progress) == kOk) {
      std::printf(" %s loaded\n", value.c_str());
      ++loaded;
    } else {
      // The blank line goes out once, ahead of the first failure message only.
      if (!failed) std::fputs("\n", stderr);
      failed = true;
      std::fprintf(stderr, "Could not load: %s\n", value.c_str());
    }
  }
  std::fflush(stdout);
  // With nothing loaded, the groups on the device stay as they were.
  if (loaded == 0) return kNoCods;
  ReplaceDeviceGroup(group.group);
  return kOk;
}

int loaderSaveJad(const char* path, MorrowkitProgressCallback progress) {
  GroupHolder device;
  uint16_t groupHandle = 0;
  std::vector<std::string> cods;
  int rc = JadOnDevice(path, &device, &groupHandle, &cods);
  if (rc != kOk) return rc;
  // Every value is checked before anything is written.
  for (const std::string& value : cods)
    if (!StaysInside(value)) return kFileNotOpened;
  const std::string folder = JadFolder(path);
  // The folder and the value are joined without adding a separator, so JadFolder has to supply
  // one.
  return EachCodModule(cods, [&](const std::string& value, uint16_t handle) {
    return loaderSaveModule(handle, (folder + value).c_str(), progress);
  });
}

int loaderEraseJad(const char* path, bool forced) {
  GroupHolder device;
  uint16_t groupHandle = 0;
  std::vector<std::string> cods;
  int rc = JadOnDevice(path, &device, &groupHandle, &cods);
  if (rc != kOk) return rc;
  rc = EachCodModule(cods, [&](const std::string&, uint16_t handle) { return loaderDeleteModule(handle, forced); });
  // The group goes last, and only when each module was found and deleted; otherwise the first
  // error is returned and the group stays.
  return rc != kOk ? rc : loaderDeleteModuleGroup(groupHandle);
}

int loaderSaveModuleGroup(const char* groupName, MorrowkitProgressCallback progress) {
  GroupHolder group;
  uint16_t groupHandle = 0;
  int rc = DeviceGroup(groupName, &group, &groupHandle);
  if (rc != kOk) return rc;
  rc = kOk;
  // GetModule gives null past the last module, which ends the loop; a group without modules
  // returns kOk.
  for (uint32_t i = 0; const char* module = group.group->GetModule(i); ++i) {
    uint16_t handle = 0;
    rc = ModuleHandle(module, &handle);
    if (rc != kOk) return rc;
    // Device names become plain file names in the current folder.
    rc = loaderSaveModule(handle, QOR_CFP::MakeSafeOutputName(module).c_str(), progress);
  }
  return rc;
}

int loaderEraseModuleGroup(const char* groupName, bool forced) {
  GroupHolder group;
  uint16_t groupHandle = 0;
  int rc = DeviceGroup(groupName, &group, &groupHandle);
  if (rc != kOk) return rc;
  // The names come from the copy of the record read above, so deleting modules does not shift the
  // indexes.
  for (uint32_t i = 0; const char* module = group.group->GetModule(i); ++i) {
    uint16_t handle = 0;
    rc = ModuleHandle(module, &handle);
    if (rc != kOk) return rc;
    loaderDeleteModule(handle, forced);
  }
  return loaderDeleteModuleGroup(groupHandle);
}
