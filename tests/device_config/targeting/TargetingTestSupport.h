#pragma once
// Tests of the targeting classes run inside COM (the XML facade needs it),
// see the component log lines of the code under test and read the test
// documents of tests/device_config/data.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "device_config/LogCapture.h"
#include "platform/com/Apartment.h"

namespace targetingtest {

class TargetingTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(win::SUCCEEDED(win::CoInitializeEx(nullptr, win::COINIT_APARTMENTTHREADED)));
    log_ = std::make_unique<LogCapture>();
  }
  void TearDown() override {
    log_.reset();
    win::CoUninitialize();
  }

  static std::string Home() { return std::getenv("LOADER_HOME"); }

  // Writes a file under the test's home and gives its path.
  static std::string WriteFile(const std::string& name, const std::string& text) {
    std::string path = Home() + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  static std::string TestDataPath(const std::string& name) {
    return std::string(DEVICE_CONFIG_TEST_DATA) + "/" + name;
  }
  static std::string TestData(const std::string& name) {
    std::ifstream in(TestDataPath(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::vector<std::string> Lines() { return log_->Texts(); }
  bool Logged(const std::string& line) {
    for (const std::string& l : Lines())
      if (l == line) return true;
    return false;
  }
  // Starts a fresh capture.
  void ClearLines() {
    log_.reset();
    log_ = std::make_unique<LogCapture>();
  }

 private:
  std::unique_ptr<LogCapture> log_;
};

}  // namespace targetingtest
