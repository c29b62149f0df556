/*
 * Carries packets between a host and the personality of a simulated device through two queues, one
 * for each direction. Host writes are queued and handled by a drain task on the device's thread,
 * while packets for the host are queued for reading and announced by an event posted to the host's
 * thread. One mutex guards the queues, the open flag and the callbacks; personalities are touched
 * on the device's thread only, without it. Start has to come before the first write, so that the
 * personality exists when the drain runs. Closing happens once, empties both queues and leaves the
 * personalities to a last task.
 */
#include "platform/devsim/simulator/SimChannel.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/devsim/simulator/EventThread.h"
#include "platform/devsim/simulator/SimulatedDevice.h"

namespace devsim {

namespace {

// Spare blocks a channel keeps: enough for the frames in flight of a
// request and its answer.
constexpr size_t kSpareBlocks = 8;

// Takes what the device discards on a channel without a handler.
class SilentPersonality : public Personality {
 public:
  void OnPacket(ChannelContext&, const Packet&) override {}
};

}  // namespace

SimChannel::SimChannel(std::shared_ptr<SimulatedDevice> device, std::string name, bool desktop)
    : device_(std::move(device)), name_(std::move(name)), desktop_(desktop) {}

SimChannel::~SimChannel() = default;

// The thread is held as a plain pointer and not owned, so it has to outlive any event this channel
// may still post to it.
void SimChannel::SetHostEvents(EventThread* thread, std::function<void()> onData, std::function<void()> onClosed,
                               std::function<void()> onCheckClient) {
  std::lock_guard<std::mutex> hold(lock_);
  hostThread_ = thread;
  onData_ = std::move(onData);
  onClosed_ = std::move(onClosed);
  onCheckClient_ = std::move(onCheckClient);
}

void SimChannel::RequestClientStatus() {
  EventThread* thread = nullptr;
  std::function<void()> onCheck;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!open_) return;
    thread = hostThread_;
    onCheck = onCheckClient_;
  }
  if (thread && onCheck) thread->Post(onCheck);
}

// Never returns null: a name or protocol without a handler gets one that ignores its packets. On
// ordinary channels the device's own choice comes before the process-wide registration.
std::unique_ptr<Personality> SimChannel::MakePersonality(uint8_t protocolId) {
  PersonalityFactory factory;
  if (desktop_) {
    factory = FindDesktopProtocol(protocolId);
  } else {
    factory = device_->PersonalityFor(name_);
    if (!factory) factory = FindPersonality(name_);
  }
  std::unique_ptr<Personality> made = factory ? factory(*device_) : nullptr;
  if (!made) made = std::make_unique<SilentPersonality>();
  return made;
}

Personality* SimChannel::PersonalityFor(uint8_t protocolId) {
  if (!desktop_) return personality_.get();
  for (auto& [id, p] : protocols_)
    if (id == protocolId) return p.get();
  // A desktop protocol's handler is made and opened when its first packet arrives, not in Start,
  // since one desktop channel can carry several protocols.
  protocols_.emplace_back(protocolId, MakePersonality(protocolId));
  protocols_.back().second->OnOpen(*this);
  return protocols_.back().second.get();
}

void SimChannel::Start() {
  // The task holds the channel itself, so it lives until the task has run even if the host lets go
  // of it first.
  auto self = shared_from_this();
  device_->LogEvent("channel opened: " + name_);
  device_->Thread().Post([self] {
    if (!self->desktop_) {
      self->personality_ = self->MakePersonality(0);
      self->personality_->OnOpen(*self);
    }
  });
}

