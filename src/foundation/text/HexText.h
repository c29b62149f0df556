#pragma once
// Hexadecimal text to and from bytes.

#include <cstddef>
#include <cstdint>
#include <string>

// Two digits (either case) per byte, first digit high. False at the first
// character that is not a digit (also past the end of a short text); the
// bytes converted before it stay in `out`.
bool HexToBytes(uint8_t* out, size_t count, const std::string& hex);
// Appends two lower-case digits per byte; always true.
bool BytesToHex(std::string* out, const uint8_t* bytes, size_t count);
// "%02X" per byte while more than two characters of room are left, then a
// terminator: a buffer of 2n+1 characters takes n bytes.
void BytesToHexUpper(const uint8_t* bytes, size_t count, char* out, size_t size);
