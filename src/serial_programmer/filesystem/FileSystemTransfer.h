#pragma once
// Copies the device's file area and allocation sector into an image file,
// and writes such a file back into the file area. Both report their steps
// and their one error through the session's notifier.

#include <cstdint>
#include <string>

#include "serial_programmer/filesystem/FileSystemImage.h"

namespace flintmark {

class AllocationTable;
class BootLink;
class LinkProgress;
class SessionNotifier;

namespace filesystem_messages {
inline constexpr uint32_t kLoading = 0x4000000d;
inline constexpr uint32_t kWiping = 0x4000000e;
inline constexpr uint32_t kWriting = 0x4000000f;
inline constexpr uint32_t kSaving = 0x40000010;
inline constexpr uint32_t kCannotRead = 0xc0000027;
inline constexpr uint32_t kCannotErase = 0xc000002e;
inline constexpr uint32_t kCannotWrite = 0xc000002f;
inline constexpr uint32_t kCannotCreate = 0xc0000039;
inline constexpr uint32_t kCannotClose = 0xc000003a;
inline constexpr uint32_t kAccessError = 0xc000003c;
inline constexpr uint32_t kTooLarge = 0xc000003d;
inline constexpr uint32_t kWrongLength = 0xc000003e;
inline constexpr uint32_t kCannotFit = 0xc000003f;
inline constexpr uint32_t kCannotOpen = 0xc0000040;
}  // namespace filesystem_messages

// The file area the device uses: the valid allocation entry's, or the
// geometry's default from the flash base.
FileArea DeviceFileArea(const FlashGeometry& geometry, const AllocationTable& table);

class FileSystemTransfer {
 public:
  // `progress` (may be null) hears the link's transfers and resyncs.
  FileSystemTransfer(BootLink& link, SessionNotifier& notifier, LinkProgress* progress = nullptr)
      : link_(link), notifier_(notifier), progress_(progress) {}

  // False with the error reported.
  bool Save(const std::string& name, const FileArea& device);
  bool Load(const std::string& name, const FileArea& device);

 private:
  bool Fail(uint32_t id, const std::string* name);

  BootLink& link_;
  SessionNotifier& notifier_;
  LinkProgress* progress_;
  uint8_t block_[kFileSystemBlock];
};

}  // namespace flintmark
