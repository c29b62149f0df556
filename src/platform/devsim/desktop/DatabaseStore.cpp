/*
 * Reads and writes the text files of a simulated device's databases folder: a settings file, and
 * one file per database named by its number. Text is cut into lines, lines into words and words
 * into bytes, and the Format functions turn the same structures back into text the parsers accept.
 * Parsers build a local value and hand it over at the end, so a failed parse leaves the caller's
 * object as it was. Records may come without a handle; reading a folder gives them one after the
 * whole file is parsed, because a free handle is known only then.
 */
#include "platform/devsim/desktop/DatabaseStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "platform/devsim/device/DeviceFolder.h"
#include "platform/devsim/device/SettingsFile.h"

namespace fs = std::filesystem;

namespace devsim {

namespace {

std::string Trim(const std::string& s) {
  size_t first = s.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Base 0 lets strtoull take decimal, 0x hex and leading-zero octal, so "0x10" is 16 and "010" is
// 8. A sign is refused first, since strtoull would wrap "-1" to a huge value. The value is written
// only on success.
bool ParseNumber(const std::string& text, uint64_t limit, uint64_t* value) {
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  char* end = nullptr;
  // strtoull sets errno on overflow but doesn't clear it, so a leftover error would otherwise fail
  // a good number.
  errno = 0;
  unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (*end || errno || v > limit) return false;
  *value = v;
  return true;
}

// Blanks may stand anywhere, so "0a ff" and "0aff" both give the bytes 10 and 255. Empty text
// succeeds with no bytes; an odd number of digits fails.
bool ParseHexBytes(const std::string& text, std::vector<uint8_t>* bytes) {
  std::vector<uint8_t> out;
  std::string digits;
  for (char c : text)
    if (c != ' ') digits.push_back(c);
  if (digits.size() % 2) return false;
  for (size_t i = 0; i < digits.size(); i += 2) {
    int hi = HexDigit(digits[i]), lo = HexDigit(digits[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  *bytes = std::move(out);
  return true;
}

std::string Hex(const std::vector<uint8_t>& bytes, const char* separator = "") {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += separator;
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 15]);
  }
  return out;
}

// Splits a record line into words; quoted texts keep their blanks.
bool SplitWords(const std::string& line, std::vector<std::string>* words, std::string* error) {
  words->clear();
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    if (i >= line.size()) break;
    std::string word;
    bool quoted = false;
    while (i < line.size()) {
      char c = line[i];
      if (!quoted && (c == ' ' || c == '\t' || c == '\r')) break;
      // The quotes stay in the word, as ParseFieldValue needs them to tell text from hex: 4:"a b"
      // comes out as one word, quotes included.
      if (c == '"') quoted = !quoted;
      // A backslash is copied together with the character after it, still undecoded, so an escaped
      // quote doesn't end the text.
      if (quoted && c == '\\' && i + 1 < line.size()) {
        word.push_back(c);
        word.push_back(line[i + 1]);
        i += 2;
        continue;
      }
      word.push_back(c);
      ++i;
    }
    if (quoted) {
      *error = "unterminated text";
      return false;
    }
    words->push_back(word);
  }
  return true;
}

}  // namespace

// Starts from a fixed 22 bytes and adds 4 for each field besides its data: fields of 3 and 5 bytes
// give 22 + 7 + 9 = 38.
uint32_t SimRecord::Size() const {
  uint32_t size = 22;
  for (const SimField& f : fields) size += static_cast<uint32_t>(f.bytes.size()) + 4;
  return size;
}

// Records still without a handle are passed over. The result points into the database's own
// records, so changes through it change the database.
SimRecord* SimDatabase::Find(uint16_t handle) {
  for (SimRecord& r : records)
    if (r.handle && *r.handle == handle) return &r;
  return nullptr;
}

// One past the highest handle in use, leaving gaps alone: 1, 2 and 7 give 8. Once that would reach
// 0xFFFF, the lowest gap is taken instead, and 0 means that 1 to 0xFFFE are all in use.
uint16_t SimDatabase::NextHandle() const {
  // Wider than a handle, so that adding one to the highest can't wrap to 0.
  uint32_t next = 1;
  for (const SimRecord& r : records)
    if (r.handle && *r.handle >= next) next = *r.handle + 1u;
  if (next >= 0xFFFF) {
    // Wrapped: the lowest free handle.
    for (uint16_t h = 1; h < 0xFFFF; ++h) {
      bool taken = false;
      for (const SimRecord& r : records) taken = taken || (r.handle && *r.handle == h);
      if (!taken) return h;
    }
    return 0;
  }
  return static_cast<uint16_t>(next);
}

// NextHandle looks at the whole list each time, so it sees both the handles given a moment ago and
// those written further down. Records with none, 5, none end up as 6, 5, 7.
void SimDatabase::AssignHandles() {
  for (SimRecord& r : records)
    if (!r.handle) r.handle = NextHandle();
}

fs::path DatabasesFolder(const std::string& deviceName) { return DeviceFolderPath(deviceName) / "databases"; }

bool ParseFieldValue(const std::string& text, std::vector<uint8_t>* bytes, std::string* error) {
  // Without an opening quote the value is hex, and an empty value is a field of zero bytes.
  if (text.empty() || text[0] != '"') {
    if (!ParseHexBytes(text, bytes)) {
      *error = "bad hex value \"" + text + "\"";
      return false;
    }
    return true;
  }
  std::vector<uint8_t> out;
  size_t i = 1;
  for (; i < text.size() && text[i] != '"'; ++i) {
    char c = text[i];
    if (c != '\\') {
      out.push_back(static_cast<uint8_t>(c));
      continue;
    }
    // A backslash as the last character leaves the index at the end of the text, which the check
    // after the loop turns into an error.
    if (++i >= text.size()) break;
    if (text[i] == '"' || text[i] == '\\') {
      out.push_back(static_cast<uint8_t>(text[i]));
    } else if (text[i] == 'x' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
      out.push_back(static_cast<uint8_t>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2])));
      // Steps over the first x and one digit; the loop's own increment passes the last digit.
      i += 2;
    } else {
      *error = "bad escape in text";
      return false;
    }
  }
  // The loop has to stop on a closing quote that is also the last character. This catches a
  // missing quote as well as anything after it, as in "ab"c.
  if (i != text.size() - 1) {
    *error = "bad text value " + text;
    return false;
  }
  *bytes = std::move(out);
  return true;
}

