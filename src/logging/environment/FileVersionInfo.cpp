/*
 * Reads the version numbers and three descriptive strings from a file's Windows version resource.
 * Read() clears earlier results and then fills fixed member arrays step by step; a step that fails
 * leaves the remaining values zero or empty. The getters only copy from those arrays, so a missing
 * resource shows up as zeros and empty strings, not as an error.
 */
#include "logging/environment/FileVersionInfo.h"

#include <cstdio>
#include <cstring>

#include "platform/version/VersionInfo.h"

namespace {

// Returns false only for a null buffer. The buffer is zeroed first and the text cut to size - 2
// bytes, so a size of 8 keeps up to 6 characters followed by zeros; a size of 0 or 1 takes no
// text.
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

  DWORD handle = 0;
  DWORD size = win::GetFileVersionInfoSizeA(fileName_, &handle);
  if (size == 0) return;
  // One zeroed byte more than the resource needs, so the block is followed by a terminator.
  data_ = new BYTE[size + 1]();
  if (!win::GetFileVersionInfoA(fileName_, handle, size, data_)) return;

  void* value = nullptr;
  UINT length = 0;
  // The path "\\" selects the fixed-size root block. Its length is checked because the copy below
  // reads a whole structure.
  if (!win::VerQueryValueA(data_, "\\", &value, &length) || !value || length != sizeof(win::VS_FIXEDFILEINFO)) return;
  win::VS_FIXEDFILEINFO fixed;
  // Copied out so that the fields are not read through a pointer into a byte buffer of unknown
  // alignment.
  std::memcpy(&fixed, value, sizeof fixed);
  // Each DWORD packs two 16-bit parts, the high one first: 0x000A0002 gives 10 and 2.
  fileVersion_[0] = static_cast<WORD>(fixed.dwFileVersionMS >> 16);
  fileVersion_[1] = static_cast<WORD>(fixed.dwFileVersionMS & 0xFFFF);
  fileVersion_[2] = static_cast<WORD>(fixed.dwFileVersionLS >> 16);
  fileVersion_[3] = static_cast<WORD>(fixed.dwFileVersionLS & 0xFFFF);
  productVersion_[0] = static_cast<WORD>(fixed.dwProductVersionMS >> 16);
  productVersion_[1] = static_cast<WORD>(fixed.dwProductVersionMS & 0xFFFF);
  productVersion_[2] = static_cast<WORD>(fixed.dwProductVersionLS >> 16);
  productVersion_[3] = static_cast<WORD>(fixed.dwProductVersionLS & 0xFFFF);

  const struct {
    const char* name;
    char* out;
  } texts[] = {{"CompanyName", companyName_}, {"ProductName", productName_}, {"FileDescription", fileDescription_}};
  // The strings are stored per language and code page, so the first translation pair is looked up
  // to build the path. A string that is not found stays empty and does not stop the others.
  for (const auto& text : texts) {
    void* translation = nullptr;
    UINT translationLength = 0;
    // Four bytes are one pair of WORDs, language and code page.
    if (!win::VerQueryValueA(data_, "\\VarFileInfo\\Translation", &translation, &translationLength) ||
        translationLength < 4)
      continue;
    WORD pair[2];
    std::memcpy(pair, translation, sizeof pair);
    char query[128];
    // The pair 0x0409, 0x04B0 gives the table name 040904b0.
    std::snprintf(query, sizeof query, "\\StringFileInfo\\%04x%04x\\%s", pair[0], pair[1], text.name);
    void* found = nullptr;
    UINT foundLength = 0;
    if (win::VerQueryValueA(data_, query, &found, &foundLength) && found) {
      std::strncpy(text.out, static_cast<const char*>(found), kTextSize - 1);
      text.out[kTextSize - 1] = '\0';
    }
  }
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
  // Reset so that a second release, such as Clear() followed by the destructor, deletes a null
  // pointer, which does nothing.
  data_ = nullptr;
}
