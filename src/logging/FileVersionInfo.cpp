/*
 * Holds one file's name, version numbers and descriptive texts, and hands them out as copies, so
 * callers keep no pointer into the object. Read starts from Clear, which frees data_ and zeroes
 * the fields; the destructor frees data_ too.
 */
#include "logging/FileVersionInfo.h"

#include <cstring>

namespace {

// Keeps two zero bytes at the end: with size 10, a text of 12 characters is cut to 8. A size of 0
// or 1 yields no text but still true; false means a null buffer.
bool CopyOut(const char* text, char* buffer, size_t size) {
  if (!buffer) return false;
  std::memset(buffer, 0, size);
  if (size < 2) return true;
  size_t n = std::strlen(text);
  if (n > size - 2) n = size - 2;
  std::memcpy(buffer, text, n);
  return true;
}

}  // namespace

FileVersionInfo::FileVersionInfo() = default;

FileVersionInfo::FileVersionInfo(const char* fileName) { Read(fileName); }

FileVersionInfo::~FileVersionInfo() { Release(); }

void FileVersionInfo::Clear() {
  Release();
  std::memset(fileVersion_, 0, sizeof fileVersion_);
  std::memset(productVersion_, 0, sizeof productVersion_);
  fileName_[0] = companyName_[0] = productName_[0] = fileDescription_[0] = '\0';
}

void FileVersionInfo::Read(const char* fileName) {
  Clear();
  if (!fileName) return;
  std::strncpy(fileName_, fileName, kTextSize - 1);
  fileName_[kTextSize - 1] = '\0';
}

bool FileVersionInfo::GetCompanyName(char* buffer, size_t size) const {
  return CopyOut(companyName_, buffer, size);
}

bool FileVersionInfo::GetProductName(char* buffer, size_t size) const {
  return CopyOut(productName_, buffer, size);
}

bool FileVersionInfo::GetFileDescription(char* buffer, size_t size) const {
  return CopyOut(fileDescription_, buffer, size);
}

void FileVersionInfo::GetFileVersion(WORD& major, WORD& minor, WORD& build, WORD& revision) const {
  major = fileVersion_[0];
  minor = fileVersion_[1];
  build = fileVersion_[2];
  revision = fileVersion_[3];
}

void FileVersionInfo::GetProductVersion(WORD& major, WORD& minor, WORD& build, WORD& revision) const {
  major = productVersion_[0];
  minor = productVersion_[1];
  build = productVersion_[2];
  revision = productVersion_[3];
}

void FileVersionInfo::Release() {
  delete[] data_;
  // Nulling the pointer lets Clear and the destructor both call this without a double delete.
  data_ = nullptr;
}