std::string FormatFieldValue(const std::vector<uint8_t>& bytes) {
  // Text when it reads as printable UTF-8-safe bytes, hex otherwise.
  bool text = !bytes.empty();
  // A single control byte or 0x7F sends the whole value to hex. Bytes from 0x80 up are allowed,
  // and are written as escapes below: 41 c3 a9 becomes "A\xc3\xa9".
  for (uint8_t b : bytes) text = text && b >= 0x20 && b != 0x7F;
  if (!text) return Hex(bytes);
  std::string out = "\"";
  for (uint8_t b : bytes) {
    if (b == '"' || b == '\\') out.push_back('\\');
    if (b >= 0x80) {
      static const char digits[] = "0123456789abcdef";
      out += "\\x";
      out.push_back(digits[b >> 4]);
      out.push_back(digits[b & 15]);
      continue;
    }
    out.push_back(static_cast<char>(b));
  }
  return out + "\"";
}

// Takes key=value and type:value words in any order after "record". A repeated key keeps its last
// value, while repeated field types are all kept in the order written.
bool ParseRecordLine(const std::string& line, SimRecord* record, std::string* error) {
  std::vector<std::string> words;
  if (!SplitWords(line, &words, error)) return false;
  if (words.empty() || words[0] != "record") {
    *error = "not a record line";
    return false;
  }
  SimRecord r;
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    const size_t colon = w.find(':');
    const size_t eq = w.find('=');
    // Whichever of '=' and ':' comes first decides the kind of word, so 4:"a=b" is a field
    // although it holds an equals sign.
    if (eq != std::string::npos && (colon == std::string::npos || eq < colon)) {
      const std::string key = w.substr(0, eq), value = w.substr(eq + 1);
      uint64_t v = 0;
      struct Key {
        const char* name;
        uint64_t limit;
      };
      // Each limit fits the type its value is cast to below, so the casts lose nothing. Handles
      // stop at 0xFFFE, the highest NextHandle gives out.
      static const Key keys[] = {{"handle", 0xFFFE}, {"uid", 0xFFFFFFFF}, {"version", 0xFF},   {"dirty", 1},
                                 {"codepage", 0xFFFF}, {"state", 0xFFFFFFFF}};
      const Key* found = nullptr;
      for (const Key& k : keys)
        if (key == k.name) found = &k;
      if (!found) {
        *error = "unknown key \"" + key + "\"";
        return false;
      }
      if (!ParseNumber(value, found->limit, &v) || (key == "handle" && v == 0)) {
        *error = "bad value for " + key + ": \"" + value + "\"";
        return false;
      }
      if (key == "handle") r.handle = static_cast<uint16_t>(v);
      if (key == "uid") r.uid = static_cast<uint32_t>(v);
      if (key == "version") r.version = static_cast<uint8_t>(v);
      if (key == "dirty") r.dirty = static_cast<uint8_t>(v);
      if (key == "codepage") r.codepage = static_cast<uint16_t>(v);
      if (key == "state") r.state = static_cast<uint32_t>(v);
      continue;
    }
    uint64_t type = 0;
    if (colon == std::string::npos || !ParseNumber(w.substr(0, colon), 0xFF, &type)) {
      *error = "bad field \"" + w + "\"";
      return false;
    }
    SimField f;
    f.type = static_cast<uint8_t>(type);
    if (!ParseFieldValue(w.substr(colon + 1), &f.bytes, error)) return false;
    if (f.bytes.size() > 0xFFFF) {
      *error = "field longer than 65535 bytes";
      return false;
    }
    r.fields.push_back(std::move(f));
  }
  *record = std::move(r);
  return true;
}

