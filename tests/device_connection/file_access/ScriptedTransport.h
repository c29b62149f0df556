/*
 * Holds both directions of the link in memory: send adds to a record the test can read, and
 * Deliver fills a queue that recv empties one packet per call. A single mutex guards the queue,
 * the record, the flags and the notify pointer. Calls out to the test or the client are made after
 * it is released, so they may call back into the transport. The client has to connect before
 * Deliver or Close can reach it.
 */
#pragma once
// A packet transport whose device side is the test: it records every packet
// the client sends, lets the test answer from inside send, and delivers
// packets to the client as the device channel would.

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "device_connection/Transport.h"
#include "foundation/managed/ManagedObject.h"

namespace dftptest {

class ScriptedTransport : public IManagedObjectImpl<desktop_device_connection::ITransport> {
 public:
  ScriptedTransport(uint32_t transmitUnit, uint32_t receiveUnit) : transmitUnit_(transmitUnit), receiveUnit_(receiveUnit) {}

  // Called with each packet the client sends, after it is recorded.
  std::function<void(const std::string&)> onSend;
  // Answers "transmit_queue_size"; unset: the property fails.
  std::function<uint32_t()> queueSize;
  // Returned by connect, which stores the notify pointer even when this is set to a failure.
  int32_t connectResult = 0;

  int32_t connect(desktop_device_connection::ITransportNotify* notify) override {
    std::lock_guard<std::mutex> hold(lock_);
    notify_ = notify;
    return connectResult;
  }

  int32_t send(const void* data, uint32_t length) override {
    std::string packet(static_cast<const char*>(data), length);
    std::function<void(const std::string&)> handler;
    {
      std::lock_guard<std::mutex> hold(lock_);
      // A refused packet is neither recorded nor shown to the handler.
      if (released_ || failSends_) return 1;
      sent_.push_back(packet);
      handler = onSend;
    }
    // Runs without the lock: a handler that answers through Deliver takes the same mutex, which is
    // not recursive, and would otherwise deadlock.
    if (handler) handler(packet);
    return 0;
  }

  int32_t recv(void* buffer, uint32_t capacity, uint32_t* length) override {
    std::lock_guard<std::mutex> hold(lock_);
    *length = 0;
    if (released_) return 1;
    // An empty queue is a success with length 0, not an error.
    if (incoming_.empty()) return 0;
    const std::string& packet = incoming_.front();
    // A packet that does not fit is left in the queue, and the length stays 0.
    if (packet.size() > capacity) return 1;
    packet.copy(static_cast<char*>(buffer), packet.size());
    *length = static_cast<uint32_t>(packet.size());
    incoming_.pop_front();
    return 0;
  }

  int32_t release() override {
    std::lock_guard<std::mutex> hold(lock_);
    // There is no way back: from here on send and recv fail, even if packets are still queued.
    released_ = true;
    return 0;
  }

  int32_t get_property(const char* name, uint32_t* value) override {
    const std::string n(name);
    // Failures leave the value untouched and differ in their code: 4 for a queue size with no
    // callback set, 2 for an unknown name.
    if (n == "max_transmit_unit") *value = transmitUnit_;
    else if (n == "max_receive_unit") *value = receiveUnit_;
    else if (n == "transmit_queue_packets") *value = 0;
    else if (n == "transmit_queue_size" && queueSize) *value = queueSize();
    else return n == "transmit_queue_size" ? 4 : 2;
    return 0;
  }

  // Packets of at most the receive unit, each announced by on_data.
  void Deliver(const std::string& bytes, size_t piece = 0) {
    // With a receive unit of 200, 450 bytes go out as packets of 200, 200 and 50. An empty string
    // delivers nothing.
    if (piece == 0) piece = receiveUnit_;
    for (size_t at = 0; at < bytes.size(); at += piece) {
      desktop_device_connection::ITransportNotify* notify;
      {
        std::lock_guard<std::mutex> hold(lock_);
        incoming_.push_back(bytes.substr(at, piece));
        notify = notify_;
      }
      // Called once per packet and outside the lock, since the client may call recv from inside
      // on_data.
      if (notify) notify->on_data();
    }
  }

  // Only tells the client; packets already queued can still be received.
  void Close() {
    desktop_device_connection::ITransportNotify* notify;
    {
      std::lock_guard<std::mutex> hold(lock_);
      notify = notify_;
    }
    if (notify) notify->on_close();
  }

  std::vector<std::string> Sent() {
    std::lock_guard<std::mutex> hold(lock_);
    return sent_;
  }
  void ClearSent() {
    std::lock_guard<std::mutex> hold(lock_);
    sent_.clear();
  }
  void FailSends(bool fail) {
    std::lock_guard<std::mutex> hold(lock_);
    failSends_ = fail;
  }
  bool Released() {
    std::lock_guard<std::mutex> hold(lock_);
    return released_;
  }

 private:
  std::mutex lock_;
  uint32_t transmitUnit_;
  uint32_t receiveUnit_;
  // Not owned: the client's notify object must outlive any Deliver or Close.
  desktop_device_connection::ITransportNotify* notify_ = nullptr;
  std::deque<std::string> incoming_;
  std::vector<std::string> sent_;
  bool released_ = false;
  bool failSends_ = false;
};

// "DFTP/1.3 200" with a text/xml body.
inline std::string XmlAnswer(const std::string& body, const char* version = "1.3") {
  // The length is taken from the body itself, so the framing is right for any body. Passing
  // another version lets a test play a different device.
  return std::string("DFTP/") + version + " 200\r\nContent-type: text/xml\r\nContent-length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace dftptest
