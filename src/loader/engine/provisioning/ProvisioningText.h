#pragma once
// The provisioning texts of the front end, the command line, the RPC client
// and the desktop program: hex digits of the device PIN (32 bits,
// little-endian) followed by the packet bytes.

#include <cstdint>
#include <string>
#include <vector>

// The PIN at the head of the text; false when the text is shorter or not
// hex there.
bool ProvisioningTextPin(const std::string& text, uint32_t* pin);
// The PIN and the packet bytes (an odd last digit is ignored); false, with
// nothing out, when the text holds a character that is not a hex digit or
// is shorter than the PIN.
bool DecodeProvisioningText(const std::string& text, uint32_t* pin, std::vector<uint8_t>* bytes);
