// The device side of "Database Access": every request answered from the
// folder's databases, read when the protocol is first used on a channel and
// served from memory afterwards. One message at a time; an unknown or short
// request ends with status 1, a change to a read-only database with 3, an
// add without room with 2, a missing record with 4.

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

#include "platform/devsim/desktop/DatabaseService.h"
#include "platform/devsim/desktop/DesktopExchange.h"
#include "platform/devsim/desktop/DesktopFile.h"
#include "platform/devsim/device/DeviceAgentFile.h"
#include "platform/devsim/device/DeviceFolder.h"
#include "platform/devsim/simulator/SimulatedDevice.h"

namespace devsim {

namespace {

// What tests can see of one device's database traffic. It is kept outside the personality, so it
// can still be read when that object is gone. A packetSize of 0 means that no open has been
// recorded.
struct TestState {
  std::vector<std::vector<uint8_t>> requests;
  std::vector<uint32_t> replies;
  size_t packetSize = 0;
  uint32_t freeMemory = 0;
};

std::mutex g_lock;
// Keyed by device name and used with g_lock held. Indexing creates an empty entry for a name not
// seen before, so the getters below give empty lists or 0 for such a device.
std::map<std::string, TestState>& States() {
  static auto* states = new std::map<std::string, TestState>;
  return *states;
}

// Builds a message low byte first, starting with the code given to the constructor. U8 keeps only
// the low 8 bits, which lets U16 and U32 pass shifted values down: U16(0x1234) appends 0x34, then
// 0x12.
class Writer {
 public:
  explicit Writer(uint8_t code) { bytes.push_back(code); }
  Writer& U8(uint32_t v) {
    bytes.push_back(static_cast<uint8_t>(v));
    return *this;
  }
  Writer& U16(uint32_t v) { return U8(v).U8(v >> 8); }
  Writer& U32(uint32_t v) { return U16(v).U16(v >> 16); }
  Writer& Raw(const std::vector<uint8_t>& b) {
    bytes.insert(bytes.end(), b.begin(), b.end());
    return *this;
  }
  std::vector<uint8_t> bytes;
};

// Reads a request low byte first. Each call checks the length before it moves, so a failed read
// leaves the position where it was. It refers to the caller's bytes, which must outlive it.
class Reader {
 public:
  Reader(const std::vector<uint8_t>& b, size_t at) : b_(b), at_(at) {}
  bool U8(uint8_t* v) {
    if (at_ + 1 > b_.size()) return false;
    *v = b_[at_++];
    return true;
  }
  bool U16(uint16_t* v) {
    if (at_ + 2 > b_.size()) return false;
    *v = static_cast<uint16_t>(b_[at_] | b_[at_ + 1] << 8);
    at_ += 2;
    return true;
  }
  bool U32(uint32_t* v) {
    uint16_t lo = 0, hi = 0;
    if (at_ + 4 > b_.size() || !U16(&lo) || !U16(&hi)) return false;
    *v = lo | static_cast<uint32_t>(hi) << 16;
    return true;
  }
  bool Bytes(size_t n, std::vector<uint8_t>* out) {
    if (at_ + n > b_.size()) return false;
    out->assign(b_.begin() + static_cast<std::ptrdiff_t>(at_), b_.begin() + static_cast<std::ptrdiff_t>(at_ + n));
    at_ += n;
    return true;
  }
  size_t Left() const { return b_.size() - at_; }

 private:
  const std::vector<uint8_t>& b_;
  size_t at_;
};

// Fields until the end of the request.
bool ReadFields(Reader& r, std::vector<SimField>* fields) {
  while (r.Left()) {
    uint16_t length = 0;
    SimField f;
    if (!r.U16(&length) || !r.U8(&f.type) || !r.Bytes(length, &f.bytes)) return false;
    fields->push_back(std::move(f));
  }
  return true;
}

// Serves one channel from databases_ and settings_. OnPacket runs Handle to carry out the request,
// ApplyFaults to bend the result, and then Answer to send it. Changes go to memory first and then
// to the folder; a failed save is logged and the reply stays the same.
class DatabaseAccess : public DesktopExchange {
 public:
  explicit DatabaseAccess(SimulatedDevice& device) : device_(device) {}

