#pragma once
// The raw reader of a device's "Dozevedi Vudav" database: records keyed by
// their 32-bit id (top byte the record kind), each a map from field tag to
// the field's bytes. The reader over the database protocol comes with the
// data backup; until a source is installed, create_device_agent gives null.

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "device_connection/DeviceInterfaces.h"
#include "device_connection/agent/DeviceAgentInfo.h"

namespace DeviceAgent {

class CDeviceAgentItem {
 public:
  CDeviceAgentItem() = default;
  CDeviceAgentItem(const void* bytes, uint32_t length) { assign(length, bytes); }
  virtual ~CDeviceAgentItem() = default;
  CDeviceAgentItem(const CDeviceAgentItem&) = default;
  CDeviceAgentItem& operator=(const CDeviceAgentItem&) = default;

  bool assign(uint32_t length, const void* bytes);
  const uint8_t* data() const { return bytes_.empty() ? nullptr : bytes_.data(); }
  uint32_t length() const { return static_cast<uint32_t>(bytes_.size()); }

 private:
  std::vector<uint8_t> bytes_;
};

using Fields = std::map<uint8_t, CDeviceAgentItem>;
using Records = std::map<uint32_t, Fields>;

inline constexpr uint32_t kRecordKindHardware = 0x03000000;
inline constexpr uint32_t kRecordKindSoftware = 0x04000000;

class CDeviceAgent {
 public:
  virtual ~CDeviceAgent() = default;
  // Reads the records of the kinds given (top-byte values); 0 on success.
  virtual int load(const std::set<uint32_t>& kinds) = 0;
  // One kind, or every kind for 0.
  virtual int load(uint32_t kind) = 0;

  // Inserts a record under a new id (0); an id already present keeps its
  // first record (3).
  int add_record(uint32_t id, Fields fields);

  // 1 when nothing was loaded (info untouched); else every record in id
  // order, the lists sorted, 0.
  int decode(DeviceAgentInfo& info) const;
  static void decode_record(DeviceAgentInfo& info, uint32_t id, const Fields& fields);

  int32_t loaded = 0;
  Records records;
};

// An agent over records handed to it: a load keeps those of the kinds
// asked for. A load of a kind with no record still succeeds.
class CRecordMapAgent : public CDeviceAgent {
 public:
  explicit CRecordMapAgent(Records all) : all_(std::move(all)) {}
  int load(const std::set<uint32_t>& kinds) override;
  int load(uint32_t kind) override;

 private:
  Records all_;
};

}  // namespace DeviceAgent

// Makes an agent reading over the channel; null when none can be made.
using device_agent_source =
    std::function<DeviceAgent::CDeviceAgent*(desktop_device_connection::IDesktopChannelConnection* channel)>;

// A new agent from the installed source, or null without one.
DeviceAgent::CDeviceAgent* create_device_agent(desktop_device_connection::IDesktopChannelConnection* channel);
// Installs the source (an empty one removes it); gives the previous one.
device_agent_source set_device_agent_source(device_agent_source source);
