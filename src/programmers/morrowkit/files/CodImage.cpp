/*
 * Validates a cod's header and offset table, then hands out views of the texts the table points
 * to. Parse has to succeed before a text is asked for, since the getters check no bounds
 * themselves. The views point into the caller's bytes, which must outlive them.
 */
#include "programmers/morrowkit/files/CodImage.h"

#include <cstring>

namespace morrowkit {

namespace {

constexpr uint32_t kTableStart = 52;

}  // namespace

bool CodImage::Parse(const uint8_t* bytes, size_t size) {
  *this = CodImage{};
  if (size < 48 || GetLittle32(bytes) != kCodMagic) return false;
  uint32_t created = GetLittle32(bytes + 12);
  uint32_t codeSize = GetLittle16(bytes + 38), dataSize = GetLittle16(bytes + 40);
  if (created < kCodMinimumCreated || codeSize % 4 || dataSize % 4) return false;
  uint32_t codBytes = kCodHeaderSize + codeSize + dataSize;
  if (codBytes > size) return false;
  const uint8_t* data = bytes + kCodHeaderSize + codeSize;
  if (dataSize < 8) return false;
  uint32_t format = data[1], entries = data[4], prefix = data[5];
  if (format >= 2 && dataSize < 30) return false;
  uint32_t tableEnd = GetLittle16(data + (format < 2 ? 6 : 28));
  // The table holds two-byte offsets: the prefix, a name and a version per module, then the
  // siblings. With prefix 1 and 2 entries this is 52 + 2 + 8 = 62, so a table end of 68 means 3
  // siblings.
  uint32_t named = kTableStart + 2 * prefix + 4 * entries;
  // A table that ends before its module entries has no sibling names.
  uint32_t siblings = tableEnd >= named ? ((tableEnd - named) / 2) % 256 : 0;
  if ((entries || siblings) && named + 2 * siblings > dataSize) return false;
  // Set before the texts are checked because TextFits reads them; a failure clears the whole
  // object again.
  data_ = data;
  dataSize_ = dataSize;
  prefix_ = prefix;
  entries_ = entries;
  siblings_ = siblings;
  for (uint32_t i = 0; i < entries; ++i)
    if (!TextFits(prefix + i, kCodNameLimit) || !TextFits(prefix + entries + i, SIZE_MAX)) {
      *this = CodImage{};
      return false;
    }
  for (uint32_t i = 0; i < siblings; ++i)
    if (!TextFits(prefix + 2 * entries + i, kCodNameLimit)) {
      *this = CodImage{};
      return false;
    }
  created_ = created;
  codBytes_ = codBytes;
  return true;
}

bool CodImage::TextFits(uint32_t index, size_t limit) const {
  uint32_t at = GetLittle16(data_ + kTableStart + 2 * index);
  if (at >= dataSize_) return false;
  size_t room = dataSize_ - at;
  if (std::memchr(data_ + at, 0, room < limit ? room : limit)) return true;
  // Without a NUL a name still passes if 128 bytes fit, while a version, whose limit is SIZE_MAX,
  // does not.
  return room >= limit;
}

std::string_view CodImage::Text(uint32_t index, size_t limit) const {
  uint32_t at = GetLittle16(data_ + kTableStart + 2 * index);
  const char* text = reinterpret_cast<const char*>(data_ + at);
  size_t room = dataSize_ - at;
  size_t most = room < limit ? room : limit;
  const void* nul = std::memchr(text, 0, most);
  return std::string_view(text, nul ? static_cast<const char*>(nul) - text : most);
}

}  // namespace morrowkit
