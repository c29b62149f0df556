/*
 * Fills a device folder with a fixed set of sample data: databases, agent records and a file tree.
 * Databases and Agent build their content in memory, and WriteDeviceDataSet writes it, adjusts the
 * database settings and calls WriteStore last. Contents, uids and file times are constants or
 * computed from them, so two devices get the same data. RegisterDataSetPresetStep makes the whole
 * of it a step of applying a preset.
 */
#include "platform/devsim/desktop/DeviceDataSet.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "platform/devsim/desktop/DatabaseStore.h"
#include "platform/devsim/device/DeviceAgentFile.h"
#include "platform/devsim/device/DeviceFolder.h"
#include "platform/devsim/ramloader/DevicePresets.h"

namespace devsim {

namespace {

// 2026-03-01 12:00:00 UTC, and a step of a day between files.
constexpr int64_t kFixedTime = 1772366400;

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Lowest byte first, whatever the host's own order: 0x12345678 becomes 78 56 34 12.
std::vector<uint8_t> Le32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

// Works on UTF-16 units, high byte first: U+5C71 becomes 5C 71, and a surrogate pair would go out
// as its two units in order.
std::vector<uint8_t> Utf16Be(const std::u16string& text) {
  std::vector<uint8_t> out;
  for (char16_t c : text) {
    out.push_back(static_cast<uint8_t>(c >> 8));
    out.push_back(static_cast<uint8_t>(c));
  }
  return out;
}

// The handle stays unset here; Database gives it through AssignHandles.
SimRecord Record(uint32_t uid, uint8_t version, std::vector<SimField> fields) {
  SimRecord r;
  r.uid = uid;
  r.version = version;
  r.fields = std::move(fields);
  return r;
}

SimDatabase Database(uint16_t id, const std::string& name, std::vector<SimRecord> records, uint16_t flags = 0) {
  SimDatabase db;
  db.id = id;
  db.name = name;
  db.flags = flags;
  db.records = std::move(records);
  // Has to follow the move of the records into db, since it numbers the ones it finds there.
  db.AssignHandles();
  return db;
}

std::vector<SimDatabase> Databases() {
  std::vector<SimDatabase> all;
  // Texts in Windows-1252, UTF-8 and (type bit 0x80) UTF-16BE.
  const char* const cp1252Names[] = {"M\xFCller", "Ga\xEBl", "Fran\xE7oise", "Jos\xE9"};
  const char* const utf8Names[] = {"Zo\xC3\xAB", "\xE6\x97\xA5\xE6\x9C\xAC", "Ren\xC3\xA9\x65", "\xC3\x85sa"};
  const char16_t* const wideNames[] = {u"\u00DCrs", u"\u5C71\u7530", u"\u00C9lise", u"\u0141ukasz"};
  std::vector<SimRecord> contacts;
  // The remainder picks the encoding and the quotient the name: i = 7 gives 7 % 3 = 1 and 7 / 3 =
  // 2, the third UTF-8 name. Twelve contacts use each of the 3 x 4 names once, so a longer loop
  // needs longer arrays.
  for (uint32_t i = 0; i < 12; ++i) {
    std::vector<SimField> fields;
    switch (i % 3) {
      case 0: fields.push_back({1, Bytes(cp1252Names[i / 3])}); break;
      case 1: fields.push_back({2, Bytes(utf8Names[i / 3])}); break;
      default: fields.push_back({0x83, Utf16Be(wideNames[i / 3])}); break;
    }
    // Runs from "555 0110" to "555 0121".
    fields.push_back({4, Bytes("555 01" + std::to_string(10 + i))});
    // In each database of the set the uids start at 0x1000 times its id, plus 1. This keeps them
    // distinct across databases; a new record should follow the pattern.
    contacts.push_back(Record(0x1001 + i, 1, std::move(fields)));
  }
  all.push_back(Database(1, "Address Book", std::move(contacts)));

  std::vector<SimRecord> calendar;
  // The second field starts at the same number as kFixedTime and rises by 3600 for each record.
  for (uint32_t i = 0; i < 6; ++i)
    calendar.push_back(Record(0x2001 + i, 1, {{1, Bytes("Meeting " + std::to_string(i + 1))}, {2, Le32(1772366400 + i * 3600)}}));
  all.push_back(Database(2, "Calendar", std::move(calendar)));

  std::vector<SimRecord> messages;
  for (uint32_t i = 0; i < 30; ++i) {
    // Every other message has bit 0x02 of the third byte of its type-0
    // field set: those stay when room is short.
    std::vector<uint8_t> type0 = {0x01, 0x00, static_cast<uint8_t>(i % 2 == 0 ? 0x02 : 0x00), 0x00};
    // The bit goes to even i, so 15 of the 30 messages carry it, beginning with "Subject 1".
    messages.push_back(Record(0x3001 + i, 3,
                              {{0, type0}, {1, Bytes("Subject " + std::to_string(i + 1))},
                               {2, Bytes("Body of message " + std::to_string(i + 1) + ".")}}));
  }
  all.push_back(Database(3, "Messages", std::move(messages)));

  std::vector<SimRecord> pin;
  for (uint32_t i = 0; i < 3; ++i) pin.push_back(Record(0x4001 + i, 1, {{1, Bytes("PIN note " + std::to_string(i + 1))}}));
  all.push_back(Database(4, "PIN Messages", std::move(pin)));

  std::vector<SimRecord> purged;
  for (uint32_t i = 0; i < 2; ++i) purged.push_back(Record(0x5001 + i, 1, {{1, Bytes("Purged " + std::to_string(i + 1))}}));
  all.push_back(Database(5, "Purged Messages", std::move(purged)));

  all.push_back(Database(6, "Driftwhale Services", {Record(0x6001, 1, {{1, Bytes("services")}, {2, Le32(1)}})}));

  std::vector<SimRecord> tasks;
  for (uint32_t i = 0; i < 4; ++i) {
    // The second byte runs from 0x10 to 0x13, so the four records can be told apart by their
    // content.
    SimRecord r = Record(0x7001 + i, 1, {{1, {0x01, static_cast<uint8_t>(0x10 + i), 0xA5, 0x5A}}});
    r.codepage = 1;  // an encoded record
    tasks.push_back(r);
  }
  all.push_back(Database(7, "Tasks", std::move(tasks)));

  // The last argument sets flag bit 0, read-only: PurgeDeviceData passes this database over and
  // its two records stay.
  all.push_back(Database(8, "Options",
                         {Record(0x8001, 1, {{1, Bytes("owner")}}), Record(0x8002, 1, {{1, Bytes("language")}})}, 1));

  // The first record and agent record 0x06000001 below hold the same texts "Desktop", "CMIME" and
  // "S1A2B3C4". The third has no field of type 6 or 11, unlike the other two.
  all.push_back(Database(9, "Service Book",
                         {Record(0x9001, 1, {{3, Bytes("Desktop")}, {8, Bytes("CMIME")}, {6, Bytes("S1A2B3C4")}, {11, Le32(2)}}),
                          Record(0x9002, 1, {{3, Bytes("Calendar")}, {8, Bytes("CICAL")}, {6, Bytes("jo@example.org")}, {11, Le32(1)}}),
                          Record(0x9003, 1, {{3, Bytes("provisioning")}, {8, Bytes("provisioning")}, {250, Le32(0)}})}));
  return all;
}

AgentRecords Agent() {
  AgentRecords agent;
  agent[0x03000001] = {{16, Bytes("DWX-KEY-0001")},
                       {10, {0x01, 0x08, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x2E, 0x01, 0x01}}};
  // The software record the device file client reads at connection.
  agent[0x04000001] = {{2, Bytes("6.0.0.1")}, {3, Bytes("4.5.0.21")}};
  agent[0x06000001] = {{2, Bytes("Desktop")}, {3, Bytes("S1A2B3C4")}, {4, Bytes("CMIME")}, {6, Le32(2)}, {9, Le32(1)}};
  agent[0x06000002] = {{2, Bytes("Gathra")}, {3, Bytes("GATHRA-7")}, {4, Bytes("CMIME")}, {6, Le32(2)}, {9, Le32(0)}};
  agent[0x07000001] = {{16, {0x02}}};
  return agent;
}

// Folders 0700 and files 0600, like the rest of the device folder.
bool WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes, int64_t time, std::string* error) {
  std::vector<std::filesystem::path> missing;
  std::error_code ec;
  // Climbs from the file's folder to the first one that exists, so the list runs from the deepest
  // up. With only the store present, "documents/reports/2026/q1.txt" gives 2026, reports,
  // documents, and the reversed loop below makes each parent before its child.
  for (std::filesystem::path f = path.parent_path(); !f.empty() && !std::filesystem::exists(f, ec); f = f.parent_path())
    missing.push_back(f);
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (!MakePrivateFolder(*it)) {
      *error = "cannot make " + it->string();
      return false;
    }
  }
  // O_NOFOLLOW makes the open fail when the file name itself is a symbolic link. The mode counts
  // only for a file created here; an existing one is emptied and keeps its mode.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  bool written = fd >= 0;
  // write may take fewer bytes than asked, so the loop goes on from where it stopped. A result of
  // 0 or less ends it as a failure, and an empty file skips it.
  for (size_t at = 0; written && at < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    written = n > 0;
    if (written) at += static_cast<size_t>(n);
  }
  // Closes after a failed write too, and counts an error that only shows up at closing.
  if (fd >= 0 && ::close(fd) != 0) written = false;
  if (!written) {
    *error = "cannot write " + path.string();
    return false;
  }
  // Set after the last write, which would otherwise move the modification time to now.
  const timespec times[2] = {{time, 0}, {time, 0}};
  if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
    *error = "cannot set the time of " + path.string();
    return false;
  }
  return true;
}

