#pragma once
// The shared-memory channel. Each end owns a named buffer and two named
// auto-reset events (a frame was written; a frame was taken) and writes its
// frames (32-bit little-endian length, then a packet's binary form) into
// the other end's buffer, one at a time, waiting for the acknowledgement.
// The connect string is the hex text of a packet naming the three objects.
//
// A frame is parsed straight out of the shared buffer (zeroed as it is
// read) and acknowledged once the packet is queued or handed to the
// receiver, so packets keep the order of their frames. A Receive that
// finds nothing queued takes the next frame itself, into the storage of
// the receiver's packet; the reader thread then only watches, and takes
// the frames that arrive while nobody receives. A Receive that fails
// leaves the packet as it was, or empty when a frame it took was bad.
//
// The objects are private to the user (0600). With unlinkNamesOnceOpened
// each end removes the names of its own three objects as soon as the peer
// is known to hold them (the listener on the names message, the connector
// on its first frame from the listener): from then on the connect string,
// which other processes can read on a command line, opens nothing.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/ipc/InterProcessCommunication.h"
#include "foundation/ipc/SharedMemory.h"
#include "foundation/streams/StringTagPacket.h"
#include "foundation/threads/RecursiveMutex.h"
#include "foundation/threads/SyncEvent.h"
#include "foundation/threads/tmpThread.h"

struct IpcChannelOptions {
  bool unlinkNamesOnceOpened = false;
  uint32_t acknowledgementTimeoutMs = 5000;
  // A send returns once its frame is written and signalled; the next send
  // (or AwaitAcknowledgement) waits for the acknowledgement. For a peer
  // whose answers show that a frame was taken, so that no thread sleeps
  // for an acknowledgement that comes a moment later anyway.
  bool acknowledgeLater = false;
};

class IPCSharedMemory : public InterProcessCommunication, public tmpThread {
 public:
  IPCSharedMemory(InterProcessCommunicationNotify* notify, uint32_t bufferSize, const std::u16string& bufferName,
                  const std::u16string& sendEventName, const std::u16string& sendCompleteEventName,
                  const IpcChannelOptions& options);
  ~IPCSharedMemory() override;

  bool Listen(std::string* connectString) override;
  void Close() override;
  bool Connect(const std::string& connectString) override;
  bool Send(const stringtagpacket& packet) override;
  bool Receive(stringtagpacket* packet, int32_t timeoutMs) override;
  DWORD LastError() override;
  bool SendWithOverrides(const stringtagpacket& packet, const stringtagpacket& overrides) override;
  bool SendNumbered(const stringtagpacket& packet, const stringtagpacket& overrides, uint64_t* number) override;
  bool AwaitAcknowledgement(uint64_t number, uint32_t timeoutMs) override;
  IpcInOrder ReceiveInOrder(stringtagpacket* packet, std::mutex& order, SyncEvent* const* wakes, unsigned count,
                            int32_t timeoutMs, unsigned* woken) override;
  IpcInOrder ReceiveQueuedInOrder(stringtagpacket* packet, std::mutex& order, int32_t timeoutMs) override;

  // The reader thread's stop also ends its watch of the send event.
  void SignalStop() override;
  void Stop(int32_t timeoutMs) override;
  void Stop() override;

  bool valid() const { return valid_; }
  // 0 closed, 1 waiting, 2 connected.
  int state();
  const std::u16string& bufferName() const { return bufferName_; }
  const std::u16string& sendEventName() const { return sendEventName_; }
  const std::u16string& sendCompleteEventName() const { return sendCompleteEventName_; }

 protected:
  void Run() override;

 private:
  enum class Frame { Closed, Consumed, Delivered };
  bool OpenPeer(const stringtagpacket& names);
  stringtagpacket NamesPacket() const;
  void UnlinkOwnNames();
  bool SendFrame(const stringtagpacket& packet, const stringtagpacket* overrides, uint64_t* number);
  // With sendOrder_ held: the wait for the frame not yet acknowledged.
  bool AwaitUnacknowledged(uint32_t timeoutMs);
  // With sendOrder_ held: waits for the acknowledgement of the frame sent
  // last (waking the peer's reader for it after a moment). False, and the
  // channel closed, when it does not come in time.
  bool AwaitAcknowledgement(const std::shared_ptr<SyncEvent>& acknowledged, const std::shared_ptr<SyncEvent>& signal,
                            uint32_t timeoutMs);
  // Takes the frame the peer signalled: a packet goes to `receiver` when
  // given (in its turn behind queued ones), else to the queue (waking a
  // queue receiver only with `signalQueued`), parsed into the storage of
  // `storage` (moved out of it; its old values are overwritten by the
  // parse or wiped) or of the kept spare. Closed when the channel is or
  // becomes closed.
  Frame TakeFrame(stringtagpacket* receiver, bool signalQueued = true, stringtagpacket* storage = nullptr);
  // The oldest queued packet; false when none (or closed).
  bool TakeQueued(stringtagpacket* packet, bool* closed);

  const uint32_t bufferSize_;
  const IpcChannelOptions options_;
  std::atomic<int> state_{0};  // changed under lock_
  bool valid_ = false;
  bool isListener_ = false;
  bool namesUnlinked_ = false;
  InterProcessCommunicationNotify* notify_;
  std::u16string bufferName_, sendEventName_, sendCompleteEventName_;
  CSharedMemory ownBuffer_, peerBuffer_;
  SyncEvent ownSend_, ownSendComplete_;
  // Shared so that a send waiting for its acknowledgement keeps the event
  // while Close drops the channel's reference.
  std::shared_ptr<SyncEvent> peerSend_, peerSendComplete_;
  SyncEvent received_;
  std::deque<stringtagpacket> queue_;
  stringtagpacket spare_;  // storage for the reader's next packet, values wiped
  // Receivers waiting on the own send event themselves.
  std::atomic<int32_t> receiversInPlace_{0};
  RecursiveMutex lock_;
  std::mutex sendOrder_;
  // Frames sent and acknowledged so far, and with acknowledgeLater the
  // events of the one sent and not yet acknowledged (null when none).
  // Guarded by sendOrder_.
  uint64_t framesSent_ = 0, framesAcknowledged_ = 0;
  std::shared_ptr<SyncEvent> unacknowledged_, unacknowledgedSignal_;
};

// A channel with three fresh names; null only when memory runs out. A
// channel whose buffer could not be made is returned with valid() false.
IPCSharedMemory* createIPCSharedMemory(InterProcessCommunicationNotify* notify, uint32_t bufferSize,
                                       const IpcChannelOptions& options = {});
