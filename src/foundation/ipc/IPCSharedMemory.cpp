#include "foundation/ipc/IPCSharedMemory.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "foundation/text/CreateUuidString.h"
#include "foundation/text/HexText.h"
#include "foundation/text/WideToNarrow.h"
#include "platform/core/LastError.h"
#include "platform/core/Wipe.h"
#include "platform/threading/Event.h"
#include "platform/threading/Wait.h"

namespace {

constexpr uint64_t kNoLimit = ~uint64_t{0};
// How long a frame waits for a receiver that is between two receives
// before the reader takes it: a wake of the reader per frame would double
// the hand-offs of a round trip. At least 2 ms, and past the next timer
// tick: a shorter wait would arm the processor's next timer event on
// every frame sent, which costs more than the rest of the round trip in a
// virtual machine.
uint32_t ReceiverGraceMs() { return platform::PastNextTickMilliseconds(2); }

std::string Narrow(const std::u16string& text) {
  WideToNarrow narrow(text.c_str(), false);
  return narrow.Text() ? std::string(narrow.Text()) : std::string();
}

std::u16string ReadName(const stringtagpacket& packet, const char* tag) {
  std::u16string value;
  packet.getString(tag, &value);
  return value;
}

}  // namespace

IPCSharedMemory::IPCSharedMemory(InterProcessCommunicationNotify* notify, uint32_t bufferSize,
                                 const std::u16string& bufferName, const std::u16string& sendEventName,
                                 const std::u16string& sendCompleteEventName, const IpcChannelOptions& options)
    : bufferSize_(bufferSize),
      options_(options),
      notify_(notify),
      bufferName_(bufferName),
      sendEventName_(sendEventName),
      sendCompleteEventName_(sendCompleteEventName),
      received_(false, false) {
  bool events = ownSend_.CreateNamed(Narrow(sendEventName_).c_str(), false, false, nullptr) &&
                ownSendComplete_.CreateNamed(Narrow(sendCompleteEventName_).c_str(), false, false, nullptr) &&
                received_.Handle() != nullptr;
  valid_ = events && ownBuffer_.Create(bufferSize_, Narrow(bufferName_).c_str(), nullptr, 0) &&
           ownBuffer_.createdNew && ownBuffer_.size >= bufferSize_;
}

IPCSharedMemory::~IPCSharedMemory() {
  Stop();
  Close();
  peerBuffer_.Close();
  ownBuffer_.Close();
}

int IPCSharedMemory::state() {
  RecursiveMutexLock hold(lock_);
  return state_;
}

DWORD IPCSharedMemory::LastError() { return win::GetLastError(); }

stringtagpacket IPCSharedMemory::NamesPacket() const {
  stringtagpacket names;
  names.setString("sendBufferGuid", bufferName_);
  names.setString("eventSendGuid", sendEventName_);
  names.setString("eventSendCompleteGuid", sendCompleteEventName_);
  return names;
}

bool IPCSharedMemory::Listen(std::string* connectString) {
  if (!valid_) return false;
  connectString->clear();
  stringtagpacket names = NamesPacket();
  std::vector<uint8_t> bytes(names.serializedSize());
  names.serializeTo(bytes.data());
  BytesToHex(connectString, bytes.data(), bytes.size());
  {
    RecursiveMutexLock hold(lock_);
    state_ = 1;
    isListener_ = true;
  }
  return Start();
}

bool IPCSharedMemory::Connect(const std::string& connectString) {
  stringtagpacket own = NamesPacket();
  {
    RecursiveMutexLock hold(lock_);
    if (!valid_ || state_ != 0) return false;
    state_ = 1;
    const size_t length = connectString.size() / 2;
    std::vector<uint8_t> bytes;
    stringtagpacket peer;
    bool opened = length <= bufferSize_;
    if (opened) {
      bytes.resize(length);
      opened = HexToBytes(bytes.data(), length, connectString) && peer.parse(bytes.data(), length) && OpenPeer(peer);
    }
    if (!opened) {
      peerBuffer_.Close();
      state_ = 0;
      return false;
    }
  }
  if (!Send(own)) {
    RecursiveMutexLock hold(lock_);
    peerBuffer_.Close();
    state_ = 0;
    return false;
  }
  {
    RecursiveMutexLock hold(lock_);
    state_ = 2;
  }
  return Start();
}

