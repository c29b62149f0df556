#pragma once
// The plain image of a backup file: the header line, version 2, the
// database names, then the record blocks, little-endian throughout. The
// writer hands it out piece by piece and the parser takes it piece by
// piece, so neither needs the whole image in memory.

#include <cstdint>
#include <string>
#include <vector>

#include "backup/databases/DeviceDatabases.h"
#include "backup/file/DeviceDatabaseSerialize.h"

class DeviceDatabaseImpl;
class RecordArena;

inline constexpr char kPlainBackupHeader[] = "Corvanthessilaine Backup/Restore File\n";
inline constexpr uint32_t kPlainBackupHeaderLength = 38;
inline constexpr char kProtectedBackupHeader[] = "Corvanthessilaine Backup/Restore File Encryption\n";
inline constexpr uint32_t kProtectedBackupHeaderLength = 49;
inline constexpr uint16_t kBackupFormatVersion = 2;

// Fills a record from its stored bytes: version, handle, unique id, then
// fields of 16-bit length, type and data. On failure the record keeps what
// was read before it. quiet leaves out the log lines (a protected image
// tells nothing before its check value is known).
bool ParseRecordData(const uint8_t* data, uint32_t length, DatabaseRecord& record, bool quiet = false);
// The same, the record made in one block of the arena; whole tells whether
// every field was read. Null only when memory runs out.
DatabaseRecord* ParseRecordInArena(RecordArena* arena, const uint8_t* data, uint32_t length, bool* whole,
                                   bool quiet = false);

class BackupImageWriter {
 public:
  // A null collection gives the image of no databases.
  explicit BackupImageWriter(IDeviceDatabases* databases);

  // The next piece into out (replacing its content): the header with the
  // names, then one record block or the encodings block at a time. False at
  // the end, or on an error (then failed() is true).
  bool next(std::vector<uint8_t>& out);

  // A part of a piece: `size` bytes at `data`, or at `offset` in the bytes
  // the writer made when `data` is null.
  struct Part {
    const uint8_t* data;
    size_t offset;
    size_t size;
  };
  // The same pieces without a copy of record data: the bytes the writer
  // makes are appended to `made`, the parts of the piece (made bytes and
  // the fields' data where the records hold it) to `parts`.
  bool next_parts(std::vector<uint8_t>& made, std::vector<Part>& parts);
  bool failed() const { return failed_; }
  // The step that failed, for the log.
  const char* failed_step() const { return failed_step_; }

 private:
  enum class Phase { Header, FirstPass, Encodings, SecondPass, Done };
  bool header(std::vector<uint8_t>& out);
  // With `parts`, the data of the fields is pointed at, not copied.
  bool record_block(DatabaseRecord* record, std::vector<uint8_t>& out, std::vector<Part>* parts);
  bool next_into(std::vector<uint8_t>& out, std::vector<Part>* parts);
  // Moves to the next record the pass writes; false at the pass's end.
  bool advance_to_record(bool encodedPass);
  bool fail(const char* step);

  IDeviceDatabases* databases_;
  Phase phase_ = Phase::Header;
  bool failed_ = false;
  const char* failed_step_ = "";
  DatabaseEncodingList encodings_;
  // The walk: database index, its records view and the next record.
  uint32_t database_ = 0;
  managed_object_ptr<IDatabaseRecords> records_;
  DatabaseRecordsIterator position_;
  DatabaseRecordsIterator end_;
  bool walk_started_ = false;
};

class BackupImageParser {
 public:
  enum class Mode { Plain, Protected };
  // total: the image's length, which bounds every length read from it.
  BackupImageParser(Mode mode, uint64_t total);
  ~BackupImageParser();
  BackupImageParser(const BackupImageParser&) = delete;
  BackupImageParser& operator=(const BackupImageParser&) = delete;

  // Takes the next bytes of the image; after an error the rest is ignored.
  void feed(const uint8_t* data, size_t size);
  // After the last byte: 0 and the collection, or the error code (then
  // nothing is handed out). Also logs what was met.
  int32_t finish(IDeviceDatabases** out, BackupLoadWarning* warning);

 private:
  enum class Stage { Header, NameLength, Name, Index, EncodingCount, EncodingCodes, RecordLength, RecordData, Stopped };
  void expect(Stage stage, uint64_t bytes);
  // Acts on a complete item: `length` bytes at `p` (in pending_, or in the
  // bytes fed when the item lies whole in them).
  void complete(const uint8_t* p, size_t length);
  void stop(int32_t code, std::string line);
  void cut(const char* what);
  uint64_t left() const { return total_ - consumed_; }

  Mode mode_;
  uint64_t total_;
  uint64_t consumed_ = 0;
  Stage stage_ = Stage::Header;
  uint64_t need_ = 0;
  std::vector<uint8_t> pending_;
  managed_object_ptr<IDeviceDatabases> databases_;
  // The collection's databases by index (held by it).
  std::vector<DeviceDatabaseImpl*> held_;
  int16_t count_ = 0;
  int16_t names_read_ = 0;
  int16_t index_ = 0;
  bool encoded_ = false;
  DatabaseEncodingList encodings_;
  int32_t error_ = 0;
  std::string error_line_;
  bool cut_ = false;
  std::string cut_line_;
  uint32_t unreadable_ = 0;
};
