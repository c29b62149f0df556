// Brings the Java side of a device to a new configuration: the clock after
// an erase, the module erases and loads the plan asks for, the module
// groups, and the report of what the device refused.

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "device_config/DeviceConfig.h"
#include "device_config/PackageDB.h"
#include "device_config/java/JavaModule.h"
#include "foundation/text/ResourceInstance.h"
#include "logging/clogger/CLogger.h"
#include "platform/system/Message.h"
#include "programmers/java/JavaProgrammer.h"
#include "programmers/morrowkit/MorrowkitCommands.h"
#include "programmers/morrowkit/files/MorrowkitFiles.h"
#include "programmers/morrowkit/groups/MorrowkitModuleGroup.h"

namespace {

constexpr const char* kLogTag = "JavaProgrammer";
constexpr int kLogError = 1;
constexpr int kLogNote = 10;

constexpr UINT kTextNotRemoved = 6183;
constexpr UINT kTextBadSignature = 6187;
constexpr UINT kTextRemovingModule = 6235;
constexpr UINT kTextRequiredByAdministrator = 6281;
constexpr UINT kTextNotPermitted = 6282;
constexpr UINT kTextIncompatibleUpdate = 6322;
constexpr UINT kTextCouldNotConnect = 6403;

// Library results the write tells apart.
constexpr int kLinkFailure = 5;
constexpr int kIncompatible = 17;
constexpr int kBadSignature = 19;
constexpr int kGroupsNotSupported = 23;
constexpr int kNotPermitted = 24;
constexpr int kRequiredByAdministrator = 25;

constexpr uint32_t kMaxHandles = 4096;
constexpr size_t kMessageLimit = 4096;
constexpr uint32_t kGroupFlagLibrary = 8;

const char* const kSectionBreak = "\r\n\r\n";

std::string Text(UINT id) {
  std::string text;
  LoadResourceString(id, &text);
  return text;
}

// For "calc" this gives four spaces, "calc.cod" and a line end.
std::string ModuleLine(const char* name) { return std::string("    ") + name + ".cod\r\n"; }

// A report section begins with its header; sections are kept apart by a
// blank line pair.
void StartSection(std::string& report, UINT header) {
  // The first section of a report starts without a break, so the text opens with its header.
  if (!report.empty()) report += kSectionBreak;
  report += Text(header);
  report += kSectionBreak;
}

void AppendSection(std::string& report, UINT header, const std::string& lines) {
  // Without lines the header is left out too, so the report never shows an empty section.
  if (lines.empty()) return;
  StartSection(report, header);
  report += lines;
}

// The name field may be filled to its last byte without a closing zero, so the length search is
// bounded by the field's size.
std::string NameOf(const MorrowkitModuleInfo& info) { return std::string(info.name, strnlen(info.name, sizeof info.name)); }

const char* Safe(const char* text) { return text ? text : ""; }

}  // namespace

// Runs the plan in a fixed order: erase, load, delete groups, write groups. The names gathered on
// the way steer the later steps: what was erased decides which orphaned groups go, and what was
// skipped decides which groups are not written. Only a failed load is returned as an error;
// refusals of single modules go into the report.
int JavaProgrammer::WriteConfiguration(DeviceConfig& target, bool, bool applicationAreaErased, std::string& report,
                                       PackageDB& packages, bool* couldNotConnect, std::string* message) {
  cancelled = false;
  ModuleList loadList, eraseList, keepList;
  PlanLoad(target, applicationAreaErased, loadList, eraseList, keepList, packages);

  if (applicationAreaErased) {
    LOG_PRINT(kLogTag, kLogNote, "Setting handheld time");
    // A failure to set the clock does not stop the write.
    CheckResult(loaderSetTime(0));
  }

  NameSet erased, skipped;
  // The result is not needed, because refused erases are already in the report and the loads are
  // tried regardless.
  EraseModules(eraseList, erased, report);
  const int rc = LoadModules(packages, loadList, skipped, report, couldNotConnect, message);
  // Returning here leaves the device's groups untouched, since the set of modules they describe
  // was not completed.
  if (rc != 0) {
    LOG_PRINT(kLogTag, kLogError, "Failed to update device modules");
    return rc;
  }
  // A cancelled load leaves the groups as they are; the engine sees the
  // cancellation itself.
  if (cancelled) return 0;

  DeleteModuleGroups(target, packages, applicationAreaErased, erased);
  WriteModuleGroups(target, skipped);
  return 0;
}

