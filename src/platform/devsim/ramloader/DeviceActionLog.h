#pragma once
// The device's loader action log, the folder's "action-log": the entries
// one after another, each ending with a zero byte. It keeps the newest
// entries within its capacity, dropping the oldest whole.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace devsim {

inline constexpr size_t kActionLogCapacity = 4096;

std::vector<uint8_t> ReadActionLog(const std::filesystem::path& folder);
// Appends one entry (its text up to the first zero byte).
bool AppendActionLog(const std::filesystem::path& folder, const std::string& entry);
// The entries as texts.
std::vector<std::string> ActionLogEntries(const std::filesystem::path& folder);

}  // namespace devsim
