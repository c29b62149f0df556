/*
 * Finds the version note in an ELF file, repacks it into a self-contained block and answers
 * queries from that block. Callers ask for the size, fetch the block into their own buffer and
 * then query it; the first two steps each read the file and build the block anew. Query results
 * point into the caller's buffer, which must outlive them. Offsets count from the block's start,
 * so it can be copied anywhere. Failures return 0 or FALSE with the reason in the last error.
 */
#include "platform/version/VersionInfo.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/codepage/CodePage.h"
#include "platform/filesystem/PathMapping.h"

namespace win {

namespace {

constexpr uint32_t kBlockMagic = 0x4956424C;  // "LBVI"
// Compared with its terminator, as ELF counts it in the name size: 7 bytes for this name.
constexpr char kNoteOwner[] = "Loader";
constexpr uint32_t kNoteType = 1;
// The same pair as the translation in the header, written in hexadecimal: 0409 is the language and
// 04b0 is 1200.
constexpr const char* kTranslation = "040904b0";

// Our block: header, fixed record, translation, field table, texts.
struct BlockHeader {
  uint32_t magic;
  // Bytes present, not bytes built: CopyBlock lowers it when the caller's buffer is too short for
  // the whole block.
  uint32_t size;
  VS_FIXEDFILEINFO fixed;
  uint16_t translation[2];
  uint32_t fieldCount;
};
// Offsets count from the start of the block, not from the start of the texts.
struct FieldEntry {
  uint32_t keyOffset;     // UTF-8 key
  uint32_t narrowOffset;  // value, narrow
  uint32_t narrowLength;  // characters with terminator
  uint32_t wideOffset;    // value, UTF-16
  // UTF-16 units with the terminator; the size in bytes is twice this.
  uint32_t wideLength;
};

std::string ToNarrowPath(const char* path) { return platform::ResolvePath(path ? path : ""); }

std::string ToNarrowPath(const WCHAR* path) {
  std::string narrow;
  // A path that can't be converted becomes an empty one, which then fails to open and is reported
  // as not found.
  if (!path || !platform::WidePathToNarrow(path, narrow)) return std::string();
  return platform::ResolvePath(narrow);
}

bool ReadAll(const std::string& path, std::vector<uint8_t>* bytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Any open error other than a refused permission is reported as a missing file.
    SetLastError(errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);
    return false;
  }
  struct stat st {};
  // A directory can be opened for reading too, so only regular files are let through.
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ok) {
    bytes->resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    // One read may return less than asked. Reaching the end early, as when the file shrinks
    // meanwhile, counts as a failure.
    while (ok && done < bytes->size()) {
      ssize_t got = ::read(fd, bytes->data() + done, bytes->size() - done);
      if (got <= 0) ok = false;
      else done += static_cast<size_t>(got);
    }
  }
  ::close(fd);
  if (!ok) SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
  return ok;
}

template <typename T>
bool At(const std::vector<uint8_t>& file, uint64_t offset, T* out) {
  // Written as a subtraction because offset + sizeof(T) could wrap for a damaged header. In a
  // 100-byte file a 4-byte read passes at 96 and fails at 97. The bytes are copied since the
  // offset may be unaligned.
  if (offset > file.size() || file.size() - offset < sizeof(T)) return false;
  std::memcpy(out, file.data() + offset, sizeof(T));
  return true;
}

// Finds our note in the note sections of a 64- or 32-bit little-endian ELF
// file; `desc` receives its descriptor.
template <typename Ehdr, typename Shdr>
bool FindNote(const std::vector<uint8_t>& file, std::string_view* desc) {
  Ehdr header;
  if (!At(file, 0, &header)) return false;
  for (uint32_t i = 0; i < header.e_shnum; ++i) {
    Shdr section;
    // A section header outside the file ends the whole search, while bad section bounds below only
    // skip that section.
    if (!At(file, header.e_shoff + uint64_t{i} * header.e_shentsize, &section)) return false;
    if (section.sh_type != SHT_NOTE) continue;
    uint64_t pos = section.sh_offset;
    uint64_t end = pos + section.sh_size;
    // The second test catches a sum that wrapped around.
    if (end > file.size() || end < pos) continue;
    // 12 bytes are the three 4-byte words that open a note: name size, descriptor size and type.
    while (pos + 12 <= end) {
      uint32_t nameSize = 0, descSize = 0, type = 0;
      if (!At(file, pos, &nameSize) || !At(file, pos + 4, &descSize) || !At(file, pos + 8, &type))
        break;
      uint64_t name = pos + 12;
      // Name and descriptor are padded to 4 bytes: a 7-byte name takes 8, so its descriptor starts
      // 20 bytes after pos.
      uint64_t descStart = name + ((uint64_t{nameSize} + 3) & ~uint64_t{3});
      uint64_t next = descStart + ((uint64_t{descSize} + 3) & ~uint64_t{3});
      // Tests the unpadded size, so a last note without padding is accepted. It also keeps the
      // name and descriptor reads below inside the file.
      if (descStart > end || descSize > end - descStart) break;
      if (type == kNoteType && nameSize == sizeof kNoteOwner &&
          std::memcmp(file.data() + name, kNoteOwner, sizeof kNoteOwner) == 0) {
        *desc = std::string_view(reinterpret_cast<const char*>(file.data() + descStart), descSize);
        return true;
      }
      pos = next;
    }
  }
  return false;
}