// Tries every Java module in the list, whatever happened to those before it. A success adds names
// to the erased set and a refusal adds a line to the report; the return value is 0 in both cases.
int JavaProgrammer::EraseModules(const ModuleList& eraseList, NameSet& erased, std::string& report) {
  std::string administratorLines;
  bool failureSection = false;
  const int count = static_cast<int>(eraseList.size());
  std::vector<uint16_t> handles(kMaxHandles);
  for (int i = 0; i < count; ++i) {
    auto* module = dynamic_cast<JavaModule*>(eraseList[i]);
    if (!module) continue;
    const uint16_t handle = module->GetDeviceHandle();
    const char* name = module->GetName();

    // The siblings' names are read before the delete, while their handles still answer. When the
    // delete succeeds they count as erased together with the module, and DeleteModuleGroups
    // depends on finding them there. A failed query just leaves the list empty.
    std::vector<std::string> siblings;
    uint32_t siblingCount = 0;
    if (loaderGetModuleSiblings(handle, handles.data(), kMaxHandles, &siblingCount) == 0) {
      for (uint32_t s = 0; s < siblingCount && s < kMaxHandles; ++s) {
        MorrowkitModuleInfo info{};
        if (loaderGetModuleInfo(handles[s], &info, true) == 0) siblings.push_back(NameOf(info));
      }
    }

    if (sink) {
      // The sink takes ownership of the progress object, so a new one is made for each step.
      auto progress = std::make_unique<LoaderProgress>();
      progress->kind = LoaderProgress::kStep;
      progress->currentStep = i;
      progress->totalSteps = count;
      progress->message = Text(kTextRemovingModule) + " \"" + name + ".cod\"";
      if (!sink->OnProgress(std::move(progress))) cancelled = true;
    }

    LOG_PRINT(kLogTag, kLogNote, "Erasing module \"%s\"", name);
    const int rc = loaderDeleteModule(handle, true);
    CheckResult(rc);
    if (rc == 0) {
      erased.insert(name);
      erased.insert(siblings.begin(), siblings.end());
    } else if (rc == kRequiredByAdministrator) {
      // These lines are held back until the loop ends, because the other failures are written
      // straight into the report and the two sections would otherwise mix.
      administratorLines += ModuleLine(name);
    } else {
      // The header is written with the first failure only; later names follow under it.
      if (!failureSection) StartSection(report, kTextNotRemoved);
      failureSection = true;
      report += ModuleLine(name);
    }
  }
  AppendSection(report, kTextRequiredByAdministrator, administratorLines);
  return 0;
}

// Sorts load results into two kinds. A bad signature or a missing permission concerns one module:
// it is reported, its name goes into the skipped set and the loop moves on. A failure that
// CheckResult does not accept ends the loop and is returned.
int JavaProgrammer::LoadModules(PackageDB& packages, const ModuleList& loadList, NameSet& skipped,
                                std::string& report, bool* couldNotConnect, std::string* message) {
  progressCount = static_cast<int>(loadList.size());
  progressIndex = 0;
  std::string policyLines;
  bool signatureSection = false;
  int result = 0;
  for (DeviceModule* module : loadList) {
    const char* name = module->GetName();
    currentModuleName = name;
    LOG_PRINT(kLogTag, kLogNote, "Loading module \"%s\"", module->GetPath());
    int rc = loaderLoadModule(module->GetPath(), module->GetAttribute(0) != 0,
                              [this](uint32_t total, uint32_t done) { return LoadProgressCallback(total, done); });
    if (rc == kBadSignature) {
      skipped.insert(name);
      if (!signatureSection) StartSection(report, kTextBadSignature);
      signatureSection = true;
      report += ModuleLine(name);
      // Clearing the code marks the refusal as dealt with, so it never becomes the result of the
      // whole load.
      rc = 0;
    } else if (rc == kNotPermitted) {
      skipped.insert(name);
      policyLines += ModuleLine(name);
      rc = 0;
    } else if (!CheckResult(rc)) {
      if (rc == kIncompatible) {
        std::string application;
        packages.FindPackageNameOfModule(name, &application);
        const std::string file = std::string(name) + ".cod";
        std::string text;
        platform::FormatMessageInserts(Text(kTextIncompatibleUpdate).c_str(),
                                       {platform::MessageInsert::Text(file.c_str()),
                                        platform::MessageInsert::Text(application.c_str())},
                                       kMessageLimit, false, &text);
        // The text is appended, so whatever lastError already says stays in front of it.
        lastError += kSectionBreak;
        lastError += text;
      } else if (rc == kLinkFailure && couldNotConnect) {
        *couldNotConnect = true;
        // The message is filled only when the caller also passed couldNotConnect; without that
        // pointer this branch is not entered.
        if (message) *message = Text(kTextCouldNotConnect);
      }
      result = rc;
      break;
    }
    modulesChanged = true;
    // A cancel takes effect once the load in progress has returned. The 0 does not tell it apart
    // from success, which is why WriteConfiguration checks the flag itself.
    if (cancelled) return 0;
    ++progressIndex;
  }
  // Also reached after the loop broke off, so refusals met before a hard failure still appear in
  // the report.
  AppendSection(report, kTextNotPermitted, policyLines);
  return result;
}

