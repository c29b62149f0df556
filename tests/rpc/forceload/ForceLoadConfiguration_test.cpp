// The configuration an unattended load works out, on a scripted engine
// and package database.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ScriptedForceLoadEngine.h"
#include "device_config/LogCapture.h"
#include "rpc/forceload/ForceLoadServer.h"

namespace {

using forceload_test::ScriptedForceLoadEngine;

// Runs the server's configuration step directly, with no invoking program. Engine and log live as
// long as one test, so erase reasons, problems and log lines left by one Build() are still there
// for the next one in that test, unless the test resets them.
class ForceLoadConfiguration : public ::testing::Test {
 protected:
  // Each call uses a new server on the same engine. The configuration is taken over even when the
  // code is not 0, so Parameter() reads the result of the latest call.
  int Build() {
    ForceLoadServer server(engine);
    const int code = server.setupNewConfiguration();
    configuration = server.NewConfiguration();
    return code;
  }
  // The whole line must match, and a negative priority accepts any. The search covers the lines of
  // earlier builds of the test as well.
  bool Logged(const std::string& text, int priority = -1) {
    for (const LogCapture::Line& line : log.Lines())
      if (line.text == text && (priority < 0 || line.priority == priority)) return true;
    return false;
  }
  std::string Last() {
    const auto lines = log.Lines();
    return lines.empty() ? "" : lines.back().text;
  }
  uint32_t Parameter(int id) {
    uint32_t value = 0;
    EXPECT_TRUE(configuration.GetParameter(id, &value)) << id;
    return value;
  }

