#pragma once
// Free names for files that must never replace an earlier one: the name
// itself, else the same name with "-1", "-2", ... before its extension.
// A file may have a partner (a backup file and its archive): a name is
// free only when neither it nor its partner exists.

#include <string>

// The extension of a name: from its last "." after the last separator
// ("/" or "\"), empty when there is none.
std::string NameExtension(const std::string& path);

// "<stem>-<n><extension>" for the path's own stem and extension; n 0 is
// the path unchanged.
std::string NumberedName(const std::string& path, unsigned n);

// The path with its last extension replaced (or, without one, added).
std::string ReplaceExtension(const std::string& path, const char* extension);

// The first free name of the row path, path-1, path-2, ... (at most
// 9999); with a partner extension the partner of each candidate must be
// free too. Empty when every candidate is taken.
std::string FirstFreeNumberedName(const std::string& path, const char* partnerExtension = nullptr);
