/*
 * Runs the client side of the database protocol: a method builds a request that begins with a
 * command byte, sends it and checks the answer before filling its outputs. Short commands go
 * through _exchange, while record reads, summaries and the probe loop over _recv until a status
 * message ends the exchange. Version numbers and the database list are fetched on demand and kept
 * in the object; the versions decide which command is sent or whether a call is refused with 7. A
 * loop that stops early on a message calls _cancel_operation, so that leftovers do not meet the
 * next request.
 */
#include "backup/access/DeviceDatabaseAccessImpl.h"

#include <cstring>

#include "backup/records/RecordDataDump.h"
#include "logging/debuglog/DebugLog.h"

using desktop_device_connection::IDesktopChannelConnection;

namespace {

constexpr const char* kProtocolName = "Database Access";

ByteStream Request(uint8_t command) {
  ByteStream s;
  s.WriteByte(command);
  return s;
}

// Low byte first, whatever the host's byte order: 0x1234 goes out as 34 12.
void PutWord(ByteStream& s, uint16_t v) {
  const uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
  s.Write(b, 2);
}

// The low word goes first, so 0x12345678 becomes 78 56 34 12.
void PutDword(ByteStream& s, uint32_t v) {
  PutWord(s, static_cast<uint16_t>(v));
  PutWord(s, static_cast<uint16_t>(v >> 16));
}

// An empty message gives 0, which none of the command checks below accepts, so callers can test
// and log the code without looking at the length first.
uint8_t FirstByte(const ByteStream& s) { return s.Length() > 0 ? s.Data()[0] : 0; }

// Text of at most 127 bytes, ending at a zero byte.
std::string FieldText(DatabaseRecordFieldContainer& info, uint8_t type, bool emptyWhenLong) {
  DatabaseRecordField* f = info.find_first_field(type);
  if (!f) return std::string();
  // A field of exactly 128 bytes passes this test and is cut to 127 below; from 129 bytes on the
  // text is empty.
  if (emptyWhenLong && f->length > 128) return std::string();
  const int32_t n = f->length < 127 ? f->length : 127;
  std::string text(reinterpret_cast<const char*>(f->data), static_cast<size_t>(n > 0 ? n : 0));
  // The field's data may go on after a zero byte: "AB", a zero and "C" give "AB".
  const size_t zero = text.find('\0');
  if (zero != std::string::npos) text.resize(zero);
  return text;
}

}  // namespace

// Enter and Exit are tied to the object's lifetime, so an early return also writes its Exit line.
log_db_function::log_db_function(const char* name) : name_(name) { DebugLog(6, "[%s] Enter", name_.c_str()); }

log_db_function::~log_db_function() { DebugLog(6, "[%s] Exit", name_.c_str()); }

bool create_device_database_access(IDesktopChannelConnection* connection, IDeviceDatabaseAccessNotify* notify,
                                   IDeviceDatabaseAccess** out) {
  if (!connection || !out) return false;
  auto* made = new DeviceDatabaseAccessImpl(connection, notify);
  // The output is written only after the protocol was found. A failed start is ended through
  // Release, whose destructor run also gives back the reference taken on the connection.
  if (!made->_initialize()) {
    made->Release();
    return false;
  }
  *out = made;
  return true;
}

// Keeps a reference on the connection until the destructor; the pointer must not be null, which
// the factory has checked. The notify object is only pointed to, so its owner must keep it alive
// until set_notify replaces it or this object ends.
DeviceDatabaseAccessImpl::DeviceDatabaseAccessImpl(IDesktopChannelConnection* connection,
                                                   IDeviceDatabaseAccessNotify* notify)
    : connection_(connection), notify_(notify) {
  connection_->AddRef();
}

DeviceDatabaseAccessImpl::~DeviceDatabaseAccessImpl() { connection_->Release(); }

bool DeviceDatabaseAccessImpl::_initialize() {
  static const char kName[] = "DeviceDatabaseAccessImpl::_initialize";
  log_db_function log(kName);
  uint8_t id = 0;
  // Id 0 names no protocol: the device does not offer it.
  if (connection_->get_protocol_id(kProtocolName, &id) != 0 || id == 0) {
    DebugLog(1, "[%s] Database protocol not found", kName);
    return false;
  }
  protocol_id_ = id;
  // -1 means that the number is not known yet; _version asks the device for it when it is first
  // needed.
  major_ = minor_ = -1;
  return true;
}

// The former receiver is returned so that a caller can put it back later. Null is allowed for
// record reads, which test the pointer before use.
IDeviceDatabaseAccessNotify* DeviceDatabaseAccessImpl::set_notify(IDeviceDatabaseAccessNotify* notify) {
  IDeviceDatabaseAccessNotify* old = notify_;
  notify_ = notify;
  return old;
}

// ---- versions ---------------------------------------------------------------------