// Bytes that do not compress: a xorshift stream.
std::vector<uint8_t> Incompressible(size_t size) {
  std::vector<uint8_t> out(size);
  // The state must not be 0, because shifts and xors would then yield zeros for ever. A fixed
  // start gives the same bytes on each run.
  uint64_t state = 0x9E3779B97F4A7C15ull;
  for (uint8_t& b : out) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    b = static_cast<uint8_t>(state >> 24);
  }
  return out;
}

bool WriteStore(const std::string& deviceName, std::string* error) {
  const std::filesystem::path store = DeviceFolderPath(deviceName) / "files" / "store";
  struct File {
    const char* path;
    std::vector<uint8_t> bytes;
  };
  const std::vector<File> files = {
      {"documents/readme.txt", Bytes("A note kept on the device.\n")},
      {"documents/reports/2026/q1.txt", Bytes("First quarter.\n")},
      {"documents/\xC3\x9C" "bersicht.txt", Bytes("Overview with an umlaut.\n")},
      {"documents/\xE6\x97\xA5\xE6\x9C\xAC/\xE6\x97\xA5\xE6\x9C\xAC.txt", Bytes("Japanese names.\n")},
      {"documents/locked.txt", Bytes("This file is read-only.\n")},
      {"home/.profile", Bytes("export EDITOR=vi\n")},
      {"home/user/.cache/x", Bytes("cached\n")},
      {"pictures/DwThumbs.dat", Bytes("thumbnail index")},
      {"pictures/holiday.raw", Incompressible(1u << 20)},
  };
  // Each file is a day later than the one before, so the ninth gets kFixedTime plus 8 days.
  // Inserting an entry in the middle shifts the times of those after it.
  int64_t time = kFixedTime;
  for (const File& f : files) {
    if (!WriteFile(store / f.path, f.bytes, time, error)) return false;
    time += 86400;
  }
  // Folders keep fixed times too, deepest first.
  std::vector<std::filesystem::path> folders;
  std::error_code ec;
  // Runs after all files are written, since making an entry changes its folder's modification
  // time. A folder is listed before its contents, so the reversed list has the deepest first; the
  // store folder itself is not listed. increment(ec) ends the loop on an error where ++ could
  // throw.
  for (auto it = std::filesystem::recursive_directory_iterator(store, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->is_directory()) folders.push_back(it->path());
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    const timespec times[2] = {{kFixedTime, 0}, {kFixedTime, 0}};
    (void)utimensat(AT_FDCWD, it->c_str(), times, 0);
  }
  // The device's own read-only mark of one file; the store is shown to the
  // computer as the device's on-board memory drive.
  std::string state;
  // Lines already in the file are carried over, and the two new ones go behind them.
  ReadWholeFile(DeviceFolderPath(deviceName) / "dftp-state", &state);
  state += "attrib /store/documents/locked.txt R\n";
  state += "usbms store on\n";
  if (!WritePrivateFile(DeviceFolderPath(deviceName) / "dftp-state", state)) {
    *error = "cannot write the storage state";
    return false;
  }
  return true;
}

}  // namespace

