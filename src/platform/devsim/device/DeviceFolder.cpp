/*
 * Keeps each simulated device as a folder of small files and checks names, ownership and links on
 * the way to them. The functions that replace identity, state or faults test the folder with
 * IsPlainDeviceFolder, then write the whole file through WritePrivateFile, while events are
 * appended one line at a time. Reads go through ReadWholeFile, which leaves the parsing to its
 * callers. None of the readers and writers takes the device lock: a caller that needs the device
 * to itself holds the descriptor from TryLockDevice until UnlockDevice.
 */
#include "platform/devsim/device/DeviceFolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "platform/core/LoaderHome.h"
#include "platform/filesystem/AtomicFile.h"

namespace fs = std::filesystem;

namespace devsim {

namespace {

// A value with a line break would add lines of its own to a key = value file.
bool OneLine(const std::string& value) { return value.find_first_of("\r\n") == std::string::npos; }

// lstat looks at the entry itself, so a link that leads to a folder fails S_ISDIR and is refused.
bool DevicesFolderIsPlain() {
  struct stat st;
  return ::lstat(DevicesFolder().c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

}  // namespace

// mkdir comes first, so there is no gap between testing for the folder and making it. errno is
// compared before lstat runs, because lstat may overwrite it.
bool MakePrivateFolder(const fs::path& path) {
  if (::mkdir(path.c_str(), 0700) == 0) return true;
  struct stat st;
  return errno == EEXIST && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

// The name is tested before it becomes part of a path, and st is looked at only after lstat has
// filled it. A null error pointer is allowed.
bool IsPlainDeviceFolder(const std::string& name, std::string* error) {
  std::string why;
  struct stat st;
  if (!IsValidDeviceName(name)) {
    why = "invalid device name";
  } else if (!DevicesFolderIsPlain()) {
    why = "the devices folder is not a folder of this user";
  } else if (::lstat(DeviceFolderPath(name).c_str(), &st) != 0) {
    // Any failure of lstat gets this reason, not just a missing entry.
    why = "no such device";
  } else if (S_ISLNK(st.st_mode)) {
    // Tested ahead of the folder check, which a link would fail too, with a less exact reason.
    why = "the device folder is a symbolic link";
  } else if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    why = "the device folder is not a folder of this user";
  } else {
    return true;
  }
  if (error) *error = why;
  return false;
}

bool IsValidDeviceName(const std::string& name) {
  // With "." and "/" outside the allowed set, a name such as ".." or "a/b" cannot lead out of the
  // devices folder.
  if (name.empty() || name.size() > 64 || name[0] == '-') return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return false;
  return true;
}

fs::path DevicesFolder() { return platform::LoaderHomeFolder("devices"); }

fs::path DeviceFolderPath(const std::string& name) { return DevicesFolder() / name; }

std::vector<std::string> ListDeviceNames() {
  std::vector<std::string> names;
  std::error_code ec;
  // With ec given, a devices folder that cannot be opened yields an empty list, not an exception.
  for (const auto& entry : fs::directory_iterator(DevicesFolder(), ec)) {
    std::string name = entry.path().filename().string();
    // is_directory follows links, so a link to a folder passes it and needs the test of its own.
    if (IsValidDeviceName(name) && entry.is_directory(ec) && !entry.is_symlink(ec)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

int TryLockDevice(const std::string& name) {
  if (!IsPlainDeviceFolder(name, nullptr)) return -1;
  fs::path path = DeviceFolderPath(name) / "lock";
  // The file stays in place after unlocking; the lock is the flock on the descriptor, not the
  // file's existence. O_CLOEXEC keeps programs started later from inheriting the descriptor and
  // with it the lock.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  // LOCK_NB returns at once instead of waiting. The lock belongs to this open, so a second call
  // fails even within the same process.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void UnlockDevice(int fd) {
  // Takes the -1 of a failed TryLockDevice, so callers need no test of their own.
  if (fd < 0) return;
  ::flock(fd, LOCK_UN);
  ::close(fd);
}

bool WritePrivateFile(const fs::path& path, const std::string& content) {
  return platform::WriteFileAtomically(path.string(), content.data(), content.size());
}

bool ReadWholeFile(const fs::path& path, std::string* content) {
  // O_NOFOLLOW covers the last path component only; the folders above it are the business of
  // IsPlainDeviceFolder. When the open fails, *content keeps its old text.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  content->clear();
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      ::close(fd);
      // *content may hold the part read so far, so callers must go by the result.
      return false;
    }
    if (n == 0) break;
    content->append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

// The checks come before the folder is made, so a refusal there leaves nothing on disk. The error
// pointer must not be null, unlike in IsPlainDeviceFolder.
bool CreateDeviceFolder(const std::string& name, const DeviceIdentity& identity, DeviceMode mode,
                        const std::vector<uint8_t>& bootromMetrics, std::string* error) {
  if (!IsValidDeviceName(name)) {
    *error = "invalid device name";
    return false;
  }
  if (!OneLine(identity.guid) || !OneLine(identity.hubAddress)) {
    *error = "a value of the identity holds a line break";
    return false;
  }
  if (!DevicesFolderIsPlain()) {
    *error = "the devices folder is not a folder of this user";
    return false;
  }
  fs::path folder = DeviceFolderPath(name);
  // mkdir claims the name as well as testing it: of two calls with the same name, one makes the
  // folder and the other gets EEXIST.
  if (::mkdir(folder.c_str(), 0700) != 0) {
    *error = errno == EEXIST ? "a device of that name exists" : "cannot create the device folder";
    return false;
  }
  bool ok = WritePrivateFile(folder / "identity", FormatIdentity(identity)) &&
            WritePrivateFile(folder / "state", std::string(ModeName(mode)) + "\n") &&
            WritePrivateFile(folder / "faults", "") &&
            WritePrivateFile(folder / "bootrom-metrics.bin",
                             std::string(bootromMetrics.begin(), bootromMetrics.end())) &&
            MakePrivateFolder(folder / "files");
  // The chain above stops at its first failure. Removing the half-made folder frees the name for
  // another try.
  if (!ok) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    *error = "cannot write the device files";
  }
  return ok;
}

bool ReadIdentityFile(const std::string& name, DeviceIdentity* identity, std::string* error) {
  if (!IsPlainDeviceFolder(name, error)) return false;
  std::string text;
  if (!ReadWholeFile(DeviceFolderPath(name) / "identity", &text)) {
    *error = "identity: cannot be read";
    return false;
  }
  if (ParseIdentity(text, identity, error)) return true;
  *error = "identity: " + *error;
  return false;
}

bool ReadDeviceFolder(const std::string& name, DeviceIdentity* identity, DeviceMode* mode, std::string* error) {
  if (!ReadIdentityFile(name, identity, error)) return false;
  std::string state;
  *mode = DeviceMode::Os;
  // A state file that cannot be read leaves the mode at Os, while one with an unknown word is an
  // error.
  if (ReadWholeFile(DeviceFolderPath(name) / "state", &state)) {
    while (!state.empty() && (state.back() == '\n' || state.back() == '\r' || state.back() == ' ')) state.pop_back();
    auto m = ModeFromName(state);
    if (!m) {
      *error = "state: bad mode \"" + state + "\"";
      return false;
    }
    *mode = *m;
  }
  return true;
}

bool WriteIdentity(const std::string& name, const DeviceIdentity& identity) {
  // The same line break test as at creation, since the values go into the file as they are.
  if (!IsPlainDeviceFolder(name, nullptr) || !OneLine(identity.guid) || !OneLine(identity.hubAddress)) return false;
  return WritePrivateFile(DeviceFolderPath(name) / "identity", FormatIdentity(identity));
}

bool WriteMode(const std::string& name, DeviceMode mode) {
  if (!IsPlainDeviceFolder(name, nullptr)) return false;
  return WritePrivateFile(DeviceFolderPath(name) / "state", std::string(ModeName(mode)) + "\n");
}

std::vector<uint8_t> ReadBootromMetrics(const std::string& name) {
  std::string bytes;
  if (!ReadWholeFile(DeviceFolderPath(name) / "bootrom-metrics.bin", &bytes)) return {};
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

std::vector<Fault> ReadFaults(const std::string& name, std::vector<std::string>* skipped) {
  std::vector<Fault> faults;
  std::string text;
  if (!ReadWholeFile(DeviceFolderPath(name) / "faults", &text)) return faults;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a line break still counts: end becomes the text's size, and start then
    // passes it and ends the loop.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    // The blank test also catches the empty line, which makes line[0] valid after it. "#" marks a
    // comment in the first column only.
    if (line.find_first_not_of(" \t\r") == std::string::npos || line[0] == '#') continue;
    Fault f;
    if (ParseFault(line, &f))
      faults.push_back(f);
    else if (skipped)
      skipped->push_back(line);
  }
  return faults;
}

bool WriteFaults(const std::string& name, const std::vector<Fault>& faults) {
  std::string text;
  // An empty list gives an empty file, the same as a new device has.
  for (const Fault& f : faults) text += FormatFault(f) + "\n";
  if (!IsPlainDeviceFolder(name, nullptr)) return false;
  return WritePrivateFile(DeviceFolderPath(name) / "faults", text);
}

// Returns nothing, and an event that cannot be written is dropped without notice.
void AppendEvent(const std::string& name, const std::string& line) {
  if (!IsPlainDeviceFolder(name, nullptr)) return;
  fs::path path = DeviceFolderPath(name) / "events.log";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  char stamp[32];
  std::time_t now = std::time(nullptr);
  struct tm tmNow;
  gmtime_r(&now, &tmNow);
  // The stamp's one blank is its last character; ReadEvents relies on that to cut it off.
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ ", &tmNow);
  // Joined first so that stamp, text and line break go out in one write, which O_APPEND places at
  // the file's current end.
  std::string text = stamp + line + "\n";
  ssize_t ignored = ::write(fd, text.data(), text.size());
  (void)ignored;
  ::close(fd);
}

std::vector<std::string> ReadEvents(const std::string& name) {
  std::vector<std::string> lines;
  std::string text;
  if (!ReadWholeFile(DeviceFolderPath(name) / "events.log", &text)) return lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    size_t blank = line.find(' ');
    // Drops the stamp up to the first blank; blanks inside the event text stay. A line without a
    // blank is returned whole.
    lines.push_back(blank == std::string::npos ? line : line.substr(blank + 1));
    start = end + 1;
  }
  return lines;
}

bool RemoveDeviceFolder(const std::string& name) {
  // An empty name would make the path the devices folder itself, and remove_all would take every
  // device with it.
  if (!IsValidDeviceName(name)) return false;
  std::error_code ec;
  fs::remove_all(DeviceFolderPath(name), ec);
  // A folder that is already gone counts as removed, because remove_all reports no error for it.
  return !ec;
}

}  // namespace devsim
