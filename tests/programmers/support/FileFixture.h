#pragma once
// Files of a test in its own folder under LOADER_HOME, and python3 as an
// oracle for archives and digests.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/core/LoaderHome.h"

namespace file_fixture {

inline std::string Folder() {
  std::filesystem::path folder = platform::LoaderHome() / "module-files";
  std::filesystem::create_directories(folder);
  return folder.string();
}

inline std::string WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::string path = Folder() + "/" + name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Runs a python3 program with arguments; its standard output, and the exit
// status in `exit`.
inline std::string Python(const std::string& program, const std::vector<std::string>& args, int* exit = nullptr) {
  std::string script = Folder() + "/oracle.py";
  std::ofstream(script) << program;
  // The system's interpreter starts in a fraction of a version manager's shim.
  std::string python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  std::string line = python + " '" + script + "'";
  for (const std::string& a : args) line += " '" + a + "'";
  FILE* pipe = popen((line + " 2>&1").c_str(), "r");
  std::string output;
  std::array<char, 512> buffer;
  while (pipe && std::fgets(buffer.data(), buffer.size(), pipe)) output += buffer.data();
  int status = pipe ? pclose(pipe) : -1;
  if (exit) *exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return output;
}

inline std::string Hex(const uint8_t* bytes, size_t count) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

}  // namespace file_fixture
