#pragma once
// The mail-server connector libraries and the search path the Notes
// connector needs.

#include <string>

// One spelling per file; each stands for "lib<name>.so" on this system.
inline constexpr const char kMapiConnectorFile[] = "PostwickMAPI.dll";
inline constexpr const char kNotesConnectorFile[] = "PostwickNotes.dll";

// `path` (";"-separated) with `folder` put first or last; unchanged when
// one of its entries already names the folder (letter case aside) or the
// folder is empty.
std::string ExtendLibrarySearchPath(const std::string& path, const std::string& folder, bool first);
