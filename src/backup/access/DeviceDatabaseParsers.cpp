// The layouts of the device's answers: records, database lists and
// summaries. Each parser reads only within the answer.

#include <vector>

#include "backup/access/DeviceDatabaseAccessImpl.h"
#include "logging/debuglog/DebugLog.h"

// Takes one record from the stream, whose next byte must be the first after the answer's code. The
// common part is 8 bytes: version 1, handle 2, unique id 4, dirty 1. Code 0x4F puts a header
// version and size before it and a code page after it. On false the record may already hold some
// values and fields, so a caller should drop it.
bool DeviceDatabaseAccessImpl::_parse_record_data(DatabaseStream& s, uint8_t code, DatabaseRecord& record) {
  static const char kName[] = "DeviceDatabaseAccessImpl::_parse_record_data";
  const uint32_t size = s.length();
  record.encoded = 0;
  uint8_t headerVersion = 1;
  uint16_t headerSize = 10;
  if (code == 0x4F) {
    if (s.remaining() < 3) {
      DebugLog(1, "[%s] [Ex] Invalid record size. size: %d", kName, s.remaining());
      return false;
    }
    if (!s.get_byte(&headerVersion) || !s.get_word(&headerSize)) {
      DebugLog(1, "[%s] [Ex] Invalid header", kName);
      return false;
    }
    // The size is compared with what follows it. The smallest value is 10: the 8 common bytes and
    // the 2 of the code page.
    if (s.remaining() < headerSize || headerSize < 10) {
      DebugLog(1, "[%s] [Ex] Invalid record size. size: %d", kName, s.remaining());
      return false;
    }
  } else if (s.remaining() < 8) {
    DebugLog(1, "[%s] Invalid record size. size: %d", kName, s.remaining());
    return false;
  }
  if (!s.get_byte(&record.version)) {
    DebugLog(1, "[%s] Get version failed.", kName);
    return false;
  }
  if (!s.get_word(&record.handle)) {
    DebugLog(1, "[%s] Get record handle failed.", kName);
    return false;
  }
  if (!s.get_dword(&record.unique_id)) {
    DebugLog(1, "[%s] Get unique id failed.", kName);
    return false;
  }
  if (!s.get_byte(&record.dirty)) {
    DebugLog(1, "[%s] Get dirty failed.", kName);
    return false;
  }
  // Any non-zero byte from the device becomes 1.
  record.dirty = record.dirty ? 1 : 0;
  if (code == 0x4F) {
    uint16_t codePage = 0;
    if (!s.get_word(&codePage)) {
      DebugLog(1, "[%s] [Ex] Get codepage failed.", kName);
      return false;
    }
    record.encoded = codePage & 1;
    // A header version above 1 may be longer than the part known here: size 14 skips 4 bytes. The
    // check for at least 10 above keeps the subtraction from wrapping round.
    if (headerVersion > 1 && !s.skip(headerSize - 10u)) {
      DebugLog(1, "[%s] [Ex] Invalid record size. size: %d", kName, s.remaining());
      return false;
    }
  }
  // A field is a 2-byte length, a 1-byte type and then the data, so length 5 uses 8 bytes. The
  // fields must end exactly with the stream: one or two bytes left over make the record corrupt. A
  // record without fields is accepted.
  for (int field = 0; s.remaining() > 0; ++field) {
    if (s.remaining() < 3) {
      DebugLog(1, "[%s] Corrupt record. Record Size: %d Field: %d Position:%d", kName, size, field, s.remaining());
      return false;
    }
    uint16_t length = 0;
    uint8_t type = 0;
    // The results need no test, as 3 bytes were seen to remain above.
    s.get_word(&length);
    s.get_byte(&type);
    if (s.remaining() < length) {
      DebugLog(1, "[%s] Corrupt record. Record Size: %d Field: %d Position:%d", kName, size, field, s.remaining());
      return false;
    }
    record.add_field(type, s.current(), length, false);
    s.skip(length);
  }
  return true;
}

