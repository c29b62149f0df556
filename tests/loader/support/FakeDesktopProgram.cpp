/*
 * Plays the desktop end of the channel by script. Start opens the channel and launches a thread in
 * Serve, which passes each received packet to Answer; Answer notes what came in and sends at most
 * one packet back. The counters and kept values are shared with the caller's thread under lock_,
 * while script_ is not changed after construction and is read without it. The policy status
 * methods work on a separate shared-memory block and need no Start.
 */
#include "loader/support/FakeDesktopProgram.h"

#include <chrono>
#include <cstring>

#include "foundation/streams/StringTagPacket.h"
#include "servicebooks/secure/DesktopChannelSecret.h"
#include "servicebooks/secure/SecureChannel.h"

class FakeDesktopProgram::Notify : public InterProcessCommunicationNotify {
 public:
  void OnDisconnected(InterProcessCommunication*) override {}
  void OnConnected(InterProcessCommunication*) override {}
};

FakeDesktopProgram::FakeDesktopProgram(Script script)
    : script_(std::move(script)), notify_(std::make_unique<Notify>()) {}

// The thread uses channel_, so it must be joined before the channel goes. The join can last as
// long as a Receive and a scripted delay.
FakeDesktopProgram::~FakeDesktopProgram() {
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
  channel_.reset();
}

bool FakeDesktopProgram::Start() {
  channel_.reset(createIPCSharedMemory(notify_.get(), kBufferBytes));
  if (!channel_ || !channel_->Listen(&connectString_)) return false;
  thread_ = std::thread([this] { Serve(); });
  return true;
}

void FakeDesktopProgram::Serve() {
  while (!stop_.load()) {
    stringtagpacket request;
    if (!channel_->Receive(&request, 100)) continue;
    Answer(request);
  }
}

void FakeDesktopProgram::Answer(const stringtagpacket& request) {
  std::u16string type;
  request.getString("type", &type);
  stringtagpacket answer;
  if (type == u"request_servicebook") {
    {
      // Held only while the values are stored, so the getters don't wait through the scripted
      // delay.
      std::lock_guard<std::mutex> hold(lock_);
      ++serviceBookRequests_;
      std::u16string caps;
      request.getString("deviceCaps", &caps);
      deviceCaps_.assign(caps.begin(), caps.end());
      request.getInt("verCoreApps", &coreAppVersion_);
    }
    if (script_.answerServiceBook)
      answer.setString("servicebook", std::u16string(script_.serviceBook.begin(), script_.serviceBook.end()));
    else if (script_.answerError)
      answer.setString("error", std::u16string(script_.error.begin(), script_.error.end()));
    else
      return;
  } else if (type == u"sc_request_1") {
    {
      std::lock_guard<std::mutex> hold(lock_);
      // Counts requests that end up without an answer too.
      ++passwordRequests_;
    }
    if (!script_.answerPassword) return;
    uint8_t secret[kDesktopChannelSecretSize] = {};
    if (script_.wrongSecret)
      std::memset(secret, 0x5A, sizeof(secret));
    else if (!GetDesktopChannelSecret(secret))
      return;
    try {
      std::unique_ptr<SecureChannel> responder = CreateSecureChannelResponder(secret, sizeof(secret));
      if (!ReadSecureChannelRequest(*responder, request) ||
          !WriteSecureChannelResponse(*responder, script_.password.c_str(), answer))
        return;
    } catch (const SecureChannelError&) {
      return;
    }
  } else {
    return;
  }
  // Sleeps on the serving thread, so a following request isn't read until this answer is sent.
  if (script_.delayMs) std::this_thread::sleep_for(std::chrono::milliseconds(script_.delayMs));
  channel_->Send(answer);
}

int FakeDesktopProgram::ServiceBookRequests() {
  std::lock_guard<std::mutex> hold(lock_);
  return serviceBookRequests_;
}

std::string FakeDesktopProgram::DeviceCaps() {
  std::lock_guard<std::mutex> hold(lock_);
  return deviceCaps_;
}

int32_t FakeDesktopProgram::CoreAppVersion() {
  std::lock_guard<std::mutex> hold(lock_);
  return coreAppVersion_;
}

int FakeDesktopProgram::PasswordRequests() {
  std::lock_guard<std::mutex> hold(lock_);
  return passwordRequests_;
}

bool FakeDesktopProgram::HoldPolicyStatus() {
  if (policyStatus_) return true;
  auto block = std::make_unique<CSharedMemory>();
  if (!block->Create(2, kPolicyStatusName, nullptr, 0)) return false;
  // Kept only once Create succeeded, so a failed call can be tried again.
  policyStatus_ = std::move(block);
  return true;
}

// On false, status is left untouched. Bytes 0x34, 0x12 in the block read as 0x1234, the low byte
// coming first.
bool FakeDesktopProgram::ReadPolicyStatus(uint16_t* status) {
  CSharedMemory block;
  // A block this call made new was never published.
  if (!block.Create(2, kPolicyStatusName, nullptr, 0) || block.createdNew || block.size < 2) return false;
  if (!block.Lock(5000)) return false;
  *status = static_cast<uint16_t>(block.view[0] | block.view[1] << 8);
  block.Unlock();
  return true;
}
