#pragma once
// The spawn probe's two files in the test's LOADER_HOME: the mode it is
// told, and the report it writes when it starts.

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace client_test {

inline std::string TestHome() { return std::getenv("LOADER_HOME"); }

struct ProbeReport {
  std::vector<std::string> argv;
  std::string cwd;
  std::vector<std::pair<int, std::string>> descriptors;
  long sid = 0;
  long pid = 0;
  std::string home;
};

inline void SetProbeMode(const std::string& mode) {
  std::ofstream(TestHome() + "/spawn-probe.mode", std::ios::trunc) << mode << "\n";
}

inline std::string ProbeReportPath() { return TestHome() + "/spawn-probe.report"; }

inline void ForgetProbeReport() { std::filesystem::remove(ProbeReportPath()); }

inline bool ProbeStarted() { return std::filesystem::exists(ProbeReportPath()); }

// Waits for the probe's report (the probe writes it first thing).
inline ProbeReport WaitForProbeReport() {
  while (!ProbeStarted()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ProbeReport report;
  std::ifstream in(ProbeReportPath());
  for (std::string line; std::getline(in, line);) {
    const size_t tab = line.find('\t');
    const std::string key = line.substr(0, tab), value = tab == std::string::npos ? "" : line.substr(tab + 1);
    if (key == "argv") report.argv.push_back(value);
    if (key == "cwd") report.cwd = value;
    if (key == "fd") {
      const size_t second = value.find('\t');
      report.descriptors.emplace_back(std::stoi(value.substr(0, second)), value.substr(second + 1));
    }
    if (key == "sid") report.sid = std::stol(value);
    if (key == "pid") report.pid = std::stol(value);
    if (key == "home") report.home = value;
  }
  return report;
}

// True once no process (not even a zombie) has the pid.
inline bool ProcessGone(long pid) { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }

inline void WaitUntilGone(long pid) {
  while (!ProcessGone(pid)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

}  // namespace client_test
