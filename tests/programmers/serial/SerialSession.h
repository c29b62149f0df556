/*
 * Lets a test drive an IntelProgrammer against a fake serial library and then check what reached
 * it. SetUp resets the fake, hooks the manual clock and attaches the sink; the small helpers
 * script the fake through functions looked up by name. Clock pauses are noted in the same journal
 * as the library calls, so a test can check their order against each other. Script answers before
 * the programmer call they should affect, then read the journal, log or sink.
 */
#pragma once
// A serial programmer on the scripted stand-in of its library, with a
// manual clock whose pauses go into the library's call journal, a
// recording sink and the component log.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "device_config/LogCapture.h"
#include "device_config/flintmark/FakeFlintmark.h"
#include "foundation/text/ResourceInstance.h"
#include "programmers/serial/IntelProgrammer.h"
#include "programmers/support/ManualProgrammerClock.h"
#include "programmers/support/RecordingProgrammerSink.h"

class SerialSession : public ::testing::Test {
 protected:
  static constexpr int kOpen = 0;
  static constexpr int kRead = 1;
  static constexpr int kLoad = 2;
  static constexpr int kTouch = 3;

  // Function must match the exported signature exactly: the lookup goes by name alone, so the
  // compiler cannot catch a mismatch.
  template <class Function, class... Args>
  auto Call(const char* name, Args... args) {
    auto* function = fake_.Get<Function>(name);
    EXPECT_NE(function, nullptr) << name;
    return function(args...);
  }

  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so tests can rely on an
    // initialized programmer.
    ASSERT_TRUE(RegisterProgramStrings());
    ASSERT_NE(fake_.binding, nullptr);
    Call<void()>("FakeFlintmarkReset");
    // The clock calls this before it advances, so Sleep(250) journals "250 ms" while Tick still
    // gives the old time.
    clock_.onSleep = [this](uint32_t ms) { Note((std::to_string(ms) + " ms").c_str()); };
    ASSERT_EQ(programmer_.Initialize(), 0);
    programmer_.SetClock(clock_);
    programmer_.sink = &sink_;
  }
  void TearDown() override { Call<void()>("FakeFlintmarkReset"); }

  void Script(int operation, const char* script) { Call<void(int, const char*)>("FakeFlintmarkScript", operation, script); }
  void Answer(int operation, int answer) { Call<void(int, int)>("FakeFlintmarkSetAnswer", operation, answer); }
  void Info(int selector, uint32_t value) { Call<void(int, uint32_t)>("FakeFlintmarkSetInfo", selector, value); }
  void Note(const char* text) { Call<void(const char*)>("FakeFlintmarkNote", text); }
  void FireProgress(uint32_t id, int overall, int item) {
    Call<void(uint32_t, int, int)>("FakeFlintmarkFireProgress", id, overall, item);
  }
  void CheckLoadAnswer(bool ok, uint32_t flash, uint32_t thunk, uint32_t id = 0, const char* args = nullptr) {
    Call<void(int, uint32_t, uint32_t, uint32_t, const char*)>("FakeFlintmarkSetCheckLoad", ok ? 1 : 0, flash, thunk,
                                                               id, args);
  }
  // The count comes from names alone, so low and high need at least as many entries. The three
  // arrays last only until this returns.
  void DeviceImages(std::vector<const char*> names, std::vector<uint32_t> low, std::vector<uint32_t> high) {
    Call<void(int, const char* const*, const uint32_t*, const uint32_t*)>(
        "FakeFlintmarkSetDeviceImages", static_cast<int>(names.size()), names.data(), low.data(), high.data());
  }
  std::vector<std::string> Journal() {
    std::vector<char> text(16384);
    Call<void(char*, int)>("FakeFlintmarkJournal", text.data(), static_cast<int>(text.size()));
    std::vector<std::string> lines;
    std::istringstream in(text.data());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Compares whole lines, while LogHas accepts a substring.
  bool JournalHas(const std::string& line) {
    for (const std::string& entry : Journal())
      if (entry == line) return true;
    return false;
  }
  // Polls for a journal line the library's worker writes.
  bool AwaitJournal(const std::string& line) {
    // Up to 5000 tries with 1 ms sleeps, so at least 5 s of real time; the manual clock plays no
    // part.
    for (int i = 0; i < 5000; ++i) {
      if (JournalHas(line)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  bool LogHas(const std::string& text) {
    for (const std::string& line : log_.Texts())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  bool AwaitLog(const std::string& text) {
    for (int i = 0; i < 5000; ++i) {
      if (LogHas(text)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  int ConnectSerial(int port = 3, int timeout = 5) {
    ConnectParams params;
    params.kind = ConnectParams::kSerial;
    params.port = port;
    return programmer_.Connect(params, timeout);
  }

  FakeFlintmark fake_;
  LogCapture log_;
  ManualProgrammerClock clock_;
  RecordingProgrammerSink sink_;
  // Declared last and so destroyed first, while the clock and sink it was given still exist.
  IntelProgrammer programmer_;
};
