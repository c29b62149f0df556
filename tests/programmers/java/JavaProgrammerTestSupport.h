#pragma once
// The Java programmer against simulated devices: the instance with a
// recording sink and lock recorder, devices seeded with modules and
// groups, and the frames the device received.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/text/ResourceInstance.h"
#include "platform/devsim/java/JavaVmState.h"
#include "programmers/java/JavaProgrammer.h"
#include "programmers/morrowkit/MorrowkitTestSupport.h"
#include "programmers/support/CodForms.h"
#include "programmers/support/RecordingProgrammerSink.h"
#include "programmers/support/UsbEnumLockRecorder.h"

namespace java_test {

// `trailing` bytes after the cod's own make it span several frames.
inline std::vector<uint8_t> Cod(const std::string& name, const std::string& version = "1.0",
                                std::vector<std::string> siblings = {}, uint32_t trailing = 0) {
  cod_forms::CodForm form;
  form.names = {name};
  form.versions = {version};
  form.siblings = std::move(siblings);
  form.trailing = trailing;
  return cod_forms::BuildCod(form);
}

// The frames of one command that the device received, in order.
inline std::vector<devsim::JavaFrameRecord> HostFrames(const std::string& device, uint8_t command) {
  std::vector<devsim::JavaFrameRecord> out;
  for (const auto& r : devsim::JavaFrameJournal(device))
    if (!r.toHost && r.command == command) out.push_back(r);
  return out;
}

// The commands the device received after the handshake.
inline std::vector<int> HostCommands(const std::string& device) {
  std::vector<int> out;
  for (const auto& r : devsim::JavaFrameJournal(device))
    if (!r.toHost) out.push_back(r.command);
  return out;
}

class JavaProgrammerFixture : public morrowkit_test::MorrowkitFixture {
 protected:
  void SetUp() override {
    MorrowkitFixture::SetUp();
    ASSERT_TRUE(RegisterProgramStrings());
    int error = -2;
    programmer = JavaProgrammer::GetInstance(&error);
    ASSERT_NE(programmer, nullptr);
    ASSERT_EQ(error, 0);
    programmer->sink = &sink;
  }
  void TearDown() override {
    JavaProgrammer::ReleaseInstance();
    SetResourceInstance(nullptr);
    MorrowkitFixture::TearDown();
  }

  int ConnectUsb(uint32_t pin, const std::string& password = "") {
    ConnectParams params;
    params.kind = ConnectParams::kUsb;
    params.pin = pin;
    params.password = password;
    return programmer->Connect(params, 15);
  }

  int ConnectSerial(int port, const std::string& password = "") {
    ConnectParams params;
    params.kind = ConnectParams::kSerial;
    params.port = port;
    params.baudRate = 9600;
    params.password = password;
    return programmer->Connect(params, 15);
  }

  // Stores the cods on the device before the link opens; their handles.
  std::vector<uint16_t> Seed(const std::string& device, const std::vector<std::vector<uint8_t>>& cods) {
    devsim::JavaVmState state(device);
    std::vector<uint16_t> handles;
    for (const auto& cod : cods) {
      uint16_t handle = 0;
      EXPECT_TRUE(state.StoreCod(cod, 0, &handle));
      handles.push_back(handle);
    }
    return handles;
  }

  void SeedGroup(const std::string& device, const std::string& name) {
    devsim::JavaVmState state(device);
    uint16_t handle = 0;
    EXPECT_TRUE(state.StoreGroup(devsim::BuildGroupRecord(name, 0), &handle));
  }

  UsbEnumLockRecorder locks;
  RecordingProgrammerSink sink;
  JavaProgrammer* programmer = nullptr;
};

}  // namespace java_test
