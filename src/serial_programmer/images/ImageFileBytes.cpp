#include "serial_programmer/images/ImageFileBytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace flintmark {

ImageFileRead ReadImageFile(const char* path, std::shared_ptr<FileBytes>* bytes) {
  *bytes = std::make_shared<FileBytes>();
  if (!path || !*path) return ImageFileRead::kCannotOpen;
  // Not blocking: a pipe or device named as an image must not hang the open.
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return ImageFileRead::kCannotOpen;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return ImageFileRead::kCannotOpen;
  }
  if (static_cast<uint64_t>(st.st_size) > kImageFileLimit) {
    ::close(fd);
    return ImageFileRead::kTooLarge;
  }
  FileBytes& out = **bytes;
  out.resize(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // shortened meanwhile: what was read is the file
    done += static_cast<size_t>(n);
  }
  out.resize(done);
  ::close(fd);
  return ImageFileRead::kRead;
}

}  // namespace flintmark
