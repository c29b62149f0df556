#pragma once
// JAD descriptors (the text descriptors of MIDlet suites): the parser into
// key and value pairs, and the module group and cod list a descriptor
// stands for.

#include <string>
#include <string_view>
#include <vector>

class MorrowkitModuleGroup;

namespace morrowkit {

inline constexpr size_t kMaxJadSize = 16383;
inline constexpr size_t kMaxJadCods = 32;
inline constexpr size_t kMaxJadValue = 200;
inline constexpr size_t kMaxJadDependencies = 32768;

struct JadPair {
  std::string key;
  std::string value;
};

// Lines of "key: value"; a line that begins with a blank continues the
// value before it. The text ends at its first NUL.
std::vector<JadPair> ParseJad(std::string_view text);
// The value of the first pair whose key begins with `key`; empty for none.
std::string_view JadValue(const std::vector<JadPair>& pairs, std::string_view key);
// 8 cannot be opened, 38 larger than 16383 bytes, 10 read failed.
int ReadJad(const char* path, std::vector<JadPair>* pairs);
// "QOR-CodeModuleGroup", else "MIDlet-Name:MIDlet-Vendor"; 39 for a value
// over 200 characters.
int JadGroupName(const std::vector<JadPair>& pairs, std::string* name);

// The group the descriptor describes and the values of its cod keys, in
// order: 0; 10 more than 32 cods; 14 out of memory; 33 no cod; 39 a value
// too long. The group is the caller's on 0 and 33, null otherwise.
int JadToGroup(const std::vector<JadPair>& pairs, MorrowkitModuleGroup** group, std::vector<std::string>* cods);

// The folder part of a descriptor path, up to and including its last "/"
// or "\" (empty for none).
std::string JadFolder(const std::string& path);

}  // namespace morrowkit
