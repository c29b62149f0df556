#pragma once
// The SHA-512 digest of a file through the crypto engine.

#include <cstdint>

// Fills the 64 bytes with zeros first; true when the file was read to its
// end and digested.
bool computeFileSHA512(const char* path, uint8_t* digest);
