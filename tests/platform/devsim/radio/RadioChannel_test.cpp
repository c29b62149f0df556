// The radio on its "vandrel" channel: open in OS mode, and in RAM-loader
// mode only on the direct route of a started radio RAM image.

#include <gtest/gtest.h>

#include "platform/devsim/DeviceSimTestSupport.h"
#include "platform/devsim/bootrom/BootromPersonality.h"
#include "platform/devsim/ramloader/RamLoaderPersonality.h"
#include "platform/devsim/simulator/SimChannel.h"
#include "platform/devsim/radio/RadioPersonality.h"
#include "platform/devsim/radio/TmpDeviceSide.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Polls the channel until a read gives bytes. A read that finds nothing still returns S_OK with
// length 0, so the length and not the result tells when a packet has come. If none arrives in
// time, the failure is recorded and the packet comes back empty, which then fails the caller's
// comparison too.
Bytes ReadPacket(devsim::SimChannel& channel) {
  Bytes packet(4096);
  size_t length = 0;
  bool got = devsim_test::Eventually([&] {
    EXPECT_EQ(channel.Read(packet.data(), packet.size(), &length), win::S_OK);
    return length > 0;
  });
  EXPECT_TRUE(got);
  packet.resize(length);
  return packet;
}

class RadioChannelTest : public ::testing::Test {
 protected:
  // The simulator is a single instance shared by the tests, so its devices are unloaded before
  // their folders are deleted. The error code keeps a failed removal from throwing.
  void TearDown() override {
    devsim::Simulator::Instance().Unload();
    std::error_code ec;
    std::filesystem::remove_all(devsim::DevicesFolder(), ec);
  }
  std::shared_ptr<devsim::SimulatedDevice> Make(devsim::DeviceMode mode) {
    devsim::DeviceIdentity id = devsim_test::Identity(0x7A01);
    id.radioGeneration = 1;
    std::string error;
    auto device = devsim::Simulator::Instance().Create("radio", id, mode, &error);
    EXPECT_TRUE(device) << error;
    return device;
  }
};

TEST_F(RadioChannelTest, OsModeRadioBootsOnOpenAndAnswers) {
  auto device = Make(devsim::DeviceMode::Os);
  std::shared_ptr<devsim::SimChannel> channel;
  ASSERT_EQ(device->OpenChannel("vandrel", &channel), win::S_OK);
  channel->Start();
  EXPECT_EQ(ReadPacket(*channel), devsim::MakeTmpMessage(devsim::kTmpBootVandrelComplete));
  Bytes request = devsim::MakeTmpMessage(devsim::kTmpHardwareIdRequest);
  ASSERT_EQ(channel->Write(request.data(), request.size()), win::S_OK);
  // These are the bytes of 0x04000905, low byte first, the hardware id of a generation 1 radio.
  EXPECT_EQ(ReadPacket(*channel), devsim::MakeTmpMessage(devsim::kTmpHardwareIdResponse, {0x05, 0x09, 0x00, 0x04}));
  Bytes at = devsim::MakeTmpMessage(devsim::kTmpData, {'A', 'T', '\r', '\n'});
  ASSERT_EQ(channel->Write(at.data(), at.size()), win::S_OK);
  // A data message draws two packets in a fixed order: first the notice that the bytes were sent,
  // then the firmware's answer to them.
  EXPECT_EQ(ReadPacket(*channel), devsim::MakeTmpMessage(devsim::kTmpDataSent));
  EXPECT_EQ(ReadPacket(*channel), devsim::MakeTmpMessage(devsim::kTmpData, {'0', '\r'}));
  channel->CloseFromHost();
}

TEST_F(RadioChannelTest, RamLoaderModeOffersTheChannelOnlyOnTheDirectRoute) {
  auto device = Make(devsim::DeviceMode::RamLoader);
  std::shared_ptr<devsim::SimChannel> channel;
  // No radio image has been started yet, so the device has no route and the channel is refused.
  // The tunnel route is refused as well, because there the radio is reached through the RAM
  // loader's own channel.
  EXPECT_EQ(device->OpenChannel("vandrel", &channel), win::CHANNEL_E_NOT_AVAILABLE);
  device->SetRadioRoute(devsim::RadioRoute::Tunnel);
  EXPECT_EQ(device->OpenChannel("vandrel", &channel), win::CHANNEL_E_NOT_AVAILABLE);
  device->SetRadioRoute(devsim::RadioRoute::Direct);
  ASSERT_EQ(device->OpenChannel("vandrel", &channel), win::S_OK);
  channel->Start();
  EXPECT_EQ(ReadPacket(*channel), devsim::MakeTmpMessage(devsim::kTmpBootVandrelComplete));
  channel->CloseFromHost();
}

TEST_F(RadioChannelTest, TunnellingRamImageCarriesTmpInItsPackets) {
  auto device = Make(devsim::DeviceMode::RamLoader);
  // The bootrom started a radio RAM image with the tunnel bit.
  Bytes metrics(128, 0);
  // Pairs of byte offset and value, stored low byte first: 0x10007 at offset 0 becomes 07 00 01
  // 00. The value 128 at offset 4 equals the size of the block, and the 1 at offset 32 is the
  // tunnel bit that decides the route.
  const uint32_t words[][2] = {{0, 0x10007}, {4, 128}, {12, 8}, {16, 2}, {32, 1}};
  for (const auto& [offset, value] : words)
    for (int i = 0; i < 4; ++i) metrics[offset + i] = uint8_t(value >> (8 * i));
  // Calls the registered handler directly in place of a bootrom run, so the route is set by the
  // same code that a real start would use.
  devsim::RamImageStartedHandler started = devsim::GetRamImageStartedHandler();
  ASSERT_TRUE(started);
  started(*device, Bytes(64, 0), metrics);
  EXPECT_EQ(device->GetRadioRoute(), devsim::RadioRoute::Tunnel);

  std::shared_ptr<devsim::SimChannel> radio;
  EXPECT_EQ(device->OpenChannel("vandrel", &radio), win::CHANNEL_E_NOT_AVAILABLE);
  std::shared_ptr<devsim::SimChannel> channel;
  ASSERT_EQ(device->OpenChannel(devsim::kRamLoaderChannelName, &channel), win::S_OK);
  channel->Start();
  // Wraps a message in a RAM-loader frame, sends it and returns the next packet, which is still
  // framed. The expected values therefore need the same 184 and 128 around the inner answer.
  auto exchange = [&](const Bytes& message) {
    Bytes frame = devsim::MakeRamLoaderFrame(184, 128, message);
    EXPECT_EQ(channel->Write(frame.data(), frame.size()), win::S_OK);
    return ReadPacket(*channel);
  };
  EXPECT_EQ(exchange(devsim::MakeTmpMessage(devsim::kTmpBootVandrel, {3})),
            devsim::MakeRamLoaderFrame(184, 128, devsim::MakeTmpMessage(devsim::kTmpBootVandrelComplete)));
  EXPECT_EQ(exchange(devsim::MakeTmpMessage(devsim::kTmpHardwareIdRequest)),
            devsim::MakeRamLoaderFrame(184, 128, devsim::MakeTmpMessage(17, {0x05, 0x09, 0x00, 0x04})));
  channel->CloseFromHost();
}

}  // namespace
