// What the simulated boot code does beyond answering commands: the
// countdown of its compaction after the session ends with the marker 0,
// and the device block planted for the library to read.

#include <gtest/gtest.h>

#include "platform/devsim/serialboot/SerialBootDevice.h"
#include "serial_programmer/support/LinkTestSupport.h"

namespace {

using flintmark_test::SimulatedLinkTest;

class SerialBootCompactionTest : public SimulatedLinkTest {
 protected:
  // Ends a session after writing the marker, then listens at 9600 as the
  // host does while the device compacts.
  std::vector<uint8_t> CountdownAfterEnd(const devsim::SerialBootSettings& settings, uint32_t marker) {
    ServeSynchronised(settings);
    const uint8_t word[4] = {uint8_t(marker), uint8_t(marker >> 8), uint8_t(marker >> 16), uint8_t(marker >> 24)};
    EXPECT_TRUE(link_->WriteMemory(0x3FF6000, 4, word, nullptr));
    EXPECT_TRUE(link_->EndSession());
    flintmark::SerialPort& port = *link_->Port();
    port.Purge();
    EXPECT_TRUE(port.SetSpeed(9600));
    std::vector<uint8_t> bytes;
    uint8_t byte = 0;
    while (bytes.size() < 300 && port.Read(&byte, 1, 300)) {
      bytes.push_back(byte);
      if (byte == 254 || byte == 253) break;
    }
    return bytes;
  }
};

TEST_F(SerialBootCompactionTest, CountsDownFromTheSettingAfterMarkerZero) {
  devsim::SerialBootSettings settings;
  std::vector<uint8_t> expected;
  for (int v = 50; v >= 0; --v) expected.push_back(static_cast<uint8_t>(v));
  expected.push_back(254);
  EXPECT_EQ(CountdownAfterEnd(settings, 0), expected);
}

TEST_F(SerialBootCompactionTest, OtherSettingsAndMarkers) {
  struct Case {
    const char* compaction;
    uint32_t marker;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"2", 0, {2, 1, 0, 254}},
      {"0", 0, {0, 254}},
      {"253", 0, {253}},
      {"silent", 0, {}},
      {"5", 0xFFFFFFF8, {}},  // a finished load: nothing to compact
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.compaction);
    devsim::SerialBootSettings settings;
    std::string error;
    ASSERT_TRUE(devsim::SetSerialBootSetting(&settings, "compaction", c.compaction, &error)) << error;
    EXPECT_EQ(CountdownAfterEnd(settings, c.marker), c.bytes);
    link_.reset();
    fixture_.reset();
  }
  devsim::SerialBootSettings settings;
  std::string error;
  for (const char* bad : {"254", "-1", "loud"})
    EXPECT_FALSE(devsim::SetSerialBootSetting(&settings, "compaction", bad, &error)) << bad;
}

TEST_F(SerialBootCompactionTest, PlantedDeviceBlockIsReadBack) {
  ServeSynchronised();
  uint8_t block[24];
  for (int i = 0; i < 24; ++i) block[i] = static_cast<uint8_t>(0xA0 + i);
  ASSERT_TRUE(devsim::PlantSerialBootDeviceBlock(fixture_->Device().Name(), {}, block));
  uint8_t back[24] = {};
  ASSERT_TRUE(link_->ReadMemory(0x03B30000, 24, back, nullptr));
  EXPECT_EQ(std::vector<uint8_t>(back, back + 24), std::vector<uint8_t>(block, block + 24));
}

}  // namespace
