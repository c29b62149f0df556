// Hive file form, all numbers little-endian:
//   "LDRHIVE1"
//   key   := u32 value count, value*, u32 sub-key count, (name, key)*
//   value := name, u32 type, u32 data size, data bytes
//   name  := u32 length in UTF-16 units, the units

#include "platform/registry/RegistryHive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/LoaderHome.h"
#include "platform/registry/RegistryKeyHandle.h"
#include "platform/system/Token.h"

namespace {

using platform::RegistryStore;

// Turns a key's tree into one byte string for saving, and such bytes back into a tree for
// restoring. Saving collects everything from the store first and creates the file only once that
// has succeeded. Restoring goes the other way: the whole file is read and parsed into a HiveKey
// tree before the store is entered, so a malformed file is turned away while the key is still
// untouched. Serialise and Parse must agree on field order, and both count depth from 0 against
// the same limit.
constexpr char kMagic[8] = {'L', 'D', 'R', 'H', 'I', 'V', 'E', '1'};
// Deeper trees than this are not made by the system; the limit keeps a
// damaged file from exhausting the stack.
constexpr int kMaxDepth = 512;

// One key as read from a file, kept apart from the store so that parsing can fail without side
// effects. A key's name sits in its parent's pair, so the root has none, and dropping the root
// frees the whole tree.
struct HiveKey {
  std::vector<RegistryStore::Value> values;
  std::vector<std::pair<std::u16string, std::unique_ptr<HiveKey>>> subKeys;
};

// Shifting makes the output independent of the host's byte order: 0x00000102 goes out as 02 01 00
// 00.
void PutU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The length counts UTF-16 units, not bytes: "Run" is written as 3 followed by six bytes, and an
// empty name as four zero bytes.
void PutName(std::string& out, const std::u16string& name) {
  PutU32(out, static_cast<uint32_t>(name.size()));
  for (char16_t c : name) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
}

// Appends while it walks, so after an error `out` holds a partial tree; RegSaveKeyA then returns
// without creating a file.
LONG Serialise(RegistryStore& store, RegistryStore::KeyId id, std::string& out, int depth) {
  if (depth > kMaxDepth) return win::ERROR_BADDB;
  std::vector<RegistryStore::Value> values;
  if (LONG rc = store.AllValues(id, &values)) return rc;
  PutU32(out, static_cast<uint32_t>(values.size()));
  for (const auto& v : values) {
    PutName(out, v.name);
    PutU32(out, v.type);
    PutU32(out, static_cast<uint32_t>(v.data.size()));
    out.append(reinterpret_cast<const char*>(v.data.data()), v.data.size());
  }
  std::vector<std::u16string> names;
  if (LONG rc = store.SubKeyNames(id, &names)) return rc;
  PutU32(out, static_cast<uint32_t>(names.size()));
  for (const auto& name : names) {
    RegistryStore::KeyId child = 0;
    if (LONG rc = store.OpenPath(id, name, false, &child, nullptr)) return rc;
    PutName(out, name);
    if (LONG rc = Serialise(store, child, out, depth + 1)) return rc;
  }
  return win::ERROR_SUCCESS;
}

class Reader {
 public:
  explicit Reader(const std::string& data) : data_(data) {}

  bool U32(uint32_t& v) {
    // pos_ never passes the end of the data, so this subtraction cannot wrap; every read checks
    // first and advances afterwards.
    if (data_.size() - pos_ < 4) return false;
    v = 0;
    // The step through uint8_t prevents sign extension: where char is signed, a byte FF would
    // otherwise set all the higher bits too.
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(data_[pos_ + i])) << (8 * i);
    pos_ += 4;
    return true;
  }

  bool Name(std::u16string& name) {
    uint32_t length = 0;
    // Halving what is left, instead of doubling the 32-bit length, avoids a wrap. The test also
    // comes before the resize, so a damaged length cannot ask for a huge string: with 10 bytes
    // left, a length of 6 fails because 5 < 6.
    if (!U32(length) || (data_.size() - pos_) / 2 < length) return false;
    name.resize(length);
    for (uint32_t i = 0; i < length; ++i) {
      name[i] = static_cast<char16_t>(static_cast<uint8_t>(data_[pos_]) |
                                      (static_cast<uint8_t>(data_[pos_ + 1]) << 8));
      pos_ += 2;
    }
    return true;
  }

  bool Bytes(std::vector<uint8_t>& out, uint32_t size) {
    if (data_.size() - pos_ < size) return false;
    out.assign(data_.begin() + static_cast<std::ptrdiff_t>(pos_),
               data_.begin() + static_cast<std::ptrdiff_t>(pos_ + size));
    pos_ += size;
    return true;
  }

  bool Skip(const char* bytes, size_t n) {
    if (data_.size() - pos_ < n || std::memcmp(data_.data() + pos_, bytes, n) != 0) return false;
    pos_ += n;
    return true;
  }

  bool AtEnd() const { return pos_ == data_.size(); }

 private:
  // Only a reference, so the string must outlive the Reader.
  const std::string& data_;
  size_t pos_ = 0;
};

