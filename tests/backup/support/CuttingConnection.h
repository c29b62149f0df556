#pragma once
// Wraps a real desktop channel connection and cuts the last byte off every
// extended record message (0x4F, 0x50) whose record id is chosen, so the
// record arrives cut inside its last field.

#include <functional>
#include <vector>

#include "ScriptedConnection.h"

namespace backup_test {

class CuttingConnection : public IManagedObjectImpl<desktop_device_connection::IDesktopChannelConnection> {
 public:
  CuttingConnection(desktop_device_connection::IDesktopChannelConnection* inner, std::function<bool(uint32_t)> cut)
      : inner_(inner), cut_(std::move(cut)) {
    inner_->AddRef();
  }
  ~CuttingConnection() override { inner_->Release(); }

  void disconnect() override { inner_->disconnect(); }
  int32_t send(uint8_t id, const void* bytes, uint32_t length) override { return inner_->send(id, bytes, length); }
  int32_t recv(desktop_device_connection::IDesktopChannelPacket** packet) override {
    const int32_t rc = inner_->recv(packet);
    if (rc != 0 || !*packet) return rc;
    desktop_device_connection::IDesktopChannelPacket* p = *packet;
    const bool first = !inMessage_;
    inMessage_ = !p->is_status() && !p->is_final();
    // The record id follows the command, the header version and size, the
    // version and the handle.
    if (first && !p->is_status() && p->is_final() && p->length() > 11 &&
        (p->data()[0] == 0x4F || p->data()[0] == 0x50)) {
      const uint8_t* b = p->data();
      const uint32_t uid = b[7] | b[8] << 8 | b[9] << 16 | static_cast<uint32_t>(b[10]) << 24;
      if (cut_(uid)) {
        ScriptedPacket cut{std::vector<uint8_t>(b, b + p->length() - 1), false, false, 0};
        p->Release();
        *packet = new ScriptedChannelPacket(cut);
        ++cuts;
      }
    }
    return 0;
  }
  int32_t send_reply(uint32_t value) override { return inner_->send_reply(value); }
  int32_t get_core_app_version(uint16_t* version) override { return inner_->get_core_app_version(version); }
  int32_t get_protocol_id(const char* name, uint8_t* id) override { return inner_->get_protocol_id(name, id); }
  int32_t get_max_packet_size(uint32_t* size) override { return inner_->get_max_packet_size(size); }
  int32_t get_device(desktop_device_connection::IDevice** device) override { return inner_->get_device(device); }
  bool is_connected() override { return inner_->is_connected(); }

  int cuts = 0;

 private:
  desktop_device_connection::IDesktopChannelConnection* inner_;
  std::function<bool(uint32_t)> cut_;
  bool inMessage_ = false;
};

}  // namespace backup_test
