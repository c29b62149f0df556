#include "cfp/images/signed/ImageKeyProvider.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "logging/clogger/CLogger.h"
#include "platform/core/LoaderHome.h"

namespace QOR_CFP {

namespace {

std::mutex overrideLock;
std::map<std::string, ImageKeySet>& Overrides() {
  static std::map<std::string, ImageKeySet> overrides;
  return overrides;
}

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

}  // namespace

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
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return fail("no provisioning file");
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return fail("writable by others");
  std::ifstream in(path);
  if (!in) return fail("cannot be read");
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream fields(line);
    std::string set, kind, hex, extra;
    if (!(fields >> set) || set[0] == '#') continue;
    if (!(fields >> kind >> hex) || (fields >> extra)) return fail("line " + std::to_string(number) + " malformed");
    std::vector<uint8_t> bytes;
    if (!ParseHex(hex, bytes)) return fail("line " + std::to_string(number) + " is not hexadecimal");
    if (set != name) continue;
    if (kind == "rsa-modulus") {
      if (bytes.size() != 128) return fail("line " + std::to_string(number) + ": modulus not 128 bytes");
      keys.rsaModulus = bytes;
    } else if (kind == "rsa-exponent") {
      if (bytes.size() > 4) return fail("line " + std::to_string(number) + ": exponent above 32 bits");
      uint32_t e = 0;
      for (uint8_t byte : bytes) e = e << 8 | byte;
      keys.rsaExponent = e;
    } else if (kind == "ec521-sha256" || kind == "ec521-sha512") {
      if (bytes.size() != 133 || bytes[0] != 0x04)
        return fail("line " + std::to_string(number) + ": not a 133-byte uncompressed point");
      (kind == "ec521-sha256" ? keys.ec521Sha256Point : keys.ec521Sha512Point) = bytes;
    } else {
      return fail("line " + std::to_string(number) + ": unknown kind");
    }
  }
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
  if (!ReadFile(path, name, keys, &reason) && reason != "no provisioning file")
    LOG_PRINT("ImageKeys", 1, "Image keys in '%s' refused: %s", path.c_str(), reason.c_str());
  return keys;
}

void ImageKeyProvider::SetOverride(const std::string& name, std::optional<ImageKeySet> keys) {
  std::lock_guard<std::mutex> lock(overrideLock);
  if (keys) Overrides()[name] = std::move(*keys);
  else Overrides().erase(name);
}

void ImageKeyProvider::ClearOverrides() {
  std::lock_guard<std::mutex> lock(overrideLock);
  Overrides().clear();
}

}  // namespace QOR_CFP
