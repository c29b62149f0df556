/*
 * Rebuilds the databases and records of a backup image from bytes that arrive in chunks of any
 * size. feed gathers one item of known length at a time, complete acts on it, and expect sets the
 * stage and length of the next. Damage in the header, the names or a block's index stops the parse
 * with an error code, while a record that runs past the end only ends it, keeping the records
 * before. finish must come after the last byte and turns that state into a result.
 */
#include <cstring>

#include "backup/databases/DeviceDatabaseImpl.h"
#include "backup/file/BackupImage.h"
#include "backup/records/ArenaRecordBuilder.h"
#include "backup/records/RecordArena.h"
#include "logging/debuglog/DebugLog.h"
#include "platform/core/Wipe.h"

namespace {

constexpr char kParseRecord[] = "IDeviceDatabaseSerializeImpl::ParseRecordData";

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

namespace {

// The fields of a record's stored bytes that are whole, the room they take
// in an arena block, and whether every field was whole (the fault logged
// unless quiet).
struct FieldWalk {
  uint32_t fields = 0;
  size_t room = 0;
  bool whole = false;
};

// Measures the fields without storing them, so that a block can be sized first. A field counts
// only when its data fits too: 14 bytes with a field size of 4 at offset 7 go from 7 to 10 to 14,
// one field and whole; with 13 bytes there is no whole field.
FieldWalk WalkFields(const uint8_t* data, uint32_t length, bool quiet) {
  FieldWalk walk;
  if (data == nullptr || length < 7) {
    if (!quiet) DebugLog(1, "[%s] New format. Bad input. Length: %d.", kParseRecord, static_cast<int>(length));
    return walk;
  }
  uint32_t position = 7;
  while (position != length) {
    // Comparing what is left cannot wrap, since position never passes length; position + 3 could
    // near the 32-bit limit.
    if (length - position < 3) {
      if (!quiet) DebugLog(1, "[%s] Bad format [header read]. Length: %d Position: %d.", kParseRecord, static_cast<int>(length),
               static_cast<int>(position));
      return walk;
    }
    const uint16_t size = Get16(data + position);
    position += 3;
    if (length - position < size) {
      if (!quiet) DebugLog(1, "[%s] Bad format [field read]. Length: %d Position: %d Field Size: %d.", kParseRecord,
               static_cast<int>(length), static_cast<int>(position - 3), static_cast<int>(size));
      return walk;
    }
    ++walk.fields;
    walk.room += ArenaRecordBuilder::FieldRoom(size);
    position += size;
  }
  walk.whole = true;
  return walk;
}

void ReadRecordHeader(const uint8_t* data, uint32_t length, DatabaseRecord& record) {
  if (data == nullptr || length < 7) return;
  record.version = data[0];
  record.handle = Get16(data + 1);
  record.unique_id = Get32(data + 3);
}

// Calls add(type, bytes, size) for the first count fields, already walked.
template <typename Add>
bool AddFields(const uint8_t* data, uint32_t count, Add add) {
  // No bounds are checked here: count must come from WalkFields over the same bytes.
  uint32_t position = 7;
  for (uint32_t i = 0; i < count; ++i) {
    const uint16_t size = Get16(data + position);
    const uint8_t type = data[position + 2];
    position += 3;
    if (add(type, data + position, size) == nullptr) return false;
    position += size;
  }
  return true;
}

}  // namespace

bool ParseRecordData(const uint8_t* data, uint32_t length, DatabaseRecord& record, bool quiet) {
  record.clear();
  const FieldWalk walk = WalkFields(data, length, quiet);
  ReadRecordHeader(data, length, record);
  const bool added = AddFields(data, walk.fields, [&](uint8_t type, const uint8_t* bytes, uint16_t size) {
    return record.add_field(type, bytes, size, false);
  });
  return added && walk.whole;
}

DatabaseRecord* ParseRecordInArena(RecordArena* arena, const uint8_t* data, uint32_t length, bool* whole,
                                   bool quiet) {
  const FieldWalk walk = WalkFields(data, length, quiet);
  // The walk's field count and room let the builder take its one block before any field is copied.
  ArenaRecordBuilder builder(arena, walk.fields, walk.room);
  DatabaseRecord* record = builder.record();
  if (record == nullptr) return nullptr;
  ReadRecordHeader(data, length, *record);
  const bool added = AddFields(data, walk.fields, [&](uint8_t type, const uint8_t* bytes, uint16_t size) {
    return builder.add_field(type, bytes, size);
  });
  *whole = added && walk.whole;
  return record;
}

BackupImageParser::BackupImageParser(Mode mode, uint64_t total) : mode_(mode), total_(total) {
  DeviceDatabasesImpl* made = new DeviceDatabasesImpl();
  databases_ = managed_object_ptr<IDeviceDatabases>(made);
  // The 4 bytes after the header line are the version and the database count, so the first item
  // has 42 bytes.
  expect(Stage::Header, kPlainBackupHeaderLength + 4);
}

BackupImageParser::~BackupImageParser() {
  if (!pending_.empty()) platform::WipeBytes(pending_.data(), pending_.size());
}

// Wipes and empties pending_, which the item passed to complete may lie in; complete must
// therefore read all it needs from p before it calls this, stop or cut.
void BackupImageParser::expect(Stage stage, uint64_t bytes) {
  stage_ = stage;
  need_ = bytes;
  if (!pending_.empty()) platform::WipeBytes(pending_.data(), pending_.size());
  pending_.clear();
}

void BackupImageParser::stop(int32_t code, std::string line) {
  if (error_ == 0) {
    error_ = code;
    error_line_ = std::move(line);
  }
  expect(Stage::Stopped, 0);
}

// Leaves error_ at 0, so finish still succeeds with the records read before this point.
void BackupImageParser::cut(const char* what) {
  cut_ = true;
  cut_line_ = what;
  expect(Stage::Stopped, 0);
}

void BackupImageParser::feed(const uint8_t* data, size_t size) {
  while (size != 0 && stage_ != Stage::Stopped) {
    // An item already begun has its head in pending_, so only a fresh one can be read in place.
    if (pending_.empty() && size >= need_) {
      // The whole item lies in the caller's bytes: read where it is.
      const uint8_t* item = data;
      const size_t length = static_cast<size_t>(need_);
      data += length;
      size -= length;
      consumed_ += length;
      complete(item, length);
      continue;
    }
    // With 42 bytes needed, 30 held and 50 fed, 12 are taken and 38 stay for the next turn.
    const size_t take = static_cast<size_t>(std::min<uint64_t>(need_ - pending_.size(), size));
    pending_.insert(pending_.end(), data, data + take);
    data += take;
    size -= take;
    consumed_ += take;
    if (pending_.size() == need_) complete(pending_.data(), pending_.size());
  }
}

void BackupImageParser::complete(const uint8_t* p, size_t length) {
  char line[160];
  switch (stage_) {
    case Stage::Header: {
      const uint16_t version = Get16(p + kPlainBackupHeaderLength);
      if (std::memcmp(p, kPlainBackupHeader, kPlainBackupHeaderLength) != 0 || version != kBackupFormatVersion) {
        if (mode_ == Mode::Plain) {
          std::string text(reinterpret_cast<const char*>(p), kPlainBackupHeaderLength);
          std::snprintf(line, sizeof line, "Invalid file header. szTemp: \"%.38s\" Protocol: %d", text.c_str(),
                        version);
        } else {
          std::snprintf(line, sizeof line, "Invalid stream header. Protocol: %d", version);
        }
        return stop(mode_ == Mode::Plain ? 17 : 16, line);
      }
      count_ = static_cast<int16_t>(Get16(p + kPlainBackupHeaderLength + 2));
      if (count_ > 0) return expect(Stage::NameLength, 2);
      return expect(Stage::Index, 2);
    }
    case Stage::NameLength: {
      const uint16_t length = Get16(p);
      // The format's names fit 32 bytes with their terminator.
      if (length > 32) {
        std::snprintf(line, sizeof line, "Invalid name length. Length: %d", length);
        return stop(17, line);
      }
      if (length == 0) {
        expect(Stage::Name, 0);
        return complete(nullptr, 0);
      }
      return expect(Stage::Name, length);
    }
    case Stage::Name: {
      // The spare byte keeps the name terminated even if all 32 stored bytes are used.
      char name[33] = {};
      if (length) std::memcpy(name, p, length);
      managed_object_ptr<DeviceDatabaseImpl> database(new DeviceDatabaseImpl(name, -1));
      databases_->add_database(database.get());
      // The order of the names is the numbering that the record blocks use as their index.
      held_.push_back(database.get());
      if (++names_read_ < count_) return expect(Stage::NameLength, 2);
      return expect(Stage::Index, 2);
    }
    case Stage::Index: {
      const uint16_t raw = Get16(p);
      // The marker of the encodings block must be tested first: as a signed index it is -1 and
      // would be rejected.
      if (raw == 0xFFFF) return expect(Stage::EncodingCount, 2);
      index_ = static_cast<int16_t>(raw);
      if (index_ < 0 || index_ >= count_) {
        std::snprintf(line, sizeof line, "Invalid database id. ID: %d", index_);
        return stop(17, line);
      }
      return expect(Stage::RecordLength, 4);
    }
    case Stage::EncodingCount: {
      const uint16_t count = Get16(p);
      if (count > DatabaseEncodingList::kMaxCodes) {
        std::snprintf(line, sizeof line, "Invalid encodings count. Count: %d", count);
        return stop(17, line);
      }
      if (count == 0) {
        expect(Stage::EncodingCodes, 0);
        return complete(nullptr, 0);
      }
      return expect(Stage::EncodingCodes, count);
    }
    case Stage::EncodingCodes: {
      encodings_ = DatabaseEncodingList{};
      encodings_.count = static_cast<uint16_t>(length);
      if (length) std::memcpy(encodings_.codes, p, length);
      encodings_.remove_duplicates();
      // Never reset, so each record after this block is marked encoded; its place in the image is
      // what tells them apart.
      encoded_ = true;
      return expect(Stage::Index, 2);
    }
    case Stage::RecordLength: {
      // left() already excludes these 4 bytes: with 100 in total and 60 consumed, a length of 41
      // is too long.
      const uint32_t length = Get32(p);
      // Checked against what is left before anything is held for it.
      if (length > left()) {
        std::snprintf(line, sizeof line, "Invalid record length. Data: %d Expected: %u", static_cast<int>(left()),
                      length);
        return cut(line);
      }
      // An empty record may be the last thing in the image; waiting for feed to complete it would
      // make finish take it for a cut block.
      if (length == 0) {
        expect(Stage::RecordData, 0);
        return complete(nullptr, 0);
      }
      return expect(Stage::RecordData, length);
    }
    case Stage::RecordData: {
      DeviceDatabaseImpl* database = static_cast<size_t>(index_) < held_.size() ? held_[static_cast<size_t>(index_)] : nullptr;
      // The first chunk expects an even share of what is left.
      RecordArena* arena = database ? database->record_arena(static_cast<size_t>(left() / held_.size())) : nullptr;
      if (arena == nullptr) {
        std::snprintf(line, sizeof line, "Database not found. ID: %d", index_);
        return stop(17, line);
      }
      bool whole = false;
      DatabaseRecord* record = ParseRecordInArena(arena, p, static_cast<uint32_t>(length), &whole,
                                                  mode_ == Mode::Protected);
      if (record == nullptr) return stop(17, "Out of memory.");
      // A record with a bad tail, or with under 7 bytes, is still added below and only counted
      // here.
      if (!whole) ++unreadable_;
      record->encoded = encoded_ ? 1 : 0;
      // The list goes to a database with its first encoded record, so one with plain records alone
      // gets none.
      if (encoded_ && !database->get_encodings(nullptr)) database->set_encodings(encodings_);
      database->add_record(record);
      return expect(Stage::Index, 2);
    }
    case Stage::Stopped:
      return;
  }
}

// Settles what the end of the input means for the stage reached. On an error out and warning stay
// untouched; both may be null.
int32_t BackupImageParser::finish(IDeviceDatabases** out, BackupLoadWarning* warning) {
  const char* name =
      mode_ == Mode::Plain ? "IDeviceDatabaseSerializeImpl::load_database_no_encryption"
                           : "IDeviceDatabaseSerializeImpl::load_database_encryption";
  if (error_ == 0 && stage_ != Stage::Stopped) {
    // The image may end only between blocks: a single byte of the next index leaves pending_
    // filled and counts as a cut.
    const bool atBoundary = pending_.empty() && stage_ == Stage::Index;
    if (!atBoundary) {
      // The header and names must be whole; a record cut short is dropped.
      if (stage_ == Stage::Header || stage_ == Stage::NameLength || stage_ == Stage::Name) {
        error_ = mode_ == Mode::Plain ? 17 : 16;
        error_line_ = mode_ == Mode::Plain ? "fread header failed." : "Read stream header failed";
      } else {
        cut_ = true;
        cut_line_ = "The file ends inside a record block.";
      }
    }
  }
  if (error_ != 0) {
    DebugLog(1, "[%s] %s", name, error_line_.c_str());
    return error_;
  }
  if (cut_) DebugLog(2, "[%s] %s The record was dropped.", name, cut_line_.c_str());
  if (unreadable_) DebugLog(2, "[%s] Records kept whose data did not parse: %u", name, unreadable_);
  if (warning) {
    // A cut outranks unreadable records, whose count is still passed on.
    warning->kind = cut_ ? BackupLoadWarning::Kind::CutBlock
                         : (unreadable_ ? BackupLoadWarning::Kind::UnreadableRecords : BackupLoadWarning::Kind::None);
    warning->unreadable_records = unreadable_;
  }
  if (out) {
    // This is the caller's own reference; the parser keeps its own until it is destroyed.
    databases_->AddRef();
    *out = databases_.get();
  }
  return 0;
}
