// Storage nodes from text files, for tests and simulated devices.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "platform/codepage/CodePageCodecs.h"
#include "platform/filesystem/AtomicFile.h"
#include "platform/storage/StorageTree.h"

namespace fs = std::filesystem;

namespace platform::storage {

namespace {

// The invalid flag is dropped, so malformed UTF-8 in a value does not make its line fail.
std::u16string Wide(const std::string& utf8) {
  std::u16string out;
  bool invalid = false;
  platform::codepage::DecodeUtf8(utf8, out, &invalid);
  return out;
}

std::string Narrow(const std::u16string& text) {
  std::string out;
  bool invalid = false;
  platform::codepage::EncodeUtf8(text, out, &invalid);
  return out;
}

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// Ten digits are enough for 32 bits and few enough that stoull cannot throw. 4294967295 is
// accepted; 4294967296 passes the length test and fails the range test. On failure the target
// keeps its old value.
bool Number(const std::string& text, uint32_t* value) {
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  const unsigned long long v = std::stoull(text);
  if (v > 0xFFFFFFFFull) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

bool Flag(const std::string& text, bool* value) {
  if (text == "1" || text == "true") return *value = true, true;
  if (text == "0" || text == "false") return *value = false, true;
  return false;
}

bool ReadFile(const fs::path& path, std::string* content) {
  // O_NOFOLLOW makes the open fail when the file itself is a symbolic link, and the tree then
  // leaves that file out.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  content->clear();
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    content->append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

// Holds just the folder and keeps no parsed data, so files added, changed or removed show up at
// the next Read.
class FixtureTree : public StorageTree {
 public:
  explicit FixtureTree(fs::path folder) : folder_(std::move(folder)) {}
  bool Read(StorageSnapshot* snapshot) override {
    *snapshot = StorageSnapshot();
    std::vector<fs::path> files;
    std::error_code ec;
    // If the folder cannot be opened, the error code form gives an empty range instead of
    // throwing. A missing folder therefore counts as no devices, not as a failure, and the joined
    // default tree still works.
    for (const auto& entry : fs::directory_iterator(folder_, ec)) {
      if (entry.path().extension() == ".nodes") files.push_back(entry.path());
    }
    // Directory order is unspecified; sorting keeps the node order the same from one Read to the
    // next, and sibling order follows from it.
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
      std::string text;
      StorageSnapshot one;
      std::string error;
      // A damaged or vanished file is left out; the others still count.
      if (!ReadFile(file, &text) || !ParseFixture(text, &one, &error)) continue;
      // Files are written independently and may use the same keys, so the file name keeps them
      // apart: key "usb" in stick.nodes becomes "stick/usb". Parents get the same prefix, which
      // ties them to nodes of their own file. An empty parent stays empty because it marks the
      // top.
      const std::string prefix = file.stem().string() + "/";
      for (StorageNode& node : one.nodes) {
        node.key = prefix + node.key;
        if (!node.parent.empty()) node.parent = prefix + node.parent;
        snapshot->nodes.push_back(std::move(node));
      }
      for (LogicalDrive& drive : one.drives) snapshot->drives.push_back(std::move(drive));
      // One file that switches the flag off switches it off for the whole snapshot.
      snapshot->volumePathNames = snapshot->volumePathNames && one.volumePathNames;
    }
    return true;
  }

 private:
  fs::path folder_;
};

}  // namespace

std::shared_ptr<StorageTree> MakeFixtureStorageTree(fs::path folder) {
  return std::make_shared<FixtureTree>(std::move(folder));
}

// Reads line by line and remembers the current block, which decides the names a line may use.
// Parsing stops at the first bad line, and the snapshot then still holds what came before it, so
// callers must go by the result.
bool ParseFixture(const std::string& text, StorageSnapshot* snapshot, std::string* error) {
  *snapshot = StorageSnapshot();
  enum { kNone, kNode, kDrive, kSettings } block = kNone;
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  // Captures the line counter by reference, so the message carries the line being read. A null
  // error pointer is allowed.
  auto fail = [&](const std::string& why) {
    if (error) *error = "line " + std::to_string(number) + ": " + why;
    return false;
  };
  while (std::getline(lines, line)) {
    ++number;
    line = Trim(line);
    // A '#' starts a comment only at the beginning of a line; later ones belong to the value,
    // since device paths contain them.
    if (line.empty() || line[0] == '#') continue;
    if (line.front() == '[') {
      // This also rejects a lone "[", so the line has at least two characters when the brackets
      // are cut off below.
      if (line.back() != ']') return fail("unclosed block");
      const std::string head = Trim(line.substr(1, line.size() - 2));
      if (head.rfind("node ", 0) == 0) {
        block = kNode;
        snapshot->nodes.emplace_back();
        snapshot->nodes.back().key = Trim(head.substr(5));
        if (snapshot->nodes.back().key.empty()) return fail("node without a key");
      } else if (head.rfind("drive ", 0) == 0) {
        block = kDrive;
        snapshot->drives.emplace_back();
        snapshot->drives.back().root = Wide(Trim(head.substr(6)));
      } else if (head == "settings") {
        block = kSettings;
      } else {
        return fail("unknown block " + head);
      }
      continue;
    }
    // Splits at the first '=', so a value may itself contain more of them.
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return fail("no '='");
    const std::string name = Trim(line.substr(0, eq));
    const std::string value = Trim(line.substr(eq + 1));
    bool ok = true;
    if (block == kNode) {
      // The block becomes kNode only together with a new node, so back() has an element here. The
      // same holds for drives below.
      StorageNode& n = snapshot->nodes.back();
      if (name == "parent") n.parent = value;
      else if (name == "id") n.instanceId = Wide(value);
      else if (name == "hardware_id") n.hardwareIds.push_back(Wide(value));
      else if (name == "compatible_id") n.compatibleIds.push_back(Wide(value));
      else if (name == "disk") n.diskInterface = Wide(value);
      else if (name == "volume") n.volumeInterface = Wide(value);
      else if (name == "opens") ok = Flag(value, &n.opens);
      else if (name == "media") ok = Flag(value, &n.media);
      else if (name == "volume_name") n.volumeName = Wide(value);
      else if (name == "mount") n.mountPaths.push_back(Wide(value));
      else if (name == "number") {
        // "7 8 1" is a disk type, device number 8 and partition 1. A missing word stays empty and
        // fails in Number; words after the third are ignored.
        std::istringstream parts(value);
        std::string t, d, p;
        parts >> t >> d >> p;
        ok = Number(t, &n.number.type) && Number(d, &n.number.number) && Number(p, &n.number.partition);
        n.hasNumber = ok;
      } else {
        ok = false;
      }
    } else if (block == kDrive) {
      LogicalDrive& d = snapshot->drives.back();
      if (name == "type") ok = Number(value, &d.type);
      else if (name == "volume_name") d.volumeName = Wide(value);
      else if (name == "dos_target") d.dosTarget = Wide(value);
      else ok = false;
    } else if (block == kSettings) {
      ok = name == "volume_path_names" && Flag(value, &snapshot->volumePathNames);
    } else {
      // A setting before the first block header has nothing to belong to.
      ok = false;
    }
    if (!ok) return fail("bad line " + line);
  }
  return true;
}

// Leaves out what equals the defaults of a fresh snapshot, because ParseFixture starts from those.
// That is why opens is written when false but media when true; a changed default in the structs
// must be matched here.
std::string FormatFixture(const StorageSnapshot& snapshot) {
  std::string out;
  if (!snapshot.volumePathNames) out += "[settings]\nvolume_path_names = 0\n";
  for (const StorageNode& n : snapshot.nodes) {
    out += "[node " + n.key + "]\n";
    if (!n.parent.empty()) out += "parent = " + n.parent + "\n";
    if (!n.instanceId.empty()) out += "id = " + Narrow(n.instanceId) + "\n";
    for (const auto& id : n.hardwareIds) out += "hardware_id = " + Narrow(id) + "\n";
    for (const auto& id : n.compatibleIds) out += "compatible_id = " + Narrow(id) + "\n";
    if (!n.diskInterface.empty()) out += "disk = " + Narrow(n.diskInterface) + "\n";
    if (!n.volumeInterface.empty()) out += "volume = " + Narrow(n.volumeInterface) + "\n";
    if (!n.opens) out += "opens = 0\n";
    if (n.hasNumber) {
      out += "number = " + std::to_string(n.number.type) + " " + std::to_string(n.number.number) + " " +
             std::to_string(n.number.partition) + "\n";
    }
    if (n.media) out += "media = 1\n";
    if (!n.volumeName.empty()) out += "volume_name = " + Narrow(n.volumeName) + "\n";
    for (const auto& path : n.mountPaths) out += "mount = " + Narrow(path) + "\n";
  }
  for (const LogicalDrive& d : snapshot.drives) {
    // The type is written even when it is 0, unlike the optional names after it.
    out += "[drive " + Narrow(d.root) + "]\ntype = " + std::to_string(d.type) + "\n";
    if (!d.volumeName.empty()) out += "volume_name = " + Narrow(d.volumeName) + "\n";
    if (!d.dosTarget.empty()) out += "dos_target = " + Narrow(d.dosTarget) + "\n";
  }
  return out;
}

// The fixture tree picks up files by extension, so the path needs to end in ".nodes" to be seen
// there.
bool WriteFixtureFile(const fs::path& path, const StorageSnapshot& snapshot) {
  const std::string content = FormatFixture(snapshot);
  return platform::WriteFileAtomically(path.string(), content.data(), content.size());
}

}  // namespace platform::storage
