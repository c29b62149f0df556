/*
 * Reads hex text into a 32-bit number and the bytes behind it; the full decode wipes its working
 * copy before it returns.
 */
#include "loader/engine/provisioning/ProvisioningText.h"

#include "foundation/text/HexText.h"
#include "platform/core/Wipe.h"

namespace {

// Bytes 78 56 34 12 give 0x12345678. Each byte is widened first, so the top one is not shifted
// into an int's sign bit.
uint32_t LittleEndian(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

}  // namespace

bool ProvisioningTextPin(const std::string& text, uint32_t* pin) {
  uint8_t head[4] = {};
  if (text.size() < 8 || !HexToBytes(head, 4, text)) return false;
  *pin = LittleEndian(head);
  return true;
}

bool DecodeProvisioningText(const std::string& text, uint32_t* pin, std::vector<uint8_t>* bytes) {
  const size_t count = text.size() / 2;
  if (count < 4) return false;
  std::vector<uint8_t> all(count);
  if (!HexToBytes(all.data(), count, text)) {
    platform::WipeBytes(all.data(), all.size());
    return false;
  }
  *pin = LittleEndian(all.data());
  // Wiped before the assign, which may free or reuse the old storage without clearing it.
  platform::WipeBytes(bytes->data(), bytes->size());
  bytes->assign(all.begin() + 4, all.end());
  platform::WipeBytes(all.data(), all.size());
  return true;
}
