// The eight console drivers and the nuke on scripted programmers and the
// fake device monitor.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ConsoleCapture.h"
#include "ScriptedConsoleAccess.h"
#include "foundation/text/ResourceInstance.h"
#include "rpc/console/ConsoleUtilityDrivers.h"

namespace {

using console_test::DeviceText;
using console_test::PipeConsole;
using console_test::ScriptedConsoleAccess;
using Lines = std::vector<std::string>;

// A PIN of 0 means that none was given, which makes the driver look for a device through the
// monitor. The journal writes this connection as "kind 2".
ConnectParams Usb(uint32_t pin = 0) {
  ConnectParams params;
  params.kind = ConnectParams::kUsb;
  params.pin = pin;
  return params;
}

MonitorState::Attached Attached(uint32_t pin, uint32_t transport, const std::u16string& guid) {
  MonitorState::Attached device;
  device.pin = pin;
  device.transport = transport;
  device.guid = guid;
  return device;
}

class ConsoleDrivers : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(RegisterProgramStrings()); }

  // Each console a driver opens writes to the fixture's pipe and is counted, so a test can tell
  // whether a driver opened one at all.
  ConsoleUtilityDrivers Drivers() {
    return ConsoleUtilityDrivers(access, [this] {
      ++consoles;
      return pipe.Open();
    });
  }
  // The USB enumeration manager was made and finalised once, around
  // everything else.
  void ExpectOneUsbEnumeration() {
    const Lines lines = access.journal.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "USB Initialize");
    EXPECT_EQ(lines.back(), "USB Finalize");
    EXPECT_EQ(access.Lines("USB ").size(), 2u);
  }

  ScriptedConsoleAccess access;
  PipeConsole pipe;
  int consoles = 0;
};

