/*
 * Maps time zones to numeric ids against an imported registry and a pretended Windows version.
 * Each test seeds the keys it needs, overrides the OS record for a scope and then looks a zone up
 * by its current name, Std value, Index value, table name or digest. The seeded keys belong to the
 * process, so a test that needs a fresh zone list deletes the old one first. Failed lookups are
 * expected to leave the caller's id as it was.
 */
#include "foundation/timezone/DeviceTimeZone.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "foundation/digest/Sha1Digest.h"
#include "platform/registry/RegistryImport.h"
#include "platform/system/OsRecord.h"
#include "platform/timezone/TimeZoneRegistry.h"

namespace {

constexpr char kZones[] = "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Time Zones";

// A failed ASSERT leaves only this helper; the calling test is marked as failed but goes on.
void Seed(const std::string& text) {
  std::string error;
  ASSERT_TRUE(platform::ImportRegistryText(text, &error)) << error;
}

platform::OsRecord Windows(DWORD major) {
  platform::OsRecord record;
  record.majorVersion = major;
  return record;
}

// Seeds the current zone and one zone key, then maps it on the given
// Windows version.
bool MapCurrentZone(DWORD major, const std::string& zoneKeys, const std::string& currentName,
                    uint16_t* id) {
  Seed("[HKLM\\SYSTEM\\CurrentControlSet\\Control\\TimeZoneInformation]\n"
       "\"TimeZoneKeyName\"=\"" + currentName + "\"\n\"StandardName\"=\"" + currentName + "\"\n" +
       zoneKeys);
  // The override lasts until the return, so the lookup sees the given version and the caller does
  // not.
  platform::ScopedOsRecord os(Windows(major));
  return GetDeviceTimeZoneId(id);
}

TEST(DeviceTimeZone, NewerWindowsMapsTheKeyNameWithoutTheRegistryList) {
  uint16_t id = 0xBEEF;
  // No "Time Zones" list at all: the name alone must do.
  EXPECT_TRUE(MapCurrentZone(6, "", "Pacific Standard Time", &id));
  EXPECT_EQ(id, 4);
}

TEST(DeviceTimeZone, IndexValueGivesTheIdWithTheNewerZoneBit) {
  struct Case {
    const char* index;
    // In the first case the top bit of the Index moves down to bit 14: 0x80000045 becomes 0x4000 +
    // 0x45 = 0x4045. Without that bit the number is used as it stands, and 0x23 is 35.
    uint16_t id;
  } cases[] = {{"80000045", 0x4045}, {"00000023", 35}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    // The leading "[-" section deletes the whole list, so the second round does not find the Index
    // of the first.
    Seed(std::string("[-") + kZones + "]\n[" + kZones + "\\Made Up Zone]\n\"Std\"=\"Made Up Zone\"\n"
         "\"Index\"=dword:" + c.index + "\n");
    uint16_t id = 0;
    platform::ScopedOsRecord os(Windows(5));
    EXPECT_TRUE(FindTimeZoneId("Made Up Zone", &id));
    EXPECT_EQ(id, c.id);
  }
}

TEST(DeviceTimeZone, OlderWindowsTakesTheTableIdOfAMatchingKeyWithoutIndex) {
  uint16_t id = 0;
  // The current name matches the Std value, not the key name. With no Index under the key, the id
  // has to come from the table row for "Jerusalem Standard Time".
  EXPECT_TRUE(MapCurrentZone(5, std::string("[") + kZones + "\\Jerusalem Standard Time]\n"
                                    "\"Std\"=\"Israel Time\"\n",
                             "Israel Time", &id));
  EXPECT_EQ(id, 135);
}

TEST(DeviceTimeZone, StdComparisonCountsCase) {
  Seed(std::string("[") + kZones + "\\Tokyo Standard Time]\n\"Std\"=\"Tokyo Standard Time\"\n");
  platform::ScopedOsRecord os(Windows(5));
  uint16_t id = 0x1234;
  // Only the case differs from the Std value, and that is enough to fail. The lookup in the
  // built-in table is looser: it finds "gmt standard time" in lower case.
  EXPECT_FALSE(FindTimeZoneId("tokyo standard time", &id));
  EXPECT_EQ(id, 0x1234);
  EXPECT_TRUE(FindTimeZoneId("Tokyo Standard Time", &id));
  EXPECT_EQ(id, 235);
}

TEST(DeviceTimeZone, TableLookupsTakeTheFirstMatchingRow) {
  uint16_t id = 0;
  EXPECT_TRUE(FindTimeZoneIdByDigest(0x16C615, &id));
  EXPECT_EQ(id, 215);
  EXPECT_TRUE(FindTimeZoneIdByName("gmt standard time", &id));
  EXPECT_EQ(id, 85);
  EXPECT_FALSE(FindTimeZoneIdByDigest(0x000001, &id));
  EXPECT_FALSE(FindTimeZoneIdByName("Nowhere Standard Time", &id));
}

TEST(DeviceTimeZone, DigestFoldsTheShaOfMapIdAndTzi) {
  uint8_t tzi[44];
  for (int i = 0; i < 44; ++i) tzi[i] = static_cast<uint8_t>(i * 7 + 3);
  // Independent fold of the same block: MapID "-5,12" little-endian + TZI.
  uint8_t block[52] = {0xFB, 0xFF, 0xFF, 0xFF, 12, 0, 0, 0};
  for (int i = 0; i < 44; ++i) block[8 + i] = tzi[i];
  uint8_t digest[20];
  ASSERT_EQ(Sha1WithPrefix(block, 52, digest, 20, nullptr, 0), 20u);
  uint32_t expected = 0;
  // The 20 digest bytes and one zero byte make seven groups of three. Each group is read with its
  // first byte highest, at shifts 16, 8 and 0, and XORed into one 24-bit value.
  for (int i = 0; i < 21; ++i) {
    uint32_t byte = i < 20 ? digest[i] : 0;
    expected ^= byte << (8 * (2 - i % 3));
  }
  EXPECT_EQ(TimeZoneDigest("-5,12", tzi), expected);

  // A missing MapID puts zeros in the first eight bytes.
  for (int i = 0; i < 8; ++i) block[i] = 0;
  Sha1WithPrefix(block, 52, digest, 20, nullptr, 0);
  uint32_t zeroMap = 0;
  // Stopping at 20 gives the same result, because the padding byte is zero and changes nothing in
  // an XOR.
  for (int i = 0; i < 20; ++i) zeroMap ^= uint32_t{digest[i]} << (8 * (2 - i % 3));
  EXPECT_EQ(TimeZoneDigest(nullptr, tzi), zeroMap);
}

TEST(DeviceTimeZone, KeyWithoutIndexOrRuleDataMapsNothing) {
  // Three bytes are too few for the 44-byte TZI and there is no Index, so neither the digest nor
  // the Index can give an id, and the key name is not in the table either.
  Seed(std::string("[") + kZones + "\\Nowhere Standard Time]\n\"Std\"=\"Nowhere\"\n"
       "\"TZI\"=hex:01,02,03\n");
  platform::ScopedOsRecord os(Windows(5));
  uint16_t id = 7;
  EXPECT_FALSE(FindTimeZoneId("Nowhere", &id));
  EXPECT_EQ(id, 7);
}

TEST(DeviceTimeZone, UnknownPlatformMapsNothing) {
  platform::OsRecord record;
  // Only the platform differs here; the same zone name maps to 4 in the tests for newer versions.
  record.platformId = win::VER_PLATFORM_WIN32s;
  platform::ScopedOsRecord os(record);
  uint16_t id = 0;
  EXPECT_FALSE(FindTimeZoneId("Pacific Standard Time", &id));
}

TEST(DeviceTimeZone, MachineKeysAreSeededFromTheProcessZone) {
  const char* old = std::getenv("TZ");
  // Copied because the setenv below may invalidate the pointer that getenv returned.
  std::string saved = old ? old : "";
  setenv("TZ", "America/Los_Angeles", 1);
  // ICU reads TZ once per process; each test runs in a process of its own.
  EXPECT_EQ(platform::CurrentWindowsTimeZoneName(), "Pacific Standard Time");
  uint16_t id = 0;
  platform::ScopedOsRecord os(Windows(10));
  EXPECT_TRUE(GetDeviceTimeZoneId(&id));
  EXPECT_EQ(id, 4);
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
}

}  // namespace
