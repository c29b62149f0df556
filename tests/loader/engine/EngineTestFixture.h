/*
 * Builds a loader engine on scripted fakes and records what it reports to its front end and to the
 * log. A test first scripts the rig and writes registry settings, then calls Make, because the
 * engine is created from both. It then starts an operation and checks the sink, the log and the
 * programmers. TearDown detaches the sink before destroying the engine, and the settings are
 * cleared before and after each test.
 */
#pragma once
// An engine on the test rig with a recording front end, and the component
// log of the test.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "device_config/LogCapture.h"
#include "foundation/registry/RegKey.h"
#include "foundation/text/ResourceInstance.h"
#include "loader/engine/Loader.h"
#include "loader/support/EngineFakes.h"
#include "loader/support/RecordingLoaderSink.h"

class EngineTest : public ::testing::Test {
 protected:
  static constexpr const char* kLoaderKey = "Software\\Orvanta\\Driftwhale\\Loader";

  void SetUp() override {
    ClearSettings();
    // The progress texts come from the program's string table.
    ASSERT_TRUE(RegisterProgramStrings());
  }
  void TearDown() override {
    if (engine) engine->SetSink(nullptr);
    engine.reset();
    ClearSettings();
  }

  static void ClearSettings() {
    // Both roots are cleared, since a setting left under either could change the next engine.
    for (HKEY root : {win::HKEY_CURRENT_USER, win::HKEY_LOCAL_MACHINE}) {
      RegKey parent(root, "Software\\Orvanta\\Driftwhale", true, win::KEY_ALL_ACCESS);
      parent.DeleteKeyTree("Loader");
    }
  }
  static void SetSetting(HKEY root, const char* name, DWORD value) {
    RegKey key(root, kLoaderKey, true, win::KEY_ALL_ACCESS);
    ASSERT_TRUE(key.SetDWORD(name, value));
  }

  // Builds the engine with the rig and connects the sink to it.
  Loader& Make(Loader::Arguments arguments = Loader::Arguments()) {
    if (arguments.registryRoot.empty()) arguments.registryRoot = "Software\\Orvanta\\Driftwhale";
    engine = std::make_unique<Loader>(rig.Environment(), arguments);
    sink.SetEngine(engine.get());
    engine->SetSink(&sink);
    return *engine;
  }
  static ConnectParams Usb(uint32_t pin) {
    ConnectParams params;
    params.kind = ConnectParams::kUsb;
    params.pin = pin;
    return params;
  }
  // The whole line has to match, and a negative priority accepts a line of any priority.
  bool Logged(const std::string& text, int priority = -1) {
    for (const LogCapture::Line& line : log.Lines())
      if (line.text == text && (priority < 0 || line.priority == priority)) return true;
    return false;
  }
  // Compares the start of each call, so trailing details can be left out.
  bool SinkCalled(const std::string& prefix) {
    auto calls = sink.Calls();
    return std::any_of(calls.begin(), calls.end(), [&](const std::string& call) { return call.rfind(prefix, 0) == 0; });
  }
  ScriptedProgrammerSet& programmers() { return *rig.programmers; }

  LogCapture log;
  EngineTestRig rig;
  RecordingLoaderSink sink;
  std::unique_ptr<Loader> engine;
};
