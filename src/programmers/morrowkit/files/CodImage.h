#pragma once
// What the library reads of one .cod: the header rules and the texts of the
// data section's offset table. Every read is bounded by the cod's own
// sections, so a damaged table cannot make a read leave them.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace morrowkit {

inline constexpr uint32_t kCodMagic = 0xFFFFC0DEu;
inline constexpr uint32_t kLocalHeaderMagic = 0x04034B50u;
inline constexpr uint32_t kCodMinimumCreated = 0x30000000u;
inline constexpr uint32_t kCodHeaderSize = 44;
inline constexpr uint32_t kMaxModuleFileSize = 0x800000u;
inline constexpr uint32_t kMaxCodSize = 0x20000u;
// Names are read to at most this many characters.
inline constexpr size_t kCodNameLimit = 128;

inline uint16_t GetLittle16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t GetLittle32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

class CodImage {
 public:
  // False unless the bytes are a valid cod whose offset table and every
  // text it names (module names, versions, sibling names) lie inside the
  // data section; versions need their NUL there, names either their NUL or
  // 128 characters.
  bool Parse(const uint8_t* bytes, size_t size);

  uint32_t Created() const { return created_; }
  // Header, code and data sections; bytes after them are not the cod's.
  uint32_t CodBytes() const { return codBytes_; }
  uint32_t EntryCount() const { return entries_; }
  uint32_t SiblingCount() const { return siblings_; }
  // Names are cut at 128 characters (a longer one shows as exactly 128).
  std::string_view Name(uint32_t index) const { return Text(prefix_ + index, kCodNameLimit); }
  std::string_view Version(uint32_t index) const { return Text(prefix_ + entries_ + index, SIZE_MAX); }
  std::string_view Sibling(uint32_t index) const {
    return Text(prefix_ + 2 * entries_ + index, kCodNameLimit);
  }

 private:
  // The text of offset-table entry `index`; false when it leaves the
  // section before its NUL and before `limit` characters.
  bool TextFits(uint32_t index, size_t limit) const;
  std::string_view Text(uint32_t index, size_t limit) const;

  const uint8_t* data_ = nullptr;
  uint32_t dataSize_ = 0;
  uint32_t created_ = 0;
  uint32_t codBytes_ = 0;
  uint32_t prefix_ = 0;
  uint32_t entries_ = 0;
  uint32_t siblings_ = 0;
};

}  // namespace morrowkit
