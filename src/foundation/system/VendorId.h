#pragma once
// The vendor-id test of the device programmers: ids below 100 are not
// real vendors.

#include <cstdint>

// True for vendor ids below 100.
bool IsLowVendorId(uint32_t vendorId);
