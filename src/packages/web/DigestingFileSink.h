#pragma once
// The bytes of one download, written to an owner-only temporary file beside
// the target while their SHA-512 is computed. Hashing and writing run on a
// thread of their own, beside the transfer, so a download costs about what
// the transfer alone costs. Nothing reaches the target until Commit, which
// the caller makes only once the digest is the expected one.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "cfp/crypto/Sha2Digest.h"
#include "packages/web/ProgressStatusCallback.h"
#include "platform/filesystem/AtomicFile.h"

class DigestingFileSink : public DownloadSink {
 public:
  // `path` is the file's Linux path.
  explicit DigestingFileSink(std::string path);
  ~DigestingFileSink() override;  // abandons the temporary file unless committed
  DigestingFileSink(const DigestingFileSink&) = delete;
  DigestingFileSink& operator=(const DigestingFileSink&) = delete;

  // Creates the temporary file; false when it cannot be made.
  bool Begin() override;
  // False once a write failed: the download then stops.
  bool Append(const void* data, size_t length) override;

  // Waits until every byte handed over is written; true with the SHA-512 of
  // them all when nothing failed.
  bool Finish(uint8_t digest[QOR_CFP::kSha512DigestSize]);
  // Renames the finished file over the target; false (nothing left behind)
  // when it cannot.
  bool Commit();
  // Removes the temporary file.
  void Abandon();

 private:
  struct Block {
    std::unique_ptr<char[]> bytes;
    size_t used = 0;
  };
  static constexpr size_t kBlockSize = 1 << 20;
  static constexpr size_t kBlocks = 4;

  void Work();
  void Consume(Block& block);
  bool HandOver();
  void Stop();

  std::string path_;
  std::optional<platform::AtomicFileWriter> writer_;
  QOR_CFP::Sha512Context context_{};
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<Block>> full_;
  std::deque<std::unique_ptr<Block>> free_;
  size_t made_ = 0;
  std::unique_ptr<Block> current_;
  bool ending_ = false;
  bool failed_ = false;  // under lock_
  std::thread worker_;   // not joinable: the bytes are consumed in Append
};
