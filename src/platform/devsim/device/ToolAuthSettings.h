#pragma once
// The tool authentication a simulated device asks for: the channels whose
// open raises the challenge, the capacity of the answer buffer, and the
// device's copy of the key. Kept in the device folder: "toolauth" with
// "channels = <name>[,<name>...]" and "capacity = <bytes>" lines, and the
// key in "toolauth-key" (owner-only).

#include <cstdint>
#include <string>
#include <vector>

namespace devsim {

struct ToolAuthSettings {
  std::vector<std::string> channels;
  uint32_t capacity = 256;
  std::vector<uint8_t> key;

  bool Covers(const std::string& channel) const;
};

ToolAuthSettings ReadToolAuthSettings(const std::string& deviceName);
bool WriteToolAuthSettings(const std::string& deviceName, const ToolAuthSettings& settings);

// 32 random bytes.
std::vector<uint8_t> MakeToolAuthChallenge();
// Whether the answer is the HMAC-SHA256 of the challenge under the key.
bool CheckToolAuthAnswer(const ToolAuthSettings& settings, const std::vector<uint8_t>& challenge,
                         const uint8_t* answer, size_t length);

}  // namespace devsim