  void OnOpen(ChannelContext&) override {
    std::vector<std::string> skipped;
    settings_ = ReadDatabaseSettings(device_.Name(), &skipped);
    for (const std::string& s : skipped) device_.LogEvent("database setting skipped: " + s);
    skipped.clear();
    databases_ = ReadSimDatabases(device_.Name(), &skipped);
    for (const std::string& s : skipped) device_.LogEvent("database file left out: " + s);
    // Runs after the folder's databases are loaded, because it checks that its id is still free
    // among them.
    AddAgentDatabase();
    std::lock_guard<std::mutex> hold(g_lock);
    TestState& t = States()[device_.Name()];
    t.packetSize = PacketSize();
    t.freeMemory = settings_.memoryFree;
  }

  void OnPacket(ChannelContext& channel, const Packet& packet) override {
    {
      // Recorded before the request is looked at, so tests also see empty and malformed ones. The
      // lock is let go again at once and is not held while the request is handled.
      std::lock_guard<std::mutex> hold(g_lock);
      States()[device_.Name()].requests.push_back(packet.bytes);
    }
    std::vector<std::vector<uint8_t>> messages;
    uint16_t status = 0;
    const uint8_t command = packet.bytes.empty() ? 0 : packet.bytes[0];
    if (packet.bytes.empty())
      status = 1;
    else
      Handle(packet.bytes, &messages, &status);
    bool early = false;
    // Applied after Handle, so a request whose reply is replaced by a fault has already changed
    // the database.
    ApplyFaults(command, &messages, &status, &early);
    {
      std::lock_guard<std::mutex> hold(g_lock);
      TestState& t = States()[device_.Name()];
      // Published before the answer is sent, so a test that has read the answer finds the new
      // amount.
      t.freeMemory = settings_.memoryFree;
    }
    Answer(channel, packet.protocolId, std::move(messages), status, PacketSize(), early);
  }

 protected:
  void OnReplyTaken(uint32_t value) override {
    std::lock_guard<std::mutex> hold(g_lock);
    States()[device_.Name()].replies.push_back(value);
  }

 private:
  // A packet setting of 0 means that the device's own mru is used.
  size_t PacketSize() const { return settings_.packet ? settings_.packet : device_.Identity().mru; }

  SimDatabase* Find(uint16_t id) {
    for (SimDatabase& d : databases_)
      if (d.id == id) return &d;
    return nullptr;
  }

  // The folder's "agent" records, served read-only as the database
  // "Dozevedi Vudav": one record per agent record in id order (uid the
  // id, handles from 1, version 0), its fields in tag order.
  void AddAgentDatabase() {
    AgentRecords agent;
    std::string error;
    // Checked first so that a device without agent records is passed over without a log entry.
    if (!std::filesystem::exists(DeviceFolderPath(device_.Name()) / "agent")) return;
    if (!ReadAgentRecords(device_.Name(), &agent, &error)) {
      device_.LogEvent("agent records left out: " + error);
      return;
    }
    SimDatabase db;
    db.id = ReadDesktopSettings(device_.Name()).agentId;
    // A database from the folder keeps its id; the agent records are then not served at all.
    if (Find(db.id)) {
      device_.LogEvent("agent records left out: database id " + std::to_string(db.id) + " is taken");
      return;
    }
    db.name = kAgentDatabaseName;
    db.flags = 1;
    uint16_t handle = 1;
    for (const auto& [id, fields] : agent) {
      SimRecord r;
      r.handle = handle++;
      r.uid = id;
      for (const auto& [tag, bytes] : fields) r.fields.push_back(SimField{tag, bytes});
      db.records.push_back(std::move(r));
    }
    // Lets Save recognise this database by its id.
    agentId_ = db.id;
    // Inserted before the first higher id, so a list in id order stays in that order.
    auto at = std::find_if(databases_.begin(), databases_.end(), [&](const SimDatabase& d) { return d.id > db.id; });
    databases_.insert(at, std::move(db));
  }

  void Save(const SimDatabase& db) {
    // Flag and state requests are allowed on read-only databases, so the agent database can get
    // here too. Its changes last in memory only.
    if (agentId_ && db.id == *agentId_) return;  // lives in the "agent" file
    if (!WriteSimDatabase(device_.Name(), db)) device_.LogEvent("database " + std::to_string(db.id) + " not saved");
  }

  void SaveSettings() {
    if (!WriteDatabaseSettings(device_.Name(), settings_)) device_.LogEvent("database settings not saved");
  }

