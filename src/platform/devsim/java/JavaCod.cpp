/*
 * Writes and parses two byte formats, both little-endian. A cod is a 44-byte header, the code and
 * a data section, whose offset table leads to NUL-terminated texts. BuildCod lays the texts out as
 * names, versions and siblings, and ReadCod finds them again by position alone, so the order in
 * one has to match the other. The archive pair does the same for ZIP files with uncompressed
 * entries; its reader walks the local headers and does not use the central directory.
 * BuiltInJavaModules feeds BuildCod with a fixed set of modules.
 */
#include "platform/devsim/java/JavaCod.h"

#include <zlib.h>

#include <cstring>

namespace devsim {

namespace {

constexpr uint32_t kHeaderSize = 44;
// Counted from the start of the data section, not of the file, as are the table's end and the text
// offsets.
constexpr uint32_t kTableStart = 52;
constexpr uint32_t kLocalHeader = 0x04034B50u;
constexpr uint32_t kCentralHeader = 0x02014B50u;
constexpr uint32_t kEndRecord = 0x06054B50u;

// Overwrites bytes that are already there, so the vector must reach past at + 1; the Append
// functions grow it instead.
void Put16(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  out[at] = static_cast<uint8_t>(v);
  out[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}
void Append16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void Append32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
uint32_t Get16(const std::vector<uint8_t>& in, size_t at) { return in[at] | (in[at + 1] << 8); }
// The top byte is widened before its shift, as a value of 128 or more would otherwise run into the
// sign bit of int. Callers check that four bytes are there.
uint32_t Get32(const std::vector<uint8_t>& in, size_t at) {
  return in[at] | (in[at + 1] << 8) | (in[at + 2] << 16) | (static_cast<uint32_t>(in[at + 3]) << 24);
}

// The NUL-terminated text at `at` of the section; false when it runs out.
bool TextAt(const std::vector<uint8_t>& bytes, size_t sectionStart, size_t sectionEnd, uint32_t at, std::string* text) {
  // The search for the NUL ends with the data section, so a text cannot run on into bytes behind
  // it.
  size_t begin = sectionStart + at;
  if (begin >= sectionEnd) return false;
  const void* nul = std::memchr(bytes.data() + begin, 0, sectionEnd - begin);
  if (!nul) return false;
  text->assign(reinterpret_cast<const char*>(bytes.data() + begin), static_cast<const uint8_t*>(nul) - bytes.data() - begin);
  return true;
}

}  // namespace

// Both section sizes are stored in 16 bits, so the code and the data each have to stay below 65536
// bytes.
std::vector<uint8_t> BuildCod(const CodSpec& spec) {
  std::vector<std::string> names{spec.name};
  names.insert(names.end(), spec.dependencies.begin(), spec.dependencies.end());
  std::vector<std::string> texts = names;
  texts.push_back(spec.version);
  // Each name needs a version at the same distance, so the dependencies get "0" as a placeholder;
  // ReadCod skips these.
  for (size_t i = 1; i < names.size(); ++i) texts.push_back("0");
  texts.insert(texts.end(), spec.siblings.begin(), spec.siblings.end());
  // With one dependency and three siblings there are 2 names, 2 versions and 3 siblings, so the
  // table ends at 52 + 2 * 7 = 66.
  uint32_t tableEnd = kTableStart + 2 * static_cast<uint32_t>(texts.size());
  std::vector<uint8_t> data(tableEnd, 0);
  data[1] = 0;  // format
  data[4] = static_cast<uint8_t>(names.size());
  data[5] = 0;
  Put16(data, 6, tableEnd);
  for (size_t i = 0; i < texts.size(); ++i) {
    // The offset is taken before the text is appended, so it points to the text's first byte.
    Put16(data, kTableStart + 2 * i, static_cast<uint32_t>(data.size()));
    data.insert(data.end(), texts[i].begin(), texts[i].end());
    data.push_back(0);
  }
  while (data.size() % 4) data.push_back(0);
  // Rounds up to a multiple of 4, which ReadCod insists on: 64 stays 64, and 65 becomes 68.
  uint32_t codeSize = (spec.codeSize + 3) & ~3u;
  std::vector<uint8_t> cod(kHeaderSize, 0);
  Put32(cod, 0, kCodMagic);
  Put32(cod, 12, spec.created);
  Put16(cod, 38, codeSize);
  Put16(cod, 40, static_cast<uint32_t>(data.size()));
  // The filler depends only on the position and the length of the name, so the same spec gives the
  // same bytes each time.
  for (uint32_t i = 0; i < codeSize; ++i) cod.push_back(static_cast<uint8_t>(i * 7 + spec.name.size()));
  cod.insert(cod.end(), data.begin(), data.end());
  return cod;
}

// Fills *facts only on success, and accepts extra bytes behind the data section.
bool ReadCod(const std::vector<uint8_t>& bytes, CodFacts* facts) {
  if (bytes.size() < 48 || Get32(bytes, 0) != kCodMagic) return false;
  uint32_t created = Get32(bytes, 12), codeSize = Get16(bytes, 38), dataSize = Get16(bytes, 40);
  if (created < kCodMinimumCreated || codeSize % 4 || dataSize % 4) return false;
  size_t start = kHeaderSize + codeSize, end = start + dataSize;
  // A data section of at least 52 bytes also covers the fixed fields read next, the last of them
  // at offset 28.
  if (end > bytes.size() || dataSize < kTableStart) return false;
  uint32_t format = bytes[start + 1], entries = bytes[start + 4], prefix = bytes[start + 5];
  uint32_t tableEnd = format < 2 ? Get16(bytes, start + 6) : Get16(bytes, start + 28);
  // The table starts with prefix entries that are passed over, then holds a name and a version per
  // entry at 2 bytes each. What is left up to tableEnd is siblings: with no prefix, 2 entries and
  // a table end of 66, they start at 60 and are three.
  uint32_t named = kTableStart + 2 * prefix + 4 * entries;
  if (entries == 0 || tableEnd < named || tableEnd > dataSize) return false;
  auto entry = [&](uint32_t index, std::string* text) {
    return TextAt(bytes, start, end, Get16(bytes, start + kTableStart + 2 * index), text);
  };
  CodFacts out;
  out.created = created;
  // The module's own name is the first of the names and its own version the first of the versions,
  // which start right after the last name.
  if (!entry(prefix, &out.name) || !entry(prefix + entries, &out.version)) return false;
  for (uint32_t i = 1; i < entries; ++i) {
    std::string name;
    if (!entry(prefix + i, &name)) return false;
    out.dependencies.push_back(name);
  }
  for (uint32_t at = named; at + 2 <= tableEnd; at += 2) {
    std::string sibling;
    if (!TextAt(bytes, start, end, Get16(bytes, start + at), &sibling)) return false;
    out.siblings.push_back(sibling);
  }
  *facts = std::move(out);
  return true;
}

// Local records go to one buffer and the directory to another, because the directory has to follow
// the last record.
std::vector<uint8_t> BuildStoredArchive(const std::vector<ArchiveEntry>& entries) {
  std::vector<uint8_t> out, central;
  for (const auto& [name, bytes] : entries) {
    // A record takes 30 bytes plus name and content, so after a first entry with a 5-byte name and
    // 100 bytes the second starts at 135.
    uint32_t offset = static_cast<uint32_t>(out.size());
    uint32_t crc = static_cast<uint32_t>(crc32(0, bytes.data(), static_cast<uInt>(bytes.size())));
    Append32(out, kLocalHeader);
    Append16(out, 10);
    Append16(out, 0);
    Append16(out, 0);
    Append32(out, 0);
    Append32(out, crc);
    Append32(out, static_cast<uint32_t>(bytes.size()));
    Append32(out, static_cast<uint32_t>(bytes.size()));
    Append16(out, static_cast<uint32_t>(name.size()));
    Append16(out, 0);
    out.insert(out.end(), name.begin(), name.end());
    out.insert(out.end(), bytes.begin(), bytes.end());
    Append32(central, kCentralHeader);
    Append16(central, 10);
    Append16(central, 10);
    Append16(central, 0);
    Append16(central, 0);
    Append32(central, 0);
    Append32(central, crc);
    Append32(central, static_cast<uint32_t>(bytes.size()));
    Append32(central, static_cast<uint32_t>(bytes.size()));
    Append16(central, static_cast<uint32_t>(name.size()));
    // Lengths of the extra field and the comment, the disk number and the internal attributes.
    for (int i = 0; i < 4; ++i) Append16(central, 0);
    Append32(central, 0);
    Append32(central, offset);
    central.insert(central.end(), name.begin(), name.end());
  }
  uint32_t centralOffset = static_cast<uint32_t>(out.size());
  out.insert(out.end(), central.begin(), central.end());
  Append32(out, kEndRecord);
  Append16(out, 0);
  Append16(out, 0);
  Append16(out, static_cast<uint32_t>(entries.size()));
  Append16(out, static_cast<uint32_t>(entries.size()));
  Append32(out, static_cast<uint32_t>(central.size()));
  Append32(out, centralOffset);
  Append16(out, 0);
  return out;
}

// On false, the entries read before the bad one stay in the list.
bool ReadStoredArchive(const std::vector<uint8_t>& bytes, std::vector<ArchiveEntry>* entries) {
  entries->clear();
  size_t at = 0;
  // The walk ends without an error at the first record that is no local header or is compressed,
  // so bytes that are no archive give true and an empty list.
  while (at + 30 <= bytes.size() && Get32(bytes, at) == kLocalHeader && Get16(bytes, at + 8) == 0) {
    size_t size = Get32(bytes, at + 22), stored = Get32(bytes, at + 18);
    size_t nameLength = Get16(bytes, at + 26), extra = Get16(bytes, at + 28);
    size_t data = at + 30 + nameLength + extra;
    if (data + size > bytes.size() || data + stored > bytes.size()) return false;
    std::string name(reinterpret_cast<const char*>(bytes.data() + at + 30), nameLength);
    entries->emplace_back(name, std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(data),
                                                     bytes.begin() + static_cast<std::ptrdiff_t>(data + size)));
    // Flag bit 3 announces a record behind the content, passed over here as 12 bytes: the CRC and
    // two sizes.
    at = data + stored + ((Get16(bytes, at + 6) & 8) ? 12 : 0);
  }
  return true;
}

std::vector<std::vector<uint8_t>> BuiltInJavaModules() {
  std::vector<std::vector<uint8_t>> cods;
  auto add = [&](const char* name, const char* version, std::vector<std::string> dependencies,
                 std::vector<std::string> siblings) {
    CodSpec spec;
    spec.name = name;
    spec.version = version;
    spec.dependencies = std::move(dependencies);
    spec.siblings = std::move(siblings);
    spec.codeSize = 256;
    cods.push_back(BuildCod(spec));
  };
  add("net_qor_os", "4.2.0.56", {}, {});
  add("net_qor_cldc", "4.2.0.56", {"net_qor_os"}, {});
  add("net_qor_app_manager", "4.2.0.56", {"net_qor_os", "net_qor_cldc"}, {});
  const std::vector<std::string> set{"demo_app", "demo_app-1", "demo_app-2"};
  // Each of the three cods lists the whole set, itself included, as its siblings.
  for (const std::string& name : set) add(name.c_str(), "1.0.3", {"net_qor_cldc"}, set);
  return cods;
}

}  // namespace devsim
