/*
 * Keeps the inverse of the archive bit as an extended attribute on the path itself, so a file
 * without the mark reads as archived.
 */
#include "platform/filesystem/ArchiveAttribute.h"

#include <sys/xattr.h>

#include <cerrno>

namespace platform {

namespace {
constexpr char kNotArchived[] = "user.loader.notarchived";
}

bool HasArchiveAttribute(const std::string& nativePath) {
  char value;
  return lgetxattr(nativePath.c_str(), kNotArchived, &value, sizeof(value)) < 0;
}

bool SetArchiveAttribute(const std::string& nativePath, bool archived) {
  if (archived) {
    // Removing a mark that was not there (ENODATA) counts as success.
    return lremovexattr(nativePath.c_str(), kNotArchived) == 0 || errno == ENODATA;
  }
  const char mark = '1';
  return lsetxattr(nativePath.c_str(), kNotArchived, &mark, sizeof(mark), 0) == 0;
}

}  // namespace platform
