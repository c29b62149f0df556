/*
 * Injects a single failure into an otherwise working connection. The four operations that can fail
 * ask Fails first: on a hit the code is returned and the wrapped connection never sees the call,
 * otherwise the call goes through unchanged. The remaining methods always forward.
 */
#pragma once
// Wraps a real desktop channel connection; the n-th call of one operation
// (send, recv, send_reply or get_protocol_id) answers a given code instead
// (12 or 15: failures the simulator cannot produce).

#include <string>

#include "device_connection/DeviceInterfaces.h"

namespace backup_test {

class FailingConnection : public IManagedObjectImpl<desktop_device_connection::IDesktopChannelConnection> {
 public:
  FailingConnection(desktop_device_connection::IDesktopChannelConnection* inner, std::string operation, int nth,
                    int32_t code)
      : inner_(inner), operation_(std::move(operation)), nth_(nth), code_(code) {
    // The wrapper holds its own reference until its destructor, so the caller may release its
    // pointer earlier.
    inner_->AddRef();
  }
  ~FailingConnection() override { inner_->Release(); }

  void disconnect() override { inner_->disconnect(); }
  int32_t send(uint8_t id, const void* bytes, uint32_t length) override {
    return Fails("send") ? code_ : inner_->send(id, bytes, length);
  }
  int32_t recv(desktop_device_connection::IDesktopChannelPacket** packet) override {
    return Fails("recv") ? code_ : inner_->recv(packet);
  }
  int32_t send_reply(uint32_t value) override { return Fails("send_reply") ? code_ : inner_->send_reply(value); }
  int32_t get_core_app_version(uint16_t* version) override { return inner_->get_core_app_version(version); }
  int32_t get_protocol_id(const char* name, uint8_t* id) override {
    return Fails("get_protocol_id") ? code_ : inner_->get_protocol_id(name, id);
  }
  int32_t get_max_packet_size(uint32_t* size) override { return inner_->get_max_packet_size(size); }
  int32_t get_device(desktop_device_connection::IDevice** device) override { return inner_->get_device(device); }
  bool is_connected() override { return inner_->is_connected(); }

 private:
  // The name is compared first, so only calls of the chosen operation are counted. Counting starts
  // at 1 and the match is exact: with nth 2 the first call passes, the second fails and the third
  // passes again.
  bool Fails(const char* operation) { return operation_ == operation && ++calls_ == nth_; }

  desktop_device_connection::IDesktopChannelConnection* inner_;
  std::string operation_;
  int nth_;
  int32_t code_;
  int calls_ = 0;
};

}  // namespace backup_test