std::string FormatRecordLine(const SimRecord& r) {
  char head[160];
  // Only the parts of bounded length go through the fixed buffer; fields can be long and are added
  // to the string afterwards. The temporary behind c_str() lives until the call ends.
  std::snprintf(head, sizeof head, "record %s%suid=0x%X version=%u dirty=%u codepage=%u state=%u",
                r.handle ? "handle=" : "", r.handle ? (std::to_string(*r.handle) + " ").c_str() : "", r.uid,
                r.version, r.dirty, r.codepage, r.state);
  std::string line = head;
  for (const SimField& f : r.fields) line += " " + std::to_string(f.type) + ":" + FormatFieldValue(f.bytes);
  return line;
}

// Judges only the key, not the value or the tag number, so a line accepted here can still fail in
// ParseDatabaseText.
bool IsDatabaseHeaderLine(const std::string& line) {
  const std::string t = Trim(line);
  if (t.rfind("record", 0) == 0) return false;
  const size_t eq = t.find('=');
  if (eq == std::string::npos) return false;
  const std::string key = Trim(t.substr(0, eq));
  return key == "name" || key == "version" || key == "reserved" || key == "flags" || key.rfind("tag ", 0) == 0;
}

bool ParseDatabaseText(const std::string& text, SimDatabase* database, std::string* error, int* errorLine) {
  SimDatabase db;
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  // Captures the line counter by reference, so it reports the line being read at the moment of
  // failure.
  auto fail = [&](const std::string& why) {
    *error = why;
    if (errorLine) *errorLine = number;
    return false;
  };
  while (std::getline(lines, line)) {
    ++number;
    const std::string t = Trim(line);
    if (t.empty() || t[0] == '#') continue;
    if (t.rfind("record", 0) == 0) {
      SimRecord r;
      std::string why;
      if (!ParseRecordLine(t, &r, &why)) return fail(why);
      // Handles must be unique, and one duplicate rejects the whole text. Records without a handle
      // pass, and AssignHandles numbers them later.
      if (r.handle && db.Find(*r.handle)) return fail("handle " + std::to_string(*r.handle) + " taken twice");
      db.records.push_back(std::move(r));
      continue;
    }
    const size_t eq = t.find('=');
    if (eq == std::string::npos) return fail("unknown line");
    const std::string key = Trim(t.substr(0, eq)), value = Trim(t.substr(eq + 1));
    uint64_t v = 0;
    if (key == "name") {
      std::vector<uint8_t> bytes;
      std::string why;
      // A quoted name may use the escapes of ParseFieldValue; a bare one is taken as it stands,
      // without its outer blanks.
      if (!value.empty() && value[0] == '"') {
        if (!ParseFieldValue(value, &bytes, &why)) return fail(why);
        db.name.assign(bytes.begin(), bytes.end());
      } else {
        db.name = value;
      }
      // The zero byte is checked because an escape such as \x00 can bring one in. This runs only
      // on a name line; a text without one is caught in ReadSimDatabases.
      if (db.name.empty() || db.name.size() > 31 || db.name.find('\0') != std::string::npos)
        return fail("a name has 1 to 31 bytes");
    } else if (key == "version") {
      if (!ParseNumber(value, 0xFF, &v)) return fail("bad version");
      db.version = static_cast<uint8_t>(v);
    } else if (key == "reserved") {
      if (!ParseNumber(value, 0xFFFFFFFF, &v)) return fail("bad reserved value");
      db.reserved = static_cast<uint32_t>(v);
    } else if (key == "flags") {
      if (!ParseNumber(value, 0xFFFF, &v)) return fail("bad flags");
      db.flags = static_cast<uint16_t>(v);
    } else if (key.rfind("tag ", 0) == 0) {
      if (!ParseNumber(Trim(key.substr(4)), 0xFF, &v) || v < 2) return fail("bad tag number");
      std::vector<uint8_t> bytes;
      std::string why;
      if (!ParseFieldValue(value, &bytes, &why)) return fail(why);
      // A tag given twice keeps the later value.
      db.tags[static_cast<uint8_t>(v)] = std::move(bytes);
    } else {
      return fail("unknown key \"" + key + "\"");
    }
  }
  *database = std::move(db);
  return true;
}

