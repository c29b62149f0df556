/*
 * Writes a file under a temporary name and renames it over the wanted one at the end. The calls go
 * Open, then Write as often as needed, then Commit. fd_ and temporary_ record what is still to be
 * cleaned up, and Discard resets both, so calling it again does nothing.
 */
#include "serial_programmer/filesystem/ReplacingFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

namespace flintmark {

ReplacingFile::~ReplacingFile() { Discard(); }

bool ReplacingFile::Open(const std::string& name) {
  Discard();
  if (name.empty()) return false;
  const size_t slash = name.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  if (base.empty()) return false;
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%08x.part", static_cast<unsigned>(random()));
    // For out/disk.img this gives a name such as out/.disk.img.0012ab34.part; the shared folder
    // lets rename replace the final name in one step.
    const std::string candidate = folder + "." + base + suffix;
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      fd_ = fd;
      name_ = name;
      temporary_ = candidate;
      return true;
    }
    // Only a name already taken is worth another draw.
    if (errno != EEXIST) return false;
  }
  return false;
}

bool ReplacingFile::Write(const uint8_t* data, size_t length) {
  if (fd_ < 0) return false;
  while (length > 0) {
    const ssize_t n = ::write(fd_, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool ReplacingFile::Commit() {
  if (fd_ < 0) return false;
  // The data must reach the disk before the rename, or a crash could leave the final name on
  // incomplete contents.
  const bool synced = ::fsync(fd_) == 0;
  const bool closed = ::close(fd_) == 0;
  // Cleared even when close failed, so that Discard does not close the number again.
  fd_ = -1;
  if (!synced || !closed || ::rename(temporary_.c_str(), name_.c_str()) != 0) {
    Discard();
    return false;
  }
  temporary_.clear();
  return true;
}

void ReplacingFile::Discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
}

}  // namespace flintmark
