#pragma once
// The engine's frame transport. The engine hands whole frames to it; the
// transport does any line framing. Every operation answers a result code of
// the engine's space (0 success).

#include <cstdint>

namespace QOR_CFP {

// Transport kinds the engine passes on to its hardware description.
enum TransportKind : int32_t {
  kTransportSerial = 1,
  kTransportUsb = 2,
};

// Channel kinds of Open.
enum ChannelKind : int {
  kChannelBootLoader = 0,
  kChannelRamLoader = 1,
  kChannelBootNuke = 2,
  kChannelVandrel = 3,
  kChannelUpl = 4,
};

class Transport {
 public:
  explicit Transport(int32_t kind) : kind_(kind) {}
  virtual ~Transport() = default;
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  int32_t Kind() const { return kind_; }

  // Ends every present and later wait of the transport as aborted (1).
  virtual int Abort() = 0;
  virtual int Open(int channelKind, int timeoutMs) = 0;
  virtual int CloseChannel(bool wait) = 0;
  virtual int Close() = 0;
  virtual int SendFrame(const uint8_t* data, int length) = 0;
  // 0 with *length the frame's size, or -1 when nothing came in time.
  virtual int ReceiveFrame(uint8_t* buffer, int* length, int capacity, int timeoutMs) = 0;
  // Milliseconds the caller should allow for the reply to a transfer.
  virtual int DefaultTimeout(int transferSize, int minimumMs) = 0;
  // Reads and drops one queued frame.
  virtual int Purge(bool wait, int count, int timeoutMs) = 0;
  virtual int MaxFrameSize() = 0;

 protected:
  int32_t kind_;
};

}  // namespace QOR_CFP
