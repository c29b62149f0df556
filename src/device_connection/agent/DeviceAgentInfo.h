#pragma once
// The decoded "Dozevedi Vudav" data of a device: typed members per record
// kind, filled by DeviceAgent::CDeviceAgent::decode.

#include <cstdint>
#include <string>
#include <vector>

// An owned copy of a byte string; empty is no bytes.
class DataBuffer {
 public:
  DataBuffer() = default;
  DataBuffer(const void* bytes, size_t count) { assign(bytes, count); }
  virtual ~DataBuffer() = default;
  DataBuffer(const DataBuffer&) = default;
  DataBuffer& operator=(const DataBuffer&) = default;

  // No bytes or a count of 0 makes it empty; so does a copy that cannot be
  // allocated.
  void assign(const void* bytes, size_t count);
  const uint8_t* data() const { return bytes_.empty() ? nullptr : bytes_.data(); }
  size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

struct AgentKind1Entry {
  std::u16string text2;  // tag 2/130; the sort key
  std::u16string text3;  // tag 3/131
  std::u16string text6;  // tag 6/134
  int32_t value1 = 0;
  int32_t value129 = 0;
  int32_t value4 = 0;
  int32_t value5 = 0;
  int32_t value7 = 0;
};

struct AgentKind2Entry {
  int32_t value1 = 0;
  int32_t value129 = 0;
  int32_t value3 = 0;
  std::u16string text2;  // tags 2/130
  std::u16string text4;  // tags 4/132; entries with it sort first
  std::u16string text5;
  std::u16string text6;
  std::u16string text7;
  std::u16string text8;
  std::u16string text9;
  std::u16string text10;
};

// Presence bits of a service book's optional fields.
inline constexpr uint32_t kServiceBookHas6 = 1;
inline constexpr uint32_t kServiceBookHas7 = 2;
inline constexpr uint32_t kServiceBookHas8 = 4;
inline constexpr uint32_t kServiceBookHasSsid = 8;

struct ServiceBookEntry {
  int32_t value1 = 0;
  int32_t value129 = 0;
  std::u16string name;          // tag 2/130
  std::u16string identifier;    // tag 3/131
  std::u16string service_type;  // tag 4/132
  DataBuffer data;              // tag 5
  int32_t value6 = 0;
  int32_t value7 = 0;
  std::u16string text8;  // tag 8 only
  int32_t ssid = 0;      // tag 9
  uint32_t present = 0;
};

struct AgentHardwareInfo {
  int32_t value1 = 0;
  int32_t value129 = 0;
  int32_t value2 = 0;
  int32_t value4 = 0;
  int32_t value5 = 0;
  int32_t value6 = 0;
  int32_t value11 = 0;
  int32_t value12 = 0;
  int32_t screen_width = 0;   // tag 14
  int32_t screen_height = 0;  // tag 13
  uint8_t byte9 = 0;
  DataBuffer blob10;
  std::u16string text16;
  std::u16string text8;
  std::u16string model;  // tag 3/131
  std::u16string text15;
  std::u16string text17;
  std::u16string text7;
};

struct AgentSoftwareInfo {
  int32_t value1 = 0;
  int32_t value129 = 0;
  int32_t block_values[3] = {0, 0, 0};  // the value block of tag 4
  uint8_t byte7 = 0;
  std::u16string platform_version;  // tag 2/130
  std::u16string software_version;  // tag 3/131
  std::u16string text6;
  std::u16string text5;
  std::u16string text10;
  std::u16string text8;
  int32_t value9 = 0;
};

struct AgentKind5Info {
  int32_t value1 = 0;
  int32_t value129 = 0;
  int32_t value2 = 0;
  int32_t value3 = 0;
  int32_t value4 = 0;
  int32_t value5 = 0;
};

struct AgentCapabilities {
  int32_t value1 = 0;
  int32_t value129 = 0;
  uint8_t byte16 = 0;
  DataBuffer capabilities;  // every field but tag 100, re-encoded
};

struct DeviceAgentInfo {
  std::vector<AgentKind1Entry> kind1;
  std::vector<AgentKind2Entry> kind2;
  std::vector<ServiceBookEntry> service_books;
  AgentHardwareInfo hardware;
  AgentSoftwareInfo software;
  AgentKind5Info kind5;
  AgentCapabilities capabilities;
};
