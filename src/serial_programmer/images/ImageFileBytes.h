#pragma once
// An image file's bytes, read whole into a private buffer (the file opened
// read-only). Changes stay in memory, and a file that another program
// truncates cannot fault the reader. A file above 64 MiB, the device's
// whole address space, is no image and is not read.

#include <cstdint>
#include <memory>
#include <vector>

namespace flintmark {

using FileBytes = std::vector<uint8_t>;
inline constexpr uint64_t kImageFileLimit = 64u << 20;

enum class ImageFileRead { kRead, kCannotOpen, kTooLarge };

// kTooLarge leaves `bytes` empty.
ImageFileRead ReadImageFile(const char* path, std::shared_ptr<FileBytes>* bytes);

}  // namespace flintmark
