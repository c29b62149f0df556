// The database client's answer parsers (records, lists, summaries and the
// content-protection loop) on device packets made from the input: the
// first byte picks the operation, then packets follow as a kind byte (bit
// 0 status, bit 1 more follows), a 16-bit length and the bytes.

#include <cstddef>
#include <cstdint>

#include "backup/access/DeviceDatabaseAccess.h"
#include "backup/support/ScriptedConnection.h"

namespace {

bool Keep(DatabaseRecord*, uint32_t, int32_t) { return true; }
void Entry(const DatabaseSummaryEntry*, uint32_t) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t operation = data[0];
  std::vector<backup_test::ScriptedPacket> script;
  // Versions 2.4 first, so that the extended forms are asked for.
  script.push_back({{0x56, 0x02, 0x00}});
  script.push_back({{}, false, true, 0});
  script.push_back({{0x57, 0x04, 0x00}});
  script.push_back({{}, false, true, 0});
  size_t at = 1;
  while (at + 3 <= size && script.size() < 4096) {
    backup_test::ScriptedPacket p;
    const uint8_t kind = data[at];
    const size_t length = static_cast<size_t>(data[at + 1] | data[at + 2] << 8);
    at += 3;
    const size_t n = length < size - at ? length : size - at;
    p.status = kind & 1;
    p.more = kind & 2;
    if (p.status) p.code = static_cast<uint16_t>(length);
    else p.bytes.assign(data + at, data + at + n);
    if (!p.status) at += n;
    script.push_back(p);
  }
  managed_object_ptr<backup_test::ScriptedConnection> connection(new backup_test::ScriptedConnection(script));
  managed_object_ptr<IDeviceDatabaseAccess> access;
  if (!create_device_database_access(connection.get(), nullptr, &access)) return 0;
  int16_t version = 0;
  access->get_protocol_version_number(&version);
  access->get_protocol_minor_version_number(&version);
  bool probed = (operation & 3) != 3;
  switch (operation & 3) {
    case 0:
      access->get_records(1, Keep, 0, nullptr, 0, &probed);
      break;
    case 1: {
      managed_object_ptr<IDeviceDatabasesSummary> summary;
      if (access->get_databases_summary(&summary) == 0) {
        DatabaseInfo info;
        access->get_multi_source_database("Messages", "a", "b", info);
      }
      break;
    }
    case 2:
      access->summarize(1, Entry, 0, nullptr, 0, &probed);
      break;
    default:
      access->get_records(1, Keep, 0, nullptr, 0, nullptr);
      break;
  }
  DatabaseRecord record;
  access->get_record(1, 1, record);
  return 0;
}
