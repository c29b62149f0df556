#pragma once
// The 20-byte digest a device checks a password with: SHA-1 of the text's
// Windows-1252 bytes (a contract with the device, whatever the process code
// page; "?" for characters Windows-1252 lacks). The text comes in the
// process code page. Every copy made on the way is wiped.

#include <cstdint>

namespace QOR_CFP {

void PasswordDigest(const char* text, uint8_t digest[20]);

// Overwrites the bytes in a way the compiler keeps.
void WipeBytes(void* bytes, unsigned long length);

// Empty password answers asked again in a row before they count as a cancel.
inline constexpr int kMaxEmptyPasswords = 5;

}  // namespace QOR_CFP
