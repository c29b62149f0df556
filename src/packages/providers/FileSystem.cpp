/*
 * Holds a tree of folders in which each node keeps its own files with their sizes and owns its
 * subfolders. Counts, sizes and paths are gathered by walking down the tree on each call.
 */
#include "packages/providers/FileSystem.h"

#include "foundation/files/PathHelpers.h"

// The returned pointer stays valid while more folders are added, and ends with clear or with this
// node.
FileSystem* FileSystem::addDirectory(std::unique_ptr<FileSystem> directory) {
  directories_.push_back(std::move(directory));
  return directories_.back().get();
}

void FileSystem::clear() {
  files_.clear();
  directories_.clear();
}

uint64_t FileSystem::fileCount() const {
  uint64_t count = files_.size();
  for (const auto& directory : directories_) count += directory->fileCount();
  return count;
}

uint64_t FileSystem::totalBytes() const {
  uint64_t total = 0;
  for (const auto& [name, size] : files_) total += size;
  for (const auto& directory : directories_) total += directory->totalBytes();
  return total;
}

// The starting node's own name is not part of the paths; with an empty prefix, file "a" in
// subfolder "bin" is joined from "bin" and "a".
void FileSystem::collectFiles(const std::string& prefix, std::set<std::string>* paths) const {
  for (const auto& [name, size] : files_) paths->insert(prefix.empty() ? name : PathJoin(prefix, name));
  for (const auto& directory : directories_) {
    directory->collectFiles(prefix.empty() ? directory->getName() : PathJoin(prefix, directory->getName()), paths);
  }
}