bool IPCSharedMemory::OpenPeer(const stringtagpacket& names) {
  const std::string buffer = Narrow(ReadName(names, "sendBufferGuid"));
  const std::string send = Narrow(ReadName(names, "eventSendGuid"));
  const std::string sendComplete = Narrow(ReadName(names, "eventSendCompleteGuid"));
  peerBuffer_.Close();
  if (!peerBuffer_.Create(bufferSize_, buffer.c_str(), nullptr, 0) || peerBuffer_.createdNew ||
      peerBuffer_.size < bufferSize_) {
    // Either not there (we just made a stray one) or too small for frames
    // of our size: a peer of another size cannot be served.
    peerBuffer_.Close();
    return false;
  }
  auto peerSend = std::shared_ptr<SyncEvent>(new (std::nothrow) SyncEvent);
  auto peerSendComplete = std::shared_ptr<SyncEvent>(new (std::nothrow) SyncEvent);
  if (!peerSend || !peerSendComplete || !peerSend->Open(send.c_str()) ||
      !peerSendComplete->Open(sendComplete.c_str())) {
    peerBuffer_.Close();
    return false;
  }
  peerSend_ = std::move(peerSend);
  peerSendComplete_ = std::move(peerSendComplete);
  return true;
}

void IPCSharedMemory::UnlinkOwnNames() {
  if (!options_.unlinkNamesOnceOpened || namesUnlinked_) return;
  namesUnlinked_ = true;
  ownBuffer_.UnlinkName();
  platform::UnlinkEventName(ownSend_.Handle());
  platform::UnlinkEventName(ownSendComplete_.Handle());
}

void IPCSharedMemory::Run() {
  for (;;) {
    // The count first: a frame signalled after it ends the watch at once.
    const uint32_t seen = platform::EventStateChanges(ownSend_.Handle());
    if (StopEvent().IsSignalled()) return;
    // A receiver waiting in Receive takes the frame itself, without a
    // hand-off through this thread. The reader stands by: a frame wakes it
    // only when no receiver waits for it.
    if (receiversInPlace_.load(std::memory_order_seq_cst) == 0 && ownSend_.Wait32(0) == 1) {
      if (TakeFrame(nullptr) == Frame::Closed) return;
      continue;
    }
    platform::WatchEventOnStandby(ownSend_.Handle(), seen, win::INFINITE);
  }
}

void IPCSharedMemory::SignalStop() {
  tmpThread::SignalStop();
  platform::NudgeEvent(ownSend_.Handle());  // ends the reader's watch
}

void IPCSharedMemory::Stop(int32_t timeoutMs) {
  SignalStop();
  tmpThread::Stop(timeoutMs);
}

void IPCSharedMemory::Stop() { Stop(-1); }

