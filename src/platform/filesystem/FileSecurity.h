#pragma once
// The access entries of a security descriptor as a POSIX access list
// (the "system.posix_acl_access" attribute), beside the owner-only mode.

#include <optional>
#include <string>
#include <vector>

#include "platform/filesystem/FileApi.h"

namespace platform {

// Grants read and write to every entry other than the file's owner. True
// when there was nothing to add or the list was stored.
bool ApplyAccessEntries(int fd, uid_t owner, const std::vector<win::FileAccessEntry>& entries);

// The named user and group entries of a file's access list (empty when it
// has none); for tests and diagnostics.
std::vector<win::FileAccessEntry> ReadAccessEntries(const std::string& nativePath);

// The group that stands for the local administrators: $LOADER_ADMIN_GROUP
// (a group name or number) when set and known, else none.
std::optional<uint32_t> ConfiguredAdminGroup();

}  // namespace platform