// Reads the answer again from its first byte and replaces the database list. count_ tells the
// outcome: -1 after a format error, 0 for no databases, else their number.
bool DeviceDatabaseAccessImpl::_parse_database_names(ByteStream& answer) {
  static const char kName[] = "DeviceDatabaseAccessImpl::_parse_database_names";
  count_ = -1;
  answer.Seek(0, 0);
  DatabaseStream s(answer);
  uint8_t code = 0;
  uint16_t count = 0;
  s.get_byte(&code);
  // Any code other than 0x4C is read in the extended layout, with tagged fields in place of one
  // name.
  const bool extended = code != 0x4C;
  if (!s.get_word(&count)) {
    DebugLog(1, "[%s] Format error. NumDatabase", kName);
    return false;
  }
  uint8_t headerVersion = 0;
  // 13 is the fixed part of one extended entry: id 2, version 1, reserved value 4, record count 4,
  // flags 2.
  uint16_t headerSize = 13;
  if (extended && (!s.get_byte(&headerVersion) || !s.get_word(&headerSize))) {
    DebugLog(1, "[%s] Format error. Extended Header", kName);
    return false;
  }
  // The old list goes before the entries are read, and new ones gather in a local list. An error
  // halfway therefore leaves no databases rather than half of them.
  databases_.clear();
  // A count with its top bit set is taken as none: 0x8001 gives 0, not 32769.
  if (count == 0 || (count & 0x8000)) {
    count_ = 0;
    return true;
  }
  std::vector<DatabaseInfo> list;
  for (uint16_t i = 0; i < count; ++i) {
    DatabaseInfo info;
    uint16_t id = 0;
    if (!s.get_word(&id) || !s.get_byte(&info.version) || !s.get_dword(&info.reserved_value) ||
        !s.get_dword(&info.record_count)) {
      DebugLog(1, "[%s] Format error. Header Information", kName);
      return false;
    }
    info.id = static_cast<int16_t>(id);
    if (!extended) {
      uint16_t length = 0;
      if (!s.get_word(&length)) {
        DebugLog(1, "[%s] Format error. Get length.", kName);
        return false;
      }
      if (s.remaining() < length) {
        DebugLog(1, "[%s] Format error. Header Information", kName);
        return false;
      }
      copy_database_name(info.name, s.current(), length);
      s.skip(length);
    } else {
      uint16_t flags = 0;
      if (!s.get_word(&flags)) {
        DebugLog(1, "[%s] Format error. Extended Flags.", kName);
        return false;
      }
      info.set_flags(flags);
      // Entries of a later header version may carry more fixed bytes: size 17 skips 4, and 13 or
      // less skips nothing.
      if (headerVersion > 1 && !s.skip(headerSize > 13 ? headerSize - 13u : 0u)) {
        DebugLog(1, "[%s] Format error. Header Information", kName);
        return false;
      }
      // The fields of an entry end at a zero length or where no further length can be read, so the
      // last entry may lack its end mark. The length counts the data without the tag byte.
      for (;;) {
        uint16_t length = 0;
        if (!s.get_word(&length) || length == 0) break;
        uint8_t tag = 0;
        if (!s.get_byte(&tag) || s.remaining() < length) {
          DebugLog(1, "[%s] Format error. Get Tag.", kName);
          return false;
        }
        info.add_field(tag, s.current(), length, false);
        s.skip(length);
      }
      info.unmark_all();
    }
    list.push_back(info);
  }
  databases_ = std::move(list);
  count_ = count;
  return true;
}

// Hands the entries on as they are read, so a cut answer returns false after the earlier ones were
// already delivered. The function, when given, takes the place of the notify object; with neither,
// entries are read and dropped.
bool DeviceDatabaseAccessImpl::_parse_summarize(DatabaseStream& s, DatabaseSummaryCallback function, uint32_t value) {
  static const char kName[] = "DeviceDatabaseAccessImpl::_parse_summarize";
  if (s.remaining() < 5) {
    DebugLog(1, "[%s] Get Invalid header.", kName);
    return false;
  }
  uint8_t version = 0;
  uint32_t count = 0;
  if (!s.get_byte(&version)) {
    DebugLog(1, "[%s] Get version failed.", kName);
    return false;
  }
  if (!s.get_dword(&count)) {
    DebugLog(1, "[%s] Get num records failed.", kName);
    return false;
  }
  // The count comes from the device and is not compared with the answer's length beforehand. The
  // 12-byte check in each turn (1 + 2 + 4 + 1 + 4) stops a count that is too large.
  for (uint32_t i = 0; i < count; ++i) {
    if (s.remaining() < 12) {
      DebugLog(1, "[%s] Invalid format. Length Remaining: %d SummarySize: %d", kName, s.remaining(), 12);
      return false;
    }
    DatabaseSummaryEntry e;
    s.get_byte(&e.version);
    s.get_word(&e.handle);
    s.get_dword(&e.unique_id);
    s.get_byte(&e.dirty);
    s.get_dword(&e.state);
    if (function)
      function(&e, value);
    else if (notify_)
      notify_->on_summary_entry(&e, value);
  }
  return true;
}
