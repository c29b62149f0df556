#pragma once
// A file written beside its final name and put in its place only when
// complete: a failed write leaves an existing file as it was and no
// half-written one behind. The new file is private to the user (it holds
// device data), made exclusively, and no link is followed.

#include <cstdint>
#include <string>

namespace flintmark {

class ReplacingFile {
 public:
  ReplacingFile() = default;
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  // Creates the new file in the name's folder; false when it cannot.
  bool Open(const std::string& name);
  // The whole length, or false.
  bool Write(const uint8_t* data, size_t length);
  // Flushes, closes and renames over the name; false (and the new file
  // removed) when any of that fails.
  bool Commit();
  // Removes the new file (also done by the destructor when not committed).
  void Discard();

 private:
  std::string name_;
  std::string temporary_;
  int fd_ = -1;
};

}  // namespace flintmark
