/*
 * Keeps the log as one flat byte string that is read, extended, trimmed and written back whole on
 * each append. A file that cannot be read counts as an empty log.
 */
#include "platform/devsim/ramloader/DeviceActionLog.h"

#include <algorithm>
#include <cstdint>

#include "platform/devsim/device/DeviceFolder.h"

namespace devsim {

std::vector<uint8_t> ReadActionLog(const std::filesystem::path& folder) {
  std::string bytes;
  if (!ReadWholeFile(folder / "action-log", &bytes)) return {};
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

bool AppendActionLog(const std::filesystem::path& folder, const std::string& entry) {
  std::vector<uint8_t> log = ReadActionLog(folder);
  // Clipping to 4095 bytes leaves room for the zero byte, so the trimming below can drop every
  // older entry but never the new one. Without a zero byte find gives npos and the clip decides.
  const std::string text = entry.substr(0, std::min(entry.find('\0'), kActionLogCapacity - 1));
  log.insert(log.end(), text.begin(), text.end());
  log.push_back(0);
  while (log.size() > kActionLogCapacity) {
    const auto end = std::find(log.begin(), log.end(), uint8_t{0});
    log.erase(log.begin(), end == log.end() ? end : end + 1);
  }
  return WritePrivateFile(folder / "action-log", std::string(log.begin(), log.end()));
}

std::vector<std::string> ActionLogEntries(const std::filesystem::path& folder) {
  std::vector<std::string> entries;
  const std::vector<uint8_t> log = ReadActionLog(folder);
  // A last piece without its zero byte still counts as an entry.
  for (auto at = log.begin(); at != log.end();) {
    const auto end = std::find(at, log.end(), uint8_t{0});
    entries.emplace_back(at, end);
    at = end == log.end() ? end : end + 1;
  }
  return entries;
}

}  // namespace devsim