int32_t DeviceDatabaseAccessImpl::_version(const char* op, uint8_t command, int16_t* kept, int16_t* out) {
  log_db_function log(op);
  // The device is asked only while the kept number is -1. A failure leaves it at -1 and the output
  // untouched, so the next call sends the request again.
  if (*kept == -1) {
    ByteStream request = Request(command), answer;
    int32_t rc = _send(op, request);
    if (rc != 0) return rc;
    rc = _recv_response(op, answer);
    if (rc != 0) {
      // Status 5 in answer to 0x57 means that the device does not know the command. It is logged
      // at level 3 instead of 1, but the caller still gets 6.
      if (command == 0x57 && rc == 6 && last_status_ == 5)
        DebugLog(3, "[%s] GetProtocolMinorVersionNumber is not supported by device", op);
      else
        DebugLog(1, "[%s] _recv_response failed. Error: %X", op, rc);
      return rc;
    }
    // The answer repeats the command and holds the number low byte first: 57 04 00 gives 4.
    if (answer.Length() != 3 || FirstByte(answer) != command) {
      DebugLog(1, "[%s] invalid response. CMD: %X Length: %d", op, FirstByte(answer), answer.Length());
      return 3;
    }
    *kept = static_cast<int16_t>(answer.Data()[1] | answer.Data()[2] << 8);
  }
  if (out) *out = *kept;
  return 0;
}

int32_t DeviceDatabaseAccessImpl::get_protocol_version_number(int16_t* major) {
  return _version("DeviceDatabaseAccessImpl::get_protocol_version_number", 0x56, &major_, major);
}

int32_t DeviceDatabaseAccessImpl::get_protocol_minor_version_number(int16_t* minor) {
  return _version("DeviceDatabaseAccessImpl::get_protocol_minor_version_number", 0x57, &minor_, minor);
}

// True from protocol 2.minor on: for _gate(2), version 2.1 fails while 2.4 and 3.0 pass. The
// result codes of the two queries can be ignored because a failed query leaves its number at -1.
// One unknown number counts as too old, so a device that reports no minor version gets the older
// commands even if its major version is 3.
bool DeviceDatabaseAccessImpl::_gate(int16_t minor) {
  get_protocol_version_number(nullptr);
  get_protocol_minor_version_number(nullptr);
  if (major_ == -1 || minor_ == -1) return false;
  return major_ > 2 || (major_ == 2 && minor_ >= minor);
}

// ---- database list ------------------------------------------------------------------

int32_t DeviceDatabaseAccessImpl::_refresh_databases(bool multiSource) {
  static const char kName[] = "DeviceDatabaseAccessImpl::_refresh_databases";
  log_db_function log(kName);
  // The plain list uses 0x4A from 2.2 on and falls back to 0x4C. The multi-source list needs 2.4
  // and has no fallback, so an older device gives 7.
  uint8_t command = 0x4C;
  if (multiSource) {
    if (!_gate(4)) {
      DebugLog(3, "[%s] Device does not support 2.4 protocol.", kName);
      return 7;
    }
    command = 0x51;
  } else if (_gate(2)) {
    command = 0x4A;
  }
  // Marked as unknown before the request goes out, so that after a failed exchange the lookups ask
  // again instead of searching an old list. The refusal with 7 above comes earlier and leaves the
  // kept list as it was.
  count_ = -1;
  ByteStream request = Request(command), answer;
  int32_t rc = _exchange(kName, request, answer);
  if (rc != 0) return rc;
  // Tested before the code, because FirstByte would give 0 here and turn an empty list into error
  // 3.
  if (answer.Length() == 0) {
    DebugLog(1, "[%s] response is empty. ", kName);
    return 1;
  }
  const uint8_t code = FirstByte(answer);
  // Any of the three list codes is accepted, whichever command was sent.
  if (code != 0x4A && code != 0x4C && code != 0x51) {
    DebugLog(1, "[%s] invalid response. CMD: %X", kName, code);
    return 3;
  }
  return _parse_database_names(answer) ? 0 : 3;
}

// A name that is not in the list is no failure: the result is 0 and out.id stays -1, so callers
// must test the id as well as the code. The list is fetched when none is kept and then reused
// until a summary call refreshes it.
int32_t DeviceDatabaseAccessImpl::get_database_id(const char* name, DatabaseInfo& out) {
  static const char kName[] = "DeviceDatabaseAccessImpl::get_database_id";
  log_db_function log(kName);
  out.id = -1;
  if (count_ < 0) {
    const int32_t rc = _refresh_databases(false);
    if (rc != 0) {
      DebugLog(1, "[%s] _refresh_databases failed. Error: %X", kName, rc);
      return rc;
    }
  }
  // Bounded by the count and by the entries held, so that a count above the vector's size cannot
  // index past its end.
  for (int32_t i = 0; i < count_ && i < static_cast<int32_t>(databases_.size()); ++i) {
    if (DatabaseNamesEqual(databases_[i].name, name)) {
      out = databases_[i];
      return 0;
    }
  }
  DebugLog(3, "[%s] Database \"%s\" not found.", kName, name ? name : "");
  return 0;
}

// The id is narrowed to 16 bits, so the -1 for a missing name or an unreadable list arrives as
// 0xFFFF.
int32_t DeviceDatabaseAccessImpl::get_database_id(const char* name, uint16_t* id) {
  log_db_function log("DeviceDatabaseAccessImpl::get_database_id");
  DatabaseInfo info;
  if (id) *id = 0xFFFF;
  const int32_t rc = get_database_id(name, info);
  if (id) *id = static_cast<uint16_t>(info.id);
  return rc;
}

