/*
 * Answers queries on a stored copy of the database list by linear scan or index, and hands out a
 * byte buffer in successive reads.
 */
#include "backup/records/DatabasesSummary.h"

#include <climits>

// Two null names do not match. Only A to Z are folded (65 becomes 97); bytes from 128 up must be
// identical.
bool DatabaseNamesEqual(const char* a, const char* b) {
  if (!a || !b) return false;
  for (;; ++a, ++b) {
    unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
    if (!x) return true;
  }
}

uint32_t DeviceDatabasesSummaryImpl::get_total_record_count() {
  uint32_t total = 0;
  for (const DatabaseInfo& d : databases_) total += d.record_count;
  return total;
}

// out is written only on a match.
bool DeviceDatabasesSummaryImpl::find_by_name(const char* name, DatabaseInfo& out) {
  for (const DatabaseInfo& d : databases_) {
    if (DatabaseNamesEqual(d.name, name)) {
      out = d;
      return true;
    }
  }
  return false;
}

bool DeviceDatabasesSummaryImpl::get_by_index(uint32_t index, DatabaseInfo& out) {
  if (index >= databases_.size()) return false;
  out = databases_[index];
  return true;
}

// A length above INT32_MAX yields an empty buffer, as the stream counts in int32_t.
IDataBufferImpl::IDataBufferImpl(const void* bytes, uint32_t length)
    : stream_(bytes, length > INT32_MAX ? 0 : static_cast<int32_t>(length)) {
  stream_.Seek(0, 0);
}

uint32_t IDataBufferImpl::read(void* bytes, uint32_t count) {
  if (!bytes) return 0;
  const int32_t asked = count > INT32_MAX ? INT32_MAX : static_cast<int32_t>(count);
  const int32_t got = stream_.Read(bytes, asked);
  // A negative result counts as nothing read.
  return got > 0 ? static_cast<uint32_t>(got) : 0;
}
