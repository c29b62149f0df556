/*
 * Decodes, searches and encodes the table while holding each entry as its raw bytes, so fields
 * this code does not interpret pass through unchanged. Fields are read by MctEntry::Word at
 * offsets that depend on the entry's type. Decode checks the CRC entry and drops it, and Encode
 * makes a new one, so entries can be edited without minding the checksum. The folder functions at
 * the end put this pair around the file.
 */
#include "platform/devsim/ramloader/DeviceMct.h"

#include <zlib.h>

#include <algorithm>

#include "platform/devsim/device/DeviceFolder.h"

namespace devsim {

namespace {

uint32_t ReadWord(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void AppendWord(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

uint32_t Crc(const std::vector<uint8_t>& bytes, size_t count) {
  return static_cast<uint32_t>(crc32(0, bytes.data(), static_cast<uInt>(count)));
}

// Entries whose fields are a start at 4 and an end at 8.
bool IsStartEndRange(uint8_t type) {
  switch (type) {
    case kMctOsFixed:
    case kMctAppStore:
    case kMctBugDisp:
    case kMctInstaller:
    case kMctDspOs:
    case kMctOsExtended:
    case kMctOsFixedNand:
    case kMctFsFixedNand:
    case kMctOsNvNand:
    case kMctInstallerNand:
    case kMctEfsModem:
    case kMctEfsApps:
    case kMctFatFsNand:
    case kMctUmpFixedNand:
    case kMctEnhancedNand:
      return true;
    default:
      return false;
  }
}

// Entries whose fields are phys at 4, a start at 8 and an end at 12.
bool IsNvRange(uint8_t type) {
  return type == kMctOsNv || type == kMctQcNv || type == kMctFsFixed || type == kMctFsFixedMinStart;
}

}  // namespace

// A word that does not fit inside the entry reads as 0, so callers need no length check: an 8-byte
// entry has Word(8) equal to 0.
uint32_t MctEntry::Word(size_t offset) const { return offset + 4 <= bytes.size() ? ReadWord(&bytes[offset]) : 0; }

void MctEntry::SetWord(size_t offset, uint32_t value) {
  // A write outside the entry is dropped, so words given to Make beyond its length are lost.
  if (offset + 4 > bytes.size()) return;
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

MctEntry MctEntry::Make(uint8_t type, uint8_t length, std::initializer_list<uint32_t> words) {
  MctEntry entry;
  entry.type = type;
  entry.bytes.assign(length, 0);
  // The length must be at least 2 for these two bytes to exist. Bytes 2 and 3 stay zero unless
  // Chip fills them.
  entry.bytes[0] = type;
  entry.bytes[1] = length;
  size_t at = 4;
  for (uint32_t w : words) {
    entry.SetWord(at, w);
    at += 4;
  }
  return entry;
}

MctEntry MctEntry::Chip(uint8_t type, uint8_t chip, uint8_t sub, uint32_t first, uint32_t last) {
  MctEntry entry = Make(type, 12, {first, last});
  entry.bytes[2] = chip;
  entry.bytes[3] = sub;
  return entry;
}

std::optional<DeviceMct> DeviceMct::Decode(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < 12 || ReadWord(bytes.data()) != kMctMagic) return std::nullopt;
  DeviceMct table;
  table.version = ReadWord(bytes.data() + 4);
  // The major version is the upper half: 0x00010011 passes, 0x00020000 does not.
  if ((table.version >> 16) > 1) return std::nullopt;
  for (size_t at = 8; at + 2 <= bytes.size();) {
    const uint8_t type = bytes[at], length = bytes[at + 1];
    // A length below 2 could not hold the entry's own header, and 0 would keep the loop on the
    // same spot. An end entry met here means that no CRC entry came before it.
    if (type == kMctEnd || length < 2 || at + length > bytes.size()) return std::nullopt;
    if (type == kMctCrc) {
      // The checksum covers the bytes before this entry, not its own type and length. Whatever
      // follows the CRC entry is not looked at.
      if (length < 8 || ReadWord(&bytes[at + 4]) != Crc(bytes, at)) return std::nullopt;
      return table;
    }
    MctEntry entry;
    entry.type = type;
    entry.bytes.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                       bytes.begin() + static_cast<std::ptrdiff_t>(at + length));
    table.entries.push_back(std::move(entry));
    at += length;
  }
  // The bytes ran out before a CRC entry, so nothing vouches for the entries read.
  return std::nullopt;
}

std::vector<uint8_t> DeviceMct::Encode() const {
  std::vector<uint8_t> out;
  AppendWord(out, kMctMagic);
  AppendWord(out, version);
  for (const MctEntry& entry : entries) out.insert(out.end(), entry.bytes.begin(), entry.bytes.end());
  // Written low byte first this is 09 08 00 00: type 9, the CRC entry, with length 8.
  AppendWord(out, 0x00000809u);
  // The 4 bytes left out are the CRC entry's header just appended, so the sum covers the same
  // bytes as in Decode.
  AppendWord(out, Crc(out, out.size() - 4));
  // Its first byte is 255, the end type.
  AppendWord(out, 0xFFFFFFFFu);
  return out;
}

// Gives the first entry of the type. The pointer leads into entries, so adding or removing entries
// can invalidate it.
const MctEntry* DeviceMct::Find(uint8_t type) const {
  for (const MctEntry& entry : entries)
    if (entry.type == type) return &entry;
  return nullptr;
}

MctEntry* DeviceMct::Find(uint8_t type) {
  for (MctEntry& entry : entries)
    if (entry.type == type) return &entry;
  return nullptr;
}

bool DeviceMct::Remove(uint8_t type) {
  const size_t before = entries.size();
  entries.erase(std::remove_if(entries.begin(), entries.end(), [type](const MctEntry& e) { return e.type == type; }),
                entries.end());
  return entries.size() != before;
}

bool DeviceMct::HasUmpLayout() const {
  return version > 0x00010010u && IsNand() && Find(kMctOsFixedNand) && Find(kMctUmpFixedNand) &&
         Find(kMctFsFixedNand);
}

std::optional<uint32_t> DeviceMct::OsStart() const {
  for (uint8_t type : {kMctOsFixed, kMctOsDynamic, kMctOsFixedNand, kMctOsDynamicNand})
    if (const MctEntry* entry = Find(type)) return entry->Word(4);
  return std::nullopt;
}

std::vector<MctRange> DeviceMct::Partitions(uint32_t passwordSectorSize) const {
  std::vector<MctRange> ranges;
  // Ranges that end before they start are dropped, which also covers a missing end field read as 0
  // after a nonzero start.
  auto add = [&](uint32_t first, uint32_t last) {
    if (first <= last) ranges.push_back({first, last});
  };
  // The password's end is made from the sector size: a start of 0x3000 with 0x1000 bytes gives
  // 0x3000 to 0x3FFF.
  for (const MctEntry& entry : entries) {
    if (IsStartEndRange(entry.type)) add(entry.Word(4), entry.Word(8));
    else if (IsNvRange(entry.type)) add(entry.Word(8), entry.Word(12));
    else if (entry.type == kMctPassword && passwordSectorSize > 0)
      add(entry.Word(4), entry.Word(4) + passwordSectorSize - 1);
  }
  // The dynamic OS and file system share the space between them.
  if (const MctEntry* os = Find(kMctOsDynamic)) {
    // One range runs from the OS start to the file system's word 8, whichever of the two file
    // system types is present. Without either, the OS adds no range.
    const MctEntry* fs = Find(kMctFsDynamic);
    if (!fs) fs = Find(kMctFsDynamicMinStart);
    if (fs) add(os->Word(4), fs->Word(8));
  }
  // The NAND pair takes the end from the file system's word 4 instead of word 8.
  if (const MctEntry* os = Find(kMctOsDynamicNand))
    if (const MctEntry* fs = Find(kMctFsDynamicNand)) add(os->Word(4), fs->Word(4));
  return ranges;
}

std::optional<DeviceMct> ReadDeviceMct(const std::filesystem::path& folder) {
  std::string text;
  // A missing file and an invalid table look the same to the caller.
  if (!ReadWholeFile(folder / "mct.bin", &text)) return std::nullopt;
  return DeviceMct::Decode(std::vector<uint8_t>(text.begin(), text.end()));
}

bool WriteDeviceMct(const std::filesystem::path& folder, const DeviceMct& table) {
  const std::vector<uint8_t> bytes = table.Encode();
  return WritePrivateFile(folder / "mct.bin", std::string(bytes.begin(), bytes.end()));
}

// Removing a file that is not there sets no error, so that counts as success.
bool RemoveDeviceMct(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::remove(folder / "mct.bin", ec);
  return !ec;
}

}  // namespace devsim