// Finds the first entry whose name matches and whose fields 2 and 3 do not contradict the other
// two texts. A null text, or an entry without that field, counts as a match, so an entry with
// fewer fields can win over a more exact one further down.
int32_t DeviceDatabaseAccessImpl::get_multi_source_database(const char* name, const char* second, const char* third,
                                                            DatabaseInfo& out) {
  static const char kName[] = "DeviceDatabaseAccessImpl::get_multi_source_database";
  log_db_function log(kName);
  out.id = -1;
  if (count_ < 0) {
    const int32_t rc = _refresh_databases(true);
    if (rc != 0) {
      DebugLog(1, "[%s] _refresh_databases failed. Error: %X", kName, rc);
      return rc;
    }
  }
  for (int32_t i = 0; i < count_ && i < static_cast<int32_t>(databases_.size()); ++i) {
    DatabaseInfo& d = databases_[i];
    if (!DatabaseNamesEqual(d.name, name)) continue;
    if (second && d.find_first_field(2) && !DatabaseNamesEqual(FieldText(d, 2, false).c_str(), second)) continue;
    // A field 3 of more than 128 bytes is compared as an empty text, while a long field 2 is
    // compared by its first 127 bytes.
    if (third && d.find_first_field(3) && !DatabaseNamesEqual(FieldText(d, 3, true).c_str(), third)) continue;
    out = d;
    return 0;
  }
  DebugLog(3, "[%s] Database \"%s\" not found.", kName, name ? name : "");
  return 0;
}

int32_t DeviceDatabaseAccessImpl::_get_databases_summary(bool multiSource, IDeviceDatabasesSummary** out) {
  static const char kName[] = "DeviceDatabaseAccessImpl::_get_databases_summary";
  log_db_function log(kName);
  // The list is read anew on each call, even when one is kept, so the lookups that follow see the
  // fresh list too.
  const int32_t rc = _refresh_databases(multiSource);
  if (rc != 0) {
    DebugLog(1, "[%s] _refresh_databases failed. Error: %X", kName, rc);
    return rc;
  }
  // The summary gets copies of the entries, so a later refresh does not change a summary already
  // handed out.
  std::vector<DatabaseInfo> copies;
  for (int32_t i = 0; i < count_ && i < static_cast<int32_t>(databases_.size()); ++i) copies.push_back(databases_[i]);
  if (out) *out = new DeviceDatabasesSummaryImpl(std::move(copies));
  return 0;
}

int32_t DeviceDatabaseAccessImpl::get_databases_summary(IDeviceDatabasesSummary** out) {
  log_db_function log("DeviceDatabaseAccessImpl::get_databases_summary");
  return _get_databases_summary(false, out);
}

int32_t DeviceDatabaseAccessImpl::get_multi_source_databases_summary(IDeviceDatabasesSummary** out) {
  log_db_function log("DeviceDatabaseAccessImpl::get_multi_source_databases_summary");
  return _get_databases_summary(true, out);
}

int32_t DeviceDatabaseAccessImpl::get_database_info(uint32_t, IDataBuffer** out) {
  static const char kName[] = "DeviceDatabaseAccessImpl::get_database_info";
  log_db_function log(kName);
  ByteStream request = Request(0x49), answer;
  const int32_t rc = _exchange(kName, request, answer);
  if (rc != 0) return rc;
  if (answer.Length() < 1 || FirstByte(answer) != 0x49) {
    DebugLog(1, "[%s] invalid response. CMD: %X Length: %d", kName, FirstByte(answer), answer.Length());
    return 3;
  }
  // The command byte is left out of the buffer; an answer of that byte alone gives a buffer of
  // length 0.
  if (out) *out = new IDataBufferImpl(answer.Data() + 1, static_cast<uint32_t>(answer.Length() - 1));
  return 0;
}

// ---- content-protection probe -----------------------------------------------------

int32_t DeviceDatabaseAccessImpl::_cp_check(bool* protection) {
  static const char kName[] = "DeviceDatabaseAccessImpl::_cp_check";
  log_db_function log(kName);
  *protection = false;
  // The request is 49 04 00 04 02 00 00 00: command, the word 4, the byte 4 and a 32-bit value of
  // 2. Answers are read in the same layout, and the bit of value 2 in their last number reports
  // protection.
  ByteStream request = Request(0x49);
  PutWord(request, 4);
  request.WriteByte(4);
  PutDword(request, 2);
  if (_send(nullptr, request) != 0) {
    DebugLog(1, "[%s] _send HOST_DATABASE_INFO failed. Error: %X", kName, 8);
    return 8;
  }
  ByteStream answer;
  for (;;) {
    uint16_t status = 0;
    bool isStatus = false;
    const int32_t rc = _recv(answer, &status, &isStatus);
    if (rc != 0) {
      DebugLog(1, "[%s] _recv failed. Error: %X", kName, rc);
      return rc;
    }
    // The status ends the probe whatever its value, so a device that sends nothing but a status
    // gives 0 with protection still false.
    if (isStatus) return 0;
    // Messages with another code, waiting notices included, are passed over, and the loop goes on
    // to the status.
    if (FirstByte(answer) != 0x49) continue;
    DatabaseStream s(answer);
    uint8_t code = 0, four = 0;
    uint16_t word = 0;
    uint32_t flags = 0;
    s.get_byte(&code);
    if (!s.get_word(&word) || word != 4 || !s.get_byte(&four) || four != 4 || !s.get_dword(&flags)) {
      DebugLog(1, "[%s] _recv illegal data. Error: %X", kName, 3);
      // The rest of the exchange must not reach the next request.
      _cancel_operation();
      return 3;
    }
    // One answer with the bit is enough; later answers without it do not take the finding back.
    if (flags & 2) *protection = true;
  }
}

