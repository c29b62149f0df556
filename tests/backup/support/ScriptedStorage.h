/*
 * Lets a test run code that needs on-board storage without any storage. Backup and restore note
 * the call and the cabinet, run the hook and only then return their scripted answer. Of the other
 * calls only force_usbms enters the list of calls.
 */
#pragma once
// An on-board storage service that answers from a script and records the
// calls made on it.

#include <functional>
#include <string>
#include <vector>

#include "backup/storage/InternalSdBackup.h"
#include "foundation/managed/ManagedObject.h"

namespace backup_test {

class ScriptedStorage : public IManagedObjectImpl<internal_sd_backup> {
 public:
  int wipe_internal_sd(uint32_t) override { return 0; }
  int backup_internal_sd(uint32_t pin, int, const WCHAR* cabinet) override {
    calls.push_back("backup");
    seenPin = pin;
    // The text is copied, so the caller's string may go away afterwards, but it must not be null.
    cabinetSeen = cabinet;
    // The hook runs before the answer is read, so it can still change backupAnswer for this very
    // call.
    if (during) during();
    return backupAnswer;
  }
  int restore_internal_sd(uint32_t, int, const WCHAR* cabinet) override {
    calls.push_back("restore");
    cabinetSeen = cabinet;
    if (during) during();
    return restoreAnswer;
  }
  // Writes an empty path whatever pathAnswer is, so the buffer needs room for one character.
  int get_internal_sd_path(uint32_t, WCHAR* path) override {
    path[0] = 0;
    return pathAnswer;
  }
  bool used_removable_storage() override { return removable; }
  int force_usbms(uint32_t, bool) override {
    calls.push_back("force_usbms");
    return forceAnswer;
  }
  int support_usbms(uint32_t, bool* supported) override {
    *supported = switchable;
    return 0;
  }

  std::vector<std::string> calls;
  uint32_t seenPin = 0;
  std::u16string cabinetSeen;
  std::function<void()> during;
  int backupAnswer = 0;
  int restoreAnswer = 0;
  int pathAnswer = 0;
  int forceAnswer = 0;
  bool switchable = true;
  bool removable = false;
};

}  // namespace backup_test
