/*
 * Inflates a zlib stream piece by piece into buffers the caller supplies. One z_stream carries the
 * position from call to call, so Start comes first, Read and Skip then take bytes in stream order,
 * and Finish drains the rest and checks the total. The first failure is stored through Fail, and
 * Start, Read and Finish then answer it without touching the stream.
 */
#include "cfp/images/factory/ContainerInflater.h"

#include <algorithm>

#include "foundation/digest/Crc.h"

namespace QOR_CFP {

namespace {

constexpr uint32_t kScratchSize = 16384;

}  // namespace

ContainerInflater::ContainerInflater(const uint8_t* stream, uint32_t length, uint64_t expected)
    : expected_(expected) {
  // Only the pointer is kept, so the caller's bytes must stay in place until the last read.
  stream_.next_in = const_cast<Bytef*>(stream);
  stream_.avail_in = length;
}

ContainerInflater::~ContainerInflater() {
  if (started_) inflateEnd(&stream_);
}

int ContainerInflater::Fail(int z) {
  if (result_ == 0) result_ = z == Z_MEM_ERROR ? 3 : 16;
  return result_;
}

int ContainerInflater::Start() {
  if (started_ || result_ != 0) return result_;
  const int z = inflateInit(&stream_);
  if (z != Z_OK) return Fail(z);
  started_ = true;
  return 0;
}

int ContainerInflater::Read(uint8_t* target, uint32_t count) {
  if (!started_ || result_ != 0) return result_ != 0 ? result_ : Fail(Z_STREAM_ERROR);
  stream_.next_out = target;
  stream_.avail_out = count;
  while (stream_.avail_out != 0) {
    const int z = inflate(&stream_, Z_NO_FLUSH);
    if (z == Z_OK) continue;
    // An end before the piece is full is a short stream.
    if (z == Z_STREAM_END && stream_.avail_out == 0) break;
    return Fail(z == Z_STREAM_END ? Z_DATA_ERROR : z);
  }
  return 0;
}

int ContainerInflater::Skip(uint32_t count, uint32_t& crc) {
  uint8_t scratch[kScratchSize];
  while (count != 0) {
    // A count of 40000 goes through the scratch buffer as 16384, 16384 and 7232 bytes.
    const uint32_t piece = std::min(count, kScratchSize);
    if (int rc = Read(scratch, piece); rc != 0) return rc;
    crc = UpdateCrc32(crc, scratch, piece);
    count -= piece;
  }
  return 0;
}

int ContainerInflater::Finish() {
  if (!started_ || result_ != 0) return result_ != 0 ? result_ : Fail(Z_STREAM_ERROR);
  uint8_t scratch[kScratchSize];
  for (;;) {
    // Room for one byte more than is due, so an overlong stream shows.
    const uint64_t room = expected_ - std::min<uint64_t>(stream_.total_out, expected_) + 1;
    stream_.next_out = scratch;
    stream_.avail_out = static_cast<uInt>(std::min<uint64_t>(room, kScratchSize));
    const int z = inflate(&stream_, Z_NO_FLUSH);
    if (stream_.total_out > expected_) return Fail(Z_DATA_ERROR);
    if (z == Z_STREAM_END) return stream_.total_out == expected_ ? 0 : Fail(Z_DATA_ERROR);
    // A truncated stream ends here: with no input left inflate reports Z_BUF_ERROR, which becomes
    // 16.
    if (z != Z_OK) return Fail(z);
  }
}

}  // namespace QOR_CFP
