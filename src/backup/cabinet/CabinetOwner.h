#pragma once
// What the cabinet writer and reader ask of the service that owns them:
// progress, the overwrite question, an alternate folder, log lines, and
// the free-space query and write check of the service's environment.

#include <cstdint>
#include <string>

#include "backup/storage/InternalSdBackup.h"

namespace Cabinet {

struct CompressProgress {
  uint64_t compressed = 0;
  uint64_t uncompressed = 0;
  uint32_t size = 0;       // second number of the last status report
  uint32_t sizeDone = 0;   // first number of the last status report
  uint32_t filesAdded = 0;
};

class CabinetOwner {
 public:
  virtual ~CabinetOwner() = default;
  // One file packed; false stops.
  virtual bool OnFilePacked(const CompressProgress& progress, const std::u16string& source) = 0;
  // One file about to be extracted; false stops.
  virtual bool OnFileExtracting(uint32_t size, const std::u16string& name) = 0;
  // False when nobody can be asked.
  virtual bool CanConfirmOverwrite() = 0;
  virtual bool OnConfirmOverwrite(const overwrite_record& record) = 0;
  // True with another folder for the rest of the extraction.
  virtual bool OnGetAlternatePath(std::u16string* folder) = 0;
  // A line for the log; the owner puts its operation's name before it.
  virtual void OnCabinetLog(const std::u16string& text) = 0;
  // Free bytes for the caller at the folder (or its nearest existing
  // parent); false with errno when the query fails.
  virtual bool FreeSpace(const std::string& folder, uint64_t* freeBytes, int* error) = 0;
  // 0, or the errno that the next write is to fail with.
  virtual int NextWriteFault() = 0;
};

}  // namespace Cabinet
