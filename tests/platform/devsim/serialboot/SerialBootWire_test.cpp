/*
 * Talks to a simulated device's boot code through an ordinary serial port, and checks the parsing
 * of that device's settings. The wire tests connect to a device on port 3, wake it at 9600, and
 * then follow the exchange that moves the line to another speed. The boot code answers with single
 * ASCII control bytes: 0x06 accepts and 0x15 refuses. The settings test needs no device and works
 * on keys, values and their text form.
 */
#include "platform/devsim/serialboot/SerialBootWire.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/devsim/java/JavaVmPersonality.h"
#include "platform/devsim/serialboot/SerialBootDevice.h"
#include "platform/devsim/serialboot/SerialBootSettings.h"
#include "platform/devsim/simulator/Simulator.h"
#include "platform/devsim/DeviceSimTestSupport.h"
#include "platform/serial/SerialPort.h"

namespace {

using namespace std::chrono_literals;

class SerialBootWireTest : public devsim_test::SimulatorFixture {
 protected:
  // The device's port number must match the one opened at the end. The settings and the memory are
  // prepared and the line is registered before the port opens. A null result means that no device
  // was made, so callers assert on it.
  std::unique_ptr<platform::SerialPort> Connect() {
    auto device = Make("old", 0x2A000003, devsim::DeviceMode::Bootrom, [](devsim::DeviceIdentity& id) {
      id.connector = 1;
      id.port = 3;
    });
    if (!device) return nullptr;
    devsim::SerialBootSettings settings;
    std::string error;
    EXPECT_TRUE(devsim::WriteSerialBootSettings("old", settings));
    EXPECT_TRUE(devsim::PrepareSerialBootMemory("old", settings, &error)) << error;
    devsim::RegisterJavaSerialLines();
    return platform::OpenComPort(3);
  }
  // Collects the answer from as many reads as it takes, up to 50 of 20 ms, or about a second. It
  // returns early once all bytes are there, and a shorter or empty vector when the device stays
  // silent.
  std::vector<uint8_t> Ask(platform::SerialPort& port, std::vector<uint8_t> bytes, size_t answer) {
    port.Write(bytes.data(), bytes.size());
    std::vector<uint8_t> got(answer);
    size_t have = 0;
    for (int i = 0; i < 50 && have < answer; ++i) {
      long n = port.Read(got.data() + have, answer - have, 20ms);
      if (n > 0) have += static_cast<size_t>(n);
    }
    got.resize(have);
    return got;
  }
};

TEST_F(SerialBootWireTest, BootCodeAnswersOnTheInMemoryLineAtItsOwnSpeed) {
  auto port = Connect();
  ASSERT_TRUE(port);
  EXPECT_TRUE(port->Dsr());
  const std::vector<uint8_t> wake = {0x0E, 0xAA, 0x0F, 0xF0};
  ASSERT_TRUE(port->SetSpeed(115200));
  EXPECT_TRUE(Ask(*port, wake, 1).empty()) << "the speeds differ: nothing passes";
  ASSERT_TRUE(port->SetSpeed(9600));
  EXPECT_EQ(Ask(*port, wake, 1), std::vector<uint8_t>{0x06});
  EXPECT_EQ(Ask(*port, {1, 0x42, 4}, 1), std::vector<uint8_t>{0x04});
  // A speed of zero is refused and ends the exchange, so the 0x42 command has to be sent again
  // before another speed.
  EXPECT_EQ(Ask(*port, {0, 0, 0, 0}, 1), std::vector<uint8_t>{0x15});
  EXPECT_EQ(Ask(*port, {1, 0x42, 4}, 1), std::vector<uint8_t>{0x04});
  // The speed goes out low byte first: 00 C2 01 00 is 0x0001C200, or 115200. The answer still
  // comes at 9600, and the host switches afterwards.
  EXPECT_EQ(Ask(*port, {0x00, 0xC2, 0x01, 0x00}, 1), std::vector<uint8_t>{0x06});
  std::this_thread::sleep_for(50ms);  // the settle time the host gives the device
  ASSERT_TRUE(port->SetSpeed(115200));
  EXPECT_EQ(Ask(*port, {1, 0x49, 4}, 3), (std::vector<uint8_t>{0x06, 0x92, 0x88}));
  EXPECT_EQ(Ask(*port, {1, 0x21, 4}, 1), std::vector<uint8_t>{0x15}) << "unknown command";
}

TEST_F(SerialBootWireTest, ASpeedNoUartRunsAtIsRefusedAndTheOldSpeedKept) {
  auto port = Connect();
  ASSERT_TRUE(port);
  const std::vector<uint8_t> wake = {0x0E, 0xAA, 0x0F, 0xF0};
  ASSERT_TRUE(port->SetSpeed(9600));
  ASSERT_EQ(Ask(*port, wake, 1), std::vector<uint8_t>{0x06});
  ASSERT_EQ(Ask(*port, {1, 0x42, 4}, 1), std::vector<uint8_t>{0x04});
  ASSERT_EQ(Ask(*port, {0, 0, 0, 0}, 1), std::vector<uint8_t>{0x15});
  // A host that gave up waiting for the speed change's end-of-text starts
  // over: its wake pattern lands where the speed was expected.
  ASSERT_EQ(Ask(*port, {1, 0x42, 4}, 1), std::vector<uint8_t>{0x04});
  // Read as a speed, low byte first, the wake pattern is 0xF00FAA0E, over four thousand million,
  // so it is refused. The device is then back at the start, and the same bytes sent again wake it.
  EXPECT_EQ(Ask(*port, wake, 1), std::vector<uint8_t>{0x15});
  EXPECT_EQ(Ask(*port, wake, 1), std::vector<uint8_t>{0x06}) << "still listening at 9600";
  ASSERT_EQ(Ask(*port, {1, 0x42, 4}, 1), std::vector<uint8_t>{0x04});
  ASSERT_EQ(Ask(*port, {0, 0, 0, 0}, 1), std::vector<uint8_t>{0x15});
  ASSERT_EQ(Ask(*port, {1, 0x42, 4}, 1), std::vector<uint8_t>{0x04});
  // The bytes 00 10 0E 00 are 0x000E1000, or 921600.
  EXPECT_EQ(Ask(*port, {0x00, 0x10, 0x0E, 0x00}, 1), std::vector<uint8_t>{0x06}) << "921600 is taken";
}

TEST(SerialBootSettingsTest, BadKeysAndValuesNameWhatIsAllowed) {
  devsim::SerialBootSettings settings;
  std::string error;
  EXPECT_FALSE(devsim::SetSerialBootSetting(&settings, "nokey", "1", &error));
  EXPECT_NE(error.find("allowed flash-type"), std::string::npos) << error;
  // Several values are near misses: 0x10000 is one more than 16 bits hold, and "01 02" has two
  // bytes where the version accepted below has eight.
  struct Case {
    const char* key;
    const char* value;
  } bad[] = {{"line-rate", "-3"}, {"flash-type", "zz"}, {"flash-type", "0x10000"}, {"knows", "UQ"},
             {"required-version", "01 02"}, {"other-programmer", "2"}};
  for (const Case& c : bad) {
    EXPECT_FALSE(devsim::SetSerialBootSetting(&settings, c.key, c.value, &error)) << c.key << " " << c.value;
    EXPECT_NE(error.find("allowed"), std::string::npos) << error;
  }
  ASSERT_TRUE(devsim::SetSerialBootSetting(&settings, "required-version", "24 00 00 00 00 00 01 00", &error));
  ASSERT_TRUE(devsim::SetSerialBootSetting(&settings, "sync-bytes", "55 AA", &error));
  devsim::SerialBootSettings back;
  ASSERT_TRUE(devsim::ParseSerialBootSettings(devsim::FormatSerialBootSettings(settings), &back, &error)) << error;
  // The settings are compared by their text, so a field that the formatter leaves out would go
  // unnoticed here.
  EXPECT_EQ(devsim::FormatSerialBootSettings(back), devsim::FormatSerialBootSettings(settings));
  EXPECT_EQ(back.syncBytes, (std::vector<uint8_t>{0x55, 0xAA}));
}

}  // namespace
