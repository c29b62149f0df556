#pragma once
// A message channel between two processes of the user, carrying
// stringtagpacket messages. One end listens and publishes a connect string;
// the other end connects with it. The RPC engine, the forced-load server
// and the client library all run on this one channel.

#include <cstdint>
#include <string>

#include "platform/core/WinTypes.h"

class stringtagpacket;
class InterProcessCommunication;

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
};
