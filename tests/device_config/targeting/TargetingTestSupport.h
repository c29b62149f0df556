#pragma once
// Tests of the targeting classes run inside COM (the XML facade needs it)
// and see the component log lines of the code under test.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "logging/clogger/CLogger.h"
#include "platform/com/Apartment.h"

namespace targetingtest {

class TargetingTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(win::SUCCEEDED(win::CoInitializeEx(nullptr, win::COINIT_APARTMENTTHREADED)));
    // Lines reach listeners only while the logger has an output.
    std::string base = Home() + "/targeting";
    GlobalLogger().StartFileLog(base.c_str(), true);
    GlobalLogger().RegisterListener(this, Listen);
  }
  void TearDown() override {
    GlobalLogger().UnregisterListener(Listen);
    GlobalLogger().Close();
    win::CoUninitialize();
  }

  static std::string Home() { return std::getenv("LOADER_HOME"); }

  // Writes a file under the test's home and gives its path.
  static std::string WriteFile(const std::string& name, const std::string& text) {
    std::string path = Home() + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  // A document of tests/device_config/data.
  static std::string TestData(const std::string& name) {
    std::ifstream in(std::string(DEVICE_CONFIG_TEST_DATA) + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static std::string TestDataPath(const std::string& name) { return std::string(DEVICE_CONFIG_TEST_DATA) + "/" + name; }

  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> hold(lock_);
    return lines_;
  }
  bool Logged(const std::string& line) {
    for (const std::string& l : Lines())
      if (l == line) return true;
    return false;
  }
  void ClearLines() {
    std::lock_guard<std::mutex> hold(lock_);
    lines_.clear();
  }

 private:
  static void Listen(void* context, int32_t, const char* message) {
    auto* self = static_cast<TargetingTest*>(context);
    std::lock_guard<std::mutex> hold(self->lock_);
    self->lines_.emplace_back(message);
  }

  std::mutex lock_;
  std::vector<std::string> lines_;
};

}  // namespace targetingtest