// Runs the check when there is no flag or the flag is still false. When it is skipped, ran is
// false and result 0, which the callers take as leave to go on. The flag is set after a failed
// check as well, so of several calls sharing one flag only the call that ran the check gets its
// error.
void DeviceDatabaseAccessImpl::_probe(bool* probe, bool* ran, int32_t* result, bool* protection) {
  *ran = false;
  *result = 0;
  *protection = false;
  if (!probe || !*probe) {
    *ran = true;
    *result = _cp_check(protection);
    if (probe) *probe = true;
  }
}

int32_t DeviceDatabaseAccessImpl::poke_database(uint16_t id, DatabaseProgressCallback progress,
                                                uintptr_t progressValue, bool* probe) {
  static const char kName[] = "DeviceDatabaseAccessImpl::poke_database";
  log_db_function log(kName);
  bool ran = false, protection = false;
  int32_t probeResult = 0;
  _probe(probe, &ran, &probeResult, &protection);
  // The record read below is started only when this very call ran the probe and found protection.
  // With the flag already set, nothing is sent and the result is 0.
  if (!ran || probeResult != 0 || !protection) return probeResult;
  ByteStream request = Request(_gate(2) ? 0x4F : 0x42), answer;
  PutWord(request, id);
  // From here on failures are only logged: the caller gets the probe's result, which is 0 at this
  // point.
  if (_send(nullptr, request) != 0) {
    DebugLog(1, "[%s] _send failed. Error: %X", kName, 8);
    return probeResult;
  }
  bool notified = false;
  for (;;) {
    uint16_t status = 0;
    bool isStatus = false;
    const int32_t rc = _recv(answer, &status, &isStatus);
    if (rc != 0) {
      DebugLog(1, "[%s] _recv failed. Error: %X", kName, rc);
      break;
    }
    // Whatever follows a notice shows that the device sends again, so event 2 goes out before the
    // message is handled. Two notices in a row therefore give the events 1, 2, 1.
    if (notified) {
      notified = false;
      if (progress) progress(progressValue, 2);
    }
    if (isStatus) break;
    if (answer.Length() >= 3 && std::memcmp(answer.Data(), "\x73\x10\x00", 3) == 0) {
      notified = true;
      if (progress) progress(progressValue, 1);
      continue;
    }
    if (answer.Length() == 0) DebugLog(1, "[%s] invalid response. CMD: %X", kName, 0);
    // The first message that is no notice means that the wait is over. It is not parsed or handed
    // on, and the remaining records are cancelled.
    _cancel_operation();
    break;
  }
  // The flag is still set only when _recv failed during a wait; the caller then gets the event 2
  // that belongs to its last event 1.
  if (notified && progress) progress(progressValue, 2);
  return probeResult;
}

// ---- records ------------------------------------------------------------------------

int32_t DeviceDatabaseAccessImpl::_get_records(uint16_t id, DatabaseRecordCallback function, uint32_t value,
                                               DatabaseProgressCallback progress, uintptr_t progressValue) {
  static const char kName[] = "DeviceDatabaseAccessImpl::_get_records";
  log_db_function log(kName);
  // 0x4F is the read command from protocol 2.2 on and 0x42 the older one; the database id follows
  // as a word.
  ByteStream request = Request(_gate(2) ? 0x4F : 0x42), answer;
  PutWord(request, id);
  int32_t result = _send(kName, request);
  if (result != 0) return result;
  // kNotified means that event 1 was sent and its event 2 is still owed. kResumed is treated like
  // kNone.
  enum { kNone, kNotified, kResumed } waiting = kNone;
  DatabaseRecord record;
  for (;;) {
    uint16_t status = 0;
    bool isStatus = false;
    result = _recv(answer, &status, &isStatus);
    if (result != 0) {
      DebugLog(1, "[%s] _recv failed. Error: %X", kName, result);
      break;
    }
    if (waiting == kNotified) {
      waiting = kResumed;
      if (progress) progress(progressValue, 2);
    }
    if (isStatus) {
      // Status 0 is the regular end and leaves result at the 0 that _recv gave. Any other status
      // is kept in last_status_ and turned into 6.
      if (status != 0) {
        DebugLog(1, "[%s] Device Error. Error: %X", kName, status);
        last_status_ = status;
        result = 6;
      }
      break;
    }
    const uint8_t code = FirstByte(answer);
    // Must come before the test of the record codes, which would refuse the notice's 0x73 and end
    // the read with 3.
    if (answer.Length() >= 3 && std::memcmp(answer.Data(), "\x73\x10\x00", 3) == 0) {
      waiting = kNotified;
      if (progress) progress(progressValue, 1);
      continue;
    }
    if (answer.Length() == 0 || (code != 0x44 && code != 0x4F)) {
      DebugLog(1, "[%s] invalid response. CMD: %X", kName, code);
      _cancel_operation();
      result = 3;
      break;
    }
    // A new record for each message, so that no field of the one before remains. Receivers get a
    // pointer to this local object and must copy what they want to keep before they return.
    record = DatabaseRecord();
    DatabaseStream s(answer);
    // The command byte is passed to the parser separately, because records arrive under both 0x44
    // and 0x4F.
    s.skip(1);
    const bool parsed = _parse_record_data(s, code, record);
    bool goOn = true;
    if (parsed) {
      // The function goes before the notify object. With neither, the record is dropped and the
      // read goes on.
      if (function)
        goOn = function(&record, value, 0);
      else if (notify_)
        goOn = notify_->on_record(&record, value, 0);
    } else {
      // A message that does not parse does not end the read by itself; the receiver decides by its
      // return value. If it goes on, the read can still end with 0, so the code handed to the
      // receiver is the only sign of the lost record.
      DebugLog(1, "[%s] Invalid Device Record.", kName);
      dump_record_data(kName, answer.Data(), static_cast<uint32_t>(answer.Length()));
      if (function)
        goOn = function(nullptr, value, 3);
      else if (notify_)
        goOn = notify_->on_record(&record, value, 4);
    }
    if (!goOn) {
      DebugLog(1, parsed ? "[%s] User cancelled operation[1]." : "[%s] User cancelled operation[2].", kName);
      // The device has more messages under way for this read, so they are cancelled before the
      // caller gets 9.
      _cancel_operation();
      result = 9;
      break;
    }
  }
  // Pays the owed event 2 when the read broke off during a wait.
  if (waiting == kNotified && progress) progress(progressValue, 2);
  return result;
}