  // Code 0x4C gets the short form: id, version, reserved word, record count and name. The other
  // codes add a header version and size, the flags and the tags.
  std::vector<uint8_t> List(uint8_t code) const {
    Writer w(code);
    w.U16(static_cast<uint32_t>(databases_.size()));
    if (code == 0x4C) {
      for (const SimDatabase& d : databases_) {
        w.U16(d.id).U8(d.version).U32(d.reserved).U32(static_cast<uint32_t>(d.records.size()));
        w.U16(static_cast<uint32_t>(d.name.size())).Raw({d.name.begin(), d.name.end()});
      }
      return w.bytes;
    }
    w.U8(settings_.listHeaderVersion).U16(settings_.listHeaderSize);
    for (const SimDatabase& d : databases_) {
      w.U16(d.id).U8(d.version).U32(d.reserved).U32(static_cast<uint32_t>(d.records.size())).U16(d.flags);
      // The fixed part is 13 bytes: id 2, version 1, reserved 4, count 4, flags 2. A later header
      // version is filled up with zeros to its stated size, so a size of 16 adds 3 bytes.
      if (settings_.listHeaderVersion > 1)
        w.Raw(std::vector<uint8_t>(settings_.listHeaderSize - 13u, 0));
      // From here the entry is a run of length, type and bytes, with the name as type 1 and the
      // tags after it. The zero length below ends the run, so the reader can find the next
      // database.
      w.U16(static_cast<uint32_t>(d.name.size())).U8(1).Raw({d.name.begin(), d.name.end()});
      for (const auto& [tag, bytes] : d.tags) w.U16(static_cast<uint32_t>(bytes.size())).U8(tag).Raw(bytes);
      w.U16(0);
    }
    return w.bytes;
  }

  // The code tells the form, not the request: 0x4F for the extended one, 0x44 for the short one. A
  // record without a handle is sent with 0xFFFF.
  std::vector<uint8_t> RecordMessage(const SimRecord& r, bool extended) const {
    Writer w(extended ? 0x4F : 0x44);
    const uint16_t handle = r.handle ? *r.handle : 0xFFFF;
    if (extended) {
      w.U8(settings_.recordHeaderVersion).U16(settings_.recordHeaderSize);
      w.U8(r.version).U16(handle).U32(r.uid).U8(r.dirty).U16(r.codepage);
      // Version 1, handle 2, uid 4, dirty 1 and codepage 2 make 10 bytes; a size of 12 adds 2
      // zeros.
      if (settings_.recordHeaderVersion > 1) w.Raw(std::vector<uint8_t>(settings_.recordHeaderSize - 10u, 0));
    } else {
      w.U8(r.version).U16(handle).U32(r.uid).U8(r.dirty);
    }
    for (const SimField& f : r.fields) w.U16(static_cast<uint32_t>(f.bytes.size())).U8(f.type).Raw(f.bytes);
    return w.bytes;
  }

  // Gives the date the host or the settings fixed, which then stands still, or else the current
  // time in UTC. The block is 10 bytes.
  std::vector<uint8_t> DateBlock() const {
    if (settings_.date) return *settings_.date;
    std::time_t now = std::time(nullptr);
    std::tm t{};
    gmtime_r(&now, &t);
    // The Writer's first byte serves as the seconds here, not as a message code. The month is sent
    // from 1, the weekday from 0 for Sunday, and the year in full.
    Writer w(static_cast<uint8_t>(t.tm_sec));
    w.U8(t.tm_min).U8(t.tm_hour).U8(t.tm_mday).U8(t.tm_mon + 1).U8(t.tm_wday).U16(t.tm_year + 1900).U8(0).U8(0);
    return w.bytes;
  }

