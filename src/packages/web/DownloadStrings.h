#pragma once
// The texts of the module downloads, from the program's string table.

#include <cstdint>
#include <string>

inline constexpr uint32_t IDS_DOWNLOADED_MODULES = 6363;  // "Downloaded modules %1!d! of %2!d!."

// "Downloaded modules <done> of <total>." from the resource instance.
std::string DownloadedModulesText(int32_t done, int32_t total);
