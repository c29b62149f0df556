/*
 * Turns the time zone set in the Windows registry into a device zone id. GetDeviceTimeZoneId reads
 * the zone's name, and FindTimeZoneId picks the lookup for the platform: the built-in table first
 * on NT 6 and later, otherwise a walk over the registry's zone list. The walk calls
 * MatchTimeZoneKey for the sub-keys and collects its answer in a TimeZoneSearch. The lookups
 * return false and leave the caller's id untouched when nothing is found.
 */
#include "foundation/timezone/DeviceTimeZone.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/timezone/DeviceTimeZoneTable.h"
#include "foundation/registry/RegKey.h"
#include "foundation/digest/Sha1Digest.h"
#include "platform/timezone/TimeZoneRegistry.h"

namespace {

constexpr const char kTimeZoneInformation[] = "SYSTEM\\CurrentControlSet\\Control\\TimeZoneInformation";
constexpr const char kTimeZonesNt[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Time Zones";
constexpr const char kTimeZones9x[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Time Zones";

bool EnumerateZones(const char* listKey, const char* zoneName, uint16_t* id) {
  TimeZoneSearch search{zoneName, -1};
  RegKey zones;
  if (!zones.Open(win::HKEY_LOCAL_MACHINE, listKey, false, win::KEY_READ)) return false;
  zones.EnumSubKeys(
      [](RegKey& parent, const char* name, void* user) {
        return MatchTimeZoneKey(parent, name, static_cast<TimeZoneSearch*>(user));
      },
      &search);
  // Also reached when a zone's name matched but no id could be derived for it: the walk has
  // stopped, yet id is still -1.
  if (search.id == -1) return false;
  *id = static_cast<uint16_t>(search.id);
  return true;
}

}  // namespace

bool GetDeviceTimeZoneId(uint16_t* id) {
  platform::EnsureTimeZoneRegistry();
  RegKey info;
  if (!info.Open(win::HKEY_LOCAL_MACHINE, kTimeZoneInformation, false, win::KEY_READ)) return false;
  win::OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = sizeof(version);
  bool haveVersion = win::GetVersionExA(&version) != FALSE;
  // From major version 6 on, the key name is read, which the table can look up directly; older
  // systems, or a failed version query, use the standard name.
  const bool byKeyName = haveVersion && version.dwPlatformId == win::VER_PLATFORM_WIN32_NT &&
                         version.dwMajorVersion >= 6;
  std::string name;
  if (!info.QueryString(byKeyName ? "TimeZoneKeyName" : "StandardName", &name)) return false;
  return FindTimeZoneId(name.c_str(), id);
}

bool FindTimeZoneId(const char* zoneName, uint16_t* id) {
  win::OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = sizeof(version);
  if (!win::GetVersionExA(&version)) return false;
  switch (version.dwPlatformId) {
    case win::VER_PLATFORM_WIN32_WINDOWS:
      return FindTimeZoneId9x(zoneName, id);
    case win::VER_PLATFORM_WIN32_NT:
      return FindTimeZoneIdNt(zoneName, version, id);
    default:
      return false;
  }
}

bool FindTimeZoneIdNt(const char* zoneName, const win::OSVERSIONINFOA& version, uint16_t* id) {
  // A miss in the table is not final: the same text is then compared with the Std values in the
  // registry.
  if (version.dwMajorVersion >= 6 && FindTimeZoneIdByName(zoneName, id)) return true;
  return EnumerateZones(kTimeZonesNt, zoneName, id);
}

bool FindTimeZoneId9x(const char* zoneName, uint16_t* id) {
  return EnumerateZones(kTimeZones9x, zoneName, id);
}

bool FindTimeZoneIdByName(const char* keyName, uint16_t* id) {
  if (!keyName) return false;
  for (const auto& row : DeviceTimeZoneTable()) {
    if (strcasecmp(row.keyName, keyName) == 0) {
      *id = row.deviceId;
      return true;
    }
  }
  return false;
}

bool FindTimeZoneIdByDigest(uint32_t digest, uint16_t* id) {
  for (const auto& row : DeviceTimeZoneTable()) {
    if (row.digest == digest) {
      *id = row.deviceId;
      return true;
    }
  }
  return false;
}

uint32_t TimeZoneDigest(const char* mapId, const uint8_t tzi[44]) {
  int32_t first = 0;
  int32_t second = 0;
  if (mapId) {
    int a = 0;
    int b = 0;
    // %i accepts decimal, octal and 0x notation. "1,2" gives the bytes 01 00 00 00 02 00 00 00; a
    // number that is missing or unreadable counts as 0.
    int read = std::sscanf(mapId, "%i,%i", &a, &b);
    if (read >= 1) first = a;
    if (read >= 2) second = b;
  }
  uint8_t block[52];
  for (int i = 0; i < 4; ++i) {
    block[i] = static_cast<uint8_t>(static_cast<uint32_t>(first) >> (8 * i));
    block[4 + i] = static_cast<uint8_t>(static_cast<uint32_t>(second) >> (8 * i));
  }
  std::memcpy(block + 8, tzi, 44);
  // The hash fills 20 bytes and the extra one stays zero, so the seventh group is bytes 18 and 19
  // followed by 0.
  uint8_t digest[21] = {};
  Sha1WithPrefix(block, sizeof(block), digest, 20, nullptr, 0);
  uint32_t folded = 0;
  for (int group = 0; group < 7; ++group) {
    const uint8_t* g = digest + 3 * group;
    folded ^= (uint32_t{g[0]} << 16) | (uint32_t{g[1]} << 8) | g[2];
  }
  return folded;
}

bool MatchTimeZoneKey(RegKey& parent, const char* subKeyName, TimeZoneSearch* search) {
  RegKey zone;
  if (!zone.Open(parent.Handle(), subKeyName, false, win::KEY_READ)) return true;
  std::string standardName;
  // True means carry on with the next sub-key. The comparison is case-sensitive, unlike the key
  // name lookup in the table.
  if (!zone.QueryString("Std", &standardName) || search->name == nullptr ||
      standardName != search->name)
    return true;

  DWORD index = 0;
  uint16_t id = 0;
  // The id sources are tried in order: the Index value, the key's name in the table, then the
  // digest of the rule data.
  if (zone.QueryDWORD("Index", &index)) {
    uint16_t low = static_cast<uint16_t>(index & 0xFFFF);
    // The top bit of Index moves to bit 14 of the 16-bit id: 0x80000005 becomes 0x4005.
    if (index & 0x80000000u) low |= 0x4000;
    search->id = low;
  } else if (FindTimeZoneIdByName(subKeyName, &id)) {
    search->id = id;
  } else {
    uint8_t tzi[44];
    DWORD size = 0;
    // The digest is defined over exactly 44 bytes, so a value of another size or type yields no
    // id.
    if (zone.QueryValueSize("TZI", &size) && size == sizeof(tzi) &&
        zone.QueryValueOfType("TZI", win::REG_BINARY, tzi, sizeof(tzi))) {
      std::string mapId;
      bool haveMapId = zone.QueryString("MapID", &mapId);
      if (FindTimeZoneIdByDigest(TimeZoneDigest(haveMapId ? mapId.c_str() : nullptr, tzi), &id))
        search->id = id;
    }
  }
  // The name matched, so the walk ends here whether or not an id was found.
  return false;
}