  LogCapture log;
  ScriptedForceLoadEngine engine;
  DeviceConfig configuration;
};

TEST_F(ForceLoadConfiguration, TooFewSectorsForTheFileSystemIsUnworkable) {
  // Total 1000, minimum 150 (the scripted device).
  engine.problems = {LoadProblem(LoadProblem::kNoAppSectors, 900, nullptr, nullptr)};
  // 1000 - 900 leaves 100 sectors for the file system, below the minimum of 150.
  EXPECT_EQ(Build(), 7);
  EXPECT_TRUE(Logged("Configuration is unworkable: filesystem too small (apps require it be reduced to 100, minimum "
                     "is 150",
                     1));
  // More sectors than the device has: the difference shows as it is.
  engine.problems = {LoadProblem(LoadProblem::kNoAppSectors, 1020, nullptr, nullptr)};
  EXPECT_EQ(Build(), 7);
  EXPECT_TRUE(Logged("Configuration is unworkable: filesystem too small (apps require it be reduced to -20, minimum "
                     "is 150",
                     1));
  // Enough room: the file system shrinks and the data is erased.
  engine.problems = {LoadProblem(LoadProblem::kNoAppSectors, 600, nullptr, nullptr)};
  EXPECT_EQ(Build(), 0);
  EXPECT_EQ(Parameter(DeviceConfig::kAppSectors), 600u);
  // 1000 - 600 = 400, which is above the minimum of 150.
  EXPECT_EQ(Parameter(DeviceConfig::kFileSysSectors), 400u);
  // Masked, so that other data reasons would not fail the check.
  EXPECT_EQ(engine.data & 0x02, 0x02u);
}

TEST_F(ForceLoadConfiguration, ProblemsOfOtherKindsAreUnworkable) {
  for (int kind : {2, 3, 7, 13}) {
    engine.problems = {LoadProblem(kind, 1, nullptr, nullptr)};
    EXPECT_EQ(Build(), 7) << kind;
  }
  // The scripted validation answers 7 for any problem at all, yet this build gives 0: the server
  // decides by the kind of each problem and not by that code alone.
  engine.problems = {LoadProblem(LoadProblem::kLowDataSpace, 5, nullptr, nullptr)};
  EXPECT_EQ(Build(), 0);
}

TEST_F(ForceLoadConfiguration, ASystemChangeOnAnArmDeviceAndAThunkResize) {
  engine.packages.topLevel = {{false, 0}, {true, 3}};
  engine.problems = {LoadProblem(LoadProblem::kThunkResize, 12, nullptr, nullptr)};
  EXPECT_EQ(Build(), 0);
  // The changed system package accounts for 0x04 here; with an unchanged one, as in the next test,
  // the data reasons stay 0.
  EXPECT_EQ(engine.data, 0x04u);
  EXPECT_EQ(engine.area, 0x40u);
  EXPECT_EQ(Parameter(DeviceConfig::kThunkSectors), 12u);
  EXPECT_TRUE(engine.packages.prepared);
  // The 2 is what the engine's Invoker() answers, passed on to the database.
  EXPECT_EQ(engine.packages.preparedFor, 2);
  // Built by the database, reserved blocks of the registry alone.
  EXPECT_EQ(Parameter(DeviceConfig::kJVMLevel), 7u);
  // Without a system package SystemPackageBlocks() answers false, and no source reaches
  // ApplyReservedBlocks().
  EXPECT_FALSE(engine.reservedSource);
  EXPECT_TRUE(Logged("Erase Reasons:  AppArea=0x0040; AppData: 0x0004"));
}

TEST_F(ForceLoadConfiguration, AThunkResizeAloneSetsTheAreaReasonAndASystemPackageGivesItsBlocks) {
  engine.packages.hasSystem = true;
  engine.problems = {LoadProblem(LoadProblem::kThunkResize, 3, nullptr, nullptr)};
  // A system package that does not change: no system reasons, and a
  // serial device would not get them either.
  engine.packages.topLevel = {{true, 0}};
  EXPECT_EQ(Build(), 0);
  EXPECT_EQ(engine.area, 0x40u);
  EXPECT_EQ(engine.data, 0u);
  EXPECT_TRUE(engine.reservedSource);
  // The 11 takes two steps: SystemPackageBlocks() puts it into the source as kMinFileSysSectors,
  // and ApplyReservedBlocks() copies it to kReserved1K.
  EXPECT_EQ(Parameter(DeviceConfig::kReserved1K), 11u);
  // A reason already set stays alone.
  engine.area = 0x08;
  EXPECT_EQ(Build(), 0);
  // The resize problem is still in place, so an added 0x40 would make this 0x48.
  EXPECT_EQ(engine.area, 0x08u);
  // A system change on a serial device erases nothing.
  engine.area = 0;
  // With the resize gone, only the system change could still set an area reason.
  engine.problems.clear();
  engine.packages.topLevel = {{true, 2}};
  engine.device.SetParameter(DeviceConfig::kHardwareID, 0x04001500);
  EXPECT_EQ(Build(), 0);
  EXPECT_EQ(engine.area, 0u);
}

TEST_F(ForceLoadConfiguration, TheBackupIsRequestedWhenPossibleAndRequired) {
  struct Case {
    bool possible;
    uint32_t data;
    bool requested;
    std::string line;
  };
  const Case cases[] = {
      {true, 0x06, true, "Backup Support Available: yes; Backup Required: yes"},
      {true, 0, false, "Backup Support Available: yes; Backup Required: no"},
      {false, 0x02, false, "Backup Support Available: no; Backup Required: yes"},
  };
  for (const Case& c : cases) {
    engine.backupPossible = c.possible;
    engine.data = c.data;
    engine.area = 0x40;
    // The engine only ever sets this flag, so it is cleared for each case. The area reason is the
    // same in all three: whether a backup is required follows from the data reasons.
    engine.backupRequested = false;
    EXPECT_EQ(Build(), 0);
    EXPECT_TRUE(Logged(c.line)) << c.line;
    EXPECT_EQ(engine.backupRequested, c.requested);
  }
  int requests = 0;
  // Counted over the log of all three cases; only the first is both possible and required.
  for (const LogCapture::Line& line : log.Lines()) requests += line.text == "Requesting Backup/Restore";
  EXPECT_EQ(requests, 1);
  // The values are those of the last case, and the line comes after the backup lines.
  EXPECT_EQ(Last(), "Erase Reasons:  AppArea=0x0040; AppData: 0x0002");
}

TEST_F(ForceLoadConfiguration, NoPackagesOrNoDatabase) {
  engine.packages.topLevel.clear();
  EXPECT_EQ(Build(), 19);
  EXPECT_TRUE(Logged("Unable to locate any device software compatible with the connected device."));
  // Packages() now answers null, which must end with the same code as an empty list.
  engine.noDatabase = true;
  EXPECT_EQ(Build(), 19);
}

}  // namespace