int32_t DeviceDatabaseAccessImpl::get_records(uint16_t id, uint32_t value, DatabaseProgressCallback progress,
                                              uintptr_t progressValue, bool* probe) {
  // The null function makes _get_records deliver to the notify object.
  return get_records(id, nullptr, value, progress, progressValue, probe);
}

int32_t DeviceDatabaseAccessImpl::get_records(uint16_t id, DatabaseRecordCallback function, uint32_t value,
                                              DatabaseProgressCallback progress, uintptr_t progressValue, bool* probe) {
  log_db_function log("DeviceDatabaseAccessImpl::get_records");
  bool ran = false, protection = false;
  int32_t probeResult = 0;
  _probe(probe, &ran, &probeResult, &protection);
  // A failed probe ends the call before any record is asked for; a skipped one leaves ran false
  // and the read starts.
  if (ran && probeResult != 0) return probeResult;
  return _get_records(id, function, value, progress, progressValue);
}

int32_t DeviceDatabaseAccessImpl::get_record(uint16_t id, uint16_t handle, DatabaseRecord& out) {
  static const char kName[] = "DeviceDatabaseAccessImpl::get_record";
  log_db_function log(kName);
  // Cleared before anything can fail, so an early error does not leave the caller with an earlier
  // record's data.
  out.clear();
  ByteStream request = Request(_gate(2) ? 0x50 : 0x46), answer;
  PutWord(request, id);
  PutWord(request, handle);
  const int32_t rc = _exchange(kName, request, answer);
  if (rc != 0) return rc;
  // An empty answer gives the code 0 and is refused below together with the unknown codes.
  const uint8_t code = FirstByte(answer);
  if (code != 0x44 && code != 0x4F) {
    DebugLog(1, "[%s] invalid response. CMD: %X", kName, code);
    return 3;
  }
  DatabaseStream s(answer);
  s.skip(1);
  if (!_parse_record_data(s, code, out)) {
    DebugLog(1, "[%s] Error parsing record", kName);
    dump_record_data(kName, answer.Data(), static_cast<uint32_t>(answer.Length()));
    return 3;
  }
  return 0;
}

int32_t DeviceDatabaseAccessImpl::_format_record_to_send(const char* op, uint8_t command, uint16_t id,
                                                         const DatabaseRecord* record, ByteStream& request) {
  static const char kName[] = "DeviceDatabaseAccessImpl::_format_record_to_send";
  if (!record) {
    DebugLog(1, "[%s] Record NULL.", kName);
    DebugLog(1, "[%s] _format_record_to_send failed. ", op);
    return 4;
  }
  // The fields are all checked before the request is built, so a refusal leaves it untouched and
  // _write_record sends nothing. The limit matters because 65536 would be written as length 0 and
  // the device would take the data for further fields.
  int index = 0;
  for (const DatabaseRecordField* f = record->first_field(); f; f = f->next, ++index) {
    if (f->length > 0xFFFF) {
      // The length field has 16 bits: such a field cannot be sent whole.
      DebugLog(1, "[%s] Field too long. Field: %d Length: %d", kName, index, f->length);
      DebugLog(1, "[%s] _format_record_to_send failed. ", op);
      return 4;
    }
  }
  request = Request(command);
  PutWord(request, id);
  request.WriteByte(record->version);
  // An update names the record by its 16-bit handle. The two add commands send the 32-bit unique
  // id and a dirty byte of 0 or 1 in its place.
  if (command == 0x55) {
    PutWord(request, record->handle);
  } else {
    PutDword(request, record->unique_id);
    request.WriteByte(record->dirty ? 1 : 0);
  }
  // Each field is its length, its type and its data: 3 bytes of type 7 go out as 03 00 07 and then
  // the data. An empty field still sends its length and type.
  for (const DatabaseRecordField* f = record->first_field(); f; f = f->next) {
    PutWord(request, static_cast<uint16_t>(f->length));
    request.WriteByte(f->type);
    if (f->length > 0) request.Write(f->data, f->length);
  }
  return 0;
}