  // Carries out one request. Replies go to out, possibly none, and status stays 0 unless something
  // is refused. The reader starts after the command byte, and the two lambdas below take the
  // database id from it, so they must run before other reads.
  void Handle(const std::vector<uint8_t>& request, std::vector<std::vector<uint8_t>>* out, uint16_t* status) {
    const uint8_t command = request[0];
    Reader r(request, 1);
    uint16_t id = 0, handle = 0;
    *status = 0;
    auto database = [&]() -> SimDatabase* {
      SimDatabase* db = r.U16(&id) ? Find(id) : nullptr;
      if (!db) *status = 1;
      return db;
    };
    // Adds the read-only check for requests that change records. On null the status is already
    // set, so the cases just return.
    auto writable = [&]() -> SimDatabase* {
      SimDatabase* db = database();
      if (db && db->ReadOnly()) {
        *status = 3;
        return nullptr;
      }
      return db;
    };
    switch (command) {
      case 0x56:
        out->push_back(Writer(0x56).U16(static_cast<uint32_t>(settings_.major)).bytes);
        return;
      case 0x57:
        if (!settings_.minor) {
          *status = 5;
          return;
        }
        out->push_back(Writer(0x57).U16(static_cast<uint32_t>(*settings_.minor)).bytes);
        return;
      case 0x4C:
      case 0x4A:
      case 0x51:
        out->push_back(List(command));
        return;
      case 0x49:
        // The presence of a body selects the form: with one, the reply tells whether protection is
        // on (2) or off (0); without one, it is the configured info bytes.
        if (request.size() > 1)
          out->push_back(Writer(0x49).U16(4).U8(4).U32(settings_.protection ? 2u : 0u).bytes);
        else
          out->push_back(Writer(0x49).Raw(settings_.info).bytes);
        return;
      case 0x42:
      case 0x4F:
        // One message per record, so an empty database gives no message and status 0.
        if (SimDatabase* db = database())
          for (const SimRecord& rec : db->records) out->push_back(RecordMessage(rec, command == 0x4F));
        return;
      case 0x46:
      case 0x50:
        if (SimDatabase* db = database()) {
          SimRecord* rec = r.U16(&handle) ? db->Find(handle) : nullptr;
          if (!rec)
            *status = 4;
          else
            out->push_back(RecordMessage(*rec, command == 0x50));
        }
        return;
      case 0x53:
        if (SimDatabase* db = database()) {
          // Splits the summary into messages of at most this many entries: 250 records at 100 each
          // give 100, 100 and 50. An empty database gives none.
          const size_t per = settings_.summaryEntries;
          for (size_t at = 0; at < db->records.size(); at += per) {
            const size_t n = std::min(per, db->records.size() - at);
            Writer w(0x53);
            w.U8(1).U32(static_cast<uint32_t>(n));
            for (size_t i = at; i < at + n; ++i) {
              const SimRecord& rec = db->records[i];
              w.U8(rec.version).U16(rec.handle ? *rec.handle : 0xFFFF).U32(rec.uid).U8(rec.dirty).U32(rec.state);
            }
            out->push_back(w.bytes);
          }
        }
        return;
      case 0x54:
        if (SimDatabase* db = database()) {
          uint8_t version = 0, dirty = 0;
          uint32_t state = 0;
          // The version has to be present but is not used. This case and the clearing of dirty
          // flags go through database(), so they also work on a read-only one.
          if (!r.U8(&version) || !r.U16(&handle) || !r.U8(&dirty) || !r.U32(&state)) {
            *status = 1;
          } else if (SimRecord* rec = db->Find(handle)) {
            rec->dirty = dirty;
            rec->state = state;
            Save(*db);
          } else {
            *status = 4;
          }
        }
        return;
      case 0x43:
        if (SimDatabase* db = writable()) {
          // Counted before the records are cleared, as their sizes are what is given back.
          for (const SimRecord& rec : db->records) settings_.memoryFree += rec.Size();
          db->records.clear();
          Save(*db);
          SaveSettings();
        }
        return;
      case 0x44:
        if (SimDatabase* db = database()) {
          for (SimRecord& rec : db->records) rec.dirty = 0;
          Save(*db);
        }
        return;
      case 0x4E:
        if (SimDatabase* db = database())
          out->push_back(Writer(0x4E).U32(static_cast<uint32_t>(db->records.size())).bytes);
        return;
      case 0x41:
      case 0x45:
        if (SimDatabase* db = writable()) {
          SimRecord rec;
          // Read into a local record, so a request that breaks off leaves the database untouched.
          if (!r.U8(&rec.version) || !r.U32(&rec.uid) || !r.U8(&rec.dirty) || !ReadFields(r, &rec.fields)) {
            *status = 1;
            return;
          }
          if (rec.Size() > settings_.memoryFree) {
            *status = 2;
            return;
          }
          // A handle of 0 means that none is left, which is reported like a lack of memory. The
          // free amount is reduced only after this test, so a refused add costs nothing.
          rec.handle = db->NextHandle();
          if (!*rec.handle) {
            *status = 2;
            return;
          }
          settings_.memoryFree -= rec.Size();
          db->records.push_back(rec);
          // Adds just the new record to the file; if that fails, the whole database is written
          // instead.
          if (!AppendSimRecord(device_.Name(), db->id, rec)) Save(*db);
          SaveSettings();
          // Only 0x45 returns the new handle, in a message with code 0x55; 0x41 ends with the
          // status alone.
          if (command == 0x45) out->push_back(Writer(0x55).U32(*rec.handle).bytes);
        }
        return;
      case 0x55:
        if (SimDatabase* db = writable()) {
          uint8_t version = 0;
          std::vector<SimField> fields;
          if (!r.U8(&version) || !r.U16(&handle) || !ReadFields(r, &fields)) {
            *status = 1;
          } else if (SimRecord* rec = db->Find(handle)) {
            // The old size is given back before the fields are replaced, while it can still be
            // measured. Handle, uid and dirty flag stay.
            settings_.memoryFree += rec->Size();
            rec->version = version;
            rec->fields = std::move(fields);
            // The amount stops at 0 instead of wrapping. With 10 free, an old size of 20 and a new
            // one of 50, 30 is available and 0 remains.
            settings_.memoryFree -= std::min(settings_.memoryFree, rec->Size());
            Save(*db);
            SaveSettings();
          } else {
            *status = 4;
          }
        }
        return;
      case 0x52:
        if (SimDatabase* db = writable()) {
          if (!r.U16(&handle)) {
            *status = 1;
            return;
          }
          for (auto it = db->records.begin(); it != db->records.end(); ++it) {
            if (it->handle && *it->handle == handle) {
              settings_.memoryFree += it->Size();
              // erase invalidates the iterator, so the size is taken before it and the case
              // returns without going round the loop again.
              db->records.erase(it);
              Save(*db);
              SaveSettings();
              return;
            }
          }
          *status = 4;
        }
        return;
      case 0x4B: {
        uint16_t code = 0;
        if (!r.U16(&code)) {
          *status = 1;
          return;
        }
        device_.LogEvent(code == 0 ? "database backup/restore start" : code == 1 ? "database backup/restore stop"
                                                                                : "database backup/restore " +
                                                                                      std::to_string(code));
        return;
      }
      case 0x4D:
        out->push_back(Writer(0x4D).U32(settings_.memoryFirst).U32(settings_.memoryFree).bytes);
        return;
      case 0x48:
        // The reply carries code 0x54, not that of the request.
        out->push_back(Writer(0x54).Raw(DateBlock()).bytes);
        return;
      case 0x59: {
        std::vector<uint8_t> block, rest;
        // The 3 bytes after the date must be there but are not used.
        if (!r.Bytes(10, &block) || !r.Bytes(3, &rest)) {
          *status = 1;
          return;
        }
        settings_.date = block;
        SaveSettings();
        return;
      }
      case 0x47: {
        uint16_t count = 0;
        std::vector<uint8_t> codes;
        // The host's own codes are checked for length and then dropped; the reply lists those from
        // the settings.
        if (!r.U16(&count) || !r.Bytes(count, &codes)) {
          *status = 1;
          return;
        }
        out->push_back(
            Writer(0x47).U16(static_cast<uint32_t>(settings_.encodings.size())).Raw(settings_.encodings).bytes);
        return;
      }
      case 0x58: {
        uint8_t operation = 0;
        // The operation only has to be present: its value makes no difference, and the settings
        // decide whether it is accepted.
        if (!r.U8(&operation) || !settings_.secureData) *status = 1;
        return;
      }
      default:
        *status = 1;
        return;
    }
  }

