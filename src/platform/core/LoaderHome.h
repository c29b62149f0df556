#pragma once
// The one root of all machine state of the platform stand-ins: registry
// hives, simulated devices, application data, caches and logs.

#include <filesystem>

namespace platform {

// $LOADER_HOME, else $XDG_DATA_HOME/loader, else ~/.local/share/loader.
// Read on every call so a test can point it elsewhere; created owner-only
// (0700) when missing. Throws std::runtime_error when it cannot be created.
std::filesystem::path LoaderHome();

// Where LoaderHome() is, without looking at or making the folder: no
// system call, for callers that already hold what lies beneath it.
std::filesystem::path LoaderHomePath();

// A sub-folder of LoaderHome(), created owner-only when missing. A folder
// that exists costs one stat; a removed one is made again.
std::filesystem::path LoaderHomeFolder(const std::filesystem::path& relative);

}  // namespace platform
