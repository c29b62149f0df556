#pragma once
// The 32-byte secret this program shares with the desktop program that
// drives it: $LOADER_HOME/secrets/desktop-channel, the user's private file,
// made with random bytes at first use. The invoking program reads the same
// file.

#include <cstddef>
#include <cstdint>

inline constexpr size_t kDesktopChannelSecretSize = 32;

// Fills secret; false, with a log line, when the file cannot be made or
// is not the user's regular 0600 file of 32 bytes (which is then left as it
// is).
bool GetDesktopChannelSecret(uint8_t (&secret)[kDesktopChannelSecretSize]);