// Stops at the first step that fails, with the reason in *error; what was written up to then stays
// in the folder.
bool WriteDeviceDataSet(const std::string& deviceName, std::string* error) {
  std::string ignored;
  // A caller may pass null; the reason then goes to a local string, and the code below can write
  // to it without a test.
  if (!error) error = &ignored;
  const std::vector<SimDatabase> databases = Databases();
  uint32_t size = 0;
  for (const SimDatabase& db : databases) {
    if (!WriteSimDatabase(deviceName, db)) {
      *error = "cannot write the database " + db.name;
      return false;
    }
    for (const SimRecord& r : db.records) size += r.Size();
  }
  // Starts from the device's present settings, so the values not set below are kept.
  DatabaseSettings settings = ReadDatabaseSettings(deviceName);
  // Room for all of it twice, beyond what a message restore keeps free.
  settings.memoryFree = std::max<uint32_t>(settings.memoryFree, 2 * size + 0x40000);
  settings.encodings = {0x00, 0x01};
  if (!WriteDatabaseSettings(deviceName, settings)) {
    *error = "cannot write the database settings";
    return false;
  }
  if (!WriteAgentRecords(deviceName, Agent())) {
    *error = "cannot write the agent records";
    return false;
  }
  return WriteStore(deviceName, error);
}

void RegisterDataSetPresetStep() {
  // The preset itself is not looked at, so the same data goes to a device whichever preset the
  // step runs for.
  AddPresetStep([](const std::string& deviceName, const DevicePreset&, std::string* error) {
    return WriteDeviceDataSet(deviceName, error);
  });
}

}  // namespace devsim