IPCSharedMemory::Frame IPCSharedMemory::TakeFrame(stringtagpacket* receiver, bool signalQueued,
                                                  stringtagpacket* storage) {
  uint32_t length = 0;
  std::memcpy(&length, ownBuffer_.view, 4);  // little-endian host
  // Whatever happens, the storage's old values go: by the parse into it,
  // or with `own`, which wipes them as it goes.
  stringtagpacket own = storage ? std::move(*storage) : stringtagpacket();
  {
    RecursiveMutexLock hold(lock_);
    if (state_ == 0) return Frame::Closed;
    if (length > bufferSize_ - 4) {
      state_ = 0;  // not acknowledged: the peer's send fails too
      return Frame::Closed;
    }
    // A packet for the queue is parsed into the storage a receiver gave back.
    if (receiver == nullptr && !storage) own = std::move(spare_);
  }
  // Parsed straight out of the shared buffer, outside the lock: the peer
  // writes nothing more before the acknowledgement, and senders on this
  // side go on meanwhile. A receiver's packet lends its storage. Nothing
  // of a frame (it may carry a password) stays in the shared buffer once
  // it has been taken: the parse zeroes what it reads.
  stringtagpacket& packet = receiver ? *receiver : own;
  bool parsed = false;
  try {
    parsed = packet.parseAndWipe(ownBuffer_.view + 4, length);
  } catch (const std::bad_alloc&) {
    platform::WipeBytes(ownBuffer_.view + 4, length);
  }
  if (!parsed) packet.clear();
  Frame result = Frame::Consumed;
  bool wake = false;
  {
    RecursiveMutexLock hold(lock_);
    if (state_ == 0 || !parsed) {
      state_ = 0;
      ownSendComplete_.Set();
      packet.clear();
      return Frame::Closed;
    }
    if (state_ == 1) {
      ownSendComplete_.Set();
      if (receiver) receiver->clear();  // (receivers take frames only once connected)
      if (OpenPeer(packet)) {
        state_ = 2;
        UnlinkOwnNames();
        if (notify_) notify_->OnConnected(this);
      } else {
        state_ = 0;
      }
      return Frame::Consumed;  // the names message is never delivered
    }
    if (!isListener_) UnlinkOwnNames();
    try {
      if (receiver == nullptr) {
        queue_.push_back(std::move(packet));
        wake = signalQueued && queue_.size() == 1;
      } else if (!queue_.empty()) {
        // Older packets first: this one queues behind them.
        queue_.push_back(std::move(packet));
        packet = std::move(queue_.front());
        queue_.pop_front();
        wake = true;
      }
      result = receiver ? Frame::Delivered : Frame::Consumed;
    } catch (const std::bad_alloc&) {
      packet.clear();  // acknowledged but lost: as if the peer had not sent it
    }
  }
  // Set once the lock is free, so the woken receiver does not at once
  // block on it; acknowledged last, so the peer's next frame comes behind
  // this packet.
  if (wake) received_.Set();
  ownSendComplete_.Set();
  return result;
}

bool IPCSharedMemory::TakeQueued(stringtagpacket* packet, bool* closed) {
  stringtagpacket taken;
  {
    RecursiveMutexLock hold(lock_);
    *closed = state_ == 0;
    if (state_ == 0 || queue_.empty()) return false;
    taken = std::move(queue_.front());
    queue_.pop_front();
    if (!queue_.empty()) received_.Set();
  }
  // What the receiver's packet held is wiped where it lies (outside the
  // lock) and its storage kept for the reader's next parse.
  packet->wipeValuesInPlace();
  std::swap(*packet, taken);
  RecursiveMutexLock hold(lock_);
  if (spare_.empty()) spare_ = std::move(taken);
  return true;
}

bool IPCSharedMemory::Send(const stringtagpacket& packet) { return SendFrame(packet, nullptr, nullptr); }

bool IPCSharedMemory::SendWithOverrides(const stringtagpacket& packet, const stringtagpacket& overrides) {
  return SendFrame(packet, &overrides, nullptr);
}

bool IPCSharedMemory::AwaitAcknowledgement(const std::shared_ptr<SyncEvent>& acknowledged,
                                           const std::shared_ptr<SyncEvent>& signal, uint32_t timeoutMs) {
  // A receiver of the peer's that said it would be back has a moment to
  // take the frame itself; then the peer's reader is woken for it.
  const uint32_t grace = std::min(ReceiverGraceMs(), timeoutMs);
  bool signalled = acknowledged->Wait32(grace) == 1;
  if (!signalled && grace < timeoutMs) {
    platform::WakeEventStandby(signal->Handle());
    signalled = acknowledged->Wait32(timeoutMs - grace) == 1;
  }
  if (!signalled) {
    RecursiveMutexLock hold(lock_);
    state_ = 0;
  }
  return signalled;
}

