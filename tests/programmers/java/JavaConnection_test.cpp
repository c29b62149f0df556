/*
 * Drives the Java programmer through whole connections to simulated devices: opening over USB or
 * serial, reading the identity, answering passwords, switching radios, wiping and closing. A test
 * seeds a device with MakeJava, plants faults where it needs them and connects by PIN or port. It
 * then checks return codes, output values and lastError against what the device journal, the
 * scripted sink and the lock recorder saw. Seeding has to come before the connection, since the
 * device must exist when the programmer looks for it.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "JavaProgrammerTestSupport.h"
#include "platform/devsim/device/DeviceFolder.h"
#include "programmers/morrowkit/MorrowkitLink.h"

namespace {

using namespace java_test;

class JavaConnection : public JavaProgrammerFixture {};

TEST_F(JavaConnection, ConnectsOverUsbAndReportsTheIdentity) {
  MakeJava("usb", 0x2A3B4C5D, 0, [](devsim::DeviceIdentity& id) {
    id.osVersion = 0x04020138;
    id.radioId = 0x0501;
    id.vendorId = 0x0123;
  });
  // The temporary stream closes at the end of this statement, so the three bytes are on disk
  // before the connection reads them as the bootrom metrics.
  std::ofstream(devsim::DeviceFolderPath("usb") / "bootrom-metrics.bin", std::ios::binary) << "\x01\x02\x03";
  ASSERT_EQ(ConnectUsb(0x2A3B4C5D), 0);
  EXPECT_TRUE(programmer->IsConnected());
  uint32_t hardwareId = 0, vendorId = 0, radio = 0;
  EXPECT_EQ(programmer->GetHardwareID(&hardwareId), 0);
  // The hardware id is not set in the lambda above, so this is the value the simulated device has
  // by default.
  EXPECT_EQ(hardwareId, 0x04001503u);
  EXPECT_EQ(programmer->GetVendorID(&vendorId), 0);
  EXPECT_EQ(vendorId, 0x0123u);
  EXPECT_EQ(programmer->GetVandrelVersion(&radio), 0);
  EXPECT_EQ(radio, 0x0501u);

  ModuleVersion os;
  const uint8_t* bootrom = nullptr;
  const uint8_t* osMetrics = nullptr;
  uint32_t bootromLength = 0, osLength = 0;
  ASSERT_EQ(programmer->GetDeviceIdentity(&os, &bootrom, &bootromLength, &osMetrics, &osLength), 0);
  ASSERT_EQ(os.PartCount(), 4);
  EXPECT_EQ(os.SignificantCount(), 4);
  // The packed version splits into one part per byte, high byte first: 0x04020138 gives 04, 02, 01
  // and 38, and 0x38 is 56 in decimal.
  EXPECT_EQ((std::vector<int>{os.Part(0), os.Part(1), os.Part(2), os.Part(3)}), (std::vector<int>{4, 2, 1, 56}));
  // The simulator's OS metrics are 64 bytes from 0xA0 up.
  ASSERT_EQ(osLength, 64u);
  ASSERT_NE(osMetrics, nullptr);
  EXPECT_EQ(osMetrics[0], 0xA0);
  EXPECT_EQ(osMetrics[63], 0xA0 + 63);
  ASSERT_EQ(bootromLength, 3u);
  ASSERT_NE(bootrom, nullptr);
  EXPECT_EQ(bootrom[2], 3);

  EXPECT_EQ(programmer->Disconnect(), 0);
  EXPECT_FALSE(programmer->IsConnected());
  // After the disconnection a query returns 1 instead of an earlier answer.
  EXPECT_EQ(programmer->GetHardwareID(&hardwareId), 1);
  EXPECT_EQ(HostCommands("usb").back(), morrowkit::kBye);
  // No modules changed: the disconnection leaves the enumeration lock alone.
  EXPECT_TRUE(locks.Calls().empty());
}

// Connect must reject an incomplete request with 1 before any frame goes out. USB needs a PIN and
// serial needs a port: the serial case carries the device's real PIN 0x77 and still fails because
// its port is 0. The last case has a port and a PIN, but its kind 0 is neither USB nor serial.
TEST_F(JavaConnection, ARequestWithoutAPortSendsNothing) {
  MakeJava("none", 0x77);
  struct Case {
    int kind;
    uint32_t pin;
    int port;
  } cases[] = {{ConnectParams::kUsb, 0, 0}, {ConnectParams::kSerial, 0x77, 0}, {0, 0x77, 3}};
  for (const Case& c : cases) {
    ConnectParams params;
    params.kind = c.kind;
    params.pin = c.pin;
    params.port = c.port;
    EXPECT_EQ(programmer->Connect(params, 15), 1) << c.kind;
    EXPECT_FALSE(programmer->IsConnected());
  }
  EXPECT_TRUE(devsim::JavaFrameJournal("none").empty());
  // A non-zero start value shows that the unconnected queries leave their output alone; it must
  // still be 7 at the end.
  uint32_t value = 7;
  EXPECT_EQ(programmer->GetVendorID(&value), 1);
  EXPECT_EQ(programmer->GetVandrelVersion(&value), 1);
  EXPECT_EQ(programmer->GetDeviceIdentity(nullptr, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(value, 7u);
}

// Covers how the raw vendor id maps to a result and a stored value. Ids below 100 are stored as 0
// with success, 100 is the first to pass through unchanged, and 0xFFFFFFFF also counts as a
// successful 0. A missing id gives code 23.
TEST_F(JavaConnection, VendorIdsTheJavaVmGives) {
  struct Case {
    std::optional<uint32_t> vendorId;
    uint32_t infoLength;
    int result;
    uint32_t stored;
  } cases[] = {
      {0x0200, 16, 23, 0},  // the information ends before the vendor id
      {0xFFFFFFFF, 32, 0, 0},
      {99, 32, 0, 0},
      {100, 32, 0, 100},
      {std::nullopt, 32, 23, 0},  // the device sends 0xFFFFFFFE
  };
  // The PIN also makes the device name, so both must change from case to case: 0x500 is 1280,
  // which gives vendor1280 up to vendor1284.
  uint32_t pin = 0x500;
  for (const Case& c : cases) {
    std::string name = "vendor" + std::to_string(pin);
    MakeJava(name, pin, 0, [&](devsim::DeviceIdentity& id) {
      id.vendorId = c.vendorId;
      id.javaInfoLength = c.infoLength;
    });
    ASSERT_EQ(ConnectUsb(pin), 0) << name;
    // Starts from a value that no case expects, so the zeros below prove that GetVendorID clears
    // its output even when it returns 23.
    uint32_t vendorId = 0xDEAD;
    EXPECT_EQ(programmer->GetVendorID(&vendorId), c.result) << name;
    EXPECT_EQ(vendorId, c.stored) << name;
    programmer->Disconnect();
    ++pin;
  }
}

TEST_F(JavaConnection, MetricsThatCannotBeReadStayEmpty) {
  auto device = MakeJava("metrics", 0x610);
  // The list is read in groups of three, led by the command whose answer is replaced. Here both
  // metrics reads, 120 and 121, are refused.
  AddFault(device, devsim::kFaultJavaAnswer, {120, 108, 0, 121, 108, 0});
  ASSERT_EQ(ConnectUsb(0x610), 0);
  // Invalid non-null pointers and lengths of 9 show that the call resets its outputs. The call
  // itself still returns 0, so a caller has to look at the lengths, and lastError alone keeps the
  // failure code.
  const uint8_t* bootrom = reinterpret_cast<const uint8_t*>(1);
  const uint8_t* os = reinterpret_cast<const uint8_t*>(1);
  uint32_t bootromLength = 9, osLength = 9;
  ModuleVersion version;
  ASSERT_EQ(programmer->GetDeviceIdentity(&version, &bootrom, &bootromLength, &os, &osLength), 0);
  EXPECT_EQ(bootrom, nullptr);
  EXPECT_EQ(os, nullptr);
  EXPECT_EQ(bootromLength, 0u);
  EXPECT_EQ(osLength, 0u);
  EXPECT_NE(programmer->lastError.find("[J:0x"), std::string::npos);
}

TEST_F(JavaConnection, AFailedInformationReadClosesTheLink) {
  auto device = MakeJava("noinfo", 0x620);
  AddFault(device, devsim::kFaultJavaAnswer, {113, 108, 0});
  int result = ConnectUsb(0x620);
  EXPECT_NE(result, 0);  // the read's code, not the disconnection's
  EXPECT_FALSE(programmer->IsConnected());
  EXPECT_EQ(morrowkit::CurrentPort(), nullptr);
  char suffix[32];
  // The suffix is rebuilt from the returned code as eight upper-case hex digits, which ties the
  // text in lastError to the result of the same failure.
  std::snprintf(suffix, sizeof suffix, " [J:0x%08X]", static_cast<unsigned>(result));
  EXPECT_EQ(programmer->lastError, std::string("Unspecified error encountered") + suffix);
  EXPECT_EQ(HostCommands("noinfo").back(), morrowkit::kBye);
  uint32_t hardwareId = 0;
  EXPECT_EQ(programmer->GetHardwareID(&hardwareId), 1);
}

TEST_F(JavaConnection, ADeviceThatFallsSilentFailsWithinTheReplyTimeout) {
  auto device = MakeJava("silent", 0x630);
  AddFault(device, devsim::kFaultJavaSilent, {1, 2, 3, 4, 5, 6});
  EXPECT_EQ(ConnectUsb(0x630), morrowkit::kNoValidReply);
  EXPECT_FALSE(programmer->IsConnected());
}

class JavaPasswords : public JavaProgrammerFixture {
 protected:
  // Creates a device locked with the password "abc" and five attempts left of five. The ASSERT
  // inside returns from this helper alone, not from the test that called it.
  void MakeLocked(const std::string& name, uint32_t pin, uint32_t port) {
    std::string digest;
    ASSERT_TRUE(devsim::PasswordDigestHex("abc", &digest));
    MakeJava(name, pin, port, [&](devsim::DeviceIdentity& id) {
      id.passwordSha1 = digest;
      id.passwordMaximum = 5;
      id.passwordLeft = 5;
    });
  }
};

TEST_F(JavaPasswords, APresetRightPasswordConnectsSilently) {
  MakeLocked("locked", 0x700, 0);
  EXPECT_EQ(ConnectUsb(0x700, "abc"), 0);
  EXPECT_TRUE(sink.Requests().empty());
}

TEST_F(JavaPasswords, AWrongPresetIsTriedOnceThenTheSinkIsAsked) {
  MakeLocked("serial", 0x710, 5);
  sink.ScriptPasswords({"abc"});
  // The preset "x" uses up one of the five attempts, so the sink is asked with four left and its
  // "abc" then opens the connection.
  ASSERT_EQ(ConnectSerial(5, "x"), 0);
  std::vector<PasswordRequest> asked = sink.Requests();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].pin, 0u);  // a serial request names its port, not a PIN
  EXPECT_EQ(asked[0].kind, ConnectParams::kSerial);
  EXPECT_EQ(asked[0].maximumAttempts, 0);  // the serial line gives no maximum
  EXPECT_EQ(asked[0].attemptsLeft, 4);
}

TEST_F(JavaPasswords, UsbRequestsCarryThePinAndTheMaximum) {
  MakeLocked("usbask", 0x720, 0);
  sink.ScriptPasswords({"abc"});
  ASSERT_EQ(ConnectUsb(0x720), 0);
  std::vector<PasswordRequest> asked = sink.Requests();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].pin, 0x720u);
  EXPECT_EQ(asked[0].kind, ConnectParams::kUsb);
  EXPECT_EQ(asked[0].maximumAttempts, 5);
  // No preset was given, so no attempt has been spent when the sink is first asked.
  EXPECT_EQ(asked[0].attemptsLeft, 5);
}

TEST_F(JavaPasswords, AnEmptyOrMissingAnswerCancels) {
  MakeLocked("cancelusb", 0x730, 0);
  MakeLocked("cancelserial", 0x731, 6);
  // An empty string and no answer at all must both count as cancelling. The code depends on the
  // transport: 3 over USB and 6 over serial, where the 6 passed to ConnectSerial is the port.
  for (std::optional<std::string> answer : {std::optional<std::string>(""), std::optional<std::string>()}) {
    sink.ScriptPasswords({answer});
    EXPECT_EQ(ConnectUsb(0x730), 3);
    sink.ScriptPasswords({answer});
    EXPECT_EQ(ConnectSerial(6), 6);
    EXPECT_FALSE(programmer->IsConnected());
  }
}

TEST_F(JavaPasswords, WithoutASinkOnlyThePresetIsTried) {
  MakeLocked("nosink", 0x740, 7);
  programmer->sink = nullptr;
  sink.ScriptPasswords({"abc"});
  EXPECT_EQ(ConnectSerial(7, "x"), 6);
  EXPECT_TRUE(sink.Requests().empty());
  // The preset does not outlive its attempt.
  programmer->sink = &sink;
  // The earlier "abc" was not asked for. The 6 below relies on this script replacing it, because
  // "abc" would have unlocked the device.
  sink.ScriptPasswords({std::nullopt});
  EXPECT_EQ(ConnectSerial(7), 6);
  EXPECT_EQ(sink.Requests().size(), 1u);
}

class JavaRadiosAndWipe : public JavaProgrammerFixture {};

// Reads the first four head bytes as a big-endian number, so 00 00 00 05 gives 5. A shorter head
// gives 0xDEADBEEF, which matches no mask expected here. The top byte is widened to unsigned first
// because shifting it by 24 as an int could run into the sign bit.
uint32_t Big32Head(const devsim::JavaFrameRecord& frame) {
  if (frame.head.size() < 4) return 0xDEADBEEF;
  return (static_cast<uint32_t>(frame.head[0]) << 24) | (frame.head[1] << 16) | (frame.head[2] << 8) | frame.head[3];
}

TEST_F(JavaRadiosAndWipe, OffAndOnAgainWithOneMaskRestoresTheRadios) {
  MakeJava("radio", 0x800, 0, [](devsim::DeviceIdentity& id) { id.wafMask = 5; });
  ASSERT_EQ(ConnectUsb(0x800), 0);
  EXPECT_TRUE(programmer->IsRadioOn());
  uint32_t mask = 0;
  EXPECT_EQ(programmer->SetRadioState(false, &mask), 0);
  // The mask went in as 0 and comes back as the device's active mask 5. Passing the same variable
  // to the next call is what brings back the same radios.
  EXPECT_EQ(mask, 5u);
  EXPECT_EQ(programmer->SetRadioState(true, &mask), 0);
  auto off = HostFrames("radio", 144), on = HostFrames("radio", 143);
  ASSERT_EQ(off.size(), 1u);
  ASSERT_EQ(on.size(), 1u);
  EXPECT_EQ(Big32Head(off[0]), 5u);
  EXPECT_EQ(Big32Head(on[0]), 5u);
}

TEST_F(JavaRadiosAndWipe, ASwitchAnsweredNotSupportedIsConfirmed) {
  MakeJava("confirm", 0x810, 0, [](devsim::DeviceIdentity& id) {
    id.wafMask = 5;
    id.javaWafConfirm = true;
  });
  ASSERT_EQ(ConnectUsb(0x810), 0);
  uint32_t mask = 5;
  EXPECT_EQ(programmer->SetRadioState(true, &mask), 0);
  auto confirm = HostFrames("confirm", 129);
  ASSERT_EQ(confirm.size(), 1u);
  // The switch frame was answered as not supported, so the programmer follows it with command 129,
  // whose value 1 stands for switching on.
  EXPECT_EQ(Big32Head(confirm[0]), 1u);
}

TEST_F(JavaRadiosAndWipe, ARefusedSwitchIsKeptInTheLastError) {
  auto device = MakeJava("refuse", 0x820);
  AddFault(device, devsim::kFaultJavaAnswer, {144, 108, 0});
  ASSERT_EQ(ConnectUsb(0x820), 0);
  uint32_t mask = 0;
  EXPECT_NE(programmer->SetRadioState(false, &mask), 0);
  EXPECT_NE(programmer->lastError.find("[J:0x"), std::string::npos);
}

// The first flag selects the data purge, command 107, and the second the module deletion, command
// 106. The steps arrive in that order, and a failed purge does not stop the deletion.
TEST_F(JavaRadiosAndWipe, WipeReportsItsStepsAndTheFirstFailure) {
  auto device = MakeJava("wipe", 0x830);
  ASSERT_EQ(ConnectUsb(0x830), 0);
  EXPECT_EQ(programmer->WipeDevice(true, true), 0);
  std::vector<LoaderProgress> steps = sink.Progress();
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].message, "Erasing application data");
  EXPECT_EQ(steps[1].message, "Erasing applications");
  for (const LoaderProgress& step : steps) {
    EXPECT_EQ(step.kind, LoaderProgress::kStep);
    EXPECT_EQ(step.totalSteps, 100);
    EXPECT_EQ(step.currentSubTask, -1);
  }
  EXPECT_EQ(HostFrames("wipe", 107).size(), 1u);
  EXPECT_EQ(HostFrames("wipe", 106).size(), 1u);
  programmer->Disconnect();

  // A refused purge still deletes the modules, and its code comes back.
  AddFault(device, devsim::kFaultJavaAnswer, {107, 108, 0});
  // The first wipe already left a 106 frame in the journal; without clearing it the count below
  // would be 2.
  devsim::ClearJavaFrameJournal("wipe");
  ASSERT_EQ(ConnectUsb(0x830), 0);
  int result = programmer->WipeDevice(true, true);
  EXPECT_NE(result, 0);
  EXPECT_EQ(HostFrames("wipe", 106).size(), 1u);
  programmer->lastError.clear();
  // The purge fault is still planted, but with the first flag off command 107 is not sent, so the
  // wipe succeeds and lastError stays empty.
  EXPECT_EQ(programmer->WipeDevice(false, true), 0);
  EXPECT_TRUE(programmer->lastError.empty());
}

TEST_F(JavaRadiosAndWipe, ASerialDisconnectionTakesNoLock) {
  MakeJava("serialbye", 0x840, 8);
  ASSERT_EQ(ConnectSerial(8), 0);
  programmer->Disconnect();
  EXPECT_TRUE(locks.Calls().empty());
}

}  // namespace
