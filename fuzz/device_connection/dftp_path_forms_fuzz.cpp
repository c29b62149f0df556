// Path forms: any UTF-16 path survives encoding and decoding unchanged (up
// to the blanks at its ends and the leading "/"), and any wire text
// decodes without harm.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "device_connection/file_access/dftp/DftpPath.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string wire(reinterpret_cast<const char*>(data), size);
  const std::u16string decoded = decode_dftp_path(wire);
  (void)encode_dftp_path(decoded);
  std::u16string path;
  for (size_t i = 0; i + 1 < size; i += 2) path += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  const std::string encoded = encode_dftp_path(path);
  for (char c : encoded)
    if (c == ' ' || c == '\r' || c == '\n' || static_cast<unsigned char>(c) >= 0x80) abort();
  if (encoded != "invalid") {
    std::u16string expected = trim_device_path(path);
    if (expected.empty() || expected[0] != u'/') expected.insert(expected.begin(), u'/');
    if (decode_dftp_path(encoded) != expected) abort();
  }
  std::u16string directory, name;
  split_device_path(path, &directory, &name);
  (void)join_device_path(directory, name);
  (void)device_path_root(path);
  (void)last_device_path_component(path);
  (void)is_valid_raw_root(path);
  return 0;
}
