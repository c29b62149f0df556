/*
 * Passes container bytes through one entry, Put, which keeps the count and CRC-32 register and
 * then hands the piece to the sink's own Take. MemorySink copies it into a fixed buffer;
 * DeflateSink compresses it into a buffer that grows on demand, and needs Finish after the last
 * Put to complete the stream. The first non-zero result of Take stays in result_ and turns later
 * Puts into no-ops.
 */
#include "cfp/images/factory/ContainerSink.h"

#include <cstring>
#include <new>

#include "foundation/digest/Crc.h"

namespace QOR_CFP {

void ContainerSink::Put(const uint8_t* bytes, uint32_t length) {
  if (result_ != 0 || length == 0) return;
  if (keepCrc_) crc_ = UpdateCrc32(crc_, bytes, length);
  count_ += length;
  result_ = Take(bytes, length);
}

void ContainerSink::Put32(uint32_t value) {
  // Low byte first on any host: 0x00010007 goes out as 07 00 01 00.
  const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  Put(bytes, 4);
}

int MemorySink::Take(const uint8_t* bytes, uint32_t length) {
  if (buffer_ == nullptr || length > capacity_ - used_) return 2;
  std::memcpy(buffer_ + used_, bytes, length);
  used_ += length;
  return 0;
}

DeflateSink::DeflateSink(uint64_t expected, uint32_t skip) : skip_(skip) {
  if (deflateInit(&stream_, Z_DEFAULT_COMPRESSION) != Z_OK) return;
  started_ = true;
  const uint64_t body = expected > skip ? expected - skip : 0;
  capacity_ = compressBound(static_cast<uLong>(body));
  output_.reset(new (std::nothrow) uint8_t[capacity_]);
  // Without a buffer avail_out is 0, so the first Run calls Grow, which tries again with 4096
  // bytes.
  if (!output_) capacity_ = 0;
  stream_.next_out = output_.get();
  stream_.avail_out = static_cast<uInt>(capacity_);
}

DeflateSink::~DeflateSink() {
  if (started_) deflateEnd(&stream_);
}

// A stream that outgrows its bound (it should not) gets a larger buffer.
int DeflateSink::Grow() {
  const uint64_t used = stream_.total_out;
  const uint64_t capacity = capacity_ < 4096 ? 4096 : capacity_ * 2;
  if (capacity > 0xFFFFFFFFu) return 2;
  std::unique_ptr<uint8_t[]> larger(new (std::nothrow) uint8_t[capacity]);
  if (!larger) return 3;
  if (used != 0) std::memcpy(larger.get(), output_.get(), used);
  output_ = std::move(larger);
  capacity_ = capacity;
  // The stream still points into the old buffer, so its output position must be set anew.
  stream_.next_out = output_.get() + used;
  stream_.avail_out = static_cast<uInt>(capacity_ - used);
  return 0;
}

int DeflateSink::Run(int flush) {
  for (;;) {
    if (stream_.avail_out == 0)
      if (int rc = Grow(); rc != 0) return rc;
    const int z = deflate(&stream_, flush);
    if (z == Z_STREAM_END) return 0;
    if (z == Z_MEM_ERROR) return 3;
    if (z != Z_OK && z != Z_BUF_ERROR) return 2;
    // No progress although there was room: the stream is broken.
    if (z == Z_BUF_ERROR && stream_.avail_out != 0) return 2;
    // Once the input is consumed a Z_NO_FLUSH run is done, though deflate may still hold output
    // back until Finish.
    if (flush == Z_NO_FLUSH && stream_.avail_in == 0) return 0;
  }
}

int DeflateSink::Take(const uint8_t* bytes, uint32_t length) {
  if (!started_) return 3;
  if (skip_ != 0) {
    // With skip 8, two opening 4-byte pieces are dropped whole; a first piece of 10 bytes would
    // lose 8 and pass on 2.
    const uint32_t dropped = length < skip_ ? length : skip_;
    skip_ -= dropped;
    bytes += dropped;
    length -= dropped;
    if (length == 0) return 0;
  }
  stream_.next_in = const_cast<Bytef*>(bytes);
  stream_.avail_in = length;
  return Run(Z_NO_FLUSH);
}

int DeflateSink::Finish() {
  if (GetResult() != 0) return GetResult();
  if (!started_) return 3;
  stream_.next_in = nullptr;
  stream_.avail_in = 0;
  return Run(Z_FINISH);
}

}  // namespace QOR_CFP
