#pragma once
// Where the bytes of a factory set container go as they are written: only
// counted, straight into memory, or through deflate. Every sink keeps the
// CRC-32 register of all bytes put so far, so the container is assembled
// in one pass with no copy of its own.

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace QOR_CFP {

class ContainerSink {
 public:
  explicit ContainerSink(bool keepCrc = true) : keepCrc_(keepCrc) {}
  virtual ~ContainerSink() = default;
  ContainerSink(const ContainerSink&) = delete;
  ContainerSink& operator=(const ContainerSink&) = delete;

  // Nothing more is taken after the first failure.
  void Put(const uint8_t* bytes, uint32_t length);
  void Put32(uint32_t value);
  // 0, or the first failure (2 no room, 3 out of memory).
  int GetResult() const { return result_; }
  uint64_t GetCount() const { return count_; }
  // The register over everything put, started at 0xFFFFFFFF, not inverted.
  uint32_t GetCrc() const { return crc_; }

 protected:
  virtual int Take(const uint8_t* bytes, uint32_t length) = 0;

 private:
  bool keepCrc_;
  int result_ = 0;
  uint64_t count_ = 0;
  uint32_t crc_ = 0xFFFFFFFFu;
};

// Counts the bytes only.
class CountingSink final : public ContainerSink {
 public:
  CountingSink() : ContainerSink(false) {}

 protected:
  int Take(const uint8_t*, uint32_t) override { return 0; }
};

// Into a buffer of fixed capacity; bytes beyond it fail with 2.
class MemorySink final : public ContainerSink {
 public:
  MemorySink(uint8_t* buffer, uint64_t capacity) : buffer_(buffer), capacity_(capacity) {}

 protected:
  int Take(const uint8_t* bytes, uint32_t length) override;

 private:
  uint8_t* buffer_;
  uint64_t capacity_;
  uint64_t used_ = 0;
};

// Through zlib's deflate at the level zlib's compress uses, leaving out the
// first `skip` bytes (which the CRC still covers).
class DeflateSink final : public ContainerSink {
 public:
  DeflateSink(uint64_t expected, uint32_t skip);
  ~DeflateSink() override;
  // Ends the stream; 0 or the first failure.
  int Finish();
  const uint8_t* GetOutput() const { return output_.get(); }
  uint64_t GetOutputLength() const { return stream_.total_out; }

 protected:
  int Take(const uint8_t* bytes, uint32_t length) override;

 private:
  int Run(int flush);
  int Grow();

  z_stream stream_{};
  bool started_ = false;
  std::unique_ptr<uint8_t[]> output_;
  uint64_t capacity_ = 0;
  uint32_t skip_;
};

}  // namespace QOR_CFP
