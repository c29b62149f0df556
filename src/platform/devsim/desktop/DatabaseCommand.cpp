/*
 * Runs the db subcommands on a device's folder. RunDatabaseCommand checks the arguments, the
 * device name and the folder, then adds, imports, lists or shows. Add and Import take the device
 * lock, read the databases and write only once their input has been accepted; list and show just
 * read. Import tells a backup file from text lines by its first bytes, and both ways end in Merge,
 * which settles the record handles. Messages about errors go to err, and the return value is the
 * exit code.
 */
#include "platform/devsim/desktop/DatabaseCommand.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/devsim/desktop/DatabaseStore.h"
#include "platform/devsim/device/DeviceFolder.h"

namespace devsim {

namespace {

constexpr int kOk = 0, kUsage = 1, kFailed = 2, kHeld = 3;

const char kPlainHeader[] = "Corvanthessilaine Backup/Restore File\n";
const char kProtectedHeader[] = "Corvanthessilaine Backup/Restore File Encryption\n";

// Base 0 means that 0x10 is 16 and 010 is 8. A leading sign is refused because strtoull would take
// -1 and wrap it; a number too large for it comes back as the maximum and fails the limit. On
// failure the caller's value is left alone.
bool Number(const std::string& text, uint32_t limit, uint32_t* value) {
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (*end || v > limit) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

// Holds the device's lock for the command.
class Held {
 public:
  // A negative descriptor means the lock was not obtained, so callers ask Ok() before they read
  // the databases.
  explicit Held(const std::string& name) : fd_(TryLockDevice(name)) {}
  ~Held() {
    if (fd_ >= 0) UnlockDevice(fd_);
  }
  bool Ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

// The result points into dbs and holds only until that vector changes. Names must match exactly;
// null means none did.
const SimDatabase* ByName(const std::vector<SimDatabase>& dbs, const std::string& name) {
  for (const SimDatabase& d : dbs)
    if (d.name == name) return &d;
  return nullptr;
}

// Finds the lowest id not in use: with 1, 2 and 4 taken it gives 3. When 1 to 0xFFFE are all taken
// it stops at 0xFFFF.
uint16_t FreeId(const std::vector<SimDatabase>& dbs) {
  uint16_t id = 1;
  for (bool taken = true; taken && id < 0xFFFF;) {
    taken = false;
    for (const SimDatabase& d : dbs) taken = taken || d.id == id;
    if (taken) ++id;
  }
  return id;
}

// The plain backup file: header line, version 2, names, then record blocks
// (database index, length, version, handle, unique id, fields), with an
// optional 0xFFFF encodings block before the records marked encoded.
bool ReadPlainBackup(const std::string& bytes, std::vector<SimDatabase>* dbs, std::string* error) {
  const size_t headerLength = std::strlen(kPlainHeader);
  size_t at = 0;
  // Low byte first. Each byte is cast to uint8_t before it is widened, as a plain char of 0x80 or
  // more may be negative and would spill ones into the high byte.
  auto u16 = [&](uint16_t* v) {
    if (at + 2 > bytes.size()) return false;
    *v = static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8);
    at += 2;
    return true;
  };
  auto u32 = [&](uint32_t* v) {
    uint16_t lo = 0, hi = 0;
    // Asks for all four bytes up front, so a failed read does not leave the position in the middle
    // of the value.
    if (at + 4 > bytes.size() || !u16(&lo) || !u16(&hi)) return false;
    *v = lo | static_cast<uint32_t>(hi) << 16;
    return true;
  };
  // Tested ahead of the plain header so that this kind of file gets a message of its own.
  if (bytes.compare(0, std::strlen(kProtectedHeader), kProtectedHeader) == 0) {
    *error = "a password-protected backup file is refused";
    return false;
  }
  if (bytes.compare(0, headerLength, kPlainHeader) != 0) {
    *error = "not a backup file";
    return false;
  }
  at = headerLength;
  uint16_t version = 0, count = 0;
  if (!u16(&version) || version != 2 || !u16(&count) || (count & 0x8000)) {
    *error = "bad backup file header";
    return false;
  }
  // Collected here and moved to the caller at the end, so an error halfway leaves the caller's
  // list as it was.
  std::vector<SimDatabase> out;
  for (uint16_t i = 0; i < count; ++i) {
    uint16_t length = 0;
    if (!u16(&length) || length == 0 || length > 32 || at + length > bytes.size()) {
      *error = "bad database name " + std::to_string(i + 1);
      return false;
    }
    SimDatabase db;
    // The stored length may include padding. A length of 8 holding "Memo" and four zero bytes
    // gives a 4-character name, while the position still moves on by 8.
    db.name.assign(bytes.data() + at, strnlen(bytes.data() + at, length));
    at += length;
    if (db.name.empty()) {
      *error = "empty database name " + std::to_string(i + 1);
      return false;
    }
    out.push_back(std::move(db));
  }
  bool encoded = false;
  while (at < bytes.size()) {
    uint16_t index = 0;
    uint32_t length = 0;
    // A single byte left at the end stops the reading without an error, like a record that was cut
    // short.
    if (!u16(&index)) break;
    // No index can be 0xFFFF, because count is below 0x8000. The codes themselves are skipped;
    // what remains is that records from here on get codepage 1.
    if (index == 0xFFFF) {
      uint16_t codes = 0;
      if (!u16(&codes) || codes > 16 || at + codes > bytes.size()) {
        *error = "bad encodings block";
        return false;
      }
      at += codes;
      encoded = true;
      continue;
    }
    if (index >= out.size()) {
      *error = "bad database index " + std::to_string(index);
      return false;
    }
    if (!u32(&length) || at + length > bytes.size()) break;  // a cut last record is left out
    const size_t end = at + length;
    SimRecord r;
    uint16_t handle = 0;
    // Version (1), handle (2) and unique id (4) make up the 7 bytes. With this known, and the
    // record known to lie within the file, the three reads below cannot fail.
    if (length < 7) {
      *error = "record shorter than 7 bytes";
      return false;
    }
    r.version = static_cast<uint8_t>(bytes[at++]);
    u16(&handle);
    u32(&r.uid);
    // 0 and 0xFFFF stand for no handle; such a record is left to AssignHandles in Merge.
    if (handle != 0 && handle != 0xFFFF) r.handle = handle;
    r.codepage = encoded ? 1 : 0;
    while (at < end) {
      uint16_t fieldLength = 0;
      SimField f;
      // Measured against the record's end and not the file's, so a field cannot reach into the
      // next record. A record length of 12 leaves 5 bytes after the head: a 3-byte field header
      // and 2 bytes of data.
      if (end - at < 3 || !u16(&fieldLength)) {
        *error = "bad field header";
        return false;
      }
      f.type = static_cast<uint8_t>(bytes[at++]);
      if (end - at < fieldLength) {
        *error = "field runs past its record";
        return false;
      }
      f.bytes.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                     bytes.begin() + static_cast<std::ptrdiff_t>(at + fieldLength));
      at += fieldLength;
      r.fields.push_back(std::move(f));
    }
    out[index].records.push_back(std::move(r));
  }
  *dbs = std::move(out);
  return true;
}

// Adds the records to the database, renumbering handles already taken.
void Merge(SimDatabase* into, const std::vector<SimRecord>& records) {
  for (SimRecord r : records) {
    // The loop works on a copy, so dropping the handle does not touch the caller's record.
    if (r.handle && into->Find(*r.handle)) r.handle.reset();
    into->records.push_back(r);
    // Done after each record so that the next Find sees the handle just given. If a record is
    // given 6 here, a later one that arrives with 6 is renumbered in its turn.
    into->AssignHandles();
  }
}

// Goes through the options before taking the lock, so a bad command line is refused even while the
// device is held. A failing line prints and returns in one statement: the comma operator discards
// the stream and yields the exit code.
int Add(const std::string& device, const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.empty()) return err << "loader-devsim: db add needs a database name\n", kUsage;
  SimDatabase db;
  db.name = args[0];
  if (db.name.empty() || db.name.size() > 31) return err << "loader-devsim: a name has 1 to 31 bytes\n", kUsage;
  uint32_t id = 0, v = 0;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool hasValue = i + 1 < args.size();
    if (a == "--read-only") {
      db.flags |= 1;
    } else if (a == "--id" && hasValue && Number(args[i + 1], 0xFFFE, &id) && id > 0) {
      // Steps over the value just used. A value out of range makes the condition fail, so the
      // option ends up in the bad argument message below.
      ++i;
    } else if (a == "--version" && hasValue && Number(args[i + 1], 0xFF, &v)) {
      db.version = static_cast<uint8_t>(v);
      ++i;
    } else if (a == "--flags" && hasValue && Number(args[i + 1], 0xFFFF, &v)) {
      // Or-ed in, so --read-only holds whether it comes before or after --flags.
      db.flags = static_cast<uint16_t>(db.flags | v);
      ++i;
    } else if (a == "--tag" && hasValue) {
      const std::string tag = args[++i];
      // Splits at the first '=', so the value may contain more of them. Tag numbers start at 2;
      // the list reply of the device side sends the name under 1.
      const size_t eq = tag.find('=');
      std::vector<uint8_t> bytes;
      std::string why;
      if (eq == std::string::npos || !Number(tag.substr(0, eq), 0xFF, &v) || v < 2 ||
          !ParseFieldValue(tag.substr(eq + 1), &bytes, &why))
        return err << "loader-devsim: bad tag \"" << tag << "\" " << why << "\n", kUsage;
      db.tags[static_cast<uint8_t>(v)] = bytes;
    } else {
      return err << "loader-devsim: bad argument \"" << a << "\"\n", kUsage;
    }
  }
  // Held until the function returns, so the checks below and the write see the same set of
  // databases.
  Held held(device);
  if (!held.Ok()) return err << "loader-devsim: " << device << " is held by a running process\n", kHeld;
  const std::vector<SimDatabase> dbs = ReadSimDatabases(device);
  if (ByName(dbs, db.name)) return err << "loader-devsim: database \"" << db.name << "\" exists\n", kUsage;
  // id is still 0 if the option was not given, since --id accepts 1 to 0xFFFE.
  db.id = static_cast<uint16_t>(id ? id : FreeId(dbs));
  for (const SimDatabase& d : dbs)
    if (d.id == db.id) return err << "loader-devsim: id " << db.id << " is taken\n", kUsage;
  if (!WriteSimDatabase(device, db)) return err << "loader-devsim: database not written\n", kFailed;
  out << "added " << db.id << " " << db.name << "\n";
  return kOk;
}

