#pragma once
// One folder of a package's file tree: its own files with their sizes and
// its sub-folders, in reading order. The package folder itself has an
// empty name.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

class FileSystem {
 public:
  explicit FileSystem(std::string name = std::string()) : name_(std::move(name)) {}
  virtual ~FileSystem() = default;
  FileSystem(const FileSystem&) = delete;
  FileSystem& operator=(const FileSystem&) = delete;

  const std::string& getName() const { return name_; }
  void addFile(std::string name, uint64_t size) { files_.emplace_back(std::move(name), size); }
  // Takes the folder.
  FileSystem* addDirectory(std::unique_ptr<FileSystem> directory);
  void clear();

  const std::vector<std::pair<std::string, uint64_t>>& getFiles() const { return files_; }
  const std::vector<std::unique_ptr<FileSystem>>& getDirectories() const { return directories_; }

  // Counts over the whole tree; the byte sum is 64-bit so that many large
  // files cannot wrap it.
  uint64_t fileCount() const;
  uint64_t totalBytes() const;
  // Adds each file's path relative to the package folder: the folder names
  // from the top down joined with "\", then the file name.
  void collectFiles(const std::string& prefix, std::set<std::string>* paths) const;

 private:
  std::string name_;
  std::vector<std::pair<std::string, uint64_t>> files_;
  std::vector<std::unique_ptr<FileSystem>> directories_;
};
