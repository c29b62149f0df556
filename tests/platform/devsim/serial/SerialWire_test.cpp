/*
 * Checks the in-memory serial line that joins a host port to a simulated device. Bytes written at
 * one end reach the other while both ends have the same speed, and are counted as lost otherwise.
 * Each end's DTR shows up as the other end's DSR, and a listener tells the device of changes on
 * the host's side.
 */
#include "platform/devsim/serial/SerialWire.h"

#include <gtest/gtest.h>

namespace {

using devsim::SerialWire;
using namespace std::chrono_literals;

TEST(SerialWireTest, BytesPassOnlyWhileTheSpeedsAgree) {
  auto wire = std::make_shared<SerialWire>();
  auto host = devsim::MakeHostSerialPort(wire);
  const uint8_t bytes[] = {1, 2, 3};
  host->Write(bytes, 3);
  EXPECT_EQ(wire->TakeAll(SerialWire::kDevice), (std::vector<uint8_t>{1, 2, 3}));
  // The host switched early: lost both ways.
  host->SetSpeed(115200);
  host->Write(bytes, 3);
  wire->Write(SerialWire::kDevice, bytes, 2);
  EXPECT_TRUE(wire->TakeAll(SerialWire::kDevice).empty());
  uint8_t in[8];
  EXPECT_EQ(host->Read(in, sizeof in, 1ms), 0);
  // Three bytes from the host and two from the device were dropped, 3 + 2 = 5.
  EXPECT_EQ(wire->LostBytes(), 5u);
  wire->SetSpeed(SerialWire::kDevice, 115200);
  wire->Write(SerialWire::kDevice, bytes, 2);
  EXPECT_EQ(host->Read(in, sizeof in, 100ms), 2);
}

TEST(SerialWireTest, EachEndsDtrIsTheOthersDsr) {
  auto wire = std::make_shared<SerialWire>();
  int told = 0;
  wire->SetDeviceListener([&] { ++told; });
  {
    auto host = devsim::MakeHostSerialPort(wire);
    EXPECT_FALSE(host->Dsr());
    wire->SetDtr(SerialWire::kDevice, true);
    EXPECT_TRUE(host->Dsr());
    host->SetDtr(true);
    EXPECT_TRUE(wire->Dsr(SerialWire::kDevice));
  }
  // Closing the host's port drops its DTR, and the device hears of it.
  EXPECT_FALSE(wire->Dsr(SerialWire::kDevice));
  // One call for the host raising DTR and one for its port closing; the device's own SetDtr does
  // not call its own listener.
  EXPECT_EQ(told, 2);
  wire->DetachDevice();
  auto again = devsim::MakeHostSerialPort(wire);
  EXPECT_FALSE(again->Dsr());
}

}  // namespace