bool IPCSharedMemory::AwaitUnacknowledged(uint32_t timeoutMs) {
  const bool taken = AwaitAcknowledgement(unacknowledged_, unacknowledgedSignal_, timeoutMs);
  unacknowledged_.reset();
  unacknowledgedSignal_.reset();
  if (taken) framesAcknowledged_ = framesSent_;
  return taken;
}

bool IPCSharedMemory::AwaitAcknowledgement(uint64_t number, uint32_t timeoutMs) {
  std::lock_guard<std::mutex> order(sendOrder_);
  if (framesAcknowledged_ >= number) return true;
  // Frames are taken in order: one not acknowledged is the last one sent,
  // else its acknowledgement never came.
  return unacknowledged_ && AwaitUnacknowledged(timeoutMs);
}

bool IPCSharedMemory::SendNumbered(const stringtagpacket& packet, const stringtagpacket& overrides,
                                   uint64_t* number) {
  return SendFrame(packet, &overrides, number);
}

bool IPCSharedMemory::SendFrame(const stringtagpacket& packet, const stringtagpacket* overrides, uint64_t* number) {
  std::lock_guard<std::mutex> order(sendOrder_);
  // The peer's buffer is free once the frame before has been taken.
  if (unacknowledged_ && !AwaitUnacknowledged(options_.acknowledgementTimeoutMs)) return false;
  std::shared_ptr<SyncEvent> acknowledged, signal;
  uint8_t* view = nullptr;
  bool later = false;
  {
    RecursiveMutexLock hold(lock_);
    if (state_ == 0 || !peerSend_ || !peerSendComplete_ || peerBuffer_.view == nullptr) return false;
    acknowledged = peerSendComplete_;
    signal = peerSend_;
    view = peerBuffer_.view;
    // Only once connected: the names message is acknowledged before the
    // listener knows this end.
    later = options_.acknowledgeLater && state_ == 2;
  }
  // Written outside the lock, so the reader and receivers of this end go
  // on meanwhile: the peer's buffer stays mapped while the channel lives,
  // and only the holder of sendOrder_ writes to it.
  const size_t size = overrides ? packet.serializedSizeWith(*overrides) : packet.serializedSize();
  if (size == 0 || size > bufferSize_ - 4) return false;
  const uint32_t length = static_cast<uint32_t>(size);
  std::memcpy(view, &length, 4);  // little-endian host
  if (overrides) packet.serializeToWith(view + 4, *overrides);
  else packet.serializeTo(view + 4);
  signal->Set();
  if (number) *number = framesSent_ + 1;
  ++framesSent_;
  if (later) {
    unacknowledged_ = std::move(acknowledged);
    unacknowledgedSignal_ = std::move(signal);
    return true;
  }
  if (!AwaitAcknowledgement(acknowledged, signal, options_.acknowledgementTimeoutMs)) return false;
  framesAcknowledged_ = framesSent_;
  return true;
}

bool IPCSharedMemory::Receive(stringtagpacket* packet, int32_t timeoutMs) {
  const bool limited = timeoutMs >= 0;
  const uint64_t deadline = limited ? win::GetTickCount64() + static_cast<uint64_t>(timeoutMs) : 0;
  for (;;) {
    const uint64_t now = limited ? win::GetTickCount64() : 0;
    const uint64_t wait = !limited ? kNoLimit : (now < deadline ? deadline - now : 0);
    const bool connected = state_.load() == 2;
    bool closed = false;
    if (!connected) {
      if (received_.Wait(wait) != 1) return false;
      return TakeQueued(packet, &closed);
    }
    // Connected: wait on the own send event too, and take a frame here
    // rather than through the reader thread. A frame signalled before the
    // next receive then waits for it a moment rather than wake the reader.
    platform::DeferEventStandby(ownSend_.Handle());
    receiversInPlace_.fetch_add(1, std::memory_order_seq_cst);
    SyncEvent* waits[2] = {&received_, &ownSend_};
    const int woken = SyncEvent::WaitForMultiple(2, waits, wait, false);
    receiversInPlace_.fetch_sub(1, std::memory_order_seq_cst);
    if (woken == 2) return TakeFrame(packet) == Frame::Delivered;
    bool got = woken == 1 && TakeQueued(packet, &closed);
    // A frame signalled while this receiver waited but not taken by it: the
    // reader saw a receiver and left it, so it is taken here (behind the
    // packet just taken, if any).
    if (!closed && ownSend_.Wait32(0) == 1) {
      const Frame frame = TakeFrame(got ? nullptr : packet);
      got = got || frame == Frame::Delivered;
    }
    if (got || closed || woken != 1) return got;
    // Woken for a packet another receiver took first: wait on.
  }
}

