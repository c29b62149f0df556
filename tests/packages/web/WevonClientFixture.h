#pragma once
// A client pointed at the test service, with COM on the thread, captured
// log lines, counted DNS flushes and recorded waits.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "packages/WevonClient.h"
#include "packages/support/WevonTestService.h"
#include "platform/com/Apartment.h"
#include "platform/http/Internet.h"

class WevonClientFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(name);
    win::CoInitializeEx(nullptr, win::COINIT_MULTITHREADED);
    service.Point();
    Lines().clear();
    WevonClient::InitializeLoggingFacility(&Capture);
    WevonClient::SetDnsFlushHook([this](const std::u16string& host) { flushes.push_back(host); });
  }
  void TearDown() override {
    WevonClient::InitializeLoggingFacility(nullptr);
    WevonClient::SetDnsFlushHook(nullptr);
    platform::SetCaFile("");
    platform::SetCredentialPrompter(nullptr);
    win::CoUninitialize();
  }
  int32_t Init(WevonClient& client, int32_t kind = 1, const char16_t* version = u"4.2",
               const char16_t* billing = nullptr, uint32_t pin = 0x2100000A) {
    client.SetSleeper([this](uint32_t ms) { waits.push_back(ms); });
    return client.Initialize(nullptr, 0x0A04001E, pin, 1033, 0x64, billing, version, kind,
                             service.ServiceUrlW().c_str());
  }
  static void Capture(const char* tag, int32_t level, const char* message) {
    Lines().push_back(std::string(tag) + "|" + std::to_string(level) + "|" + message);
  }
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  static std::string Text(const std::u16string& text) { return std::string(text.begin(), text.end()); }

  WevonTestService service;
  std::vector<std::u16string> flushes;
  std::vector<uint32_t> waits;
};