// Every record ends with a newline, which lets AppendSimRecord add a line without reading the
// file.
std::string FormatDatabaseText(const SimDatabase& db) {
  std::string out = "name = " + db.name + "\n";
  out += "version = " + std::to_string(db.version) + "\n";
  out += "reserved = " + std::to_string(db.reserved) + "\n";
  out += "flags = " + std::to_string(db.flags) + "\n";
  for (const auto& [tag, bytes] : db.tags) out += "tag " + std::to_string(tag) + " = " + FormatFieldValue(bytes) + "\n";
  for (const SimRecord& r : db.records) out += FormatRecordLine(r) + "\n";
  return out;
}

// Keys absent from the file keep the defaults of DatabaseSettings. Unknown keys and refused values
// don't stop the reading; they are listed in skipped, which may be null.
DatabaseSettings ReadDatabaseSettings(const std::string& deviceName, std::vector<std::string>* skipped) {
  DatabaseSettings s;
  for (const auto& [key, value] : ReadSettingsFile(deviceName, "databases/settings")) {
    std::istringstream words(value);
    uint64_t a = 0, b = 0;
    std::string w1, w2;
    words >> w1 >> w2;
    bool ok = true;
    if (key == "major") {
      ok = ParseNumber(w1, 0x7FFF, &a);
      s.major = static_cast<int>(a);
    } else if (key == "minor") {
      if (w1 == "none")
        s.minor.reset();
      else if ((ok = ParseNumber(w1, 0x7FFF, &a)))
        s.minor = static_cast<int>(a);
    } else if (key == "protection") {
      ok = ParseNumber(w1, 1, &a);
      s.protection = a != 0;
    } else if (key == "secure-data") {
      ok = ParseNumber(w1, 1, &a);
      s.secureData = a != 0;
    } else if (key == "memory") {
      ok = ParseNumber(w1, 0xFFFFFFFF, &a) && ParseNumber(w2, 0xFFFFFFFF, &b);
      s.memoryFirst = static_cast<uint32_t>(a);
      s.memoryFree = static_cast<uint32_t>(b);
    } else if (key == "encodings") {
      std::vector<uint8_t> codes;
      std::string w;
      std::istringstream all(value);
      // Every code is checked but only the first 20 are kept. One bad code drops the whole list
      // and leaves the earlier encodings in place.
      while (ok && all >> w) {
        ok = ParseNumber(w, 0xFF, &a);
        if (codes.size() < 20) codes.push_back(static_cast<uint8_t>(a));
      }
      if (ok) s.encodings = codes;
    } else if (key == "list-header" || key == "record-header") {
      // The smallest size depends on the key: 13 for list-header, 10 for record-header. A size of
      // 12 is therefore refused for the first and accepted for the second.
      ok = ParseNumber(w1, 0xFF, &a) && ParseNumber(w2, 0xFFFF, &b) && b >= (key == "list-header" ? 13u : 10u);
      if (ok && key == "list-header") {
        s.listHeaderVersion = static_cast<uint8_t>(a);
        s.listHeaderSize = static_cast<uint16_t>(b);
      } else if (ok) {
        s.recordHeaderVersion = static_cast<uint8_t>(a);
        s.recordHeaderSize = static_cast<uint16_t>(b);
      }
    } else if (key == "info") {
      ok = ParseHexBytes(value, &s.info);
    } else if (key == "packet") {
      ok = ParseNumber(w1, 0xFFFF, &a);
      s.packet = static_cast<uint32_t>(a);
    } else if (key == "summary-entries") {
      ok = ParseNumber(w1, 0xFFFF, &a) && a > 0;
      s.summaryEntries = static_cast<uint32_t>(a);
    } else if (key == "date") {
      std::vector<uint8_t> block;
      ok = ParseHexBytes(value, &block) && block.size() == 10;
      if (ok) s.date = block;
    } else {
      ok = false;
    }
    if (!ok && skipped) skipped->push_back(key + " = " + value);
  }
  return s;
}

