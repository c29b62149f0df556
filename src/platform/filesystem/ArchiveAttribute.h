#pragma once
// The archive attribute of Windows has no Linux counterpart: every regular
// file counts as archived unless an extended attribute marks it otherwise,
// which SetFileAttributes writes when the archive bit is cleared.

#include <string>

namespace platform {

// False only for a file that carries the "not archived" mark.
bool HasArchiveAttribute(const std::string& nativePath);

// Sets or clears the mark; false when the file system refuses it.
bool SetArchiveAttribute(const std::string& nativePath, bool archived);

}  // namespace platform
