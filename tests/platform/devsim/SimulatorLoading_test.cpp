#include <gtest/gtest.h>

#include "DeviceSimTestSupport.h"
#include "platform/devsim/device/DeviceFolder.h"
#include "platform/devsim/simulator/Simulator.h"

namespace {

class SimulatorLoading : public devsim_test::SimulatorFixture {};

// A device another process held when this one first looked is found at a
// later enumeration once its lock is free.
TEST_F(SimulatorLoading, AHeldDeviceAppearsOnceItsHolderLetsGo) {
  std::string error;
  ASSERT_TRUE(devsim::CreateDeviceFolder("busy", devsim_test::Identity(0x21000001), devsim::DeviceMode::Os, {}, &error))
      << error;
  ASSERT_TRUE(devsim::CreateDeviceFolder("free", devsim_test::Identity(0x21000002), devsim::DeviceMode::Os, {}, &error))
      << error;
  devsim::Simulator& simulator = devsim::Simulator::Instance();
  simulator.Unload();
  const int holder = devsim::TryLockDevice("busy");  // a lock of its own: as another process's
  ASSERT_GE(holder, 0);
  EXPECT_TRUE(simulator.FindByName("free"));
  EXPECT_FALSE(simulator.FindByName("busy"));
  EXPECT_FALSE(simulator.FindByName("busy"));
  devsim::UnlockDevice(holder);
  auto device = simulator.FindByName("busy");
  ASSERT_TRUE(device);
  EXPECT_EQ(device->Identity().pin, 0x21000001u);
  EXPECT_EQ(simulator.Attached().size(), 2u);
}

}  // namespace
