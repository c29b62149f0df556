#pragma once
// Replacing a file so that a failed save leaves the old file as it was: the
// bytes go to a private temporary file beside the target, which is renamed
// over the target only when everything was written. A target that exists
// and is not a regular file (a device, a pipe) is written in place, since it
// cannot be replaced, unless the caller asks for the target always to be
// replaced. A symbolic link at the target is never written through: it is
// replaced by the new file, and what it points at stays as it was. New
// files are owner-only (0600).

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

namespace platform {

class AtomicFileWriter {
 public:
  enum class Target { WriteSpecialInPlace, AlwaysReplace };
  // AlwaysReplace never opens the target itself, not even a device or a
  // pipe.
  explicit AtomicFileWriter(std::string path, Target target = Target::WriteSpecialInPlace);
  ~AtomicFileWriter();  // abandons the temporary file unless committed
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  // The stream to write, or null when no file could be created (errno set).
  FILE* file() const { return file_; }
  // Flushes, closes and renames over the target; false (temporary file
  // removed, target untouched) when any of them fails or no file was open.
  bool Commit();
  // Closes and removes the temporary file; the target stays as it was.
  void Abandon();

 private:
  std::string path_;
  std::string temp_;  // empty when writing the target in place
  FILE* file_ = nullptr;
  std::unique_ptr<char[]> buffer_;  // the stream's buffer: large writes in few calls
};

// The whole file in one call; false when it cannot be written (the target
// is then unchanged).
bool WriteFileAtomically(const std::string& path, const void* data, size_t size);

}  // namespace platform
