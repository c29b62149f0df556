#pragma once
// A message channel between two processes of the user, carrying
// stringtagpacket messages. One end listens and publishes a connect string;
// the other end connects with it. The RPC engine, the forced-load server
// and the client library all run on this one channel.

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/core/WinTypes.h"

class stringtagpacket;
class InterProcessCommunication;
class SyncEvent;

// What a receive in order came to. With kTaken the caller holds its order
// lock and the packet is the oldest the channel had.
enum class IpcInOrder { kUnsupported, kTaken, kWoken, kNothing, kTimedOut, kClosed };

class InterProcessCommunicationNotify {
 public:
  virtual ~InterProcessCommunicationNotify() = default;
  // Never called by the channel.
  virtual void OnDisconnected(InterProcessCommunication* channel) = 0;
  // The listener's peer has connected; runs on the channel's reader thread
  // with the channel's lock held, so it must not wait for the channel.
  virtual void OnConnected(InterProcessCommunication* channel) = 0;
};

class InterProcessCommunication {
 public:
  virtual ~InterProcessCommunication() = default;
  virtual bool Listen(std::string* connectString) = 0;
  virtual void Close() = 0;
  virtual bool Connect(const std::string& connectString) = 0;
  // True once the peer acknowledged the message.
  virtual bool Send(const stringtagpacket& packet) = 0;
  // timeoutMs -1 waits without limit.
  virtual bool Receive(stringtagpacket* packet, int32_t timeoutMs) = 0;
  // The calling thread's last platform error.
  virtual DWORD LastError() = 0;
  // Sends the packet with every entry of `overrides` set on top, as Send
  // would send such a copy. A channel may write it without the copy.
  virtual bool SendWithOverrides(const stringtagpacket& packet, const stringtagpacket& overrides);
  // SendWithOverrides, giving the message's number on the channel (0 when
  // the channel does not number them).
  virtual bool SendNumbered(const stringtagpacket& packet, const stringtagpacket& overrides, uint64_t* number);
  // For a channel whose sends do not wait for the peer's acknowledgement:
  // waits up to the time for message `number` to be acknowledged. False,
  // and the channel closed, when it is not.
  virtual bool AwaitAcknowledgement(uint64_t /*number*/, uint32_t /*timeoutMs*/) { return true; }

  // Receives for several threads that each take packets and handle them
  // under one lock of theirs (`order`), so that packets are handled in the
  // order they came whichever thread took them. ReceiveInOrder waits, as a
  // receiver in place, for a frame or for one of `wakes` (kWoken, its index
  // in `woken`); a frame is taken without the lock (so the peer goes on),
  // then the lock is locked and the oldest packet taken. kNothing: a frame
  // came but another thread had taken the packets first. ReceiveQueuedInOrder
  // waits only for packets the channel took while no receiver was in place.
  // kUnsupported (nothing done) for a channel without them or one not yet
  // connected; timeoutMs -1 waits without limit.
  virtual IpcInOrder ReceiveInOrder(stringtagpacket* /*packet*/, std::mutex& /*order*/, SyncEvent* const* /*wakes*/,
                                    unsigned /*count*/, int32_t /*timeoutMs*/, unsigned* /*woken*/) {
    return IpcInOrder::kUnsupported;
  }
  virtual IpcInOrder ReceiveQueuedInOrder(stringtagpacket* /*packet*/, std::mutex& /*order*/, int32_t /*timeoutMs*/) {
    return IpcInOrder::kUnsupported;
  }
};
