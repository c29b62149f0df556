#pragma once
// Where an encrypted flash dump goes: the device's enciphered dump stream
// and its wrapped session key, stored as received.

#include <cstdint>

namespace QOR_CFP {

class EncryptedDumpSink {
 public:
  virtual ~EncryptedDumpSink() = default;
  // Empties both streams before a dump starts.
  virtual void Reset() = 0;
  // 0, or the engine's error code.
  virtual int AppendDump(const void* bytes, uint32_t count) = 0;
  virtual int AppendKey(const void* bytes, uint32_t count) = 0;
};

}  // namespace QOR_CFP
