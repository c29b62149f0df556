#pragma once
// RAM images for upload tests: the RAM-image header, a metrics block, the
// RSA signature record (SHA-1, PKCS#1 v1.5) made with a key file, and the
// complemented CRC-32 trailer. OpenSSL signs, as an outside signer would.

#include <cstdint>
#include <string>
#include <vector>

namespace cfp_test {

// The test signing key and a key of nobody the device trusts.
std::string TestKeyPath();
std::string ForeignKeyPath();

// `length` bytes (a multiple of 4, at least 400) for `base`, signed with
// the key; empty when signing fails. The metrics name the boot image
// protocol version (0: none).
std::vector<uint8_t> SignedRamImage(uint32_t base, uint32_t length, const std::string& keyPath,
                                    uint32_t protocolVersion = 0);

}  // namespace cfp_test
