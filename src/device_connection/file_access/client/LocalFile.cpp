/*
 * Wraps POSIX descriptors for the two local ends of a file transfer. UTF-16 paths go through
 * NativeOf before they reach a system call. A download calls create, is written through the
 * descriptor and ends with commit; the destructor closes and unlinks whatever commit did not
 * rename.
 */
#include "device_connection/file_access/client/LocalFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/filesystem/PathMapping.h"

namespace {

bool NativeOf(const std::u16string& path, std::string* out) {
  std::string narrow;
  if (path.empty() || !platform::WidePathToNarrow(path.c_str(), narrow)) return false;
  *out = platform::NativePath(narrow);
  return !out->empty();
}

}  // namespace

local_source_file::~local_source_file() { close(); }

bool local_source_file::open(const std::u16string& path) {
  close();
  std::string native;
  if (!NativeOf(path, &native)) return false;
  fd_ = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return false;
  struct stat st;
  // A read-only open also succeeds on a folder, so the type is checked, and on the descriptor,
  // where the path can no longer change its meaning.
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    close();
    return false;
  }
  size_ = static_cast<uint64_t>(st.st_size);
  return true;
}

void local_source_file::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  size_ = 0;
}

local_download_file::~local_download_file() {
  if (fd_ >= 0) ::close(fd_);
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

bool local_download_file::create(const std::u16string& destination) {
  if (!NativeOf(destination, &destination_)) return false;
  struct stat st;
  // A folder is no destination; a link is replaced, never followed.
  if (::lstat(destination_.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return false;
  std::vector<char> name(destination_.begin(), destination_.end());
  // mkostemp rewrites the six X in place and so needs a writable, terminated copy: "a.bin" becomes
  // "a.bin.part" and six chosen characters.
  for (char c : std::string(".partXXXXXX")) name.push_back(c);
  name.push_back('\0');
  fd_ = ::mkostemp(name.data(), O_CLOEXEC);  // owner-only
  if (fd_ < 0) return false;
  temporary_ = name.data();
  return true;
}

bool local_download_file::commit() {
  if (fd_ < 0) return false;
  const bool closed = ::close(fd_) == 0;
  fd_ = -1;
  // A failed close can mean lost data, so the destination is left as it was; temporary_ stays set
  // and the destructor unlinks it.
  if (!closed || ::rename(temporary_.c_str(), destination_.c_str()) != 0) return false;
  temporary_.clear();
  return true;
}

int64_t local_file_position(int fd) { return static_cast<int64_t>(::lseek(fd, 0, SEEK_CUR)); }
