#pragma once
// The built-in table that maps Windows time-zone key names, and digests of a
// zone's rule data, to the device's numeric time-zone id.

#include <cstdint>
#include <span>

struct DeviceTimeZoneRow {
  const char* keyName;
  uint32_t digest;  // 24-bit digest of the zone's registry data
  uint16_t deviceId;
};

// The 92 rows in their fixed order.
std::span<const DeviceTimeZoneRow> DeviceTimeZoneTable();
