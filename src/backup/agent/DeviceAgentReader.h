#pragma once
// Reads the device's "Dozevedi Vudav" database over "Database Access":
// the records of chosen kinds (the top byte of a record's id) as raw
// fields, for the device agent's decoder; and the engine's small holder
// that runs one read and decodes it.
//
// load answers 0 loaded; 1 a device exchange failed or no record of the
// wanted kinds exists; 2 no access could be made on the connection, or the
// device has no "Dozevedi Vudav" database.

#include <cstdint>
#include <set>
#include <vector>

#include "backup/access/DeviceDatabaseAccess.h"
#include "device_connection/agent/DeviceAgent.h"

inline constexpr const char kDeviceAgentDatabase[] = "Dozevedi Vudav";

class DeviceAgentImpl : public DeviceAgent::CDeviceAgent, public IDeviceDatabaseAccessNotify {
 public:
  // Takes a counted reference; the connection may be null.
  explicit DeviceAgentImpl(desktop_device_connection::IDesktopChannelConnection* connection);
  ~DeviceAgentImpl() override = default;

  // An empty set reads every record.
  int load(const std::set<uint32_t>& kinds) override;
  // One kind, or every kind for 0.
  int load(uint32_t kind) override;

  // IDeviceDatabaseAccessNotify: collects the handles of wanted records,
  // and keeps every record handed over (the first of an id, the first
  // field of a type), however complete it is.
  void on_summary_entry(const DatabaseSummaryEntry* entry, uint32_t value) override;
  bool on_record(DatabaseRecord* record, uint32_t value, int32_t code) override;

 private:
  managed_object_ptr<desktop_device_connection::IDesktopChannelConnection> connection_;
  std::set<uint32_t> wanted_kinds_;
  std::vector<uint16_t> wanted_handles_;
};

// Null when memory runs out.
DeviceAgentImpl* create_device_agent_reader(desktop_device_connection::IDesktopChannelConnection* connection);
// Makes the reader the source of create_device_agent, so every agent read
// (the device file client's too) goes over "Database Access".
void install_device_agent_reader();

class LoaderDeviceAgent {
 public:
  explicit LoaderDeviceAgent(desktop_device_connection::IDesktopChannelConnection* connection);
  virtual ~LoaderDeviceAgent() = default;

  // The device's property data (the kind-7 record decoded) into out; 1
  // without a connection. When the full read fails, the answer of the
  // kind-7 read, and out stays as it was.
  int get_device_property_blob(DataBuffer* out);
  // The records of the kinds read and decoded into info; the read's answer
  // (1 without a connection).
  int read_device_info(DeviceAgentInfo* info, const std::set<uint32_t>& kinds);

 private:
  managed_object_ptr<desktop_device_connection::IDesktopChannelConnection> connection_;
};