  // Bends a finished result by the faults of this channel, in list order, so a later fault works
  // on what an earlier one left. The counters are keyed by the fault's text, so two faults written
  // alike share one.
  void ApplyFaults(uint8_t command, std::vector<std::vector<uint8_t>>* messages, uint16_t* status, bool* early) {
    ++exchanges_;
    const std::vector<Fault> faults = device_.Faults().All();
    // A fault taken away and given again counts from then on.
    for (auto it = seen_.begin(); it != seen_.end();) {
      bool present = false;
      for (const Fault& f : faults) present = present || FormatFault(f) == it->first;
      if (present) {
        ++it;
      } else {
        firstExchange_.erase(it->first);
        it = seen_.erase(it);
      }
    }
    for (const Fault& f : faults) {
      if (f.channel != kDesktopChannelName && f.channel != "*") continue;
      const std::string key = FormatFault(f);
      const bool forCommand = !f.args.empty() && f.args[0] == command;
      // Gives the fault an entry before the kinds are told apart. The sweep above goes by seen_,
      // so without it a start kept in firstExchange_ would outlast its fault.
      if (!seen_.count(key)) seen_[key] = 0;
      if (f.kind == kFaultDbStatus && forCommand && f.args.size() >= 2) {
        const int64_t n = f.args.size() >= 3 ? f.args[2] : 1;
        // Fires on the n-th matching request and not again. Arguments 65 2 3 end the third 0x41
        // request with status 2; without a third argument it is the first one.
        if (++seen_[key] == n) {
          messages->clear();
          *status = static_cast<uint16_t>(f.args[1]);
        }
      } else if (f.kind == kFaultDbEarlyStatus && f.args.size() >= 2) {
        if (!firstExchange_.count(key)) firstExchange_[key] = exchanges_;
        // Counts requests of any kind, from the first one made with the fault present. If that was
        // exchange 7, an argument of 3 means exchange 9. If that exchange has no messages, nothing
        // happens and it is not tried again.
        if (exchanges_ - firstExchange_[key] + 1 == f.args[0] && !messages->empty()) {
          *early = true;
          *status = static_cast<uint16_t>(f.args[1]);
        }
      } else if (f.kind == kFaultDbNotice && forCommand) {
        // The position is held to the number of messages, so a larger one puts the notice at the
        // end. This fault has no count and acts on each matching request.
        const size_t at = f.args.size() >= 2 ? std::min<size_t>(static_cast<size_t>(f.args[1]), messages->size()) : 0;
        messages->insert(messages->begin() + static_cast<std::ptrdiff_t>(at), std::vector<uint8_t>{0x73, 0x10, 0x00});
      } else if (f.kind == kFaultDbAnswer && forCommand) {
        // Only the first matching request is replaced, by a single message made of the arguments
        // after the command.
        if (++seen_[key] == 1) {
          std::vector<uint8_t> bytes;
          for (size_t i = 1; i < f.args.size(); ++i) bytes.push_back(static_cast<uint8_t>(f.args[i]));
          *messages = {bytes};
          *status = 0;
        }
      }
    }
  }