TEST_F(ConsoleDrivers, TheDeviceLookup) {
  struct Case {
    const char* name;
    ConnectParams device;
    std::function<void(ScriptedConsoleAccess&)> arrange;
    int result;
    std::string ran;  // the operation's journal line, empty when none ran
  };
  ConnectParams serial;
  serial.kind = ConnectParams::kSerial;
  serial.port = 3;
  // The results tell the failures apart: 8 for a serial connection, 17 when the device monitor
  // cannot be made or started, 5 when it lists no USB device with a PIN. A PIN that was given is
  // used as it is, with an empty GUID and no check that the device is attached.
  const Case cases[] = {
      {"port 3", serial, nullptr, 8, ""},
      {"pin 5", Usb(5), nullptr, 0, "Java DumpEventLog kind 2 pin 0x5 guid '' f"},
      {"monitor does not start", Usb(), [](ScriptedConsoleAccess& a) { a.monitor->startResult = 1; }, 17, ""},
      {"monitor cannot be made", ConnectParams(), [](ScriptedConsoleAccess& a) { a.monitor->createResult = 2; }, 17,
       ""},
      {"no device", ConnectParams(), nullptr, 5, ""},
      {"serial, then USB", ConnectParams(),
       [](ScriptedConsoleAccess& a) {
         // The serial device comes first and must be passed over. Of the two USB devices the first
         // attached is taken, and its PIN and GUID both reach the operation.
         a.monitor->Attach(Attached(0x11, desktop_device_connection::TRANSPORT_SERIAL, u"{serial}"));
         a.monitor->Attach(Attached(0x2A, desktop_device_connection::TRANSPORT_USB, u"{usb-2a}"));
         a.monitor->Attach(Attached(0x2B, desktop_device_connection::TRANSPORT_USB, u"{usb-2b}"));
       },
       0, "Java DumpEventLog kind 2 pin 0x2A guid '{usb-2a}' f"},
      {"only a USB device without PIN", Usb(),
       [](ScriptedConsoleAccess& a) { a.monitor->Attach(Attached(0, desktop_device_connection::TRANSPORT_USB, u"{0}")); },
       5, ""},
      {"only a serial device", Usb(),
       [](ScriptedConsoleAccess& a) {
         a.monitor->Attach(Attached(0x11, desktop_device_connection::TRANSPORT_SERIAL, u"{serial}"));
       },
       5, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // New for each row, so that neither attached devices nor journal lines carry over to the next.
    ScriptedConsoleAccess fresh;
    if (c.arrange) c.arrange(fresh);
    PipeConsole out;
    ConsoleUtilityDrivers drivers(fresh, [&] { return out.Open(); });
    EXPECT_EQ(drivers.RunEventLogDump(c.device, "f"), c.result);
    const Lines ran = fresh.Lines("Java DumpEventLog");
    // A lookup that failed must not start the operation; one that succeeded runs it exactly once.
    EXPECT_EQ(ran, c.ran.empty() ? Lines{} : Lines{c.ran});
    // A PIN given or a connection that is not USB needs no monitor.
    if (c.device.pin != 0 || c.device.kind == ConnectParams::kSerial) {
      EXPECT_TRUE(fresh.Lines("Monitor").empty());
    } else {
      // Creation is tried once even if it fails. A monitor that was made but did not start still
      // has to be released, while one that could not be made must not be.
      EXPECT_EQ(fresh.Lines("Monitor create").size(), 1u);
      // Every monitor made is given back.
      EXPECT_EQ(fresh.monitor->released, fresh.monitor->createResult == 0 ? 1 : 0);
    }
    const Lines lines = fresh.journal.Lines();
    // Holds for refused connections too: the serial row ends with 8 and still initializes and
    // finalizes USB.
    EXPECT_EQ(lines.front(), "USB Initialize");
    EXPECT_EQ(lines.back(), "USB Finalize");
  }
}

TEST_F(ConsoleDrivers, EachJavaDriverRunsItsOperationOnItsOwnSinkAndReleasesTheProgrammer) {
  struct Case {
    std::function<int(ConsoleUtilityDrivers&, const ConnectParams&)> run;
    std::string operation;
  };
  // The rows name a PIN, so the GUID stays empty in each operation. For the radio and debug
  // drivers the first flag picks the word: false gives "off", true gives "on".
  const Case cases[] = {
      {[](ConsoleUtilityDrivers& d, const ConnectParams& p) { return d.RunEventLogDump(p, "events.txt"); },
       "Java DumpEventLog kind 2 pin 0x2A guid '' events.txt"},
      {[](ConsoleUtilityDrivers& d, const ConnectParams& p) { return d.RunScreenshot(p, "active", "screen.bmp"); },
       "Java SaveScreenshot active kind 2 pin 0x2A guid '' screen.bmp"},
      {[](ConsoleUtilityDrivers& d, const ConnectParams& p) { return d.RunModuleList(p, "dir.txt"); },
       "Java ListModules kind 2 pin 0x2A guid '' dir.txt"},
      {[](ConsoleUtilityDrivers& d, const ConnectParams& p) { return d.RunDeviceInfo(p, "info.txt"); },
       "Java DumpDeviceInfo kind 2 pin 0x2A guid '' info.txt"},
      {[](ConsoleUtilityDrivers& d, const ConnectParams& p) { return d.RunRadioSwitch(p, false, true); },
       "Java SwitchWAFs off kind 2 pin 0x2A guid ''"},
      {[](ConsoleUtilityDrivers& d, const ConnectParams& p) { return d.RunDebugMode(p, true, false); },
       "Java SetDebugMode on kind 2 pin 0x2A guid ''"},
      {[](ConsoleUtilityDrivers& d, const ConnectParams& p) { return d.RunResetToFactory(p); },
       "Java ResetToFactory kind 2 pin 0x2A guid ''"},
  };
  for (const Case& c : cases) {
    // The journal must be the same for both outcomes; the result alone differs, 0 or 2.
    for (bool succeeds : {true, false}) {
      SCOPED_TRACE(c.operation + (succeeds ? " succeeds" : " fails"));
      ScriptedConsoleAccess fresh;
      fresh.java.script.result = succeeds;
      fresh.java.script.progressText = "Working";
      PipeConsole out;
      ConsoleUtilityDrivers drivers(fresh, [&] { return out.Open(); });
      EXPECT_EQ(c.run(drivers, Usb(0x2A)), succeeds ? 0 : 2);
      // Compares the whole journal, so an extra call fails the test as well. The sink is set
      // before the operation and set to null before the release, so the programmer does not keep a
      // pointer to a sink that is about to go away.
      EXPECT_EQ(fresh.journal.Lines(),
                (Lines{"USB Initialize", "Java Get", "Java SetSink", c.operation, "Java SetSink null", "Java Release",
                       "USB Finalize"}));
      // The programmer's progress reached the console.
      EXPECT_NE(out.Take().find("Working"), std::string::npos);
    }
  }
}

TEST_F(ConsoleDrivers, TheDumpFindsTheGuidOfItsPinAndAnswersTwoWhenItFails) {
  // 7 is there to show that the programmer's own number is not passed on: anything but 0 ends as
  // 2.
  for (int dumped : {0, 2, 7}) {
    ScriptedConsoleAccess fresh;
    // Unlike the Java drivers, the dump asks the monitor even though a PIN is given, in order to
    // find the GUID that belongs to it.
    fresh.monitor->Attach(Attached(0x2A, desktop_device_connection::TRANSPORT_USB, u"{usb-2a}"));
    fresh.arm.dumpResult = dumped;
    fresh.arm.lastError = dumped ? "No system software is present" : "";
    PipeConsole out;
    ConsoleUtilityDrivers drivers(fresh, [&] { return out.Open(); });
    EXPECT_EQ(drivers.RunArmCommand(Usb(0x2A), "fs.bin"), dumped == 0 ? 0 : 2);
    // The monitor comes before the programmer, because the GUID has to be known when
    // SaveFileSystem is called.
    EXPECT_EQ(fresh.journal.Lines(),
              (Lines{"USB Initialize", "Monitor create", "ARM Get", "ARM SetSink",
                     "ARM SaveFileSystem kind 2 pin 0x2A guid '{usb-2a}' fs.bin", "ARM SetSink null", "ARM Release",
                     "USB Finalize"}));
    // Kept in a variable because Take() empties the pipe and two checks need the text.
    const std::string screen = out.Take();
    EXPECT_NE(screen.find("Saving File System"), std::string::npos);
    // The reason of a failure is shown.
    EXPECT_EQ(screen.find("\nNo system software is present\n") != std::string::npos, dumped != 0) << screen;
  }
}

TEST_F(ConsoleDrivers, AProgrammerThatCannotBeMadeFailsTheDriver) {
  access.javaMissing = true;
  access.armMissing = true;
  ConsoleUtilityDrivers drivers = Drivers();
  EXPECT_EQ(drivers.RunDeviceInfo(Usb(0x2A), "i"), 2);
  EXPECT_EQ(drivers.RunArmCommand(Usb(0x2A), "d"), 2);
  EXPECT_EQ(drivers.PrepareConsoleConnection(Usb(0x2A), false), 2);
  // Release is called even when Get gave no programmer. RunDeviceInfo accounts for the Java one,
  // the dump and the nuke for the two ARM ones.
  EXPECT_EQ(access.Lines("Java Release").size(), 1u);
  EXPECT_EQ(access.Lines("ARM Release").size(), 2u);
  // The device info and the dump open a console each; the nuke opens none.
  EXPECT_EQ(consoles, 2);
}

TEST_F(ConsoleDrivers, TheNuke) {
  struct Case {
    const char* name;
    ConnectParams device;
    bool runIntel;
    std::function<void(ScriptedConsoleAccess&)> arrange;
    int result;
    Lines calls;  // the programmer calls between their Get and Release
  };
  ConnectParams withGuid = Usb(0x2A);
  withGuid.deviceGuid = u"{given}";
  // When runIntel is set, the serial boot ROM is tried first. If it connects (result 0) the driver
  // ends with 18 and nothing is nuked; if it fails or its programmer is missing, the nuke goes
  // ahead. A PIN the monitor does not know is nuked with an empty GUID, whereas a device list that
  // cannot be had stops everything with 17.
  const Case cases[] = {
      {"serial boot ROM answers", Usb(0x2A), true,
       [](ScriptedConsoleAccess& a) { a.intel.connection.script.result = 0; }, 18,
       {"Intel Connect kind 2 timeout 5"}},
      {"serial fails, nuke answers 0", Usb(0x2A), true, nullptr, 0,
       {"Intel Connect kind 2 timeout 5", "ARM NukeDevice kind 2 pin 0x2A guid '{usb-2a}'"}},
      {"nuke fails", Usb(0x2A), false, [](ScriptedConsoleAccess& a) { a.arm.nukeResult = 2; }, 2,
       {"ARM NukeDevice kind 2 pin 0x2A guid '{usb-2a}'"}},
      {"not attached", Usb(0x99), false, nullptr, 0, {"ARM NukeDevice kind 2 pin 0x99 guid ''"}},
      {"a GUID given", withGuid, false, nullptr, 0, {"ARM NukeDevice kind 2 pin 0x2A guid '{given}'"}},
      {"no serial programmer", Usb(0x2A), true, [](ScriptedConsoleAccess& a) { a.intelMissing = true; }, 0,
       {"ARM NukeDevice kind 2 pin 0x2A guid '{usb-2a}'"}},
      {"no device list", Usb(0x2A), true, [](ScriptedConsoleAccess& a) { a.monitor->startResult = 1; }, 17, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedConsoleAccess fresh;
    // Attached before the row's own arrangement, so the lookup has to match the PIN and not just
    // take the first device.
    fresh.monitor->Attach(Attached(0x11, desktop_device_connection::TRANSPORT_SERIAL, u"{serial}"));
    fresh.monitor->Attach(Attached(0x2A, desktop_device_connection::TRANSPORT_USB, u"{usb-2a}"));
    if (c.arrange) c.arrange(fresh);
    int consoles = 0;
    // Gives a null console and counts the calls: the nuke has to work without ever asking for one.
    ConsoleUtilityDrivers drivers(fresh, [&] {
      ++consoles;
      return std::unique_ptr<console_manager>();
    });
    EXPECT_EQ(drivers.PrepareConsoleConnection(c.device, c.runIntel), c.result);
    EXPECT_EQ(consoles, 0);
    // Keeps just the connection and nuke lines. The blanks around "Connect" make it match as a
    // whole word.
    Lines calls;
    for (const std::string& line : fresh.journal.Lines())
      if (line.find(" Connect ") != std::string::npos || line.find("NukeDevice") != std::string::npos)
        calls.push_back(line);
    EXPECT_EQ(calls, c.calls);
    const Lines lines = fresh.journal.Lines();
    EXPECT_EQ(lines.front(), "USB Initialize");
    EXPECT_EQ(lines.back(), "USB Finalize");
    // With 17 the driver ends before it reaches a programmer. In the other rows both are released
    // once, including the one that was missing or never put to use.
    if (c.result != 17) {
      EXPECT_EQ(fresh.Lines("Intel Release").size(), 1u);
      EXPECT_EQ(fresh.Lines("ARM Release").size(), 1u);
    }
    // The monitor is asked only for a PIN without GUID.
    EXPECT_EQ(fresh.Lines("Monitor create").size(), c.device.deviceGuid.empty() ? 1u : 0u);
  }
}

TEST_F(ConsoleDrivers, APasswordAskedDuringTheOperationComesFromTheConsole) {
  access.java.script.askPassword = true;
  access.java.script.request.maximumAttempts = 3;
  // With no attempts left the sink prints the deletion text and returns null without reading a
  // key, so a pipe console without keyboard is enough here.
  access.java.script.request.attemptsLeft = 0;
  ConsoleUtilityDrivers drivers = Drivers();
  EXPECT_EQ(drivers.RunResetToFactory(Usb(0x2A)), 0);
  // The null answer as the scripted programmer recorded it. The driver still returns 0 above,
  // since its result comes from the operation and not from the password.
  EXPECT_EQ(access.java.answerText, "(none)");
  EXPECT_NE(pipe.Take().find("Incorrect password. The application data on the device is being deleted."),
            std::string::npos);
}

}  // namespace