HRESULT SimChannel::Write(const uint8_t* bytes, size_t length, uint8_t protocolId) {
  bool post = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!open_) return kChannelClosed;
    Packet packet;
    if (!spare_.empty()) {
      packet.bytes = std::move(spare_.back());
      spare_.pop_back();
    }
    packet.bytes.assign(bytes, bytes + length);
    packet.protocolId = protocolId;
    toDeviceBytes_ += length;
    toDevice_.push_back(std::move(packet));
    // At most one drain is pending or running. The flag changes under the same lock as the queue,
    // so a packet is either seen by the current drain or posts a new one.
    if (!drainPosted_) drainPosted_ = post = true;
  }
  if (post) {
    auto self = shared_from_this();
    device_->Thread().Post([self] { self->Drain(); });
  }
  return win::S_OK;
}

void SimChannel::KeepSpare(std::vector<uint8_t>&& bytes) {
  if (spare_.size() < kSpareBlocks && bytes.capacity() > 0) spare_.push_back(std::move(bytes));
}

void SimChannel::Drain() {
  Packet packet;
  for (;;) {
    // Stalled packets stay queued and still count in QueueInfo. Clearing the flag lets the next
    // write post another drain, which looks at the fault again.
    if (device_->Faults().Find(name_, kFaultStallWrites)) {
      std::lock_guard<std::mutex> hold(lock_);
      KeepSpare(std::move(packet.bytes));
      drainPosted_ = false;
      return;
    }
    uint64_t number = 0;
    {
      std::lock_guard<std::mutex> hold(lock_);
      // Gives back the block of the packet handled in the previous round; in the first round there
      // is none and nothing is kept.
      KeepSpare(std::move(packet.bytes));
      if (!open_ || toDevice_.empty()) {
        drainPosted_ = false;
        return;
      }
      packet = std::move(toDevice_.front());
      toDevice_.pop_front();
      toDeviceBytes_ -= packet.bytes.size();
      number = ++hostPackets_;
    }
    // Sleeps without the lock, so the host can go on writing, but whatever else is posted to the
    // device's thread waits too.
    if (auto delay = device_->Faults().Find(name_, kFaultDelay); delay && !delay->args.empty())
      std::this_thread::sleep_for(std::chrono::milliseconds(delay->args[0]));
    if (Personality* p = PersonalityFor(packet.protocolId)) p->OnPacket(*this, packet);
    // The packet that reaches the limit is still handled: with an argument of 3 the channel closes
    // after the third, and Close discards those still queued.
    if (auto closeAfter = device_->Faults().Find(name_, kFaultCloseAfter);
        closeAfter && !closeAfter->args.empty() && number >= static_cast<uint64_t>(closeAfter->args[0])) {
      CloseFromDevice();
      return;
    }
  }
}

bool SimChannel::SendToHost(Packet packet) {
  EventThread* thread = nullptr;
  std::function<void()> onData;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!open_) return false;
    // Dropped packets are numbered too, so with "drop 2" the packet after the lost one is still
    // number 3. The sender gets true for a dropped packet, as if it had been delivered.
    uint64_t number = ++devicePackets_;
    if (auto drop = device_->Faults().Find(name_, kFaultDrop); drop && drop->Names(static_cast<int64_t>(number)))
      return true;
    if (auto cut = device_->Faults().Find(name_, kFaultShortFrame);
        cut && cut->Names(static_cast<int64_t>(number)) && !packet.bytes.empty())
      packet.bytes.pop_back();
    toHost_.push_back(std::move(packet));
    hostReadable_.notify_all();
    thread = hostThread_;
    onData = onData_;
  }
  if (thread && onData) thread->Post(std::move(onData));
  return true;
}

// With nothing queued the marks are left as they were. When the buffer is too small the length
// stays 0, so the caller does not learn the size it needs.
HRESULT SimChannel::Read(uint8_t* buffer, size_t capacity, size_t* length, Packet* marks) {
  std::lock_guard<std::mutex> hold(lock_);
  *length = 0;
  if (!open_) return kChannelClosed;
  if (toHost_.empty()) return win::S_OK;
  Packet& next = toHost_.front();
  if (next.bytes.size() > capacity) return kPacketTooLarge;
  if (!next.bytes.empty()) std::memcpy(buffer, next.bytes.data(), next.bytes.size());
  *length = next.bytes.size();
  if (marks) {
    marks->protocolId = next.protocolId;
    marks->moreFollows = next.moreFollows;
    marks->isStatus = next.isStatus;
    marks->status = next.status;
  }
  toHost_.pop_front();
  return win::S_OK;
}

