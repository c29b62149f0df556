/*
 * Lists the modules in a device's OS/apps area by reading the whole area into memory once and
 * walking it from the top down. FindArea takes the bounds from the allocation table or falls back
 * to defaults; ReadSerialBootChain then follows the trailers, adding an entry per module or
 * free-sector marker; FormatSerialBootChain turns the result into text. A link that makes no sense
 * ends the walk with a reason in the chain, while the entries found before it stay.
 */
#include "platform/devsim/serialboot/SerialBootChain.h"

#include <cstdio>

#include "platform/devsim/serialboot/SerialBootDevice.h"

namespace devsim {

namespace {

constexpr uint32_t kAllocationTable = 0x3FF4010;
constexpr uint32_t kFixedUse = 0x3FF0000;
constexpr uint32_t kTrailer = 72;
constexpr uint32_t kNone = 0xFFFFFFFF;

uint32_t Get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24; }

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

// The area as the newest committed entry gives it, else the type's
// default of ten sectors below the fixed use (as a new device has).
void FindArea(const std::string& name, const SerialBootSettings& settings, SerialBootChain* chain) {
  // Set first, so that the early returns below leave default bounds: 0x3FF0000 - 10 * 0x10000 =
  // 0x3F50000 for the start.
  chain->areaEnd = kFixedUse;
  chain->areaStart = kFixedUse - 10 * 0x10000;
  uint8_t table[768];
  if (!ReadSerialBootMemory(name, settings, kAllocationTable, sizeof table, table)) return;
  // Later entries are newer, so the scan runs backwards and the first committed one decides. If
  // its bounds are out of range the defaults stay, and older entries are not tried.
  for (int i = 15; i >= 0; --i) {
    const uint8_t* e = table + i * 48;
    if (Get32(e) != 0xF50AA05Fu || (Get32(e + 44) & 3) != 2) continue;
    const uint32_t start = Get32(e + 16), end = Get32(e + 20);
    if (start < end && end <= kFixedUse && start >= 0x3800000) {
      chain->areaStart = start;
      chain->areaEnd = end;
    }
    return;
  }
}

}  // namespace

// An unreadable area is the one failure. A broken chain still returns true, with the reason in
// chain->broken.
bool ReadSerialBootChain(const std::string& deviceName, const SerialBootSettings& settings, SerialBootChain* chain,
                         std::string* error) {
  *chain = SerialBootChain();
  FindArea(deviceName, settings, chain);
  const uint32_t start = chain->areaStart;
  std::vector<uint8_t> area(chain->areaEnd - start);
  if (!ReadSerialBootMemory(deviceName, settings, start, static_cast<uint32_t>(area.size()), area.data())) {
    if (error) *error = "the OS/apps area cannot be read";
    return false;
  }
  auto inside = [&](uint32_t address, uint32_t length) {
    return address >= start && uint64_t{address} + length <= chain->areaEnd;
  };
  auto word = [&](uint32_t address) { return Get32(area.data() + (address - start)); };

  uint32_t top = chain->areaEnd;
  int group = 0;
  bool pending = true;  // the next module starts a new group
  for (int guard = 0; guard < 1 << 16; ++guard) {
    if (top < start + kTrailer) break;
    const uint32_t trailer = top - kTrailer;
    // A trailer holds its own address in its last word. Blank flash or leftover data fails this
    // test, and the walk ends there without being called broken.
    if (word(trailer + 68) != trailer) break;
    const uint32_t base = word(trailer + 24);
    if (base == 1) {
      SerialBootChainEntry marker;
      marker.freeSector = true;
      marker.base = trailer & ~0xFFFFu;
      marker.group = ++group;
      chain->entries.push_back(marker);
      // The marker uses up its whole 64 KB sector, so the walk resumes at the sector's start and
      // the next module opens another group.
      pending = true;
      top = marker.base;
      continue;
    }
    if (base < start || base > trailer) {
      chain->broken = "a base outside its module at " + Hex(trailer);
      break;
    }
    if (pending) ++group;
    pending = false;
    SerialBootChainEntry module;
    module.group = group;
    module.base = base;
    module.size = trailer - base + kTrailer;
    module.removed = word(trailer + 64) == 0;
    const uint32_t exports = word(trailer + 44);
    if (exports != kNone && inside(exports, 16)) {
      uint32_t text = word(exports + 12);
      for (; inside(text, 1) && area[text - start] != 0 && module.name.size() < 64; ++text)
        module.name += static_cast<char>(area[text - start]);
    }
    const uint32_t record = word(trailer - 4), length = word(trailer - 8);
    const bool hasRecord = trailer >= start + 8 && record != kNone && record == trailer - length &&
                           length >= 16 && inside(record, 16);
    if (hasRecord) {
      module.versionLow = word(record + 8);
      // In a 20-byte record the closing length and address words fill bytes 12 to 19, which leaves
      // no room for a high word.
      module.versionHigh = length > 20 ? word(record + 12) : 0;
      if (module.versionLow == kNone && length <= 20) {
        module.versionLow = word(trailer + 20);
        module.versionHigh = kNone;
      }
    } else {
      module.versionLow = word(trailer + 20);
      module.versionHigh = kNone;
    }
    chain->entries.push_back(module);
    const uint32_t next = word(trailer);
    if (next != 0 && next != kNone) {
      if (next >= trailer || next < start) {
        chain->broken = "a next link out of order at " + Hex(trailer);
        break;
      }
      // The link is the address of a lower trailer, whose end becomes the new top. The check above
      // makes top fall here, so links cannot form a loop.
      top = next + kTrailer;
    } else {
      pending = true;
      // Without a link the group is over, and the next one is looked for below the sector where
      // this module begins: base 0x3F81234 gives 0x3F80000.
      top = base & ~0xFFFFu;
    }
  }
  return true;
}

std::string FormatSerialBootChain(const SerialBootChain& chain) {
  std::string out = "chain " + Hex(chain.areaStart) + "-" + Hex(chain.areaEnd) + "\n";
  int group = 0;
  for (const SerialBootChainEntry& e : chain.entries) {
    if (e.group != group) {
      group = e.group;
      out += "group " + std::to_string(group) + "\n";
    }
    if (e.freeSector) {
      out += "  free sector " + Hex(e.base) + "\n";
      continue;
    }
    out += std::string("  ") + (e.removed ? "removed " : "") + (e.name.empty() ? "?" : e.name) + " base " +
           Hex(e.base) + " size " + Hex(e.size) + " version " + Hex(e.versionHigh) + ":" + Hex(e.versionLow) + "\n";
  }
  if (!chain.broken.empty()) out += "chain broken: " + chain.broken + "\n";
  return out;
}

}  // namespace devsim