int32_t DeviceDatabaseAccessImpl::_write_record(const char* op, uint8_t command, uint16_t id, DatabaseRecord* record,
                                                uint32_t* value) {
  log_db_function log(op);
  ByteStream request, answer;
  int32_t rc = _format_record_to_send(op, command, id, record, request);
  if (rc != 0) return rc;
  rc = _exchange(op, request, answer);
  // Only 0x45 brings back a value; for 0x41 and 0x55 a successful exchange is enough and the
  // answer's content is not looked at.
  if (rc == 0 && command == 0x45) {
    // The answer begins with 0x55, not with the 0x45 that was sent, and holds the value low byte
    // first: 55 2A 01 00 00 gives 298. A malformed answer leaves the caller's value unchanged.
    if (answer.Length() != 5 || FirstByte(answer) != 0x55) {
      DebugLog(1, "[%s] invalid response. CMD: %X Length: %d", op, FirstByte(answer), answer.Length());
      rc = 3;
    } else if (value) {
      const uint8_t* b = answer.Data() + 1;
      *value = b[0] | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
               static_cast<uint32_t>(b[3]) << 24;
    }
  }
  if (rc != 0) dump_record_data(op, answer.Data(), static_cast<uint32_t>(answer.Length()));
  return rc;
}

int32_t DeviceDatabaseAccessImpl::add_record(uint16_t id, DatabaseRecord* record) {
  return _write_record("DeviceDatabaseAccessImpl::add_record", 0x41, id, record, nullptr);
}

int32_t DeviceDatabaseAccessImpl::add_record_ex(uint16_t id, DatabaseRecord* record, uint32_t* value) {
  return _write_record("DeviceDatabaseAccessImpl::add_record_ex", 0x45, id, record, value);
}

int32_t DeviceDatabaseAccessImpl::update_record(uint16_t id, DatabaseRecord* record) {
  return _write_record("DeviceDatabaseAccessImpl::update_record", 0x55, id, record, nullptr);
}

int32_t DeviceDatabaseAccessImpl::delete_record(uint16_t id, uint16_t handle) {
  static const char kName[] = "DeviceDatabaseAccessImpl::delete_record";
  log_db_function log(kName);
  ByteStream request = Request(0x52), answer;
  PutWord(request, id);
  PutWord(request, handle);
  // The exchange's result is the whole outcome; the answer's content is not examined.
  return _exchange(kName, request, answer);
}

int32_t DeviceDatabaseAccessImpl::get_num_records(uint16_t id, uint32_t* count) {
  static const char kName[] = "DeviceDatabaseAccessImpl::get_num_records";
  log_db_function log(kName);
  ByteStream request = Request(0x4E), answer;
  PutWord(request, id);
  const int32_t rc = _exchange(kName, request, answer);
  if (rc != 0) return rc;
  DatabaseStream s(answer);
  uint8_t code = 0;
  uint32_t value = 0;
  // Exactly five bytes are accepted: 4E 2A 01 00 00 gives 298. The caller's count is written only
  // after these checks.
  if (answer.Length() != 5 || !s.get_byte(&code) || code != 0x4E || !s.get_dword(&value)) {
    DebugLog(1, "[%s] invalid response. CMD: %X Length: %d", kName, FirstByte(answer), answer.Length());
    return 3;
  }
  if (count) *count = value;
  return 0;
}

// ---- summaries ----------------------------------------------------------------------

int32_t DeviceDatabaseAccessImpl::_summarize(const char* op, uint16_t id, const uint8_t* selector,
                                             uint32_t selectorLength, DatabaseSummaryCallback function, uint32_t value,
                                             DatabaseProgressCallback progress, uintptr_t progressValue) {
  log_db_function log(op);
  ByteStream request = Request(0x53), answer;
  PutWord(request, id);
  // The selector follows the id without a length of its own. Bytes after the hundredth are cut off
  // without an error.
  if (selector && selectorLength) request.Write(selector, static_cast<int32_t>(selectorLength < 100 ? selectorLength : 100));
  int32_t result = _send(op, request);
  if (result != 0) return result;
  bool notified = false;
  for (;;) {
    uint16_t status = 0;
    bool isStatus = false;
    result = _recv(answer, &status, &isStatus);
    if (result != 0) {
      DebugLog(1, "[%s] _recv failed. Error: %X", op, result);
      break;
    }
    // Events are paired as in the record read: event 2 goes out with the first message after a
    // notice, before that message is handled.
    if (notified) {
      notified = false;
      if (progress) progress(progressValue, 2);
    }
    // Only a status of 0 makes the summary succeed; the loop's other ways out all give an error
    // code.
    if (isStatus) {
      if (status != 0) {
        DebugLog(1, "[%s] Device Error. Error: %X", op, status);
        last_status_ = status;
        result = 6;
      }
      break;
    }
    if (answer.Length() >= 3 && std::memcmp(answer.Data(), "\x73\x10\x00", 3) == 0) {
      notified = true;
      if (progress) progress(progressValue, 1);
      continue;
    }
    if (FirstByte(answer) != 0x53 || answer.Length() == 0) {
      DebugLog(1, "[%s] invalid response. CMD: %X", op, FirstByte(answer));
      // Drained, so that the rest of this answer does not meet the next request.
      _cancel_operation();
      result = 3;
      break;
    }
    DatabaseStream s(answer);
    s.skip(1);
    // The parser's outcome does not affect the loop, and since summary callbacks return nothing,
    // the caller cannot stop a summary the way it can stop a record read.
    _parse_summarize(s, function, value);
  }
  if (notified && progress) progress(progressValue, 2);
  return result;
}