int Import(const std::string& device, const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.empty() || args.size() > 2) return err << "loader-devsim: db import takes a file and a database\n", kUsage;
  std::string text;
  if (!ReadWholeFile(args[0], &text)) return err << "loader-devsim: cannot read " << args[0] << "\n", kFailed;
  Held held(device);
  if (!held.Ok()) return err << "loader-devsim: " << device << " is held by a running process\n", kHeld;
  std::vector<SimDatabase> dbs = ReadSimDatabases(device);
  std::vector<SimDatabase> changed;
  // Twelve characters match both header lines, so a protected file also goes to ReadPlainBackup
  // and is refused there by name, not as a bad text line.
  if (text.compare(0, 12, "Corvanthessi") == 0) {
    std::vector<SimDatabase> read;
    std::string why;
    if (!ReadPlainBackup(text, &read, &why)) return err << "loader-devsim: " << args[0] << ": " << why << "\n", kUsage;
    for (SimDatabase& source : read) {
      if (args.size() == 2 && source.name != args[1]) continue;
      const SimDatabase* found = ByName(dbs, source.name);
      SimDatabase target = found ? *found : SimDatabase();
      if (!found) {
        target.name = source.name;
        target.id = FreeId(dbs);
        // Added at once so that FreeId picks a different id for the next new database of the same
        // backup.
        dbs.push_back(target);
      }
      Merge(&target, source.records);
      // Puts the merged state back, so a second database of the same name in the backup builds on
      // the first. It is then in changed twice, and the later write contains the records of both.
      for (SimDatabase& d : dbs)
        if (d.id == target.id) d = target;
      changed.push_back(target);
    }
    if (args.size() == 2 && changed.empty())
      return err << "loader-devsim: no database \"" << args[1] << "\" in " << args[0] << "\n", kFailed;
  } else {
    // Record lines, and with header lines a new database.
    bool hasHeader = false;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) hasHeader = hasHeader || IsDatabaseHeaderLine(line);
    SimDatabase read;
    std::string why;
    int number = 0;
    if (!ParseDatabaseText(text, &read, &why, &number))
      return err << "loader-devsim: " << args[0] << " line " << number << ": " << why << "\n", kUsage;
    SimDatabase target;
    if (hasHeader) {
      if (read.name.empty()) return err << "loader-devsim: " << args[0] << ": header without a name\n", kUsage;
      // A name given on the command line wins: show output makes a copy.
      if (args.size() == 2) read.name = args[1];
      if (ByName(dbs, read.name)) return err << "loader-devsim: database \"" << read.name << "\" exists\n", kUsage;
      target = read;
      // The records are taken out and go back in through Merge, which renumbers handles repeated
      // within the file and sees to missing ones. The id in the file gives way to a free one.
      target.records.clear();
      target.id = FreeId(dbs);
    } else {
      if (args.size() != 2) return err << "loader-devsim: record lines need a database name\n", kUsage;
      const SimDatabase* found = ByName(dbs, args[1]);
      if (!found) return err << "loader-devsim: no database \"" << args[1] << "\"\n", kFailed;
      target = *found;
    }
    Merge(&target, read.records);
    changed.push_back(target);
  }
  // Writing starts only here, after parsing and merging, so a refusal further up leaves the folder
  // unchanged.
  for (const SimDatabase& d : changed) {
    if (!WriteSimDatabase(device, d)) return err << "loader-devsim: database not written\n", kFailed;
    out << "imported " << d.id << " " << d.name << " (" << d.records.size() << " records)\n";
  }
  return kOk;
}

}  // namespace