// Builds the version block of a file; false with the last error set.
bool BuildBlock(const std::string& path, std::vector<uint8_t>* block) {
  std::vector<uint8_t> file;
  if (!ReadAll(path, &file)) return false;
  std::string_view desc;
  bool found = false;
  // The length test comes first because the class and data bytes are read by index.
  if (file.size() >= EI_NIDENT && std::memcmp(file.data(), ELFMAG, SELFMAG) == 0 &&
      file[EI_DATA] == ELFDATA2LSB) {
    if (file[EI_CLASS] == ELFCLASS64) found = FindNote<Elf64_Ehdr, Elf64_Shdr>(file, &desc);
    else if (file[EI_CLASS] == ELFCLASS32) found = FindNote<Elf32_Ehdr, Elf32_Shdr>(file, &desc);
  }
  if (!found || desc.size() < sizeof(VS_FIXEDFILEINFO)) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return false;
  }

  BlockHeader header{};
  header.magic = kBlockMagic;
  std::memcpy(&header.fixed, desc.data(), sizeof header.fixed);
  // Fixed values, whatever the note holds; VerQueryValue's string path has to name the same pair.
  header.translation[0] = 0x0409;
  header.translation[1] = 1200;

  // The string fields: "key\0value\0" pairs up to an empty key.
  std::vector<std::pair<std::string, std::string>> fields;
  std::string_view rest = desc.substr(sizeof(VS_FIXEDFILEINFO));
  // For "K\0v\0\0" the first round stores K with v and drops 4 bytes, then the empty key stops the
  // loop. A key or value without its terminator ends the list, and the pairs before it are kept.
  while (!rest.empty() && rest.front() != '\0') {
    size_t keyEnd = rest.find('\0');
    if (keyEnd == std::string_view::npos) break;
    size_t valueEnd = rest.find('\0', keyEnd + 1);
    if (valueEnd == std::string_view::npos) break;
    fields.emplace_back(std::string(rest.substr(0, keyEnd)),
                        std::string(rest.substr(keyEnd + 1, valueEnd - keyEnd - 1)));
    rest.remove_prefix(valueEnd + 1);
  }
  header.fieldCount = static_cast<uint32_t>(fields.size());

  std::vector<FieldEntry> entries(fields.size());
  std::vector<uint8_t> texts;
  // Texts follow the table, whose size is known by now. The header has 68 bytes and an entry 20,
  // so with two fields the texts start at 108.
  size_t base = sizeof header + entries.size() * sizeof(FieldEntry);
  auto append = [&](const void* data, size_t bytes) {
    size_t offset = base + texts.size();
    const auto* p = static_cast<const uint8_t*>(data);
    texts.insert(texts.end(), p, p + bytes);
    return static_cast<uint32_t>(offset);
  };
  for (size_t i = 0; i < fields.size(); ++i) {
    const auto& [key, value] = fields[i];
    entries[i].keyOffset = append(key.c_str(), key.size() + 1);
    // Passing -1 makes the count include the terminator. If the conversion fails, the value
    // becomes an empty string of one terminator, so the field still exists.
    int units = MultiByteToWideChar(CP_UTF8, 0, value.c_str(), -1, nullptr, 0);
    std::u16string wide(static_cast<size_t>(units > 0 ? units : 1), u'\0');
    if (units > 0) MultiByteToWideChar(CP_UTF8, 0, value.c_str(), -1, wide.data(), units);
    // The narrow value in the process code page.
    int bytes = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<size_t>(bytes > 0 ? bytes : 1), '\0');
    if (bytes > 0) WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, narrow.data(), bytes, nullptr, nullptr);
    entries[i].narrowOffset = append(narrow.data(), narrow.size());
    entries[i].narrowLength = static_cast<uint32_t>(narrow.size());
    // Keeps UTF-16 text at an even offset: 115 would be padded to 116. The final address is even
    // only if the caller's buffer starts at one.
    if ((base + texts.size()) % 2) texts.push_back(0);
    entries[i].wideOffset = append(wide.data(), wide.size() * 2);
    entries[i].wideLength = static_cast<uint32_t>(wide.size());
  }
  header.size = static_cast<uint32_t>(base + texts.size());
  block->resize(header.size);
  std::memcpy(block->data(), &header, sizeof header);
  if (!entries.empty())
    std::memcpy(block->data() + sizeof header, entries.data(), entries.size() * sizeof(FieldEntry));
  if (!texts.empty()) std::memcpy(block->data() + base, texts.data(), texts.size());
  return true;
}