// Clears out the groups stored on the device before WriteModuleGroups stores the new ones. A group
// known to the target or the packages is deleted, as is one that cannot be read. An unknown group
// is an orphan and stays while any of its modules may still be on the device, unless the
// application area was erased.
int JavaProgrammer::DeleteModuleGroups(DeviceConfig& target, PackageDB& packages, bool applicationAreaErased,
                                       const NameSet& erased) {
  std::vector<uint16_t> handles(kMaxHandles);
  uint32_t count = 0;
  if (loaderGetModuleGroupHandles(handles.data(), kMaxHandles, &count) != 0 || count == 0) return 0;

  // Names of the groups the target will write again; a device group found here is not an orphan.
  NameSet written;
  for (const auto& group : target.GetModuleGroups())
    if (group && group->GetName()) written.insert(group->GetName());

  int deletions = 0;
  for (uint32_t i = 0; i < count && i < kMaxHandles; ++i) {
    MorrowkitModuleGroup* group = nullptr;
    const bool read = loaderGetModuleGroup(handles[i], &group) == 0 && group;
    if (read) {
      const char* name = Safe(group->GetName());
      const bool orphan = !written.count(name) && !packages.FindPackage(name) && !packages.FindGroup(name);
      if (orphan && !applicationAreaErased) {
        // An orphan goes only with its last module.
        bool any = false, allErased = true;
        // The module list has no count; a null or empty name ends it. With modules A and B and
        // only A erased, allErased turns false and the group stays.
        for (uint32_t m = 0;; ++m) {
          const char* module = group->GetModule(m);
          if (!module || !*module) break;
          any = true;
          if (!erased.count(module)) allErased = false;
        }
        // An orphan that names no modules is kept as well, since nothing shows that its modules
        // are gone.
        if (!any || !allErased) {
          // This frees only the copy read into memory. The record on the device goes only through
          // loaderDeleteModuleGroup.
          group->Destroy();
          continue;
        }
      }
    }
    ++deletions;
    if (read) {
      LOG_PRINT(kLogTag, kLogNote, "Deleting ModuleGroup %i of %i, name = %s, version = %s", deletions,
                static_cast<int>(count), Safe(group->GetName()), Safe(group->GetVersion(0)));
      // The log line above needs the group's texts, so the copy is destroyed after it. The delete
      // below works by handle alone, which is how a group that could not be read is removed too.
      group->Destroy();
    }
    if (loaderDeleteModuleGroup(handles[i]) != 0) LOG_PRINT(kLogTag, kLogError, "Failed to delete ModuleGroup");
  }
  return 0;
}

// Stores the target's groups on the device. One whose modules were all skipped is left out, as it
// would describe nothing that was loaded.
int JavaProgrammer::WriteModuleGroups(DeviceConfig& target, const NameSet& skipped) {
  for (const auto& group : target.GetModuleGroups()) {
    if (!group) continue;
    // Writing finishes the record, which moves its texts.
    const std::string name = Safe(group->GetName());
    LOG_PRINT(kLogTag, kLogNote, "Writing %s module group \"%s\"",
              (group->GetFlags() & kGroupFlagLibrary) ? "library" : "application", name.c_str());
    bool any = false, allSkipped = true;
    for (uint32_t m = 0;; ++m) {
      const char* module = group->GetModule(m);
      if (!module || !*module) break;
      any = true;
      if (!skipped.count(module)) allSkipped = false;
    }
    // With modules A and B and only A skipped, the group is still written. A group without modules
    // is written too, because the any flag stays false.
    if (any && allSkipped) {
      LOG_PRINT(kLogTag, kLogNote, "Skip loading module group \"%s\" because all its modules were skipped",
                name.c_str());
      continue;
    }
    const int rc = loaderWriteModuleGroup(group.get());
    // This answer concerns the device and not the one group, so the remaining groups are not
    // tried. Other errors are logged and the loop goes on.
    if (rc == kGroupsNotSupported) {
      LOG_PRINT(kLogTag, kLogNote, "Device doesn't support module groups");
      return 0;
    }
    if (rc != 0) LOG_PRINT(kLogTag, kLogError, "Failed to write module group \"%s\" with error %i", name.c_str(), rc);
  }
  return 0;
}
