#pragma once
// Device time-zone id of the computer's current Windows time zone: found by
// the zone's key name, its Index value, or a digest of its rule data.

#include <cstdint>

#include "platform/system/OsRecord.h"

class RegKey;

// Search state handed to MatchTimeZoneKey through the sub-key enumeration.
struct TimeZoneSearch {
  const char* name;  // the zone name looked for ("Std" value)
  int32_t id;        // -1 while nothing matched
};

bool GetDeviceTimeZoneId(uint16_t* id);
bool FindTimeZoneId(const char* zoneName, uint16_t* id);
bool FindTimeZoneIdNt(const char* zoneName, const win::OSVERSIONINFOA& version, uint16_t* id);
bool FindTimeZoneId9x(const char* zoneName, uint16_t* id);
bool FindTimeZoneIdByName(const char* keyName, uint16_t* id);
bool FindTimeZoneIdByDigest(uint32_t digest, uint16_t* id);

// One sub-key of the zone list; false stops the enumeration.
bool MatchTimeZoneKey(RegKey& parent, const char* subKeyName, TimeZoneSearch* search);

// 24-bit digest of a zone: SHA-1 of MapID's two numbers (little-endian
// 32-bit) followed by the 44 TZI bytes, folded into seven 3-byte groups.
uint32_t TimeZoneDigest(const char* mapId, const uint8_t tzi[44]);
