#include "foundation/digest/FileChecksums.h"

#include <memory>

#include "foundation/digest/Crc.h"
#include "foundation/fts/FtsUtilities.h"
#include "platform/core/Handle.h"
#include "platform/filesystem/FileApi.h"

namespace fts {

namespace {

// Files this large or larger are refused, as callers expect.
constexpr int64_t kMaxChecksumFileSize = 2050949000;
constexpr DWORD kBlockSize = 1 << 20;

// Streams the file through `update` block by block rather than reading it
// whole; the values are the same. False when it cannot be opened or read.
template <typename Update>
bool StreamFile(const WCHAR* path, Update update) {
  HANDLE file = win::CreateFileW(path, win::GENERIC_READ, win::FILE_SHARE_READ, nullptr,
                                 win::OPEN_EXISTING, 0, nullptr);
  if (file == win::INVALID_HANDLE_VALUE || file == nullptr) return false;
  auto block = std::make_unique<uint8_t[]>(kBlockSize);
  bool ok = true;
  for (;;) {
    DWORD read = 0;
    if (!win::ReadFile(file, block.get(), kBlockSize, &read, nullptr)) {
      ok = false;
      break;
    }
    if (read == 0) break;
    update(block.get(), read);
  }
  win::CloseHandle(file);
  return ok;
}

// The size of a checksummable file, or 0 when there is nothing to sum.
int64_t ChecksumSize(const WCHAR* path) {
  if (!path || !*path || !FileExists(path)) return 0;
  int64_t size = FileSize(path);
  return size > 0 ? size : 0;
}

}  // namespace

uint64_t FileCrc64(const WCHAR* path, uint32_t& size) {
  size = 0;
  int64_t fileSize = ChecksumSize(path);
  if (fileSize == 0) return 0;
  size = static_cast<uint32_t>(fileSize);
  if (fileSize >= kMaxChecksumFileSize) return 0;
  uint64_t value = ~0ULL;
  if (!StreamFile(path, [&value](const uint8_t* data, DWORD length) {
        value = UpdateCrc64(value, data, length);
      }))
    return 0;
  return ~value;
}

uint32_t FileCrc32(const WCHAR* path) {
  int64_t fileSize = ChecksumSize(path);
  if (fileSize == 0 || fileSize >= kMaxChecksumFileSize) return 0;
  uint32_t value = 0xFFFFFFFFu;
  if (!StreamFile(path, [&value](const uint8_t* data, DWORD length) {
        value = UpdateCrc32(value, data, length);
      }))
    return 0;
  return ~value;
}

}  // namespace fts
