#pragma once
// One folder path with its chain of parent folders: tells whether the
// folder exists, creates it with every missing parent, and removes it with
// everything inside. EnsureDirectory and RemoveDirectoryTree are built on it.

#include <memory>
#include <string>

#include "platform/core/WinTypes.h"

class FileSystemEntry {
 public:
  // Never fails: the path is made absolute (taken below the current folder
  // when relative) and given a trailing separator. The chain of parents
  // ends at a root ("/", "C:\") or at the server of a network path. A null
  // or empty path names no folder: it does not exist, and creating or
  // removing it gives ERROR_PATH_NOT_FOUND.
  explicit FileSystemEntry(const char* path);
  FileSystemEntry(const FileSystemEntry&) = delete;
  FileSystemEntry& operator=(const FileSystemEntry&) = delete;

  const std::string& FullPath() const { return fullPath_; }
  const FileSystemEntry* Parent() const { return parent_.get(); }
  bool WasCreated() const { return created_; }

  // True when the path has file attributes (a folder or a file).
  bool Exists() const;

  // 0, or the Win32 error of the first folder that could not be created
  // (folders created before it stay).
  DWORD Create();

  // 0, or the Win32 error when the folder cannot be listed. Whatever cannot
  // be deleted inside is left behind, logged as a warning, and still gives
  // 0. Symbolic links are removed themselves, never followed.
  DWORD RemoveTree();

 private:
  std::string fullPath_;
  std::unique_ptr<FileSystemEntry> parent_;
  bool created_ = false;
};
