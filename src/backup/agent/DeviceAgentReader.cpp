/*
 * Fetches agent records from the device and hands their raw fields to the inherited decoder. load
 * finds the database id in the summary, then either requests all records at once or has the
 * database summarized, collects the matching handles and fetches those records singly. The object
 * passes itself as the notify target, so on_summary_entry and on_record run while load waits in an
 * access call. LoaderDeviceAgent creates such a reader for one job and frees it afterwards.
 */
#include "backup/agent/DeviceAgentReader.h"

#include <memory>
#include <new>

namespace {

// A kind is given in place, as the top byte: id 0x07000012 masks to 0x07000000, so a set holding
// plain 7 would match nothing.
constexpr uint32_t kKindMask = 0xFF000000u;

// Adds a reference before the holder takes the pointer, so the caller keeps its own. Null gives an
// empty holder.
managed_object_ptr<desktop_device_connection::IDesktopChannelConnection> Counted(
    desktop_device_connection::IDesktopChannelConnection* connection) {
  if (connection) connection->AddRef();
  return managed_object_ptr<desktop_device_connection::IDesktopChannelConnection>(connection);
}

}  // namespace

DeviceAgentImpl::DeviceAgentImpl(desktop_device_connection::IDesktopChannelConnection* connection)
    : connection_(Counted(connection)) {}

int DeviceAgentImpl::load(uint32_t kind) {
  return kind == 0 ? load(std::set<uint32_t>{}) : load(std::set<uint32_t>{kind});
}

int DeviceAgentImpl::load(const std::set<uint32_t>& kinds) {
  managed_object_ptr<IDeviceDatabaseAccess> access;
  if (!create_device_database_access(connection_.get(), this, &access) || !access) return 2;
  managed_object_ptr<IDeviceDatabasesSummary> summary;
  if (access->get_databases_summary(&summary) != 0 || !summary) return 1;
  DatabaseInfo info;
  if (!summary->find_by_name(kDeviceAgentDatabase, info)) return 2;
  const auto id = static_cast<uint16_t>(info.id);
  // Both members must be set before summarize, since on_summary_entry filters by the kinds and
  // appends to the handles. Without the clearing, a second load on the same object would fetch the
  // earlier handles again.
  wanted_handles_.clear();
  wanted_kinds_ = kinds;

  if (wanted_kinds_.empty()) {
    if (access->get_records(id, 0, nullptr, 0, nullptr) != 0) return 1;
    loaded = 1;
    return 0;
  }
  if (access->summarize(id, 0, nullptr, 0, nullptr) != 0 || wanted_handles_.empty()) return 1;
  // The loop runs over a copy, so an entry appended during get_record cannot invalidate it.
  const std::vector<uint16_t> handles = wanted_handles_;
  for (uint16_t handle : handles) {
    DatabaseRecord record;
    if (access->get_record(id, handle, record) != 0) return 1;
    on_record(&record, 0, 0);
  }
  loaded = 1;
  return 0;
}

void DeviceAgentImpl::on_summary_entry(const DatabaseSummaryEntry* entry, uint32_t) {
  if (entry && wanted_kinds_.count(entry->unique_id & kKindMask)) wanted_handles_.push_back(entry->handle);
}

bool DeviceAgentImpl::on_record(DatabaseRecord* record, uint32_t, int32_t) {
  if (!record) return true;
  DeviceAgent::Fields fields;
  // A negative length is stored as 0.
  for (const DatabaseRecordField* f = record->first_field(); f; f = f->next)
    fields.emplace(f->type, DeviceAgent::CDeviceAgentItem(f->data, f->length > 0 ? static_cast<uint32_t>(f->length) : 0));
  add_record(record->unique_id, std::move(fields));
  return true;
}

DeviceAgentImpl* create_device_agent_reader(desktop_device_connection::IDesktopChannelConnection* connection) {
  return new (std::nothrow) DeviceAgentImpl(connection);
}

void install_device_agent_reader() {
  // Gives the library of agents a plain function without captures; the cast picks the agent base
  // of the two that the reader has.
  set_device_agent_source([](desktop_device_connection::IDesktopChannelConnection* connection) {
    return static_cast<DeviceAgent::CDeviceAgent*>(create_device_agent_reader(connection));
  });
}

LoaderDeviceAgent::LoaderDeviceAgent(desktop_device_connection::IDesktopChannelConnection* connection)
    : connection_(Counted(connection)) {}

int LoaderDeviceAgent::get_device_property_blob(DataBuffer* out) {
  if (!connection_) return 1;
  DeviceAgentInfo info;
  std::unique_ptr<DeviceAgentImpl> agent(create_device_agent_reader(connection_.get()));
  if (!agent) return 1;
  // A failure here does not stop the full read below; this answer counts just when that one fails.
  const int first = agent->load(0x07000000u);
  if (agent->load(0u) != 0) return first;
  const int decoded = agent->decode(info);
  if (decoded == 0 && out) *out = info.capabilities.capabilities;
  return decoded;
}

int LoaderDeviceAgent::read_device_info(DeviceAgentInfo* info, const std::set<uint32_t>& kinds) {
  if (!connection_) return 1;
  std::unique_ptr<DeviceAgentImpl> agent(create_device_agent_reader(connection_.get()));
  if (!agent) return 1;
  const int rc = agent->load(kinds);
  if (rc == 0 && info) agent->decode(*info);
  return rc;
}
