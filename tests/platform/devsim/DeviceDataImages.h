#pragma once
// What a simulated handheld holds, in a form tests compare whole: the
// records of its databases and the files of its on-board store.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/devsim/desktop/DatabaseStore.h"
#include "platform/devsim/device/DeviceFolder.h"

namespace devsim_test {

// A record: uid, version, dirty and its fields, type then bytes.
using RecordImage = std::tuple<uint32_t, uint8_t, uint8_t, std::vector<std::pair<uint8_t, std::vector<uint8_t>>>>;

// The records of every database that is not read-only, by name, sorted by
// uid; the read-only ones go to `readOnly` as text when it is given.
inline std::map<std::string, std::vector<RecordImage>> WritableDatabases(
    const std::string& device, std::map<std::string, std::string>* readOnly = nullptr) {
  std::map<std::string, std::vector<RecordImage>> images;
  for (const devsim::SimDatabase& database : devsim::ReadSimDatabases(device)) {
    if (database.ReadOnly()) {
      if (readOnly) (*readOnly)[database.name] = devsim::FormatDatabaseText(database);
      continue;
    }
    std::vector<RecordImage> records;
    for (const devsim::SimRecord& record : database.records) {
      std::vector<std::pair<uint8_t, std::vector<uint8_t>>> fields;
      for (const devsim::SimField& field : record.fields) fields.emplace_back(field.type, field.bytes);
      records.emplace_back(record.uid, record.version, record.dirty, fields);
    }
    std::sort(records.begin(), records.end());
    images[database.name] = records;
  }
  return images;
}

// Every file of the device's on-board store: relative name, then its bytes.
inline std::map<std::string, std::string> StoreFiles(const std::string& device) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> files;
  const fs::path store = devsim::DeviceFolderPath(device) / "files" / "store";
  std::error_code ec;
  if (!fs::exists(store, ec)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(store)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files[fs::relative(entry.path(), store).string()] = std::string((std::istreambuf_iterator<char>(in)), {});
  }
  return files;
}

}  // namespace devsim_test
