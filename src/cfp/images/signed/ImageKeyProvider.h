#pragma once
// The public keys that signed images are checked against. No key is built
// in: they are provisioned in a text file, one key part per line,
//
//   <set> <kind> <hexadecimal bytes>
//
// with the sets "default" (images in general) and "ump" (UMP files) and the
// kinds "rsa-modulus" (128 bytes, big-endian), "rsa-exponent" (1 to 4
// bytes, big-endian) and "ec521-sha256" / "ec521-sha512" (133-byte
// uncompressed P-521 points). Empty lines and lines starting with '#' are
// skipped. The file is $LOADER_IMAGE_KEYS, else
// $LOADER_HOME/provisioning/image-keys; a file that others than its owner
// can write is refused, and so is any malformed line (no key at all).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace QOR_CFP {

struct ImageKeySet {
  std::vector<uint8_t> rsaModulus;
  uint32_t rsaExponent = 0;
  std::vector<uint8_t> ec521Sha256Point;
  std::vector<uint8_t> ec521Sha512Point;
};

class ImageKeyProvider {
 public:
  // The key set of that name; empty keys when none is provisioned. Keys put
  // in with SetOverride win over the file.
  static ImageKeySet GetKeySet(const std::string& name);
  // Tests inject keys here; nullopt returns to the provisioning file.
  static void SetOverride(const std::string& name, std::optional<ImageKeySet> keys);
  static void ClearOverrides();
  // The file the keys are read from.
  static std::string ProvisioningPath();
  // Reads a provisioning file: false with a reason when it is refused.
  static bool ReadFile(const std::string& path, const std::string& name, ImageKeySet& keys, std::string* reason);
};

}  // namespace QOR_CFP
