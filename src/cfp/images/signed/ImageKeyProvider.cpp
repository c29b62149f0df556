/*
 * Answers requests for a named set of public keys. GetKeySet looks at the overrides first and
 * otherwise reads the provisioning file afresh on each call, so an edited file takes effect
 * without a restart. ReadFile has the file's ownership, mode and size checked, then parses the
 * text line by line, and one refused line discards every key gathered so far. The mutex covers
 * only the override map and is not held while the file is read.
 */
#include "cfp/images/signed/ImageKeyProvider.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>

#include "logging/clogger/CLogger.h"
#include "platform/core/LoaderHome.h"

namespace QOR_CFP {

namespace {

std::mutex overrideLock;
// Built on first use, so callers running during static initialisation find a live map. Hold
// overrideLock while using the reference or an iterator into it.
std::map<std::string, ImageKeySet>& Overrides() {
  static std::map<std::string, ImageKeySet> overrides;
  return overrides;
}

// Two digits make one byte, in either case: "0A1f" gives 0x0A, 0x1F. Empty text and an odd number
// of digits are refused. After a bad digit, out may hold the bytes before it.
bool ParseHex(const std::string& text, std::vector<uint8_t>& out) {
  if (text.empty() || text.size() % 2 != 0) return false;
  out.clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    int value = 0;
    for (size_t j = i; j < i + 2; ++j) {
      const char c = text[j];
      int digit;
      if (c >= '0' && c <= '9') digit = c - '0';
      else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      else return false;
      value = value * 16 + digit;
    }
    out.push_back(static_cast<uint8_t>(value));
  }
  return true;
}

// Only the user (or root) may have changed the keys: the file and its
// folder are theirs and nobody else may write to them. The descriptor that
// is read is the one checked. Empty when the text was read, else why not.
std::string ReadPrivateFile(const std::string& path, std::string* text) {
  // O_NONBLOCK keeps the open from waiting on a FIFO without a writer; the fstat check then turns
  // it away. O_NOFOLLOW makes a link as the last path component fail with ELOOP.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT ? "no provisioning file" : errno == ELOOP ? "a symbolic link" : "cannot be read";
  const auto mine = [](const struct stat& st) { return st.st_uid == ::geteuid() || st.st_uid == 0; };
  constexpr off_t kMaxBytes = 1 << 20;
  struct stat st {};
  std::string why;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    why = "not a regular file";
  } else if (st.st_uid != ::geteuid()) {
    why = "owned by another user";
  } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    why = "writable by others";
  } else if (st.st_size > kMaxBytes) {
    why = "too large";
  } else {
    struct stat folder {};
    const size_t slash = path.find_last_of('/');
    // "keys" gives ".", "/keys" gives "/", and "/a/keys" gives "/a".
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (::stat(parent.c_str(), &folder) != 0 || !mine(folder) || (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0)
      why = "its folder is writable by others";
  }
  if (why.empty()) {
    text->resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    // A read may deliver fewer bytes than asked for, hence the loop. The last resize drops the
    // unfilled tail if the file shrank after fstat.
    while (done < text->size()) {
      const ssize_t n = ::read(fd, text->data() + done, text->size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    text->resize(done);
  }
  ::close(fd);
  return why;
}

}  // namespace

// An empty variable counts as unset. If the loader's home cannot be determined the path is empty,
// which ReadFile reports as no provisioning file.
std::string ImageKeyProvider::ProvisioningPath() {
  if (const char* named = std::getenv("LOADER_IMAGE_KEYS"); named != nullptr && *named != '\0') return named;
  try {
    return (platform::LoaderHome() / "provisioning" / "image-keys").string();
  } catch (const std::exception&) {
    return {};
  }
}

bool ImageKeyProvider::ReadFile(const std::string& path, const std::string& name, ImageKeySet& keys,
                                std::string* reason) {
  keys = ImageKeySet{};
  auto fail = [&](const std::string& why) {
    if (reason != nullptr) *reason = why;
    keys = ImageKeySet{};
    return false;
  };
  if (path.empty()) return fail("no provisioning file");
  std::string text;
  if (const std::string why = ReadPrivateFile(path, &text); !why.empty()) return fail(why);
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream fields(line);
    std::string set, kind, hex, extra;
    if (!(fields >> set) || set[0] == '#') continue;
    // Exactly three fields are allowed, so a remark after the key bytes makes a fourth field and
    // refuses the file.
    if (!(fields >> kind >> hex) || (fields >> extra)) return fail("line " + std::to_string(number) + " malformed");
    std::vector<uint8_t> bytes;
    if (!ParseHex(hex, bytes)) return fail("line " + std::to_string(number) + " is not hexadecimal");
    // This filter sits after the field and hexadecimal checks, so a malformed line of another set
    // refuses the file too, while kinds and sizes are checked for the requested set alone. A
    // repeated kind replaces the earlier value.
    if (set != name) continue;
    if (kind == "rsa-modulus") {
      if (bytes.size() != 128) return fail("line " + std::to_string(number) + ": modulus not 128 bytes");
      keys.rsaModulus = bytes;
    } else if (kind == "rsa-exponent") {
      if (bytes.size() > 4) return fail("line " + std::to_string(number) + ": exponent above 32 bits");
      uint32_t e = 0;
      // The most significant byte comes first: 01 00 01 gives 0x010001 = 65537.
      for (uint8_t byte : bytes) e = e << 8 | byte;
      keys.rsaExponent = e;
    } else if (kind == "ec521-sha256" || kind == "ec521-sha512") {
      // 133 bytes are the 0x04 marker and two 66-byte coordinates.
      if (bytes.size() != 133 || bytes[0] != 0x04)
        return fail("line " + std::to_string(number) + ": not a 133-byte uncompressed point");
      (kind == "ec521-sha256" ? keys.ec521Sha256Point : keys.ec521Sha512Point) = bytes;
    } else {
      return fail("line " + std::to_string(number) + ": unknown kind");
    }
  }
  // A file without lines for this name also succeeds, with empty keys.
  return true;
}

ImageKeySet ImageKeyProvider::GetKeySet(const std::string& name) {
  {
    std::lock_guard<std::mutex> lock(overrideLock);
    auto it = Overrides().find(name);
    if (it != Overrides().end()) return it->second;
  }
  ImageKeySet keys;
  std::string reason;
  const std::string path = ProvisioningPath();
  // The reason is compared as text, so its wording must stay the same here, in ReadFile and in
  // ReadPrivateFile; otherwise an absent file would be logged as refused.
  if (!ReadFile(path, name, keys, &reason) && reason != "no provisioning file")
    LOG_PRINT("ImageKeys", 1, "Image keys in '%s' refused: %s", path.c_str(), reason.c_str());
  return keys;
}

void ImageKeyProvider::SetOverride(const std::string& name, std::optional<ImageKeySet> keys) {
  std::lock_guard<std::mutex> lock(overrideLock);
  // An override holding empty keys still hides the file; only nullopt removes the entry.
  if (keys) Overrides()[name] = std::move(*keys);
  else Overrides().erase(name);
}

void ImageKeyProvider::ClearOverrides() {
  std::lock_guard<std::mutex> lock(overrideLock);
  Overrides().clear();
}

}  // namespace QOR_CFP