// Writes the keys ReadDatabaseSettings understands, including "none" for an unset minor. An empty
// info and an unset date are left out.
bool WriteDatabaseSettings(const std::string& deviceName, const DatabaseSettings& s) {
  std::string out = "major = " + std::to_string(s.major) + "\n";
  out += "minor = " + (s.minor ? std::to_string(*s.minor) : std::string("none")) + "\n";
  out += "protection = " + std::to_string(s.protection ? 1 : 0) + "\n";
  out += "secure-data = " + std::to_string(s.secureData ? 1 : 0) + "\n";
  out += "memory = " + std::to_string(s.memoryFirst) + " " + std::to_string(s.memoryFree) + "\n";
  out += "encodings =";
  for (uint8_t c : s.encodings) out += " " + std::to_string(c);
  out += "\nlist-header = " + std::to_string(s.listHeaderVersion) + " " + std::to_string(s.listHeaderSize) + "\n";
  out += "record-header = " + std::to_string(s.recordHeaderVersion) + " " + std::to_string(s.recordHeaderSize) + "\n";
  if (!s.info.empty()) out += "info = " + Hex(s.info) + "\n";
  out += "packet = " + std::to_string(s.packet) + "\n";
  out += "summary-entries = " + std::to_string(s.summaryEntries) + "\n";
  if (s.date) out += "date = " + Hex(*s.date) + "\n";
  std::error_code ec;
  fs::create_directories(DatabasesFolder(deviceName), ec);
  // Sets the mode even when the folder already existed. Errors here and in creating it are not
  // reported; the result is that of writing the file.
  fs::permissions(DatabasesFolder(deviceName), fs::perms::owner_all, ec);
  return WritePrivateFile(DatabasesFolder(deviceName) / "settings", out);
}

