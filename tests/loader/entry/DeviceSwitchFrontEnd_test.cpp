// The program's device-switch front end: the console flow serves kind 0;
// the other kinds are not available yet.

#include <gtest/gtest.h>

#include <vector>

#include "loader/engine/EngineTestFixture.h"
#include "loader/entry/EntryFrontEnds.h"

namespace {

TEST_F(EngineTest, OnlyTheFirstDeviceSwitchKindRunsOnTheConsole) {
  Loader& e = Make();
  std::vector<int> kinds;
  ProgramFrontEnds ends(nullptr, [&](Loader&, const DeviceSwitchOptions& options) { kinds.push_back(options.kind); });
  DeviceSwitchOptions options;
  // The flow loads the new device itself: no loader wizard after it.
  EXPECT_FALSE(ends.RunDeviceSwitchWizard(e, options));
  EXPECT_EQ(kinds, std::vector<int>{0});
  for (int kind : {1, 2}) {
    options.kind = kind;
    EXPECT_FALSE(ends.RunDeviceSwitchWizard(e, options));
  }
  EXPECT_EQ(kinds, std::vector<int>{0});
  EXPECT_TRUE(Logged("The device-switch wizard is not available yet"));
}

}  // namespace
