#pragma once
// The local end of a transfer: a source file opened for reading, and a
// download's destination written through an owner-only temporary file in
// the destination's folder that replaces the destination only when the
// transfer succeeds.

#include <cstdint>
#include <string>

class local_source_file {
 public:
  local_source_file() = default;
  ~local_source_file();
  local_source_file(const local_source_file&) = delete;
  local_source_file& operator=(const local_source_file&) = delete;

  // False when the path cannot be opened as a regular file.
  bool open(const std::u16string& path);
  int fd() const { return fd_; }
  // The size, the position left at the start.
  uint64_t size() const { return size_; }
  void close();

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
};

class local_download_file {
 public:
  local_download_file() = default;
  // Removes the temporary file unless it was committed.
  ~local_download_file();
  local_download_file(const local_download_file&) = delete;
  local_download_file& operator=(const local_download_file&) = delete;

  // Makes the temporary file; false when the destination's folder cannot
  // take it.
  bool create(const std::u16string& destination);
  int fd() const { return fd_; }
  // Moves the complete file over the destination; false when that fails.
  bool commit();

 private:
  int fd_ = -1;
  std::string destination_;
  std::string temporary_;
};

// Current position of the descriptor; -1 on failure.
int64_t local_file_position(int fd);
