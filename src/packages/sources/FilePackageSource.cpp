/*
 * Splits a descriptor's path into folder and base name, and reads its file for the derived
 * sources. SetPath has to run before PathInFolder or ReadDescriptor, which use the parts it
 * stores.
 */
#include "packages/sources/FilePackageSource.h"

#include "foundation/files/FileContents.h"
#include "foundation/files/PathHelpers.h"

FilePackageSource::FilePackageSource() {
  systemVersion_ = 0;
  specificationType_ = 0;
}

void FilePackageSource::SetPath(const char* path) {
  path_ = path ? path : "";
  const size_t separator = path_.find_last_of("\\/");
  size_t nameStart = separator == std::string::npos ? 0 : separator + 1;
  // A drive without a folder ("C:name") is a folder too.
  if (separator == std::string::npos && path_.size() >= 2 && path_[1] == ':') nameStart = 2;
  // "C:\pkg\app.v1.alx" gives folder "C:\pkg\" and base name "app.v1", since only the last dot
  // counts. A bare "app.alx" leaves the folder empty.
  folder_ = path_.substr(0, nameStart);
  baseName_ = path_.substr(nameStart);
  const size_t dot = baseName_.rfind('.');
  if (dot != std::string::npos) baseName_.erase(dot);
}

std::string FilePackageSource::PathInFolder(const std::string& text) const {
  std::string relative = text;
  // Descriptors written on Windows name sub-folders with "\".
  if (!folder_.empty() && folder_[0] == '/') {
    for (char& c : relative)
      if (c == '\\') c = '/';
  }
  return PathJoin(folder_, relative);
}

bool FilePackageSource::ReadDescriptor(std::string* text) {
  text->clear();
  if (!ReadFileToString(path_.c_str(), text)) {
    status_ = kUnreadable;
    return false;
  }
  return true;
}
