/*
 * Reads a shared secret from a file in the user's secrets folder and creates that file when there
 * is none. GetDesktopChannelSecret checks the folder, then calls ReadSecret; only a missing file
 * leads to MakeSecret, after which the file is read again, so the caller gets what is on disk and
 * not the bytes just generated. A file that exists but fails the checks ends the call and is not
 * replaced.
 */
#include "servicebooks/secure/DesktopChannelSecret.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "cfp/crypto/engine/Tovrix.h"
#include "logging/debuglog/DebugLog.h"
#include "platform/core/LoaderHome.h"
#include "platform/core/Wipe.h"

namespace {

constexpr const char kFileName[] = "desktop-channel";

// An interrupted call is repeated; an end of file before length bytes counts as failure.
bool ReadAll(int fd, uint8_t* bytes, size_t length) {
  size_t done = 0;
  while (done < length) {
    const ssize_t got = read(fd, bytes + done, length - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

bool WriteAll(int fd, const uint8_t* bytes, size_t length) {
  size_t done = 0;
  while (done < length) {
    const ssize_t put = write(fd, bytes + done, length - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<size_t>(put);
  }
  return true;
}

enum class ReadResult { kRead, kMissing, kRefused };

ReadResult ReadSecret(const std::string& path, uint8_t* secret) {
  // O_NOFOLLOW makes a symbolic link as the last path part fail here, and O_NONBLOCK keeps the
  // open from hanging on a FIFO without a writer.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return ReadResult::kMissing;
    DebugLog(1, "Desktop channel secret %s refused: cannot open it (errno %d).", path.c_str(), errno);
    return ReadResult::kRefused;
  }
  struct stat info {};
  // The checks use the open descriptor, so they concern the very file that is read, even if the
  // path is replaced meanwhile.
  const bool usable = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
                      (info.st_mode & 07777) == 0600 && info.st_size == static_cast<off_t>(kDesktopChannelSecretSize);
  const bool read = usable && ReadAll(fd, secret, kDesktopChannelSecretSize);
  close(fd);
  if (read) return ReadResult::kRead;
  platform::WipeBytes(secret, kDesktopChannelSecretSize);
  DebugLog(1, "Desktop channel secret %s refused: not the user's private file of %u bytes.", path.c_str(),
           static_cast<unsigned>(kDesktopChannelSecretSize));
  return ReadResult::kRefused;
}

// A private temporary file linked into place, so that of two processes
// starting at once one makes the secret and both read it.
bool MakeSecret(const std::filesystem::path& folder, const std::string& path) {
  uint8_t bytes[kDesktopChannelSecretSize];
  if (!TOVRIX::Initialize()) {
    DebugLog(1, "Desktop channel secret: the crypto engine is not available.");
    return false;
  }
  const bool random = TOVRIX::GetRandomData(bytes, sizeof bytes) == 0;
  TOVRIX::Uninitialize();
  if (!random) {
    DebugLog(1, "Desktop channel secret: no random bytes.");
    return false;
  }
  std::string temporary = (folder / ".desktop-channel.XXXXXX").string();
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);
  // The content is complete and synced before link gives it the final name, so a reader does not
  // meet a half-written file.
  bool made = fd >= 0 && fchmod(fd, 0600) == 0 && WriteAll(fd, bytes, sizeof bytes) && fsync(fd) == 0;
  platform::WipeBytes(bytes, sizeof bytes);
  if (fd >= 0) close(fd);
  // link does not overwrite: EEXIST means another process was first and its file stands, which
  // counts as made.
  if (made && link(temporary.c_str(), path.c_str()) != 0 && errno != EEXIST) made = false;
  if (fd >= 0) unlink(temporary.c_str());
  if (!made) DebugLog(1, "Desktop channel secret %s cannot be made (errno %d).", path.c_str(), errno);
  return made;
}

}  // namespace

bool GetDesktopChannelSecret(uint8_t (&secret)[kDesktopChannelSecretSize]) {
  std::filesystem::path folder;
  try {
    folder = platform::LoaderHomeFolder("secrets");
  } catch (const std::exception& error) {
    DebugLog(1, "Desktop channel secret: %s", error.what());
    return false;
  }
  // lstat does not follow a link, so a linked folder is refused. A folder open to others is
  // narrowed instead: 0750 leaves 050 under the mask 077 and becomes 0700.
  struct stat info {};
  if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid() ||
      ((info.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0)) {
    DebugLog(1, "Desktop channel secret: %s is not the user's private folder.", folder.c_str());
    return false;
  }
  const std::string path = (folder / kFileName).string();
  // Two rounds cover read, make, read; the bound stops a file that keeps vanishing from causing an
  // endless loop.
  for (int attempt = 0; attempt < 2; ++attempt) {
    switch (ReadSecret(path, secret)) {
      case ReadResult::kRead:
        return true;
      case ReadResult::kRefused:
        return false;
      case ReadResult::kMissing:
        if (!MakeSecret(folder, path)) return false;
        break;
    }
  }
  return false;
}
