/*
 * Loads and stores a device's tool authentication settings, and supplies both halves of the
 * challenge exchange. A caller makes a challenge, keeps it, and hands the same bytes back with the
 * answer to be checked. Nothing is remembered here between the two calls.
 */
#include "platform/devsim/device/ToolAuthSettings.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <sstream>

#include "platform/devsim/device/DeviceFolder.h"
#include "platform/devsim/device/SettingsFile.h"

namespace devsim {

bool ToolAuthSettings::Covers(const std::string& channel) const {
  for (const std::string& c : channels)
    if (c == channel) return true;
  return false;
}

// Missing files leave the defaults: no channels, capacity 256 and an empty key.
ToolAuthSettings ReadToolAuthSettings(const std::string& deviceName) {
  ToolAuthSettings settings;
  for (const auto& [key, value] : ReadSettingsFile(deviceName, "toolauth")) {
    if (key == "channels") {
      std::istringstream names(value);
      std::string name;
      // Names are not trimmed one by one: "a, b" yields "a" and " b", and Covers compares exactly.
      // Empty names are dropped.
      while (std::getline(names, name, ','))
        if (!name.empty()) settings.channels.push_back(name);
    } else if (key == "capacity") {
      // Base 0 accepts C forms, so "0x100" is 256; text that is no number gives 0.
      settings.capacity = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 0));
    }
  }
  std::string key;
  if (ReadWholeFile(DeviceFolderPath(deviceName) / "toolauth-key", &key)) settings.key.assign(key.begin(), key.end());
  return settings;
}

bool WriteToolAuthSettings(const std::string& deviceName, const ToolAuthSettings& settings) {
  std::string text = "channels = ";
  for (size_t i = 0; i < settings.channels.size(); ++i) text += (i ? "," : "") + settings.channels[i];
  text += "\ncapacity = " + std::to_string(settings.capacity) + "\n";
  // The key is written only after the settings were, and false means at least one of the two
  // failed.
  return WritePrivateFile(DeviceFolderPath(deviceName) / "toolauth", text) &&
         WritePrivateFile(DeviceFolderPath(deviceName) / "toolauth-key",
                          std::string(settings.key.begin(), settings.key.end()));
}

std::vector<uint8_t> MakeToolAuthChallenge() {
  std::vector<uint8_t> challenge(32);
  RAND_bytes(challenge.data(), static_cast<int>(challenge.size()));
  return challenge;
}

bool CheckToolAuthAnswer(const ToolAuthSettings& settings, const std::vector<uint8_t>& challenge,
                         const uint8_t* answer, size_t length) {
  uint8_t expected[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // An empty key fails every answer instead of computing an HMAC that anyone could repeat.
  if (settings.key.empty() || !HMAC(EVP_sha256(), settings.key.data(), static_cast<int>(settings.key.size()),
                                    challenge.data(), challenge.size(), expected, &size))
    return false;
  // The length is compared first, so CRYPTO_memcmp reads no further than the answer goes; its run
  // time does not depend on where the bytes differ.
  return length == size && CRYPTO_memcmp(expected, answer, size) == 0;
}

}  // namespace devsim
