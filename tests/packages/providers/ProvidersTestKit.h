#pragma once
// Folders, files, time stamps and captured log lines for the provider
// tests.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "logging/clogger/CLogger.h"
#include "platform/com/Apartment.h"

namespace providerkit {

namespace fs = std::filesystem;

// The XML facade works inside COM.
struct InCom {
  InCom() : entered(win::SUCCEEDED(win::CoInitializeEx(nullptr, win::COINIT_APARTMENTTHREADED))) {}
  ~InCom() {
    if (entered) win::CoUninitialize();
  }
  bool entered;
};

struct LogLine {
  int32_t priority;
  std::string text;
};

// Every line logged while it lives (lines reach listeners only while the
// logger has an output).
class LogCapture {
 public:
  LogCapture() {
    const std::string base = std::string(std::getenv("LOADER_HOME")) + "/providers";
    GlobalLogger().StartFileLog(base.c_str(), true);
    GlobalLogger().RegisterListener(this, Listen);
  }
  ~LogCapture() {
    GlobalLogger().UnregisterListener(Listen);
    GlobalLogger().Close();
  }
  int Count(const std::string& text, int32_t priority = -1) const {
    std::lock_guard<std::mutex> hold(lock_);
    int count = 0;
    for (const LogLine& line : lines_)
      if (line.text.find(text) != std::string::npos && (priority < 0 || line.priority == priority)) ++count;
    return count;
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(lock_);
    lines_.clear();
  }

 private:
  static void Listen(void* context, int32_t priority, const char* message) {
    auto* self = static_cast<LogCapture*>(context);
    std::lock_guard<std::mutex> hold(self->lock_);
    self->lines_.push_back({priority, message ? message : ""});
  }
  mutable std::mutex lock_;
  std::vector<LogLine> lines_;
};

// A fresh folder under the test's LOADER_HOME.
inline std::string Folder(const std::string& name) {
  const fs::path path = fs::path(std::getenv("LOADER_HOME")) / name;
  fs::create_directories(path);
  return path.string();
}

inline void Write(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sets the last-write time (seconds since 1970, UTC).
inline void SetTime(const std::string& path, time_t seconds) {
  const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

inline time_t ModifiedAt(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? info.st_mtim.tv_sec : 0;
}

// A package folder with a specification file listing the given files
// (written with their contents).
struct PackageFiles {
  std::string id;
  std::vector<std::pair<std::string, std::string>> files;  // relative path ("/" separated), contents
};

inline std::string SpecificationXml(const std::string& id, const std::string& packageFiles,
                                    const std::string& extra = "<Hardware>0</Hardware>",
                                    const std::string& attributes = "") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<packagespecification version=\"1.0\"><package id=\"" + id +
         "\"" + attributes + ">" + extra + "<packagefiles>" + packageFiles + "</packagefiles></package>" +
         "</packagespecification>\n";
}

}  // namespace providerkit
