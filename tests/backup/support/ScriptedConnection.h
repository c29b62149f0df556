/*
 * Replaces a device with a fixed list of packets. Each recv wraps the next script entry in a new
 * packet object, whatever was sent before, so the script must be in the order the host will read.
 * Sends and replies always succeed and are stored in two separate vectors, which a test compares
 * afterwards.
 */
#pragma once
// A desktop channel connection that plays scripted device packets and
// records what the host sends; past the script every receive fails (15).

#include <cstdint>
#include <vector>

#include "device_connection/DeviceInterfaces.h"

namespace backup_test {

struct ScriptedPacket {
  std::vector<uint8_t> bytes;
  bool more = false;  // more packets of the message follow
  bool status = false;
  uint16_t code = 0;
};

// Owns a copy of its script entry, so it stays valid independently of the connection. The read
// position affects only read_data; data and length always cover the whole packet.
class ScriptedChannelPacket : public IManagedObjectImpl<desktop_device_connection::IDesktopChannelPacket> {
 public:
  explicit ScriptedChannelPacket(const ScriptedPacket& p) : p_(p) {}
  void reset() override { at_ = 0; }
  bool is_status() override { return p_.status; }
  uint32_t length() override { return static_cast<uint32_t>(p_.bytes.size()); }
  const uint8_t* data() override { return p_.bytes.data(); }
  uint16_t status() override { return p_.code; }
  bool is_final() override { return !p_.more; }
  int32_t read_data(void* destination, uint32_t count, uint32_t* read) override {
    if (!destination || !read || count == 0) return 8;
    // A short read is not an error: with 5 bytes and the position at 3, a request for 4 copies 2.
    // The next read returns 0 with a count of 0.
    const size_t n = std::min<size_t>(count, p_.bytes.size() - at_);
    std::copy(p_.bytes.begin() + static_cast<std::ptrdiff_t>(at_),
              p_.bytes.begin() + static_cast<std::ptrdiff_t>(at_ + n), static_cast<uint8_t*>(destination));
    at_ += n;
    *read = static_cast<uint32_t>(n);
    return 0;
  }
  int32_t seek(uint32_t offset) override {
    // An offset equal to the size is allowed and means the end. Refusing larger ones keeps the
    // subtraction in read_data from wrapping.
    if (offset > p_.bytes.size()) return 8;
    at_ = offset;
    return 0;
  }

 private:
  ScriptedPacket p_;
  size_t at_ = 0;
};

class ScriptedConnection : public IManagedObjectImpl<desktop_device_connection::IDesktopChannelConnection> {
 public:
  explicit ScriptedConnection(std::vector<ScriptedPacket> script) : script_(std::move(script)) {}
  void disconnect() override {}
  int32_t send(uint8_t, const void* bytes, uint32_t length) override {
    const auto* b = static_cast<const uint8_t*>(bytes);
    // Copied because the caller's buffer may be reused after the call; the channel id is not kept.
    sent.emplace_back(b, b + length);
    return 0;
  }
  int32_t recv(desktop_device_connection::IDesktopChannelPacket** packet) override {
    // The packet pointer is left untouched here, so callers must check the result first.
    if (next_ >= script_.size()) return 15;
    *packet = new ScriptedChannelPacket(script_[next_++]);
    return 0;
  }
  int32_t send_reply(uint32_t value) override {
    replies.push_back(value);
    return 0;
  }
  int32_t get_core_app_version(uint16_t* version) override {
    *version = 0;
    return 0;
  }
  int32_t get_protocol_id(const char*, uint8_t* id) override {
    *id = 1;
    return 0;
  }
  int32_t get_max_packet_size(uint32_t* size) override {
    *size = 512;
    return 0;
  }
  int32_t get_device(desktop_device_connection::IDevice** device) override {
    *device = nullptr;
    return 8;
  }
  // Stays true even after disconnect or when the script has run out.
  bool is_connected() override { return true; }

  std::vector<std::vector<uint8_t>> sent;
  std::vector<uint32_t> replies;

 private:
  std::vector<ScriptedPacket> script_;
  size_t next_ = 0;
};

}  // namespace backup_test
