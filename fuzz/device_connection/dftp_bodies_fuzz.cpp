// Arbitrary bodies through the listing, status, encryption and file-system
// state readers.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "device_connection/file_access/dftp/DftpBodies.h"
#include "platform/com/Apartment.h"

namespace {

// Feeds the same body to each reader in turn, with a stub root table that reports every root as
// read-only. Only the file-system state count is checked; other results are dropped.
class Roots : public dftp_root_table {
 public:
  void record_mass_storage_support(const std::u16string&, bool) override {}
  uint32_t root_attribute_bits(const std::u16string&) override { return DFO_READ_ONLY; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool inCom = win::SUCCEEDED(win::CoInitializeEx(nullptr, win::COINIT_MULTITHREADED));
  if (!inCom) return 0;
  const std::string body(reinterpret_cast<const char*>(data), size);
  Roots roots;
  std::vector<device_file_object> entries;
  parse_listing_body(body, &entries, u"/", false, &roots);
  parse_listing_body(body, &entries, u"/store/home", false, &roots);
  // The added tags give a body without an outer element one, so bare entries can be read too.
  parse_listing_body("<list>" + body + "</list>", &entries, u"/store/", true, &roots);
  uint8_t encrypted = 0;
  uint32_t media = 0;
  parse_encryption_body(body, &encrypted, &media);
  // Zeroed first, so the count below is defined even if the reader stores nothing.
  device_file_system_states states{};
  parse_filesystem_state_body(body, &states);
  if (states.count > 16) __builtin_trap();
  return 0;
}