IpcInOrder IPCSharedMemory::ReceiveInOrder(stringtagpacket* packet, std::mutex& order, SyncEvent* const* wakes,
                                           unsigned count, int32_t timeoutMs, unsigned* woken) {
  constexpr unsigned kMostWakes = 7;
  const int state = state_.load();
  if (state == 0) return IpcInOrder::kClosed;
  if (state != 2 || count > kMostWakes) return IpcInOrder::kUnsupported;
  SyncEvent* waits[kMostWakes + 1] = {&ownSend_};
  for (unsigned i = 0; i < count; ++i) waits[i + 1] = wakes[i];
  platform::DeferEventStandby(ownSend_.Handle());
  receiversInPlace_.fetch_add(1, std::memory_order_seq_cst);
  const int got = SyncEvent::WaitForMultiple(count + 1, waits, timeoutMs < 0 ? kNoLimit : static_cast<uint64_t>(timeoutMs),
                                             false);
  receiversInPlace_.fetch_sub(1, std::memory_order_seq_cst);
  if (got != 1) {
    // A frame signalled while this receiver waited, which the reader left
    // to it: queued for the queue's receiver, as the reader would have.
    if (ownSend_.Wait32(0) == 1 && TakeFrame(nullptr) == Frame::Closed) return IpcInOrder::kClosed;
    if (got >= 2) {
      *woken = static_cast<unsigned>(got - 2);
      return IpcInOrder::kWoken;
    }
    return got == 0 ? IpcInOrder::kTimedOut : IpcInOrder::kClosed;
  }
  // Taken at once and without the order lock, so the peer goes on even
  // while another thread holds the lock (and perhaps waits for the peer);
  // the packet queues in its turn and the oldest is handed out under the
  // lock. Nobody else is woken for it: this thread takes one itself. It is
  // parsed into the receiver's storage, overwriting what that held (a
  // handled call's values), so they need no wipe of their own.
  if (TakeFrame(nullptr, false, packet) == Frame::Closed) return IpcInOrder::kClosed;
  order.lock();
  bool closed = false;
  if (TakeQueued(packet, &closed)) return IpcInOrder::kTaken;
  order.unlock();
  return closed ? IpcInOrder::kClosed : IpcInOrder::kNothing;
}

IpcInOrder IPCSharedMemory::ReceiveQueuedInOrder(stringtagpacket* packet, std::mutex& order, int32_t timeoutMs) {
  for (;;) {
    if (received_.Wait(timeoutMs < 0 ? kNoLimit : static_cast<uint64_t>(timeoutMs)) != 1) return IpcInOrder::kTimedOut;
    order.lock();
    bool closed = false;
    if (TakeQueued(packet, &closed)) return IpcInOrder::kTaken;
    order.unlock();
    if (closed) return IpcInOrder::kClosed;
    if (timeoutMs >= 0) return IpcInOrder::kNothing;
  }
}

void IPCSharedMemory::Close() {
  RecursiveMutexLock hold(lock_);
  state_ = 0;
  received_.Set();
  peerSend_.reset();
  peerSendComplete_.reset();
  queue_.clear();
}

IPCSharedMemory* createIPCSharedMemory(InterProcessCommunicationNotify* notify, uint32_t bufferSize,
                                       const IpcChannelOptions& options) {
  try {
    return new IPCSharedMemory(notify, bufferSize, CreateUuidString(), CreateUuidString(), CreateUuidString(),
                               options);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
