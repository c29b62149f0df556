#pragma once
// The texts of the module downloads. They live in a string table of their
// own (registered on first use) until the program's table carries them.

#include <cstdint>
#include <string>

using HMODULE = void*;

inline constexpr uint32_t IDS_DOWNLOADED_MODULES = 6363;  // "Downloaded modules %1!d! of %2!d!."

// The module whose string table holds the download texts.
HMODULE DownloadStringsModule();
// "Downloaded modules <done> of <total>." from the table.
std::string DownloadedModulesText(int32_t done, int32_t total);
