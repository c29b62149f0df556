/*
 * Lays out a collection of databases as a backup image, one piece per call. next_into moves
 * through the phases: the header with the names, the records not written as encoded, and, when
 * there is an encoding list, the list and then the encoded records. The walk keeps its place
 * between calls, so the collection must not change until the last piece is out. A failure ends the
 * image for good, and later calls return false.
 */
#include <cstring>

#include "backup/file/BackupImage.h"
#include "logging/debuglog/DebugLog.h"

namespace {

constexpr char kWriteRecord[] = "IDeviceDatabaseSerializeImpl::WriteRecord";

void Put16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

uint8_t* Store16(uint8_t* p, uint16_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
  return p + 2;
}

uint8_t* Store32(uint8_t* p, uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
  return p + 4;
}

}  // namespace

// Takes no reference: the collection must outlive the writer.
BackupImageWriter::BackupImageWriter(IDeviceDatabases* databases) : databases_(databases) {
  if (databases_ == nullptr) return;
  // The last database carrying encodings gives the list of the block.
  for (uint32_t i = 0; i < databases_->get_count(); ++i) {
    managed_object_ptr<IDeviceDatabase> database;
    DatabaseEncodingList list;
    if (databases_->get_database(i, &database) && database && database->get_encodings(&list)) encodings_.assign(list);
  }
  encodings_.remove_duplicates();
}

bool BackupImageWriter::fail(const char* step) {
  failed_ = true;
  failed_step_ = step;
  phase_ = Phase::Done;
  return false;
}

bool BackupImageWriter::header(std::vector<uint8_t>& out) {
  const uint32_t count = databases_ ? databases_->get_count() : 0;
  // The reader takes the count and the indexes as signed 16-bit values.
  if (count > 0x7FFF) {
    DebugLog(1, "[IDeviceDatabaseSerializeImpl::WriteFileHeader] Too many databases: %u", count);
    return fail("WriteFileHeader");
  }
  out.insert(out.end(), kPlainBackupHeader, kPlainBackupHeader + kPlainBackupHeaderLength);
  Put16(out, kBackupFormatVersion);
  Put16(out, static_cast<uint16_t>(count));
  for (uint32_t i = 0; i < count; ++i) {
    managed_object_ptr<IDeviceDatabase> database;
    char name[32] = {};
    if (!databases_->get_database(i, &database) || !database) return fail("WriteFileHeader");
    // A name the format cannot hold fails the save rather than being cut.
    if (database->get_name() != nullptr && !database->copy_name(name, sizeof name)) {
      DebugLog(1, "[IDeviceDatabaseSerializeImpl::WriteFileHeader] Database name too long: %s", database->get_name());
      return fail("WriteFileHeader");
    }
    // The terminator is counted and stored, so "abc" has length 4; a null name goes out as a
    // length of 1.
    const uint16_t length = static_cast<uint16_t>(std::strlen(name) + 1);
    Put16(out, length);
    out.insert(out.end(), name, name + length);
  }
  if (!encodings_.count) {
    // Records marked encoded have no block to follow; they go with the rest.
    for (uint32_t i = 0; i < count; ++i) {
      managed_object_ptr<IDeviceDatabase> database;
      if (databases_->get_database(i, &database) && database && database->get_encodings(nullptr)) {
        DebugLog(2, "[%s] Encoded records without an encoding list are written with the others.", kWriteRecord);
        break;
      }
    }
  }
  return true;
}

