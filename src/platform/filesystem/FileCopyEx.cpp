// The copy with progress: pieces of 1 MiB into a private temporary file
// beside the destination, which takes the source's modification time and
// is renamed into place only when complete.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/filesystem/ErrnoMapping.h"
#include "platform/filesystem/FileApi.h"
#include "platform/filesystem/PathMapping.h"

namespace win {

namespace {

constexpr size_t kPieceSize = 1 << 20;

// Closes its descriptor when the scope ends, so each early return in CopyResolved releases what it
// opened. A copy would close the same number twice.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { Close(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Passes on the result of close, where a late write error can surface. fd_ becomes -1 even after
  // a failure, so the destructor does not close the number again.
  bool Close() {
    if (fd_ < 0) return true;
    const bool ok = ::close(fd_) == 0;
    fd_ = -1;
    return ok;
  }

 private:
  int fd_;
};

// Removes the temporary file unless it was renamed into place.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
  ~TemporaryFile() {
    if (!kept_) ::unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  const std::string& path() const { return path_; }
  void Keep() { kept_ = true; }

 private:
  std::string path_;
  bool kept_ = false;
};

bool Fail(DWORD error) {
  SetLastError(error);
  return false;
}

bool FailErrno(int error, const std::string& path) {
  platform::SetLastErrorFromErrno(error, path);
  return false;
}

// write may take fewer bytes than asked, so the loop goes on from done. A size of 0 succeeds
// without a call.
bool WriteAll(int fd, const char* data, size_t size) {
  for (size_t done = 0; done < size;) {
    const ssize_t put = ::write(fd, data + done, size - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<size_t>(put);
  }
  return true;
}

bool CopyResolved(const std::string& from, const std::string& to, LPPROGRESS_ROUTINE routine, void* data,
                  BOOL* cancel, DWORD flags) {
  Descriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return FailErrno(errno, from);
  struct stat source {};
  if (::fstat(in.get(), &source) != 0) return FailErrno(errno, from);
  if (!S_ISREG(source.st_mode)) return Fail(ERROR_ACCESS_DENIED);

  struct stat target {};
  // lstat looks at a symbolic link itself: the link passes the directory and read-only tests and
  // is later replaced by rename, leaving the file it points to unchanged.
  if (::lstat(to.c_str(), &target) == 0) {
    if (flags & COPY_FILE_FAIL_IF_EXISTS) return Fail(ERROR_FILE_EXISTS);
    if (S_ISDIR(target.st_mode) || (S_ISREG(target.st_mode) && (target.st_mode & 0222) == 0))
      return Fail(ERROR_ACCESS_DENIED);
  }

  // The temporary file shares the destination's folder because rename cannot cross file systems.
  // For dir/a.bin the pattern becomes dir/.a.bin.copy-XXXXXX.
  const size_t slash = to.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string(".") : to.substr(0, slash);
  const std::string name = slash == std::string::npos ? to : to.substr(slash + 1);
  std::string pattern = folder + "/." + name + ".copy-XXXXXX";
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);  // owner-only, never through a link
  if (fd < 0) return FailErrno(errno, to);
  Descriptor out(fd);
  // mkostemp has put the real name into pattern by now, so the guard must be built after it.
  TemporaryFile temporary(pattern);

  const int64_t total = static_cast<int64_t>(source.st_size);
  int64_t copied = 0;
  bool quiet = routine == nullptr;
  // Returns false when the copy has to stop. PROGRESS_QUIET counts as going on, but the routine is
  // not called again.
  auto report = [&](DWORD reason) {
    if (quiet) return true;
    const DWORD answer = routine(total, copied, total, copied, 1, reason, nullptr, nullptr, data);
    if (answer == PROGRESS_QUIET) quiet = true;
    return answer != PROGRESS_CANCEL && answer != PROGRESS_STOP;
  };
  auto cancelled = [&] { return cancel && *cancel; };

  if (cancelled() || !report(CALLBACK_STREAM_SWITCH)) return Fail(ERROR_REQUEST_ABORTED);
  std::unique_ptr<char[]> buffer(new char[kPieceSize]);
  for (;;) {
    size_t filled = 0;
    // read may return less than asked before the end of the file, so a piece is filled up first; a
    // short piece then means the end.
    while (filled < kPieceSize) {
      const ssize_t got = ::read(in.get(), buffer.get() + filled, kPieceSize - filled);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return FailErrno(errno, from);
      if (got == 0) break;
      filled += static_cast<size_t>(got);
    }
    // A source of exactly 2 MiB gives two full pieces, then an empty one that ends the loop here
    // without another report. An empty source has copied 0, so it passes this test and still gets
    // one finished-piece report.
    if (filled == 0 && copied > 0) break;
    if (!WriteAll(out.get(), buffer.get(), filled)) return FailErrno(errno, to);
    copied += static_cast<int64_t>(filled);
    if (cancelled() || !report(CALLBACK_CHUNK_FINISHED)) return Fail(ERROR_REQUEST_ABORTED);
    if (filled < kPieceSize) break;
  }

  // Without the source's time every later run would copy again, and a
  // half-written file could look current.
  const struct timespec times[2] = {source.st_atim, source.st_mtim};
  // Must follow the last write, which would change the modification time again, and precede Close,
  // which gives up the descriptor.
  if (::futimens(out.get(), times) != 0) return FailErrno(errno, to);
  if (!out.Close()) return FailErrno(errno, to);
  if (::rename(temporary.path().c_str(), to.c_str()) != 0) return FailErrno(errno, to);
  temporary.Keep();
  return true;
}

}  // namespace

BOOL CopyFileExA(const char* from, const char* to, LPPROGRESS_ROUTINE routine, void* data, BOOL* cancel,
                 DWORD flags) {
  if (!from || !to || !*from || !*to) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string target = platform::ResolvePath(to);
  if (!CopyResolved(platform::ResolvePath(from), target, routine, data, cancel, flags)) {
    // As on Windows, a cancelled copy takes the destination with it.
    if (GetLastError() == ERROR_REQUEST_ABORTED) {
      struct stat existing {};
      // An earlier destination goes too, even if no byte was copied yet; a symbolic link or
      // directory stays.
      if (::lstat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) ::unlink(target.c_str());
      SetLastError(ERROR_REQUEST_ABORTED);
    }
    return FALSE;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // namespace win