// Reads the fields in the order Serialise writes them. Nothing is reserved from the counts; each
// value takes at least 12 bytes of input, so a false, huge count simply fails when the data runs
// out.
bool Parse(Reader& in, HiveKey& key, int depth) {
  if (depth > kMaxDepth) return false;
  uint32_t count = 0;
  if (!in.U32(count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    RegistryStore::Value v;
    uint32_t size = 0;
    if (!in.Name(v.name) || !in.U32(v.type) || !in.U32(size) || !in.Bytes(v.data, size)) return false;
    key.values.push_back(std::move(v));
  }
  if (!in.U32(count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    std::u16string name;
    // A sub-key must have a name, whereas an empty value name passes above because it stands for
    // the key's unnamed value.
    if (!in.Name(name) || name.empty()) return false;
    auto child = std::make_unique<HiveKey>();
    if (!Parse(in, *child, depth + 1)) return false;
    key.subKeys.emplace_back(std::move(name), std::move(child));
  }
  return true;
}

// Needs no depth check of its own, since Parse has already bounded the tree it walks.
LONG Apply(RegistryStore& store, RegistryStore::KeyId id, const HiveKey& key) {
  for (const auto& v : key.values)
    if (LONG rc = store.SetValue(id, v.name, v.type, v.data.data(), v.data.size())) return rc;
  for (const auto& [name, child] : key.subKeys) {
    RegistryStore::KeyId childId = 0;
    if (LONG rc = store.OpenPath(id, name, true, &childId, nullptr)) return rc;
    if (LONG rc = Apply(store, childId, *child)) return rc;
  }
  return win::ERROR_SUCCESS;
}

bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  // write() may take fewer bytes than asked, so the loop resumes at `done`; an interrupted call is
  // simply repeated.
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

LONG ErrorOfErrno(int error) {
  switch (error) {
    case EEXIST:
      return win::ERROR_ALREADY_EXISTS;
    case ENOENT:
      return win::ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return win::ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    // With O_NOFOLLOW, open gives ELOOP when the last part of the path is a symbolic link.
    case ELOOP:
      return win::ERROR_ACCESS_DENIED;
    case ENOSPC:
      return 112;  // ERROR_DISK_FULL
    default:
      return win::ERROR_CANTWRITE;
  }
}

}  // namespace

namespace win {

LONG RegSaveKeyA(HKEY key, const char* file, const SECURITY_ATTRIBUTES*) {
  if (!file || !*file) return ERROR_INVALID_PARAMETER;
  if (!platform::IsPrivilegeEnabled("SeBackupPrivilege")) return ERROR_PRIVILEGE_NOT_HELD;
  std::string data(kMagic, sizeof kMagic);
  LONG rc = RegistryStore::With([&](RegistryStore& store) -> LONG {
    RegistryStore::KeyId id = 0;
    REGSAM access = 0;
    if (LONG r = platform::ResolveRegistryKey(store, key, &id, &access)) return r;
    // Both rights are required, hence the comparison with the full mask: Serialise lists values as
    // well as sub-keys.
    if ((access & (KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS)) != (KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS))
      return ERROR_ACCESS_DENIED;
    return Serialise(store, id, data, 0);
  });
  if (rc) return rc;
  // O_EXCL refuses an existing file, so the clean-up after a failed write removes what this call
  // created and not an earlier save.
  int fd = ::open(file, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return ErrorOfErrno(errno);
  bool written = WriteAll(fd, data);
  int saved = errno;
  if (::close(fd) != 0) written = false;
  if (!written) {
    ::unlink(file);
    return ErrorOfErrno(saved);
  }
  return ERROR_SUCCESS;
}

LONG RegRestoreKeyA(HKEY key, const char* file, DWORD flags) {
  if (!file || !*file) return ERROR_INVALID_PARAMETER;
  if (!platform::IsPrivilegeEnabled("SeRestorePrivilege")) return ERROR_PRIVILEGE_NOT_HELD;
  int fd = ::open(file, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return ErrorOfErrno(errno);
  std::string data;
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return ERROR_CANTREAD;
    }
    if (n == 0) break;
    data.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  HiveKey hive;
  Reader in(data);
  // Bytes left over after the root key also count as damage, which is why AtEnd is part of the
  // test.
  if (!in.Skip(kMagic, sizeof kMagic) || !Parse(in, hive, 0) || !in.AtEnd()) return ERROR_BADDB;
  return RegistryStore::With([&](RegistryStore& store) -> LONG {
    RegistryStore::KeyId id = 0;
    REGSAM access = 0;
    if (LONG r = platform::ResolveRegistryKey(store, key, &id, &access)) return r;
    if ((access & KEY_ALL_ACCESS) != KEY_ALL_ACCESS) return ERROR_ACCESS_DENIED;
    // Only sub-keys block an unforced restore; a key holding nothing but values is overwritten.
    if (!(flags & REG_FORCE_RESTORE)) {
      std::vector<std::u16string> names;
      if (LONG r = store.SubKeyNames(id, &names)) return r;
      if (!names.empty()) return ERROR_ACCESS_DENIED;
    }
    // Clearing comes first so that old entries do not mix with those of the file. The key itself
    // has to remain, as Apply goes on with the same id.
    if (LONG r = store.DeleteTree(id, false)) return r;
    return Apply(store, id, hive);
  });
}

}  // namespace win

namespace platform {

// Only builds the path. A file still lying there makes RegSaveKeyA fail with ERROR_ALREADY_EXISTS.
std::filesystem::path RegistryHiveScratchFile() {
  return LoaderHomeFolder("registry") / "QORTempRegistryKeys";
}

}  // namespace platform