int32_t DeviceDatabaseAccessImpl::summarize_ex(uint16_t id, const uint8_t* selector, uint32_t selectorLength,
                                               DatabaseSummaryCallback function, uint32_t value,
                                               DatabaseProgressCallback progress, uintptr_t progressValue, bool* probe) {
  log_db_function log("DeviceDatabaseAccessImpl::summarize_ex");
  bool ran = false, protection = false;
  int32_t probeResult = 0;
  _probe(probe, &ran, &probeResult, &protection);
  // Without a passed probe no summary is requested; when the probe was skipped, ran is false and
  // the call goes on.
  if (ran && probeResult != 0) return probeResult;
  return _summarize("DeviceDatabaseAccessImpl::_summarize_ex", id, selector, selectorLength, function, value, progress,
                    progressValue);
}

int32_t DeviceDatabaseAccessImpl::summarize_ex(uint16_t id, const uint8_t* selector, uint32_t selectorLength,
                                               uint32_t value, DatabaseProgressCallback progress,
                                               uintptr_t progressValue, bool* probe) {
  return summarize_ex(id, selector, selectorLength, nullptr, value, progress, progressValue, probe);
}

int32_t DeviceDatabaseAccessImpl::summarize(uint16_t id, DatabaseSummaryCallback function, uint32_t value,
                                            DatabaseProgressCallback progress, uintptr_t progressValue, bool* probe) {
  log_db_function log("DeviceDatabaseAccessImpl::summarize");
  bool ran = false, protection = false;
  int32_t probeResult = 0;
  _probe(probe, &ran, &probeResult, &protection);
  // The real failure is reported: a restore must not go on as if it had worked.
  if (ran && probeResult != 0) return probeResult;
  // With no selector the request is just the command and the database id.
  return _summarize("DeviceDatabaseAccessImpl::_summarize", id, nullptr, 0, function, value, progress,
                    progressValue);
}

int32_t DeviceDatabaseAccessImpl::summarize(uint16_t id, uint32_t value, DatabaseProgressCallback progress,
                                            uintptr_t progressValue, bool* probe) {
  return summarize(id, nullptr, value, progress, progressValue, probe);
}

int32_t DeviceDatabaseAccessImpl::set_summary_state(uint16_t id, const DatabaseSummaryEntry* entry) {
  static const char kName[] = "DeviceDatabaseAccessImpl::set_summary_state";
  log_db_function log(kName);
  // Refused here because the entry is read below. Its unique_id is not sent: the database id and
  // the handle name the entry, and the request has 11 bytes in all.
  if (!entry) return 4;
  ByteStream request = Request(0x54), answer;
  PutWord(request, id);
  request.WriteByte(entry->version);
  PutWord(request, entry->handle);
  request.WriteByte(entry->dirty);
  PutDword(request, entry->state);
  return _exchange(kName, request, answer);
}

// ---- cleaning, secure data and the rest -------------------------------------------------

int32_t DeviceDatabaseAccessImpl::_clean_database(uint16_t id, DatabaseProgressCallback progress,
                                                  uintptr_t progressValue) {
  static const char kName[] = "DeviceDatabaseAccessImpl::_clean_database";
  log_db_function log(kName);
  ByteStream request = Request(0x43), answer;
  PutWord(request, id);
  // Sending and receiving are separate steps here so that the progress function can be given to
  // the receiving one; _exchange has no parameter for it.
  int32_t rc = _send(kName, request);
  if (rc != 0) return rc;
  rc = _recv_response_or_status(kName, answer, progress, progressValue);
  if (rc != 0) DebugLog(1, "[%s] _recv_response failed. Error: %X", kName, rc);
  return rc;
}

int32_t DeviceDatabaseAccessImpl::clean_database(uint16_t id, DatabaseProgressCallback progress,
                                                 uintptr_t progressValue, bool* probe) {
  log_db_function log("DeviceDatabaseAccessImpl::clean_database");
  bool ran = false, protection = false;
  int32_t probeResult = 0;
  _probe(probe, &ran, &probeResult, &protection);
  // The real failure is reported: records must not be added to an uncleaned database.
  if (ran && probeResult != 0) return probeResult;
  return _clean_database(id, progress, progressValue);
}

int32_t DeviceDatabaseAccessImpl::_enable_secure_data(uint8_t operation, DatabaseProgressCallback progress,
                                                      uintptr_t progressValue) {
  static const char kName[] = "DeviceDatabaseAccessImpl::_enable_secure_data";
  log_db_function log(kName);
  // An unknown protocol version is refused with 7 as well, since _gate treats it as too old.
  if (!_gate(3)) {
    DebugLog(3, "[%s] Device does not support 2.3 protocol.", kName);
    return 7;
  }
  ByteStream request = Request(0x58), answer;
  // Any non-zero operation is sent as 1, so 5 and 1 both give the request 58 01.
  request.WriteByte(operation ? 1 : 0);
  if (_send(nullptr, request) != 0) {
    DebugLog(1, "[%s] _send failed. Operation: %i. Error: %X", kName, operation ? 1 : 0, 8);
    return 8;
  }
  const int32_t rc = _recv_response_or_status(kName, answer, progress, progressValue);
  if (rc != 0) DebugLog(1, "[%s] _recv_response failed. Operation: %i. Error: %X", kName, operation ? 1 : 0, rc);
  return rc;
}

