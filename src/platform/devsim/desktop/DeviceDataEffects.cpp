/*
 * Erases application data directly in the device's folder, either the database records or the
 * on-board files, and logs the event.
 */
#include "platform/devsim/desktop/DeviceDataEffects.h"

#include <filesystem>

#include "platform/devsim/desktop/DatabaseStore.h"
#include "platform/devsim/device/DeviceFolder.h"

namespace devsim {

bool PurgeDeviceData(const std::string& deviceName) {
  DatabaseSettings settings = ReadDatabaseSettings(deviceName);
  bool ok = true;
  bool emptied = false;
  for (SimDatabase& db : ReadSimDatabases(deviceName)) {
    if (db.ReadOnly() || db.records.empty()) continue;
    // Sizes are added up before the records go: one with two 10-byte fields gives back 22 + 14 +
    // 14 = 50.
    for (const SimRecord& r : db.records) settings.memoryFree += r.Size();
    db.records.clear();
    emptied = true;
    // The write stands before "&& ok", so one failure does not keep the later databases from being
    // written.
    ok = WriteSimDatabase(deviceName, db) && ok;
  }
  if (emptied) ok = WriteDatabaseSettings(deviceName, settings) && ok;
  AppendEvent(deviceName, "purge");
  return ok;
}

bool WipeDeviceStore(const std::string& deviceName) {
  const std::filesystem::path store = DeviceFolderPath(deviceName) / "files" / "store";
  std::error_code ec;
  // Iterating a linked store would delete the contents of the link's target.
  if (std::filesystem::is_symlink(store, ec)) return false;
  bool ok = true;
  if (std::filesystem::exists(store, ec)) {
    for (const auto& entry : std::filesystem::directory_iterator(store, ec)) {
      std::error_code removed;
      std::filesystem::remove_all(entry.path(), removed);
      ok = ok && !removed;
    }
  }
  AppendEvent(deviceName, "store wiped");
  return ok && !ec;
}

}  // namespace devsim
