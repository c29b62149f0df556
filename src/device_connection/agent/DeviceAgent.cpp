/*
 * Stores raw device records and hands out the agents that read them. An agent's load copies
 * records into its map, which decode later reads. New agents come from one process-wide source,
 * replaced and copied under a lock.
 */
#include "device_connection/agent/DeviceAgent.h"

#include <mutex>
#include <new>

// Running out of memory gives an empty buffer instead of an exception.
void DataBuffer::assign(const void* bytes, size_t count) {
  bytes_.clear();
  if (!bytes || count == 0) return;
  try {
    const auto* b = static_cast<const uint8_t*>(bytes);
    bytes_.assign(b, b + count);
  } catch (const std::bad_alloc&) {
    bytes_.clear();
  }
}

namespace DeviceAgent {

bool CDeviceAgentItem::assign(uint32_t length, const void* bytes) {
  const auto* b = static_cast<const uint8_t*>(bytes);
  if (!b || length == 0)
    bytes_.clear();
  else
    bytes_.assign(b, b + length);
  return true;
}

int CDeviceAgent::add_record(uint32_t id, Fields fields) {
  return records.emplace(id, std::move(fields)).second ? 0 : 3;
}

// Adds to what earlier loads brought in; nothing is cleared. Id 0x04000012 is taken when the set
// holds 0x04000000.
int CRecordMapAgent::load(const std::set<uint32_t>& kinds) {
  for (const auto& [id, fields] : all_) {
    if (kinds.count(id & 0xFF000000u)) add_record(id, fields);
  }
  loaded = 1;
  return 0;
}

int CRecordMapAgent::load(uint32_t kind) {
  if (kind == 0) {
    for (const auto& [id, fields] : all_) add_record(id, fields);
    loaded = 1;
    return 0;
  }
  return load(std::set<uint32_t>{kind & 0xFF000000u});
}

}  // namespace DeviceAgent

namespace {

std::mutex& SourceLock() {
  static std::mutex lock;
  return lock;
}

device_agent_source& Source() {
  static device_agent_source source;
  return source;
}

}  // namespace

DeviceAgent::CDeviceAgent* create_device_agent(desktop_device_connection::IDesktopChannelConnection* channel) {
  device_agent_source source;
  {
    std::lock_guard<std::mutex> hold(SourceLock());
    source = Source();
  }
  // Called on a copy with the lock released, so the source may itself install another.
  return source ? source(channel) : nullptr;
}

device_agent_source set_device_agent_source(device_agent_source source) {
  std::lock_guard<std::mutex> hold(SourceLock());
  device_agent_source previous = std::move(Source());
  Source() = std::move(source);
  return previous;
}