std::vector<SimDatabase> ReadSimDatabases(const std::string& deviceName, std::vector<std::string>* skipped) {
  std::vector<SimDatabase> out;
  std::error_code ec;
  std::vector<fs::path> files;
  // A missing folder sets ec and yields no entries, so the device simply has no databases. Links
  // are passed over.
  for (const auto& entry : fs::directory_iterator(DatabasesFolder(deviceName), ec))
    if (entry.path().extension() == ".db" && !entry.is_symlink()) files.push_back(entry.path());
  for (const fs::path& file : files) {
    uint64_t id = 0;
    const std::string stem = file.stem().string();
    // The digits-only test comes first because ParseNumber alone would also accept a name such as
    // 0x10.
    if (stem.empty() || stem.find_first_not_of("0123456789") != std::string::npos || !ParseNumber(stem, 0xFFFE, &id) ||
        id == 0) {
      if (skipped) skipped->push_back(file.filename().string() + ": not a database id");
      continue;
    }
    std::string text, why;
    int line = 0;
    SimDatabase db;
    if (!ReadWholeFile(file, &text) || !ParseDatabaseText(text, &db, &why, &line) || db.name.empty()) {
      if (why.empty()) why = db.name.empty() ? "no name" : "unreadable";
      if (skipped) skipped->push_back(file.filename().string() + " line " + std::to_string(line) + ": " + why);
      continue;
    }
    db.id = static_cast<uint16_t>(id);
    // Has to follow the parse of the whole file, so that handles written out on later lines aren't
    // given to earlier records.
    db.AssignHandles();
    out.push_back(std::move(db));
  }
  // Directory order is unspecified; sorting by id gives the same list on each run.
  std::sort(out.begin(), out.end(), [](const SimDatabase& a, const SimDatabase& b) { return a.id < b.id; });
  return out;
}

bool WriteSimDatabase(const std::string& deviceName, const SimDatabase& db) {
  std::error_code ec;
  fs::create_directories(DatabasesFolder(deviceName), ec);
  fs::permissions(DatabasesFolder(deviceName), fs::perms::owner_all, ec);
  return WritePrivateFile(DatabasesFolder(deviceName) / (std::to_string(db.id) + ".db"), FormatDatabaseText(db));
}

// Adds one line without checking the handle against those in the file. The caller must pass a free
// one, or ParseDatabaseText will reject the file at the next read; a record without a handle gets
// one then.
bool AppendSimRecord(const std::string& deviceName, uint16_t id, const SimRecord& record) {
  const fs::path path = DatabasesFolder(deviceName) / (std::to_string(id) + ".db");
  // Without O_CREAT the database file must already exist, and O_NOFOLLOW refuses a link in its
  // place.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  const std::string line = FormatRecordLine(record) + "\n";
  // The line goes out in a single write, and a short write counts as failure.
  const bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  // close comes first in the expression so that the descriptor is released even when the write
  // failed.
  return ::close(fd) == 0 && ok;
}

// False also when there was no such file, not just on an error.
bool RemoveSimDatabase(const std::string& deviceName, uint16_t id) {
  std::error_code ec;
  return fs::remove(DatabasesFolder(deviceName) / (std::to_string(id) + ".db"), ec);
}

}  // namespace devsim
