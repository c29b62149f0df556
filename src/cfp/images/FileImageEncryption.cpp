/*
 * Collects two byte streams in growable buffers and writes them as one chunked container with
 * big-endian sizes. Appends only extend the streams; the container is then built from both
 * buffers, outer header first and one padded chunk for each. Writing changes neither buffer, and
 * the caller still owns the open file.
 */
#include "cfp/images/FileImageEncryption.h"

namespace QOR_CFP {
namespace {

constexpr int kBadArgument = 4;
constexpr int kShortWrite = 20;

bool WriteAll(FILE* file, const void* bytes, size_t count) {
  return count == 0 || std::fwrite(bytes, 1, count, file) == count;
}

bool WriteBigEndian32(FILE* file, uint32_t value) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                            static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  return WriteAll(file, bytes, sizeof bytes);
}

}  // namespace

FileImageEncryption::FileImageEncryption() {
  GrowableBuffer::Init(&dump_);
  GrowableBuffer::Init(&key_);
}

FileImageEncryption::~FileImageEncryption() {
  GrowableBuffer::Free(&dump_);
  GrowableBuffer::Free(&key_);
}

void FileImageEncryption::ResetEncryption() {
  GrowableBuffer::Free(&dump_);
  GrowableBuffer::Free(&key_);
  GrowableBuffer::Init(&dump_);
  GrowableBuffer::Init(&key_);
}

// Also returns 4 when bytes is null and count is not zero.
int FileImageEncryption::AppendDump(const void* bytes, uint32_t count) {
  return GrowableBuffer::Append(&dump_, bytes, count);
}

int FileImageEncryption::AppendKey(const void* bytes, uint32_t count) {
  return GrowableBuffer::Append(&key_, bytes, count);
}

int WriteContainerChunk(FILE* file, const GrowableBuffer& buffer, const char identifier[4]) {
  if (!file) return kBadArgument;
  static const uint8_t kPad = 0;
  if (!WriteAll(file, identifier, 4) || !WriteBigEndian32(file, buffer.length) ||
      !WriteAll(file, buffer.data, buffer.length) ||
      ((buffer.length & 1) && !WriteAll(file, &kPad, 1)))
    return kShortWrite;
  return 0;
}

int FileImageEncryption::WriteEncryptedContainer(FILE* file) const {
  if (!file) return kBadArgument;
  // Counts what follows the size field: the 4-byte form type, two 8-byte chunk headers and both
  // streams padded to even length. A 5-byte dump and a 4-byte key give 20 + 5 + 1 + 4 = 30.
  const uint64_t formSize = 20 + uint64_t{dump_.length} + (dump_.length & 1) + key_.length +
                            (key_.length & 1);
  // The size field is 32 bits; a larger container cannot be described.
  if (formSize > UINT32_MAX) return kBadArgument;
  if (!WriteAll(file, "FORM", 4) || !WriteBigEndian32(file, static_cast<uint32_t>(formSize)) ||
      !WriteAll(file, "REDF", 4))
    return kShortWrite;
  int code = WriteContainerChunk(file, dump_, "EDMP");
  if (code == 0) code = WriteContainerChunk(file, key_, "EKEY");
  // Flushing here reports a failed buffered write as 20 instead of leaving it to the caller's
  // close.
  if (code == 0 && std::fflush(file) != 0) code = kShortWrite;
  return code;
}

}  // namespace QOR_CFP
