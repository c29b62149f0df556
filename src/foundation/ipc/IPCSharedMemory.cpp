#include "foundation/ipc/IPCSharedMemory.h"

#include <cstring>
#include <new>

#include "foundation/text/CreateUuidString.h"
#include "foundation/text/HexText.h"
#include "foundation/text/WideToNarrow.h"
#include "platform/core/LastError.h"
#include "platform/core/Wipe.h"
#include "platform/threading/Event.h"

namespace {

constexpr uint64_t kNoLimit = ~uint64_t{0};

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
  tmpThread::Stop();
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
  SyncEvent* waits[2] = {&StopEvent(), &ownSend_};
  for (;;) {
    if (SyncEvent::WaitForMultiple(2, waits, kNoLimit, false) != 2) return;
    uint32_t length = 0;
    std::memcpy(&length, ownBuffer_.view, 4);  // little-endian host
    {
      RecursiveMutexLock hold(lock_);
      if (state_ == 0) return;
      if (length > bufferSize_ - 4) {
        state_ = 0;
        return;
      }
    }
    // The frame and the parse belong to this thread alone: senders on this
    // side and Receive go on meanwhile.
    try {
      frame_.resize(length);
    } catch (const std::bad_alloc&) {
      RecursiveMutexLock hold(lock_);
      state_ = 0;
      return;
    }
    std::memcpy(frame_.data(), ownBuffer_.view + 4, length);
    // Nothing of a frame (it may carry a password) stays in the shared
    // buffer once it has been taken.
    platform::WipeBytes(ownBuffer_.view + 4, length);
    ownSendComplete_.Set();
    stringtagpacket packet;
    bool parsed = false;
    try {
      parsed = packet.parse(frame_.data(), length);
    } catch (const std::bad_alloc&) {
    }
    platform::WipeBytes(frame_.data(), length);  // frames may carry passwords
    bool wake = false;
    {
      RecursiveMutexLock hold(lock_);
      if (state_ == 0) return;
      if (!parsed) {
        state_ = 0;
        return;
      }
      if (state_ == 1) {
        if (OpenPeer(packet)) {
          state_ = 2;
          UnlinkOwnNames();
          if (notify_) notify_->OnConnected(this);
        } else {
          state_ = 0;
        }
        continue;
      }
      if (!isListener_) UnlinkOwnNames();
      try {
        queue_.push_back(std::move(packet));
      } catch (const std::bad_alloc&) {
        continue;  // acknowledged but lost: as if the peer had not sent it
      }
      wake = queue_.size() == 1;
    }
    // Set once the lock is free, so the woken receiver does not at once
    // block on it.
    if (wake) received_.Set();
  }
}

bool IPCSharedMemory::Send(const stringtagpacket& packet) {
  std::lock_guard<std::mutex> order(sendOrder_);
  std::shared_ptr<SyncEvent> acknowledged;
  {
    RecursiveMutexLock hold(lock_);
    if (state_ == 0 || !peerSend_ || !peerSendComplete_ || peerBuffer_.view == nullptr) return false;
    const size_t size = packet.serializedSize();
    if (size == 0 || size > bufferSize_ - 4) return false;
    const uint32_t length = static_cast<uint32_t>(size);
    std::memcpy(peerBuffer_.view, &length, 4);  // little-endian host
    packet.serializeTo(peerBuffer_.view + 4);
    acknowledged = peerSendComplete_;
    peerSend_->Set();
  }
  const bool signalled = acknowledged->Wait32(options_.acknowledgementTimeoutMs) == 1;
  if (!signalled) {
    RecursiveMutexLock hold(lock_);
    state_ = 0;
  }
  return signalled;
}

bool IPCSharedMemory::Receive(stringtagpacket* packet, int32_t timeoutMs) {
  const uint64_t wait = timeoutMs < 0 ? kNoLimit : static_cast<uint64_t>(timeoutMs);
  if (received_.Wait(wait) != 1) return false;
  RecursiveMutexLock hold(lock_);
  if (state_ == 0 || queue_.empty()) return false;
  *packet = std::move(queue_.front());
  queue_.pop_front();
  if (!queue_.empty()) received_.Set();
  return true;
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
