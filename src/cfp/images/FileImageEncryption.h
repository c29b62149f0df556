#pragma once
// The two streams of an enciphered flash dump (the dump and the session
// key enciphered for the maker) and the FORM/REDF container they are saved
// as. The bytes are stored and written as received, never interpreted.

#include <cstdint>
#include <cstdio>

#include "cfp/images/GrowableBuffer.h"

namespace QOR_CFP {

class FileImageEncryption {
 public:
  FileImageEncryption();
  virtual ~FileImageEncryption();
  FileImageEncryption(const FileImageEncryption&) = delete;
  FileImageEncryption& operator=(const FileImageEncryption&) = delete;

  // Empties both streams.
  void ResetEncryption();
  // 0, or 3 when memory runs out.
  int AppendDump(const void* bytes, uint32_t count);
  int AppendKey(const void* bytes, uint32_t count);

  // Writes "FORM", size, "REDF", the "EDMP" chunk and the "EKEY" chunk.
  // 0; 4 for a null file; 20 when a write falls short.
  int WriteEncryptedContainer(FILE* file) const;

  const GrowableBuffer& DumpBuffer() const { return dump_; }
  const GrowableBuffer& KeyBuffer() const { return key_; }

 private:
  GrowableBuffer dump_;
  GrowableBuffer key_;
};

// Identifier, big-endian 32-bit length, the bytes, and a 0x00 pad byte when
// the length is odd. 0, or 20 on a short write.
int WriteContainerChunk(FILE* file, const GrowableBuffer& buffer, const char identifier[4]);

}  // namespace QOR_CFP
