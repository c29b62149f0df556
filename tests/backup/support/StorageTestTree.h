/*
 * Writes, reads and compares folders of files. A test makes a tree with PutFile from repeatable
 * bytes, lets the code under test work on it, and compares the TreeSummary of two folders.
 */
#pragma once
// Small helpers for trees of files on the computer in storage tests.

#include <sys/stat.h>
#include <sys/time.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <functional>
#include <string>

namespace storage_test {

namespace fs = std::filesystem;

inline void PutFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  // The stream is a temporary that closes at the end of the statement, so the bytes are written
  // out when the function returns.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A missing file gives an empty string, just as an empty file does.
inline std::string GetFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The standard fixes what mt19937 yields, so a size and seed give the same bytes on each run.
inline std::string RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string out(size, '\0');
  for (char& ch : out) ch = static_cast<char>(random());
  return out;
}

inline std::string TextBytes(size_t size) {
  static const char kWords[] = "on-board storage of a handheld, backed up line by line\n";
  std::string out(size, '\0');
  // Steps through the sentence by 7, with one more for each 13 bytes, so the text does not simply
  // repeat itself. The minus one leaves out the terminating zero.
  for (size_t i = 0; i < size; ++i) out[i] = kWords[(i * 7 + i / 13) % (sizeof kWords - 1)];
  return out;
}

inline void SetMtime(const fs::path& path, time_t when) {
  struct timeval times[2] = {{when, 0}, {when, 0}};
  utimes(path.c_str(), times);
}

// Gives 0 when the file cannot be read, since st starts zeroed.
inline time_t Mtime(const fs::path& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mtime;
}

inline bool ReadOnly(const fs::path& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  // True only when owner, group and others all lack the write bit: 0444 passes and 0644 does not.
  return (st.st_mode & 0222) == 0;
}

// Every regular file below the folder by its relative path.
inline std::map<std::string, std::string> ReadTree(const fs::path& root) {
  std::map<std::string, std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Folders are not entries of their own, so an empty one leaves no trace in the map.
    if (entry.is_regular_file()) out[fs::relative(entry.path(), root).string()] = GetFile(entry.path());
  }
  return out;
}

// Names with sizes and a hash of the bytes, short enough to print.
inline std::map<std::string, std::string> Summary(const std::map<std::string, std::string>& files) {
  std::map<std::string, std::string> out;
  for (auto& [name, bytes] : files) {
    // std::hash need not agree between runs of the program, so compare these strings only within
    // one run.
    out[name] = std::to_string(bytes.size()) + "/" + std::to_string(std::hash<std::string>{}(bytes));
  }
  return out;
}

inline std::map<std::string, std::string> TreeSummary(const fs::path& root) { return Summary(ReadTree(root)); }

}  // namespace storage_test
