#pragma once
// How the system's paths reach the Linux file system. The system writes
// Windows-shaped paths ("\" separators, drive letters, "\\server\share");
// every file call of the stand-ins maps them here:
// - "\" becomes "/";
// - a drive letter "X:" becomes DriveRoot('x');
// - "\\server\share\..." becomes <LOADER_HOME>/network/server/share/...;
// - a name that does not exist exactly is matched without regard to case
//   in its folder (ResolvePath).

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/core/WinTypes.h"

namespace platform {

// The folder a drive letter stands for: $LOADER_DRIVES/<letter> when that
// variable is set, else <LOADER_HOME>/drives/<letter> (lower-case letter).
std::filesystem::path DriveRoot(char letter);

// The folder under which network paths live: <LOADER_HOME>/network.
std::filesystem::path NetworkRoot();

// True for "\\server", "\\server\" , "\\server\share" and "\\server\share\"
// (either separator): the parts of a network path that cannot be created.
bool IsNetworkRootPath(std::string_view path);

// True when the path is absolute in Windows or Linux terms ("/x", "\x",
// "X:\x", "\\server\share").
bool IsAbsolutePath(std::string_view path);

bool IsPathSeparator(char c);

// The Linux form of a path (no case matching).
std::string NativePath(std::string_view path);

// NativePath, then each component that does not exist exactly is replaced
// by a case-insensitive match in its folder when there is one; the
// components after the first one that matches nothing are kept as given.
std::string ResolvePath(std::string_view path);

// UTF-16 path to the narrow form used on Linux (UTF-8) and back. Invalid
// UTF-16 (a lone surrogate) gives false.
bool WidePathToNarrow(const WCHAR* path, std::string& out);
std::u16string NarrowPathToWide(std::string_view path);

}  // namespace platform
