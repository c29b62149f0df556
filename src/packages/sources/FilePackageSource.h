#pragma once
// The common base of the two descriptor-file sources (".alx" and ".ali"):
// the descriptor's path split into folder and base name, reading the file,
// and the position of the last descriptor error.

#include <string>

#include "packages/sources/PackageSource.h"

class FilePackageSource : public PackageSource {
 public:
  const char* GetLocation() const override { return path_.c_str(); }
  int GetErrorLine() const override { return errorLine_; }
  int GetErrorColumn() const { return errorColumn_; }

  const std::string& GetPath() const { return path_; }
  // Drive and folder of the descriptor, ending in a separator.
  const std::string& GetFolder() const { return folder_; }
  // File name without folder and extension.
  const std::string& GetBaseName() const { return baseName_; }

  // A module file text of the descriptor below the descriptor's folder
  // ("\" in the text is a separator).
  std::string PathInFolder(const std::string& text) const;

 protected:
  FilePackageSource();

  void SetPath(const char* path);
  // The whole file as raw bytes; on failure status 3 and false.
  bool ReadDescriptor(std::string* text);

  std::string path_;
  std::string baseName_;
  std::string folder_;
  int errorLine_ = -1;
  int errorColumn_ = -1;
};
