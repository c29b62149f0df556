#pragma once
// The invoking program of a forced load, for tests: it listens on a
// channel of 10,240 bytes, keeps every record it receives, one line each
// with its fields in order, and answers "passwordrequest" as told.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ipc/IPCSharedMemory.h"
#include "foundation/streams/StringTagPacket.h"

namespace forceload_test {

// How "passwordrequest" is answered.
struct PasswordScript {
  enum Kind { kPassword, kEmpty, kNoPassword, kBadType, kSilent, kLeave };
  Kind kind = kSilent;
  std::u16string password;
};

inline std::string Narrow(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

// One line: the packet type, then every other field as name=value, the
// integers after the strings, each set in name order.
inline std::string RecordLine(const stringtagpacket& record) {
  std::u16string type;
  record.getString("packettype", &type);
  std::string line = Narrow(type);
  for (const auto& [name, value] : record.strings())
    if (name != "packettype") line += " " + name + "=\"" + Narrow(value) + "\"";
  for (const auto& [name, value] : record.ints()) line += " " + name + "=" + std::to_string(value);
  return line;
}

class ForceLoadInvoker : public InterProcessCommunicationNotify {
 public:
  explicit ForceLoadInvoker(PasswordScript script = PasswordScript()) : script_(std::move(script)) {
    channel_.reset(createIPCSharedMemory(this, 10240));
  }
  ~ForceLoadInvoker() override {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (channel_) channel_->Close();
  }

  // Listens and starts reading; false when the channel cannot be made.
  bool Start() {
    if (!channel_ || !channel_->valid() || !channel_->Listen(&connectString_)) return false;
    thread_ = std::thread([this] { Serve(); });
    return true;
  }
  const std::string& ConnectString() const { return connectString_; }
  // Whether the program left (asked for a password with kLeave).
  bool Gone() const { return gone_; }

  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> hold(lock_);
    return lines_;
  }
  std::vector<stringtagpacket> Records() {
    std::lock_guard<std::mutex> hold(lock_);
    return records_;
  }
  // Waits (up to two minutes) for a record of the type.
  bool WaitFor(const std::string& type) {
    std::unique_lock<std::mutex> hold(lock_);
    return arrived_.wait_for(hold, std::chrono::minutes(2), [&] {
      for (const std::string& line : lines_)
        if (line.rfind(type, 0) == 0) return true;
      return false;
    });
  }

  void OnDisconnected(InterProcessCommunication*) override {}
  void OnConnected(InterProcessCommunication*) override {}

 private:
  void Serve() {
    while (!stop_ && !gone_) {
      stringtagpacket record;
      if (!channel_->Receive(&record, 100)) continue;
      {
        std::lock_guard<std::mutex> hold(lock_);
        lines_.push_back(RecordLine(record));
        records_.push_back(record);
      }
      arrived_.notify_all();
      std::u16string type;
      if (record.getString("packettype", &type) && type == u"passwordrequest") Answer();
    }
  }
  void Answer() {
    stringtagpacket answer;
    switch (script_.kind) {
      case PasswordScript::kPassword:
        answer.setString("packettype", u"passwordresponse");
        answer.setString("password", script_.password);
        break;
      case PasswordScript::kEmpty:
        answer.setString("packettype", u"passwordresponse");
        answer.setString("password", u"");
        break;
      case PasswordScript::kNoPassword:
        answer.setString("packettype", u"passwordresponse");
        break;
      case PasswordScript::kBadType:
        answer.setString("packettype", u"hello");
        answer.setString("password", script_.password);
        break;
      case PasswordScript::kSilent:
        return;
      case PasswordScript::kLeave:
        gone_ = true;
        channel_->Close();
        return;
    }
    channel_->Send(answer);
  }

  PasswordScript script_;
  std::unique_ptr<IPCSharedMemory> channel_;
  std::string connectString_;
  std::thread thread_;
  std::atomic<bool> stop_{false}, gone_{false};
  std::mutex lock_;
  std::condition_variable arrived_;
  std::vector<std::string> lines_;
  std::vector<stringtagpacket> records_;
};

}  // namespace forceload_test
