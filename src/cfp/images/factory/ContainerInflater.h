#pragma once
// The compressed body of a factory set container, inflated piece by piece
// straight to where each piece belongs, so a large set is never held twice.
// The stream must yield exactly the expected number of bytes; Finish reads
// what is left and checks that.

#include <zlib.h>

#include <cstdint>

namespace QOR_CFP {

class ContainerInflater {
 public:
  // `expected` bytes are to come out of `length` bytes of zlib stream.
  ContainerInflater(const uint8_t* stream, uint32_t length, uint64_t expected);
  ~ContainerInflater();
  ContainerInflater(const ContainerInflater&) = delete;
  ContainerInflater& operator=(const ContainerInflater&) = delete;

  // Each answers 0, 3 (out of memory) or 16 (a bad stream, or one that
  // ends early), and after a failure only that failure.
  int Start();
  int Read(uint8_t* target, uint32_t count);
  // Reads `count` bytes and adds them to the CRC-32 register `crc`.
  int Skip(uint32_t count, uint32_t& crc);
  // Reads to the end: 16 unless the stream ends after exactly `expected`.
  int Finish();

 private:
  int Fail(int z);

  z_stream stream_{};
  uint64_t expected_;
  bool started_ = false;
  int result_ = 0;
};

}  // namespace QOR_CFP