// Folds ASCII letters only, independent of the locale; other bytes must match exactly.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// Splits a query path at "\" into its non-empty parts.
std::vector<std::string_view> Parts(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  // Empty parts are dropped, so leading, trailing and doubled separators don't matter: "\" gives
  // no parts and "\VarFileInfo\Translation" gives two.
  while (start <= path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// The block must hold at least a full BlockHeader, which CopyBlock guarantees, as the header is
// copied out before anything is checked.
BOOL Query(const void* block, std::string_view subBlock, bool wide, void** buffer, UINT* length) {
  if (!block || !buffer || !length) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const auto* bytes = static_cast<const uint8_t*>(block);
  BlockHeader header;
  std::memcpy(&header, bytes, sizeof header);
  if (header.magic != kBlockMagic) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<std::string_view> parts = Parts(subBlock);
  // An empty path counts as the root, just like "\".
  if (parts.empty()) {
    *buffer = const_cast<uint8_t*>(bytes + offsetof(BlockHeader, fixed));
    *length = sizeof(VS_FIXEDFILEINFO);
    return TRUE;
  }
  if (parts.size() == 2 && EqualsNoCase(parts[0], "VarFileInfo") &&
      EqualsNoCase(parts[1], "Translation")) {
    *buffer = const_cast<uint8_t*>(bytes + offsetof(BlockHeader, translation));
    *length = 4;
    return TRUE;
  }
  if (parts.size() == 3 && EqualsNoCase(parts[0], "StringFileInfo") &&
      EqualsNoCase(parts[1], kTranslation)) {
    for (uint32_t i = 0; i < header.fieldCount; ++i) {
      // A shortened block may end inside the table. With a size of 100, entry 0 ends at 88 and is
      // read, while entry 1 would end at 108 and stops the search.
      if (sizeof header + (i + 1) * sizeof(FieldEntry) > header.size) break;
      FieldEntry entry;
      std::memcpy(&entry, bytes + sizeof header + i * sizeof(FieldEntry), sizeof entry);
      // Summed in 64 bits so that large offsets can't wrap past the size test.
      uint64_t narrowEnd = uint64_t{entry.narrowOffset} + entry.narrowLength;
      uint64_t wideEnd = uint64_t{entry.wideOffset} + uint64_t{entry.wideLength} * 2;
      // Stopping is enough because texts are stored in field order: once one field is cut off, the
      // later ones are too. The key lies before its values, so its terminator is inside as well.
      if (entry.keyOffset >= header.size || std::max(narrowEnd, wideEnd) > header.size) break;
      if (!EqualsNoCase(reinterpret_cast<const char*>(bytes + entry.keyOffset), parts[2])) continue;
      *buffer = const_cast<uint8_t*>(bytes + (wide ? entry.wideOffset : entry.narrowOffset));
      *length = wide ? entry.wideLength : entry.narrowLength;
      return TRUE;
    }
  }
  SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
  return FALSE;
}

DWORD BlockSize(const std::string& path, DWORD* handle) {
  if (handle) *handle = 0;
  std::vector<uint8_t> block;
  // Builds the complete block just to measure it, so a size query costs as much as a fetch.
  if (!BuildBlock(path, &block)) return 0;
  return static_cast<DWORD>(block.size());
}

BOOL CopyBlock(const std::string& path, DWORD size, void* data) {
  if (!data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<uint8_t> block;
  if (!BuildBlock(path, &block)) return FALSE;
  // Less than a header could not be queried at all. File errors are reported before this one
  // because the block is built first.
  if (size < sizeof(BlockHeader)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  // The copy records how much of the block it holds, so queries stay in it.
  uint32_t copied = static_cast<uint32_t>(std::min<size_t>(size, block.size()));
  std::memcpy(data, block.data(), copied);
  // For a 300-byte block and a 200-byte buffer, the copy's size field becomes 200.
  std::memcpy(static_cast<uint8_t*>(data) + offsetof(BlockHeader, size), &copied, sizeof copied);
  return TRUE;
}

}  // namespace

DWORD GetFileVersionInfoSizeA(const char* path, DWORD* handle) {
  return BlockSize(ToNarrowPath(path), handle);
}

DWORD GetFileVersionInfoSizeW(const WCHAR* path, DWORD* handle) {
  return BlockSize(ToNarrowPath(path), handle);
}

// The unnamed handle argument is ignored.
BOOL GetFileVersionInfoA(const char* path, DWORD, DWORD size, void* data) {
  return CopyBlock(ToNarrowPath(path), size, data);
}

BOOL GetFileVersionInfoW(const WCHAR* path, DWORD, DWORD size, void* data) {
  return CopyBlock(ToNarrowPath(path), size, data);
}

BOOL VerQueryValueA(const void* block, const char* subBlock, void** buffer, UINT* length) {
  // A null path is treated as the root and returns the fixed record.
  return Query(block, subBlock ? subBlock : "", false, buffer, length);
}

BOOL VerQueryValueW(const void* block, const WCHAR* subBlock, void** buffer, UINT* length) {
  std::string narrow;
  // Non-ASCII characters become '?', which is enough because the fixed parts of a path are ASCII;
  // a field key outside ASCII can't be found this way.
  for (const WCHAR* p = subBlock; p && *p; ++p) narrow.push_back(*p < 0x80 ? static_cast<char>(*p) : '?');
  return Query(block, narrow, true, buffer, length);
}

}  // namespace win
