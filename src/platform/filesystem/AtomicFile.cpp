#include "platform/filesystem/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <new>
#include <utility>

namespace platform {

namespace {
constexpr size_t kStreamBuffer = 1 << 20;  // large writes go through in few calls
}

AtomicFileWriter::AtomicFileWriter(std::string path, Target target) : path_(std::move(path)) {
  // The name itself is looked at, not what a link there points at.
  struct stat st {};
  if (target == Target::WriteSpecialInPlace && ::lstat(path_.c_str(), &st) == 0 && !S_ISREG(st.st_mode) &&
      !S_ISLNK(st.st_mode)) {
    // A link put there since the look is refused, not followed.
    int fd = ::open(path_.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    file_ = ::fdopen(fd, "wb");
    if (file_ == nullptr) {
      int saved = errno;
      ::close(fd);
      errno = saved;
      return;
    }
  } else {
    std::string temp = path_ + ".XXXXXX";
    int fd = ::mkstemp(temp.data());
    if (fd < 0) return;
    file_ = ::fdopen(fd, "wb");
    if (file_ == nullptr) {
      int saved = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      errno = saved;
      return;
    }
    temp_ = std::move(temp);
  }
  if (file_ == nullptr) return;
  // glibc keeps its small default buffer unless given one.
  buffer_.reset(new (std::nothrow) char[kStreamBuffer]);
  if (buffer_) std::setvbuf(file_, buffer_.get(), _IOFBF, kStreamBuffer);
}

AtomicFileWriter::~AtomicFileWriter() { Abandon(); }

bool AtomicFileWriter::Commit() {
  if (file_ == nullptr) return false;
  bool ok = std::fflush(file_) == 0 && !std::ferror(file_);
  ok = std::fclose(file_) == 0 && ok;
  file_ = nullptr;
  if (ok && !temp_.empty()) ok = std::rename(temp_.c_str(), path_.c_str()) == 0;
  if (!ok && !temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
  return ok;
}

void AtomicFileWriter::Abandon() {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    temp_.clear();
  }
}

bool WriteFileAtomically(const std::string& path, const void* data, size_t size) {
  AtomicFileWriter writer(path);
  if (writer.file() == nullptr) return false;
  if (size != 0 && std::fwrite(data, 1, size, writer.file()) != size) return false;
  return writer.Commit();
}

}  // namespace platform
