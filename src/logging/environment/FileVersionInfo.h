#pragma once
// The version resource of one file: its fixed version numbers and the
// company, product and description texts of its first translation. The
// crash report lists one for every loaded module.

#include <cstddef>

#include "platform/core/WinTypes.h"

class FileVersionInfo {
 public:
  static constexpr size_t kTextSize = 520;

  FileVersionInfo();
  explicit FileVersionInfo(const char* fileName);
  ~FileVersionInfo();
  FileVersionInfo(const FileVersionInfo&) = delete;
  FileVersionInfo& operator=(const FileVersionInfo&) = delete;

  // Forgets what was read and reads the resource of another file.
  void Read(const char* fileName);

  // Each clears the buffer and copies at most size - 2 characters; false
  // for a null buffer.
  bool GetCompanyName(char* buffer, size_t size) const;
  bool GetProductName(char* buffer, size_t size) const;
  bool GetFileDescription(char* buffer, size_t size) const;
  void GetFileVersion(WORD& major, WORD& minor, WORD& build, WORD& revision) const;
  void GetProductVersion(WORD& major, WORD& minor, WORD& build, WORD& revision) const;

  // Frees the resource data (the texts and numbers stay).
  void Release();

 private:
  void Clear();

  BYTE* data_ = nullptr;
  WORD fileVersion_[4] = {};
  WORD productVersion_[4] = {};
  char fileName_[kTextSize] = {};
  char companyName_[kTextSize] = {};
  char productName_[kTextSize] = {};
  char fileDescription_[kTextSize] = {};
};
