/*
 * Creates backup files with access limited to their owner, plus an administrators' group when the
 * caller admits it. Both CreateSecureFile overloads first refuse paths that hold something other
 * than a file or link. One then creates the file in place, while the other prepares a temporary
 * file and hands it over only after its permissions are set.
 */
#include "backup/file/SecureBackupFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "foundation/files/ProtectedFile.h"
#include "foundation/registry/Registry.h"
#include "logging/debuglog/DebugLog.h"
#include "platform/filesystem/FileApi.h"
#include "platform/filesystem/FileSecurity.h"

namespace {

constexpr char kName[] = "IDeviceDatabaseSerializeImpl::CreateSecureFile";

// Anything but nothing, a regular file or a link (a pipe, a device, a
// folder) is refused: writing there would not make a backup file.
bool PathMayHoldBackup(const char* path) {
  struct stat st {};
  // lstat judges a link itself and not its target. Errors other than a missing entry refuse the
  // path.
  if (::lstat(path, &st) != 0) return errno == ENOENT;
  if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) return true;
  errno = EEXIST;
  return false;
}

}  // namespace

// A missing key or value, like a value of 0, leaves administrators out.
bool AdminAccessToBackupsEnabled() {
  Registry settings("Software\\Orvanta\\Driftwhale\\Manager\\Settings", true, false);
  DWORD value = 0;
  if (!settings.Open()) return false;
  return settings.GetDword("EnableAdminVorqAccess", &value) && value != 0;
}

bool CreateSecureFile(const char* path, bool admitAdministrators) {
  if (path == nullptr || *path == '\0' || !PathMayHoldBackup(path)) {
    DebugLog(1, "[%s] CreateFileA failed. Error: %X", kName, static_cast<unsigned>(errno));
    return false;
  }
  if (!CreateProtectedFileA(path, win::CREATE_ALWAYS, admitAdministrators)) {
    DebugLog(1, "[%s] CreateFileA failed. Error: %X", kName, static_cast<unsigned>(win::GetLastError()));
    return false;
  }
  return true;
}

bool CreateSecureFile(const char* path, bool admitAdministrators, std::unique_ptr<platform::AtomicFileWriter>& writer) {
  writer.reset();
  if (path == nullptr || *path == '\0' || !PathMayHoldBackup(path)) {
    if (path == nullptr || *path == '\0') errno = ENOENT;
    DebugLog(1, "[%s] CreateFileA failed. Error: %X", kName, static_cast<unsigned>(errno));
    return false;
  }
  // Kept local until the permissions are in place, so a failure below leaves the caller's writer
  // null.
  auto made = std::make_unique<platform::AtomicFileWriter>(path, platform::AtomicFileWriter::Target::AlwaysReplace);
  if (made->file() == nullptr) {
    DebugLog(1, "[%s] CreateFileA failed. Error: %X", kName, static_cast<unsigned>(errno));
    return false;
  }
  const int fd = ::fileno(made->file());
  // Owner-only whatever the umask; the administrators' group by its entry.
  std::vector<win::FileAccessEntry> entries;
  if (admitAdministrators) {
    if (const auto group = platform::ConfiguredAdminGroup())
      entries.push_back({win::FileAccessEntry::Kind::Group, *group});
  }
  // Applied through the open descriptor, so the temporary file is restricted before the caller
  // writes any data to it.
  if (::fchmod(fd, 0600) != 0 || !platform::ApplyAccessEntries(fd, ::geteuid(), entries)) {
    DebugLog(1, "[%s] SetSecurityDescriptorDacl failed. Error: %X", kName, static_cast<unsigned>(errno));
    return false;
  }
  writer = std::move(made);
  return true;
}
