/*
 * Breaks the link on purpose and checks what the loader reports and whether the link and the
 * device recover. Faults are switched on in the simulated device, mostly after the connect so that
 * only the following command meets them, and are cleared between steps so that they do not add up.
 * A damaged, short, oversized or missing reply ends a command with 5. The device works on its own
 * thread, so changes on its side are polled for instead of being checked once.
 */
#include <gtest/gtest.h>

#include "MorrowkitTestSupport.h"
#include "platform/devsim/java/JavaCod.h"
#include "platform/devsim/java/JavaVmState.h"

namespace {

using namespace morrowkit_test;

class MorrowkitLinkFaultsTest : public MorrowkitFixture {};

TEST_F(MorrowkitLinkFaultsTest, DisconnectResetsOnlyWhenAskedAndAnswered) {
  struct Case {
    uint32_t flags;
    std::vector<int64_t> answer;  // java-answer for 141
    bool silent;
    bool reset;
  } cases[] = {
      {0, {}, false, false},
      {1, {}, false, true},
      {0, {141, 120}, false, true},
      {1, {}, true, false},
  };
  uint32_t pin = 0x800;
  for (const Case& c : cases) {
    ++pin;
    auto device = MakeJava("bye" + std::to_string(pin), pin);
    if (!c.answer.empty()) AddFault(device, devsim::kFaultJavaAnswer, c.answer);
    ASSERT_EQ(loaderConnect(3, pin, -1, nullptr), 0);
    // Set only after the connect, which needs the device's answers to succeed.
    if (c.silent) AddFault(device, devsim::kFaultJavaSilent, {1});
    EXPECT_EQ(loaderDisconnect(c.flags), 0);
    EXPECT_EQ(morrowkit::CurrentPort(), nullptr);
    if (c.reset) {
      EXPECT_TRUE(devsim_test::Eventually([&] { return device->Mode() == devsim::DeviceMode::Bootrom; })) << c.flags;
    } else {
      // A reset that does not happen cannot be waited for, so the test leaves time for a late one
      // to show before it looks at the mode.
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      EXPECT_EQ(device->Mode(), devsim::DeviceMode::Os) << c.flags << " " << c.silent;
    }
    uint32_t count = 0;
    EXPECT_EQ(loaderGetEventLogSize(&count), 1);
  }
}

TEST_F(MorrowkitLinkFaultsTest, ResetDeviceComesBackAfterTheBootromWait) {
  // Shortens the time the device spends in the bootrom so that the test need not sit through it.
  // The simulator is shared, which is why the last line sets 3000 ms again.
  devsim::Simulator::Instance().SetBootromWait(std::chrono::milliseconds(100));
  auto device = MakeJava("back", 0x8F0);
  AddFault(device, devsim::kFaultJavaAnswer, {141, 120});
  ASSERT_EQ(loaderConnect(3, 0x8F0, -1, nullptr), 0);
  EXPECT_EQ(loaderDisconnect(0), 0);
  EXPECT_TRUE(devsim_test::Eventually([&] { return device->Mode() == devsim::DeviceMode::Bootrom; }));
  EXPECT_TRUE(devsim_test::Eventually([&] { return device->Mode() == devsim::DeviceMode::Os; }));
  device->Faults().Clear();
  // Tried repeatedly, since the channel may not accept a connect at the very moment the mode
  // changes back.
  EXPECT_TRUE(devsim_test::Eventually([&] { return loaderConnect(3, 0x8F0, -1, nullptr) == 0; }));
  devsim::Simulator::Instance().SetBootromWait(std::chrono::milliseconds(3000));
}

TEST_F(MorrowkitLinkFaultsTest, BadFramesOnTheSerialLine) {
  auto device = MakeJava("noisy", 0x901, 11);
  ASSERT_EQ(loaderConnect(1, 11, 9600, nullptr), 0);
  // A wrong check value: refused, and the command gives up.
  AddFault(device, devsim::kFaultCorruptCrc, {1});
  uint32_t count = 0;
  EXPECT_EQ(loaderGetEventLogSize(&count), 5);
  // The refusal is a frame with command 0 and subcommand 2. The device may record it only after
  // the host's call has returned, hence the polling.
  EXPECT_TRUE(devsim_test::Eventually([] {
    for (const auto& r : devsim::JavaFrameJournal("noisy"))
      if (!r.toHost && r.command == 0 && r.subCommand == 2) return true;
    return false;
  }));
  device->Faults().Clear();
  // One bad frame does not end the link: with the fault gone, the same command works without a new
  // connect.
  EXPECT_EQ(loaderGetEventLogSize(&count), 0);
  // Silence while DSR stays on ends after the time-out.
  AddFault(device, devsim::kFaultJavaSilent, {3});
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(loaderGetEventLogSize(&count), 5);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  device->Faults().Clear();
  // More than 2040 bytes: refused with reason 4.
  AddFault(device, devsim::kFaultJavaOversize, {4});
  EXPECT_EQ(loaderGetEventLogSize(&count), 5);
  device->Faults().Clear();
  // DSR lost in the middle of a transfer.
  AddFault(device, devsim::kFaultJavaDsrLost, {6});
  uint8_t block[8000];
  uint32_t length = 0;
  EXPECT_EQ(loaderReadBlock(block, sizeof block, &length, nullptr), 5);
}

TEST_F(MorrowkitLinkFaultsTest, BadPacketsOnTheUsbChannel) {
  auto script = MakeScripted("usbbad", 0x902);
  ASSERT_EQ(loaderConnect(3, 0x902, -1, nullptr), 0);
  uint32_t count = 0;
  // Silence with the channel open.
  EXPECT_EQ(loaderGetEventLogSize(&count), 5);
  // A header packet of three bytes.
  auto device = devsim::Simulator::Instance().FindByName("usbbad");
  script->Add({});
  ASSERT_TRUE(device);
  // The link is closed before the personality is replaced, so that the next connect opens the
  // channel with the new one.
  loaderDisconnect(0);
  device->SetPersonality(devsim::kMorrowkitChannelName, [](devsim::SimulatedDevice&) {
    // Behaves well until the link is up, answering the first packet with a proper 101 header.
    // Later packets get three bytes, one fewer than a header needs, so the connect succeeds and
    // the command after it fails.
    struct Short : devsim::Personality {
      bool welcomed = false;
      void OnOpen(devsim::ChannelContext& c) override { c.SendToHost(devsim::Packet{{1}}); }
      void OnPacket(devsim::ChannelContext& c, const devsim::Packet&) override {
        if (!welcomed) {
          welcomed = true;
          c.SendToHost(devsim::Packet{{101, 0, 0, 0}});
          return;
        }
        c.SendToHost(devsim::Packet{{100, 0, 4}});
      }
    };
    return std::make_unique<Short>();
  });
  ASSERT_EQ(loaderConnect(3, 0x902, -1, nullptr), 0);
  EXPECT_EQ(loaderGetEventLogSize(&count), 5);
}

TEST_F(MorrowkitLinkFaultsTest, ModulesOutliveTheProcess) {
  auto device = MakeJava("keep", 0x903);
  ASSERT_EQ(loaderConnect(3, 0x903, -1, nullptr), 0);
  for (const char* name : {"suite", "suite-1", "suite-2"}) {
    devsim::CodSpec spec;
    spec.name = name;
    spec.version = "2.1";
    // Each module names the whole group, itself included, which is why the sibling list at the end
    // has 3 entries.
    spec.siblings = {"suite", "suite-1", "suite-2"};
    std::vector<uint8_t> cod = devsim::BuildCod(spec);
    ASSERT_EQ(morrowkit::UploadCod(cod.data(), static_cast<uint32_t>(cod.size()), false, 0, 0, nullptr), 0);
  }
  loaderDisconnect(0);
  // The next process: the folder is read again.
  device.reset();
  devsim::Simulator::Instance().Unload();
  ASSERT_EQ(loaderConnect(3, 0x903, -1, nullptr), 0);
  uint16_t handles[8];
  uint32_t count = 0;
  ASSERT_EQ(loaderGetModuleHandles(handles, 8, &count), 0);
  ASSERT_EQ(count, 3u);
  MorrowkitModuleInfo info{};
  // The handles come back in upload order, so the second one is suite-1.
  ASSERT_EQ(loaderGetModuleInfo(handles[1], &info, false), 0);
  EXPECT_STREQ(info.name, "suite-1");
  EXPECT_STREQ(info.version, "2.1");
  uint16_t siblings[8];
  ASSERT_EQ(loaderGetModuleSiblings(handles[2], siblings, 8, &count), 0);
  EXPECT_EQ(count, 3u);
  // The module that was asked about leads its own sibling list.
  EXPECT_EQ(siblings[0], handles[2]);
}

}  // namespace