  SimulatedDevice& device_;
  DatabaseSettings settings_;
  std::vector<SimDatabase> databases_;
  std::optional<uint16_t> agentId_;
  std::map<std::string, int64_t> seen_;
  std::map<std::string, int64_t> firstExchange_;
  int64_t exchanges_ = 0;
};

}  // namespace

std::unique_ptr<Personality> MakeDatabaseAccessPersonality(SimulatedDevice& device) {
  return std::make_unique<DatabaseAccess>(device);
}

std::vector<std::vector<uint8_t>> DatabaseRequests(const SimulatedDevice& device) {
  std::lock_guard<std::mutex> hold(g_lock);
  return States()[device.Name()].requests;
}

std::vector<uint32_t> DatabaseReplies(const SimulatedDevice& device) {
  std::lock_guard<std::mutex> hold(g_lock);
  return States()[device.Name()].replies;
}

// Prefers the size recorded at open. The lock is released before the settings file is read for a
// device that has none recorded.
size_t DatabasePacketSize(SimulatedDevice& device) {
  {
    std::lock_guard<std::mutex> hold(g_lock);
    auto it = States().find(device.Name());
    if (it != States().end() && it->second.packetSize) return it->second.packetSize;
  }
  const DatabaseSettings s = ReadDatabaseSettings(device.Name());
  return s.packet ? s.packet : device.Identity().mru;
}

uint32_t DatabaseFreeMemory(const SimulatedDevice& device) {
  std::lock_guard<std::mutex> hold(g_lock);
  return States()[device.Name()].freeMemory;
}

// Forgets the device's record. A channel still open creates a new one with its next packet, but
// without a packet size, which is recorded at open.
void ResetDatabaseTestState(const SimulatedDevice& device) {
  std::lock_guard<std::mutex> hold(g_lock);
  States().erase(device.Name());
}

}  // namespace devsim