HRESULT SimChannel::ReadWaiting(uint8_t* buffer, size_t capacity, size_t* length, Packet* marks,
                                std::chrono::milliseconds wait) {
  {
    // The lock is released before Read takes it again, as the mutex is not recursive. Another
    // reader may take the packet in between, and the answer is then S_OK with length 0. A close
    // also ends the wait, and Read then reports it.
    std::unique_lock<std::mutex> hold(lock_);
    if (!hostReadable_.wait_for(hold, wait, [this] { return !open_ || !toHost_.empty(); })) {
      *length = 0;
      return kReadTimedOut;
    }
  }
  return Read(buffer, capacity, length, marks);
}

HRESULT SimChannel::QueueInfo(DWORD* packets, DWORD* bytes) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!open_) return kChannelClosed;
  *packets = static_cast<DWORD>(toDevice_.size());
  DWORD queued = static_cast<DWORD>(toDeviceBytes_);
  if (device_->Faults().Find(name_, kFaultShrinkingQueue)) {
    // The first query takes off nothing: with 10 bytes queued, successive queries report 10, 9, 8.
    // The result stops at 0 instead of wrapping around.
    uint32_t query = queueQueries_++;
    queued = queued > query ? queued - query : 0;
  }
  *bytes = queued;
  return win::S_OK;
}

HRESULT SimChannel::Reply(uint32_t value) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!open_) return kChannelClosed;
  }
  device_->LogEvent("reply " + std::to_string(value) + " on " + name_);
  auto self = shared_from_this();
  device_->Thread().Post([self, value] {
    if (self->desktop_) {
      // A reply carries no protocol id, so each protocol opened on the desktop channel so far
      // receives it.
      for (auto& [id, p] : self->protocols_) p->OnReply(*self, value);
    } else if (self->personality_) {
      self->personality_->OnReply(*self, value);
    }
  });
  return win::S_OK;
}

bool SimChannel::IsOpen() const {
  std::lock_guard<std::mutex> hold(lock_);
  return open_;
}

void SimChannel::Close(bool tellHost, const char* why) {
  EventThread* thread = nullptr;
  std::function<void()> onClosed;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Only the first close has an effect, so its caller decides whether the host is told: a Detach
    // after CloseFromHost raises no event.
    if (!open_) return;
    open_ = false;
    toDevice_.clear();
    toDeviceBytes_ = 0;
    toHost_.clear();
    hostReadable_.notify_all();
    spare_.clear();
    if (tellHost) {
      thread = hostThread_;
      onClosed = onClosed_;
    }
    onData_ = nullptr;
    onClosed_ = nullptr;
    onCheckClient_ = nullptr;
  }
  device_->LogEvent(std::string("channel closed (") + why + "): " + name_);
  device_->ChannelClosed(name_, this);
  auto self = shared_from_this();
  // Posted even when already on the device's thread: a personality may close the channel from
  // inside OnPacket and must not be destroyed during its own call.
  device_->Thread().Post([self] {
    if (self->personality_) self->personality_->OnClose(*self);
    for (auto& [id, p] : self->protocols_) p->OnClose(*self);
    self->personality_.reset();
    self->protocols_.clear();
  });
  if (thread && onClosed) thread->Post(onClosed);
}

void SimChannel::CloseFromHost() { Close(false, "host"); }

void SimChannel::ReleaseFromHost() { Close(true, "host"); }

void SimChannel::CloseFromDevice() { Close(true, "device"); }

void SimChannel::Detach() { Close(true, "detached"); }

}  // namespace devsim