int32_t DeviceDatabaseAccessImpl::enable_secure_data(uint8_t operation, DatabaseProgressCallback progress,
                                                     uintptr_t progressValue, bool* probe) {
  log_db_function log("DeviceDatabaseAccessImpl::enable_secure_data");
  bool ran = false, protection = false;
  int32_t probeResult = 0;
  _probe(probe, &ran, &probeResult, &protection);
  if (ran && probeResult != 0) return 0;
  return _enable_secure_data(operation, progress, progressValue);
}

int32_t DeviceDatabaseAccessImpl::clear_dirty_flags(uint16_t id) {
  static const char kName[] = "DeviceDatabaseAccessImpl::clear_dirty_flags";
  log_db_function log(kName);
  // As a request 0x44 clears the flags of one database; in answers to record reads the same byte
  // marks a record.
  ByteStream request = Request(0x44), answer;
  PutWord(request, id);
  return _exchange(kName, request, answer);
}

int32_t DeviceDatabaseAccessImpl::backup_restore_command(uint16_t code) {
  static const char kName[] = "DeviceDatabaseAccessImpl::backup_restore_command";
  log_db_function log(kName);
  ByteStream request = Request(0x4B), answer;
  // The code is passed on as given, low byte first, with no check of its range.
  PutWord(request, code);
  return _exchange(kName, request, answer);
}

int32_t DeviceDatabaseAccessImpl::get_memory(uint32_t* first, uint32_t* second) {
  static const char kName[] = "DeviceDatabaseAccessImpl::get_memory";
  log_db_function log(kName);
  ByteStream request = Request(0x4D), answer;
  const int32_t rc = _exchange(kName, request, answer);
  if (rc != 0) return rc;
  DatabaseStream s(answer);
  uint8_t code = 0;
  uint32_t a = 0, b = 0;
  // Both numbers are read into locals first, so a malformed answer changes neither output. Each
  // pointer may be null on its own.
  if (answer.Length() != 9 || !s.get_byte(&code) || code != 0x4D || !s.get_dword(&a) || !s.get_dword(&b)) {
    DebugLog(1, "[%s] invalid response. CMD: %X Length: %d", kName, FirstByte(answer), answer.Length());
    return 3;
  }
  if (first) *first = a;
  if (second) *second = b;
  return 0;
}

int32_t DeviceDatabaseAccessImpl::set_device_date_time(const uint8_t block[10], uint8_t daylight, uint16_t zone) {
  static const char kName[] = "DeviceDatabaseAccessImpl::set_device_date_time";
  log_db_function log(kName);
  // Ten bytes are read from the block, and the array size in the parameter is not enforced by the
  // language, so the caller must supply them. The request has 14 bytes in all.
  if (!block) return 4;
  ByteStream request = Request(0x59), answer;
  request.Write(block, 10);
  request.WriteByte(daylight);
  PutWord(request, zone);
  return _exchange(kName, request, answer);
}

int32_t DeviceDatabaseAccessImpl::get_device_date_time(uint8_t block[10]) {
  static const char kName[] = "DeviceDatabaseAccessImpl::get_device_date_time";
  log_db_function log(kName);
  ByteStream request = Request(0x48), answer;
  const int32_t rc = _exchange(kName, request, answer);
  if (rc != 0) return rc;
  // The answer begins with 0x54, not with the 0x48 that was sent. The ten bytes after it are
  // copied unchanged, in the size that set_device_date_time sends.
  if (answer.Length() != 11 || FirstByte(answer) != 0x54) {
    DebugLog(1, "[%s] invalid response. CMD: %X Length: %d", kName, FirstByte(answer), answer.Length());
    return 3;
  }
  if (block) std::memcpy(block, answer.Data() + 1, 10);
  return 0;
}

int32_t DeviceDatabaseAccessImpl::host_device_list_encodings(DatabaseEncodingList host, DatabaseEncodingList& out) {
  static const char kName[] = "DeviceDatabaseAccessImpl::host_device_list_encodings";
  log_db_function log(kName);
  // Emptied before the version test, so that each failure below leaves the caller an empty list.
  out = DatabaseEncodingList();
  if (!_gate(2)) {
    DebugLog(3, "[%s] Device does not support 2.2 protocol.", kName);
    return 7;
  }
  // The count sent must agree with the number of code bytes after it, so both use the limited
  // value.
  const uint16_t count = host.count < DatabaseEncodingList::kMaxCodes ? host.count : DatabaseEncodingList::kMaxCodes;
  ByteStream request = Request(0x47), answer;
  PutWord(request, count);
  if (count) request.Write(host.codes, count);
  const int32_t rc = _exchange(kName, request, answer);
  if (rc != 0) return rc;
  DatabaseStream s(answer);
  uint8_t code = 0;
  uint16_t claimed = 0;
  if (answer.Length() < 3 || !s.get_byte(&code) || code != 0x47 || !s.get_word(&claimed)) {
    DebugLog(1, "[%s] invalid response. CMD: %X Length: %d", kName, FirstByte(answer), answer.Length());
    return 3;
  }
  // The limit is applied before the test of the bytes present: a device that claims more than
  // kMaxCodes need only supply kMaxCodes, and the rest is ignored. Without it get_bytes could
  // write past the end of out.codes.
  const uint16_t kept = claimed < DatabaseEncodingList::kMaxCodes ? claimed : DatabaseEncodingList::kMaxCodes;
  if (s.remaining() < kept) {
    DebugLog(1, "[%s] invalid response. CMD: %X Length: %d", kName, code, answer.Length());
    return 3;
  }
  s.get_bytes(out.codes, kept);
  out.count = kept;
  return 0;
}