size_t CountSimDatabases(const std::string& deviceName) { return ReadSimDatabases(deviceName).size(); }

// The command word is checked before the folder, so a misspelt command gives 1 even if the device
// does not exist.
int RunDatabaseCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() < 2) return err << "loader-devsim: db needs a device and add, list, show or import\n", kUsage;
  const std::string& device = args[0];
  // Must come before the name is used to build a path.
  if (!IsValidDeviceName(device)) return err << "loader-devsim: invalid device name \"" << device << "\"\n", kUsage;
  const std::string& command = args[1];
  const std::vector<std::string> rest(args.begin() + 2, args.end());
  if (command != "add" && command != "list" && command != "show" && command != "import")
    return err << "loader-devsim: unknown db command " << command << "\n", kUsage;
  std::error_code ec;
  if (!std::filesystem::is_directory(DeviceFolderPath(device), ec))
    return err << "loader-devsim: no device " << device << "\n", kFailed;
  if (command == "add") return Add(device, rest, out, err);
  if (command == "import") return Import(device, rest, out, err);
  std::vector<std::string> skipped;
  // No lock is taken for list and show, so they answer while another process holds the device.
  // Files that were left out are reported on err without changing the exit code.
  const std::vector<SimDatabase> dbs = ReadSimDatabases(device, &skipped);
  for (const std::string& s : skipped) err << "loader-devsim: left out " << s << "\n";
  if (command == "list") {
    if (!rest.empty()) return err << "loader-devsim: db list takes no arguments\n", kUsage;
    for (const SimDatabase& d : dbs) out << d.id << " " << d.records.size() << " " << d.flags << " " << d.name << "\n";
    return kOk;
  }
  if (rest.size() != 1) return err << "loader-devsim: db show takes a database name\n", kUsage;
  const SimDatabase* d = ByName(dbs, rest[0]);
  if (!d) return err << "loader-devsim: no database \"" << rest[0] << "\"\n", kFailed;
  out << FormatDatabaseText(*d);
  return kOk;
}

}  // namespace devsim