bool BackupImageWriter::record_block(DatabaseRecord* record, std::vector<uint8_t>& out, std::vector<Part>* parts) {
  // Version, handle and unique id take 7 bytes; the sum is 64 bits wide so that it cannot wrap
  // before the check below. The checks come before out grows, so a refused record leaves no
  // partial block.
  uint64_t length = 7;
  for (DatabaseRecordField* field = record->first_field(); field; field = field->next) {
    if (field->length != 0 && field->data == nullptr) {
      DebugLog(1, "[%s] Invalid field. No data present.", kWriteRecord);
      return fail("WriteRecord");
    }
    if (field->length < 0 || field->length > 0xFFFF) {
      DebugLog(1, "[%s] Invalid field. Length: %d", kWriteRecord, field->length);
      return fail("WriteRecord");
    }
    length += 3 + static_cast<uint32_t>(field->length);
  }
  if (length > 0xFFFFFFFFu) return fail("WriteRecord");
  size_t dataBytes = 0;
  if (parts)
    for (DatabaseRecordField* field = record->first_field(); field; field = field->next)
      dataBytes += static_cast<size_t>(field->length);
  // The block's size is known: it is laid out in place.
  size_t at = out.size();
  // The 6 bytes are the index and the length. One field of 4 bytes gives a length of 14 and a
  // block of 20; with parts only 16 are made here, yet the stored length stays 14.
  out.resize(at + 6 + static_cast<size_t>(length) - dataBytes);
  uint8_t* p = out.data() + at;
  p = Store16(p, static_cast<uint16_t>(database_));
  p = Store32(p, static_cast<uint32_t>(length));
  *p++ = record->version;
  p = Store16(p, record->handle);
  p = Store32(p, record->unique_id);
  for (DatabaseRecordField* field = record->first_field(); field; field = field->next) {
    p = Store16(p, static_cast<uint16_t>(field->length));
    *p++ = field->type;
    if (!field->length) continue;
    if (!parts) {
      std::memcpy(p, field->data, static_cast<size_t>(field->length));
      p += field->length;
      continue;
    }
    // Offsets are kept instead of pointers because made bytes may move when a later piece makes
    // the vector grow.
    const size_t made = static_cast<size_t>(p - out.data());
    parts->push_back({nullptr, at, made - at});
    parts->push_back({field->data, 0, static_cast<size_t>(field->length)});
    at = made;
  }
  // What is left is the headers of empty fields at the end, or the whole block when no field has
  // data.
  if (parts && out.size() > at) parts->push_back({nullptr, at, out.size() - at});
  return true;
}

bool BackupImageWriter::advance_to_record(bool encodedPass) {
  const uint32_t count = databases_ ? databases_->get_count() : 0;
  for (;;) {
    if (!walk_started_) {
      walk_started_ = true;
      database_ = 0;
      records_.reset();
    } else if (records_ && position_ != end_) {
      // Leaves the record that was returned last, or that belongs to the other pass.
      ++position_;
    }
    while (!records_ || position_ == end_) {
      // Null records_ means that database_ has not been opened yet, so it is not passed over;
      // empty databases are.
      if (records_) ++database_;
      records_.reset();
      if (database_ >= count) return false;
      managed_object_ptr<IDeviceDatabase> database;
      if (!databases_->get_database(database_, &database) || !database || !database->get_records(&records_) ||
          !records_) {
        fail("WriteRecord");
        return false;
      }
      position_ = records_->begin();
      end_ = records_->end();
      if (position_ != end_) break;
    }
    DatabaseRecord* record = position_.current();
    // Without a list no record counts as encoded, and the first pass writes them all.
    const bool writesEncoded = encodings_.count != 0 && record->encoded;
    if (writesEncoded == encodedPass) return true;
  }
}

bool BackupImageWriter::next_into(std::vector<uint8_t>& out, std::vector<Part>* parts) {
  const size_t start = out.size();
  // A piece the writer makes whole is one part.
  auto whole = [&](bool made) {
    if (made && parts && out.size() > start) parts->push_back({nullptr, start, out.size() - start});
    return made;
  };
  for (;;) {
    switch (phase_) {
      case Phase::Header:
        // Set before header runs, whose fail would otherwise have its Done overwritten.
        phase_ = Phase::FirstPass;
        return whole(header(out));
      case Phase::FirstPass:
        if (advance_to_record(false)) return record_block(position_.current(), out, parts);
        // False from the walk means its end or a failure; only the end leads on to the next phase.
        if (failed_) return false;
        // The second pass starts again at the first database.
        walk_started_ = false;
        records_.reset();
        phase_ = encodings_.count ? Phase::Encodings : Phase::Done;
        break;
      case Phase::Encodings:
        Put16(out, 0xFFFF);
        Put16(out, encodings_.count);
        out.insert(out.end(), encodings_.codes, encodings_.codes + encodings_.count);
        phase_ = Phase::SecondPass;
        return whole(true);
      case Phase::SecondPass:
        if (advance_to_record(true)) return record_block(position_.current(), out, parts);
        records_.reset();
        if (!failed_) phase_ = Phase::Done;
        return false;
      case Phase::Done:
        return false;
    }
  }
}

bool BackupImageWriter::next(std::vector<uint8_t>& out) {
  out.clear();
  return next_into(out, nullptr);
}

bool BackupImageWriter::next_parts(std::vector<uint8_t>& made, std::vector<Part>& parts) {
  // made is not cleared, so pieces can be gathered over several calls; parts with data point into
  // the records, which must live until they are written.
  return next_into(made, &parts);
}
