/*
 * Translates between lists of users and groups and the binary access list that Linux keeps in an
 * extended attribute of a file. Writing builds the entries, sorts them and packs them as
 * little-endian bytes; reading unpacks the same layout and keeps only named users and groups. A
 * separate lookup takes an administrator group from the environment.
 */
#include "platform/filesystem/FileSecurity.h"

#include <grp.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

constexpr uint32_t kAclVersion = 2;
constexpr uint16_t kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kGroup = 0x08, kMask = 0x10, kOther = 0x20;
constexpr uint16_t kReadWrite = 6;
constexpr uint32_t kUndefinedId = 0xFFFFFFFFu;
constexpr const char* kAclAttribute = "system.posix_acl_access";

struct AclEntry {
  uint16_t tag;
  uint16_t perm;
  uint32_t id;
};

void PutLe16(std::string& out, uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}
void PutLe32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
// Starts at the highest byte, so the bytes 02 00 00 00 give 2 on any host.
uint32_t GetLe(const unsigned char* p, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

bool ApplyAccessEntries(int fd, uid_t owner, const std::vector<win::FileAccessEntry>& entries) {
  // An access list with named entries also needs these four. The mask caps what named users and
  // groups get, so it must allow read and write.
  std::vector<AclEntry> acl{{kUserObj, kReadWrite, kUndefinedId}, {kGroupObj, 0, kUndefinedId},
                            {kMask, kReadWrite, kUndefinedId}, {kOther, 0, kUndefinedId}};
  bool extra = false;
  for (const auto& entry : entries) {
    // The owner already has read and write through the kUserObj entry.
    if (entry.kind == win::FileAccessEntry::Kind::User && entry.id == owner) continue;
    const uint16_t tag = entry.kind == win::FileAccessEntry::Kind::User ? kUser : kGroup;
    const bool duplicate = std::any_of(acl.begin(), acl.end(), [&](const AclEntry& e) {
      return e.tag == tag && e.id == entry.id;
    });
    if (!duplicate) {
      acl.push_back({tag, kReadWrite, entry.id});
      extra = true;
    }
  }
  // With no named entry left, the attribute is not written and the file keeps its mode.
  if (!extra) return true;
  // The kernel wants the entries ordered by tag, then by id.
  std::sort(acl.begin(), acl.end(), [](const AclEntry& a, const AclEntry& b) {
    return a.tag != b.tag ? a.tag < b.tag : a.id < b.id;
  });
  // Four bytes of version, then eight per entry: one named user makes five entries and 44 bytes.
  std::string blob;
  PutLe32(blob, kAclVersion);
  for (const auto& e : acl) {
    PutLe16(blob, e.tag);
    PutLe16(blob, e.perm);
    PutLe32(blob, e.id);
  }
  return fsetxattr(fd, kAclAttribute, blob.data(), blob.size(), 0) == 0;
}

std::vector<win::FileAccessEntry> ReadAccessEntries(const std::string& nativePath) {
  std::vector<win::FileAccessEntry> result;
  unsigned char buffer[1024];
  const ssize_t size = lgetxattr(nativePath.c_str(), kAclAttribute, buffer, sizeof buffer);
  // A missing attribute gives -1 and so an empty result, the same as a list without named entries.
  if (size < 4 || GetLe(buffer, 4) != kAclVersion) return result;
  for (ssize_t pos = 4; pos + 8 <= size; pos += 8) {
    const uint16_t tag = static_cast<uint16_t>(GetLe(buffer + pos, 2));
    const uint32_t id = GetLe(buffer + pos + 4, 4);
    if (tag == kUser) result.push_back({win::FileAccessEntry::Kind::User, id});
    if (tag == kGroup) result.push_back({win::FileAccessEntry::Kind::Group, id});
  }
  return result;
}

std::optional<uint32_t> ConfiguredAdminGroup() {
  const char* name = std::getenv("LOADER_ADMIN_GROUP");
  if (!name || !*name) return std::nullopt;
  char* end = nullptr;
  const unsigned long number = std::strtoul(name, &end, 10);
  // A name that is all digits is taken as the id without a lookup: 1001 gives group 1001.
  // Otherwise end stops at the first other character and the group database is asked.
  if (end && *end == '\0') return static_cast<uint32_t>(number);
  group entry {};
  group* found = nullptr;
  char buffer[4096];
  if (getgrnam_r(name, &entry, buffer, sizeof buffer, &found) != 0 || !found) return std::nullopt;
  return static_cast<uint32_t>(found->gr_gid);
}

}  // namespace platform
