/*
 * Hashes and writes a download on a worker thread while the caller's thread goes on receiving.
 * Append fills a block, full_ carries it to the worker, and free_ brings it back empty; with four
 * blocks at most, the caller waits when the disk falls behind. The expected order is Begin,
 * Append, Finish, then Commit or Abandon. The hash context and the file belong to the worker until
 * Stop has joined it. If no thread can be started, the same steps run inside the caller's calls.
 */
#include "packages/web/DigestingFileSink.h"

#include <cstring>
#include <new>
#include <system_error>
#include <utility>

DigestingFileSink::DigestingFileSink(std::string path) : path_(std::move(path)) {}

DigestingFileSink::~DigestingFileSink() {
  Stop();
  Abandon();
}

bool DigestingFileSink::Begin() {
  // A repeated call reports the state of the first one and does not start again.
  if (writer_) return writer_->file() != nullptr;
  // Always replace: a link planted at the module's path is replaced, never
  // written through.
  writer_.emplace(path_, platform::AtomicFileWriter::Target::AlwaysReplace);
  if (!writer_->file()) return false;
  QOR_CFP::Sha512Init(&context_);
  try {
    worker_ = std::thread([this] { Work(); });
  } catch (const std::system_error&) {
    // No thread to spare: the bytes are consumed as they arrive.
  }
  return true;
}

void DigestingFileSink::Consume(Block& block) {
  bool ok = QOR_CFP::Sha512Update(&context_, block.bytes.get(), static_cast<int32_t>(block.used)) == 1 &&
            std::fwrite(block.bytes.get(), 1, block.used, writer_->file()) == block.used;
  block.used = 0;
  if (!ok) {
    // Only the flag needs the lock; hashing and writing run outside it so that the other thread
    // can keep queuing blocks.
    std::lock_guard<std::mutex> hold(lock_);
    failed_ = true;
  }
}

void DigestingFileSink::Work() {
  for (;;) {
    std::unique_ptr<Block> block;
    bool failed;
    {
      std::unique_lock<std::mutex> hold(lock_);
      changed_.wait(hold, [this] { return !full_.empty() || ending_; });
      // Reached with ending_ set, but only once the queue is empty, so blocks queued before Stop
      // are still processed.
      if (full_.empty()) return;
      block = std::move(full_.front());
      full_.pop_front();
      failed = failed_;
    }
    // After a failure blocks are no longer written, but they still go back to free_.
    if (!failed) Consume(*block);
    block->used = 0;
    {
      std::lock_guard<std::mutex> hold(lock_);
      free_.push_back(std::move(block));
    }
    changed_.notify_all();
  }
}

// Passes the filled block on and takes an empty one; false once anything
// failed.
bool DigestingFileSink::HandOver() {
  if (!worker_.joinable()) {
    if (current_ && current_->used) Consume(*current_);
    std::lock_guard<std::mutex> hold(lock_);
    return !failed_;
  }
  std::unique_lock<std::mutex> hold(lock_);
  if (current_ && current_->used) full_.push_back(std::move(current_));
  changed_.notify_all();
  if (!current_) {
    // Waits only when all blocks exist and none is free. Below that limit current_ may stay null,
    // and Append then allocates a new block.
    if (free_.empty() && made_ >= kBlocks) changed_.wait(hold, [this] { return !free_.empty() || failed_; });
    if (!free_.empty()) {
      current_ = std::move(free_.front());
      free_.pop_front();
    }
  }
  return !failed_;
}

bool DigestingFileSink::Append(const void* data, size_t length) {
  if (!writer_ || !writer_->file()) return false;
  const char* bytes = static_cast<const char*>(data);
  while (length > 0) {
    if (!current_ && made_ < kBlocks) {
      std::lock_guard<std::mutex> hold(lock_);
      if (free_.empty()) {
        auto block = std::make_unique<Block>();
        block->bytes.reset(new (std::nothrow) char[kBlockSize]);
        if (!block->bytes) return false;
        ++made_;
        current_ = std::move(block);
      }
    }
    if (!current_ && !HandOver()) return false;
    size_t room = kBlockSize - current_->used;
    size_t count = length < room ? length : room;
    std::memcpy(current_->bytes.get() + current_->used, bytes, count);
    current_->used += count;
    bytes += count;
    length -= count;
    // Full blocks go on at once and a partial one stays: 2.5 MiB into an empty sink hands over two
    // blocks and keeps half of one for Finish.
    if (current_->used == kBlockSize && !HandOver()) return false;
  }
  std::lock_guard<std::mutex> hold(lock_);
  return !failed_;
}

void DigestingFileSink::Stop() {
  if (!worker_.joinable()) return;
  {
    std::lock_guard<std::mutex> hold(lock_);
    ending_ = true;
  }
  changed_.notify_all();
  worker_.join();
}

bool DigestingFileSink::Finish(uint8_t digest[QOR_CFP::kSha512DigestSize]) {
  std::memset(digest, 0, QOR_CFP::kSha512DigestSize);
  if (!writer_ || !writer_->file()) return false;
  // The last partial block must be queued before Stop, or the worker would end without it.
  bool handed = HandOver();
  Stop();
  std::lock_guard<std::mutex> hold(lock_);
  // Flushing brings out write errors still hidden in the stdio buffer before a digest is reported.
  if (!handed || failed_ || std::fflush(writer_->file()) != 0) return false;
  return QOR_CFP::Sha512Final(&context_, digest, 1) == 1;
}

bool DigestingFileSink::Commit() {
  if (!writer_) return false;
  Stop();
  bool committed = writer_->Commit();
  // With the writer gone, the destructor's Abandon has nothing to remove.
  writer_.reset();
  return committed;
}

void DigestingFileSink::Abandon() {
  if (!writer_) return;
  Stop();
  writer_->Abandon();
  writer_.reset();
}
