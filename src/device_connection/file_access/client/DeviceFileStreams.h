#pragma once
// The read and write streams the stream forms of get_file and put_file
// hand out: a buffered read stream fed with one whole-file answer, a ranged
// read stream over get_file_chunk, a buffered write stream committed as one
// PUT, and a write-through stream over put_file_chunk.

#include <cstdint>
#include <string>

#include "device_connection/file_access/DeviceFileAccess.h"
#include "foundation/streams/ByteStream.h"
#include "foundation/threads/RecursiveMutex.h"

class device_file_access_impl;

class device_rfstream_impl : public device_file_access::device_rfstream {
 public:
  device_rfstream_impl(uint32_t length, device_file_access_impl* client);
  uint64_t length() override { return length_; }
  uint64_t position() override { return position_; }
  uint32_t seek(uint32_t origin, int64_t offset) override;
  uint32_t read(void* buffer, uint32_t count, uint32_t* bytesRead) override;
  int32_t AddRef() override;
  int32_t Release() override;
  // Reads the answer's body into the buffer, on the worker thread.
  void process_file();
  // How long read waits between looks at the buffer.
  static void set_poll_interval(uint32_t milliseconds);

 private:
  ~device_rfstream_impl() override;
  RecursiveMutex countLock_;
  RecursiveMutex dataLock_;
  int32_t references_ = 1;
  uint32_t length_;
  device_file_access_impl* client_;
  ByteStream buffer_;
  uint32_t error_ = 0;
  uint32_t position_ = 0;
};

class device_rfstream_impl_ex : public device_file_access::device_rfstream {
 public:
  device_rfstream_impl_ex(device_file_access_impl* client, std::u16string path, uint64_t length);
  uint64_t length() override { return length_; }
  uint64_t position() override { return position_; }
  uint32_t seek(uint32_t origin, int64_t offset) override;
  uint32_t read(void* buffer, uint32_t count, uint32_t* bytesRead) override;
  int32_t AddRef() override;
  int32_t Release() override;

 private:
  ~device_rfstream_impl_ex() override = default;
  RecursiveMutex countLock_;
  int32_t references_ = 1;
  uint64_t length_;
  device_file_access_impl* client_;
  uint64_t position_ = 0;
  std::u16string path_;
};

class device_wfstream_impl : public device_file_access::device_wfstream {
 public:
  // Takes a reference on the client.
  device_wfstream_impl(std::u16string path, device_file_access_impl* client);
  bool is_direct() override { return false; }
  uint64_t length() override;
  uint64_t position() override;
  uint32_t seek(uint32_t origin, int64_t offset) override;
  uint32_t write(const void* bytes, uint32_t count) override;
  uint32_t flush(device_file_progress* progress) override;
  int32_t AddRef() override;
  int32_t Release() override;

  // The commit's sender reads the buffer under the data lock.
  RecursiveMutex& data_lock() { return dataLock_; }
  ByteStream& buffer() { return buffer_; }

 private:
  ~device_wfstream_impl() override;
  RecursiveMutex countLock_;
  int32_t references_ = 1;
  std::u16string path_;
  RecursiveMutex dataLock_;
  ByteStream buffer_;
  device_file_access_impl* client_;
};

class device_wfstream_impl_ex : public device_file_access::device_wfstream {
 public:
  // Takes a reference on the client.
  device_wfstream_impl_ex(device_file_access_impl* client, std::u16string path, uint64_t length);
  bool is_direct() override { return true; }
  uint64_t length() override { return length_; }
  uint64_t position() override { return position_; }
  uint32_t seek(uint32_t origin, int64_t offset) override;
  uint32_t write(const void* bytes, uint32_t count) override;
  uint32_t flush(device_file_progress* progress) override;
  int32_t AddRef() override;
  int32_t Release() override;

 private:
  ~device_wfstream_impl_ex() override;
  RecursiveMutex countLock_;
  int32_t references_ = 1;
  std::u16string path_;
  device_file_access_impl* client_;
  uint64_t length_;
  uint64_t position_ = 0;
};
