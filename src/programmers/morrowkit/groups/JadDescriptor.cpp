/*
 * Reads a descriptor file into key and value pairs and turns those into a module group. ReadJad
 * loads the text and hands it to ParseJad, which keeps the pairs in file order. JadToGroup takes
 * the name and flags from them first, because the group is created with both, and then walks the
 * pairs once to add the rest. Keys are matched by prefix throughout, so a key with a suffix is
 * treated like the plain one.
 */
#include "programmers/morrowkit/groups/JadDescriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/filesystem/PathMapping.h"
#include "programmers/morrowkit/MorrowkitTypes.h"
#include "programmers/morrowkit/groups/MorrowkitModuleGroup.h"

namespace morrowkit {

namespace {

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool LineEnd(char c) { return c == '\r' || c == '\n'; }

}  // namespace

std::vector<JadPair> ParseJad(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  std::vector<JadPair> pairs;
  size_t at = 0;
  const size_t end = text.size();
  for (;;) {
    while (at < end && static_cast<unsigned char>(text[at]) < '!') ++at;
    if (at == end) break;
    size_t colon = text.find(':', at);
    // Without a further colon there is no further pair; the rest of the text is dropped and the
    // pairs so far stand.
    if (colon == std::string_view::npos) break;
    size_t keyEnd = colon;
    while (keyEnd > at && static_cast<unsigned char>(text[keyEnd - 1]) < '!') --keyEnd;
    JadPair pair;
    pair.key.assign(text.substr(at, keyEnd - at));
    // Only blanks and tabs are skipped after the colon, not line ends, so "A:" followed by a line
    // "B: x" gives A an empty value.
    at = colon + 1;
    while (at < end && (text[at] == ' ' || text[at] == '\t')) ++at;
    for (;;) {
      size_t lineEnd = at;
      while (lineEnd < end && !LineEnd(text[lineEnd])) ++lineEnd;
      pair.value.append(text.substr(at, lineEnd - at));
      at = lineEnd;
      while (at < end && static_cast<unsigned char>(text[at]) < 32) ++at;
      // Just one blank is removed: "x" followed by a line " y" joins to "xy", and by "  y" to "x
      // y". A tab does not continue a value, since the loop above has already skipped it as a
      // control character.
      if (at < end && text[at] == ' ') {
        ++at;  // the blank that continues the line is not part of the value
        continue;
      }
      break;
    }
    pairs.push_back(std::move(pair));
  }
  return pairs;
}

// File order decides between several matches, and an empty value looks the same as a missing key.
std::string_view JadValue(const std::vector<JadPair>& pairs, std::string_view key) {
  for (const JadPair& pair : pairs)
    if (StartsWith(pair.key, key)) return pair.value;
  return {};
}

int ReadJad(const char* path, std::vector<JadPair>* pairs) {
  if (!path || !*path) return kFileNotOpened;
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; the regular-file
  // test below then turns it away.
  int fd = ::open(platform::ResolvePath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return kFileNotOpened;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return kFileNotOpened;
  }
  if (st.st_size > static_cast<off_t>(kMaxJadSize)) {
    ::close(fd);
    return kDescriptorTooLarge;
  }
  std::string text(static_cast<size_t>(st.st_size), '\0');
  size_t done = 0;
  while (done < text.size()) {
    ssize_t got = ::read(fd, text.data() + done, text.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  ::close(fd);
  // A file that shrank after fstat ends the loop early and lands here, as does a read error;
  // `pairs` is then left alone.
  if (done != text.size()) return kNotModuleFile;
  *pairs = ParseJad(text);
  return kOk;
}

int JadGroupName(const std::vector<JadPair>& pairs, std::string* name) {
  std::string_view group = JadValue(pairs, "QOR-CodeModuleGroup");
  if (!group.empty()) {
    if (group.size() > kMaxJadValue) return kValueTooLong;
    name->assign(group);
    return kOk;
  }
  std::string_view midlet = JadValue(pairs, "MIDlet-Name"), vendor = JadValue(pairs, "MIDlet-Vendor");
  // The limit holds for each part, so the joined name can reach 200 + 1 + 200 = 401 characters.
  if (midlet.size() > kMaxJadValue || vendor.size() > kMaxJadValue) return kValueTooLong;
  *name = std::string(midlet) + ":" + std::string(vendor);
  return kOk;
}

int JadToGroup(const std::vector<JadPair>& pairs, MorrowkitModuleGroup** group, std::vector<std::string>* cods) {
  *group = nullptr;
  cods->clear();
  std::string name;
  int rc = JadGroupName(pairs, &name);
  if (rc != kOk) return rc;
  uint32_t flags = 0;
  // Takes the leading digits: "12x" gives 12, and a missing key gives 0.
  for (char c : JadValue(pairs, "QOR-MIDlet-Flags")) {
    if (c < '0' || c > '9') break;
    flags = flags * 10 + static_cast<uint32_t>(c - '0');
  }
  MorrowkitModuleGroup* made = MorrowkitModuleGroup::Create(name.c_str(), flags);
  if (!made) return kOutOfMemory;
  rc = kOk;
  for (const JadPair& pair : pairs) {
    const std::string_view key = pair.key;
    const char* value = pair.value.c_str();
    // Checked before the key is looked at, so a long value fails the descriptor even under a key
    // that no branch uses.
    size_t limit = StartsWith(key, "QOR-COD-Module-Dependencies") ? kMaxJadDependencies : kMaxJadValue;
    if (pair.value.size() > limit) {
      rc = kValueTooLong;
      break;
    }
    bool added = true;
    if (StartsWith(key, "MIDlet-Version")) {
      added = made->AddVersion(0, value);
    } else if (StartsWith(key, "MIDlet-Description")) {
      added = made->AddDescription(0, value);
    } else if (StartsWith(key, "MIDlet-Name")) {
      added = made->AddNameIn(0, value);
    } else if (StartsWith(key, "MIDlet-Vendor")) {
      added = made->AddVendor(0, value);
    } else if (StartsWith(key, "QOR-COD-Module-Dependencies")) {
      added = made->AddDependency(value);
    } else if (StartsWith(key, "QOR-") && !StartsWith(key, "QOR-COD-") && !StartsWith(key, "QOR-MIDlet-")) {
      // The two exclusions let "QOR-COD-URL" reach its own branch. "QOR-CodeModuleGroup" differs
      // in case from "QOR-COD-" and is added as a property too.
      added = made->AddProperty(pair.key.c_str(), value);
    } else if (StartsWith(key, "Copyright")) {
      added = made->AddCopyright(0, value);
    } else if (StartsWith(key, "QOR-COD-URL")) {
      if (cods->size() == kMaxJadCods) {
        rc = kNotModuleFile;
        break;
      }
      std::string module = pair.value;
      // The group gets "app" for "app.cod", while `cods` keeps the value as written.
      if (module.size() >= 4 && module.compare(module.size() - 4, 4, ".cod") == 0) module.resize(module.size() - 4);
      added = made->AddModule(module.c_str());
      cods->push_back(pair.value);
    }
    if (!added) {
      rc = kOutOfMemory;
      break;
    }
  }
  if (rc == kOk && cods->empty()) rc = kNoCods;
  // kNoCods is a result with a usable group, so the group is handed over; any other failure
  // destroys it here.
  if (rc != kOk && rc != kNoCods) {
    made->Destroy();
    return rc;
  }
  *group = made;
  return rc;
}

// Keeps the separator, so a file name can be appended directly: "suite/app.jad" gives "suite/".
std::string JadFolder(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace morrowkit
