/*
 * Checks how the boot link finds a device, raises the line speed, recovers a lost session and
 * proves a password. Synchronise sends a four-byte wake at 9600 and, after ten without an answer,
 * one at 115200; a device that answers at 9600 is then moved to 115200. Most tests run against a
 * simulated device with injected faults and count wakes and frames in its journal. The tests that
 * stop a running call use a second thread and SetStop. The password tests at the end use scripted
 * answers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/serial/LineSpeed.h"
#include "serial_programmer/entry/FlintmarkMessage.h"
#include "serial_programmer/support/LinkTestSupport.h"
#include "serial_programmer/support/RecordingLinkProgress.h"

namespace {

using flintmark_test::Bytes;
using flintmark_test::ScriptedLinkTest;
using flintmark_test::SimulatedLinkTest;
using Clock = std::chrono::steady_clock;

const std::vector<uint8_t> kWake = Bytes({0x0E, 0xAA, 0x0F, 0xF0});

struct Seen {
  size_t wakesAt9600 = 0, wakesAt115200 = 0, answered = 0;
};

// Counts wakes by length, since several may arrive joined in one unit: 8 bytes count as two.
// Speeds other than 9600 all go to the second counter. Answers that were dropped on the way do not
// count.
Seen CountWakes(const std::vector<devsim::SerialBootUnit>& journal) {
  Seen seen;
  for (const auto& unit : journal) {
    if (unit.toHost && !unit.dropped) ++seen.answered;
    if (unit.toHost || unit.bytes.size() < 4 || !std::equal(kWake.begin(), kWake.end(), unit.bytes.begin())) continue;
    (unit.hostSpeed == 9600 ? seen.wakesAt9600 : seen.wakesAt115200) += unit.bytes.size() / 4;
  }
  return seen;
}

TEST_F(SimulatedLinkTest, SynchronisesAtTheStartSpeedAndRaisesTheSpeed) {
  Serve();
  ASSERT_TRUE(link_->Synchronise(nullptr));
  EXPECT_TRUE(link_->IsSynchronised());
  std::vector<std::vector<uint8_t>> sent, answered;
  for (const auto& unit : fixture_->Journal()) {
    ASSERT_FALSE(unit.dropped);
    (unit.toHost ? answered : sent).push_back(unit.bytes);
    if (!unit.toHost && unit.bytes == kWake) {
      EXPECT_EQ(unit.hostSpeed, 9600u);
    }
  }
  // The link first offers speed 0 and then 0x0001C200, which is 115200, low byte first. The
  // answers contain a single NAK and end with the ACK that settles the new speed.
  EXPECT_EQ(sent, (std::vector<std::vector<uint8_t>>{kWake, Bytes({1, 0x42, 4}), Bytes({0, 0, 0, 0}),
                                                      Bytes({1, 0x42, 4}), Bytes({0x00, 0xC2, 0x01, 0x00})}));
  EXPECT_EQ(answered, (std::vector<std::vector<uint8_t>>{{0x06}, {0x04}, {0x15}, {0x04}, {0x06}}));
  std::vector<std::string> line = Port().LineJournal();
  ASSERT_GE(line.size(), 2u);
  EXPECT_EQ(line[0], "dtr on");
  EXPECT_EQ(line[1], "purge");
  EXPECT_EQ(fixture_->Server().HostSpeed(), 115200u);
  // A command after the change proves that both ends really work at the new speed.
  uint16_t type = 0;
  ASSERT_TRUE(link_->ReadFlashType(&type));
  EXPECT_EQ(type, 0x8892);
}

// A device that belongs to another programmer is told apart at its first answer. The link then
// stops at once with a message and does not go through the remaining wakes.
TEST_F(SimulatedLinkTest, AnotherProgrammersBootCodeEndsAtTheFirstWake) {
  devsim::SerialBootSettings settings;
  settings.otherProgrammer = true;
  Serve(settings);
  flintmark::FlintmarkMessage message;
  EXPECT_FALSE(link_->Synchronise(&message));
  EXPECT_EQ(message.Id(), flintmark::kMessageWrongProgrammer);
  EXPECT_EQ(CountWakes(fixture_->Journal()).wakesAt9600, 1u);
  std::vector<std::string> line = Port().LineJournal();
  EXPECT_EQ(std::count(line.begin(), line.end(), "dtr off"), 0) << "DTR stays raised";
}

// The waits mirror the wakes: ten of 507 for those at 9600 and one of 500 for the one at 115200.
// After a failed pass DTR is lowered, unlike in the wrong programmer case.
TEST_F(SimulatedLinkTest, SilentDeviceGetsElevenWakesThenDtrDrops) {
  Serve();
  fixture_->AddFault(devsim::kFaultSerialBootSilent, {0});
  EXPECT_FALSE(link_->Synchronise(nullptr));
  Seen seen = CountWakes(fixture_->Journal());
  EXPECT_EQ(seen.wakesAt9600, 10u);
  EXPECT_EQ(seen.wakesAt115200, 1u);
  EXPECT_EQ(seen.answered, 0u);
  EXPECT_EQ(Port().LineJournal().back(), "dtr off");
  std::vector<int64_t> deadlines = timing_.Deadlines();
  EXPECT_EQ(std::count(deadlines.begin(), deadlines.end(), 507), 10);
  EXPECT_EQ(std::count(deadlines.begin(), deadlines.end(), 500), 1);
}

TEST_F(SimulatedLinkTest, DeviceLeftAtTheSessionSpeedSynchronisesOnTheEleventhWake) {
  devsim::SerialBootSettings settings;
  settings.bootVersion = 0x1110;
  ServeSynchronised(settings);
  link_->SetBootVersion(0x1110);
  // This ends the session on the link's side but leaves the device at 115200. The next Synchronise
  // starts at 9600, so its ten wakes are lost on the device and the eleventh gets through. No
  // speed change has to follow, as the device already runs at the session speed.
  ASSERT_TRUE(link_->SendCommandZ());
  EXPECT_FALSE(link_->IsSynchronised());
  fixture_->ClearJournal();
  ASSERT_TRUE(link_->Synchronise(nullptr));
  size_t dropped = 0, speedChanges = 0;
  for (const auto& unit : fixture_->Journal()) {
    if (!unit.toHost && unit.dropped) dropped += unit.bytes.size() / 4;
    if (!unit.toHost && unit.bytes == Bytes({0x00, 0xC2, 0x01, 0x00})) ++speedChanges;
  }
  EXPECT_EQ(dropped, 10u);
  EXPECT_EQ(speedChanges, 0u);
}

TEST_F(SimulatedLinkTest, StopEndsAnEndlessSynchronisationPromptly) {
  devsim::SerialBootSettings settings;
  // With keepTrying set, a silent device would keep Synchronise busy for good, so the stop from
  // the other thread is the one way out.
  Serve(settings, "", nullptr, /*keepTrying=*/true);
  fixture_->AddFault(devsim::kFaultSerialBootSilent, {0});
  Clock::time_point stoppedAt{};
  std::thread stopper([&] {
    // Past the first pass of 11 wakes: the passes repeat until stopped.
    for (int i = 0; i < 400 && CountWakes(fixture_->Journal()).wakesAt9600 < 12; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Taken before the stop is set, so the measured time covers the whole reaction. The main
    // thread reads it after the join, and takes its own time before the join so that waiting for
    // the thread is not counted.
    stoppedAt = Clock::now();
    link_->SetStop(true);
  });
  EXPECT_FALSE(link_->Synchronise(nullptr));
  auto returnedAt = Clock::now();
  stopper.join();
  EXPECT_LT(returnedAt - stoppedAt, std::chrono::milliseconds(500));
  Seen seen = CountWakes(fixture_->Journal());
  EXPECT_GE(seen.wakesAt9600, 12u);
  EXPECT_GE(seen.wakesAt115200, 1u);
  EXPECT_EQ(Port().LineJournal().back(), "dtr off");
}

// The first wake is answered but the EOT (0x04) that belongs to the handshake is missing. The link
// gives up that try and wakes the device again, hence two wakes.
TEST_F(SimulatedLinkTest, AHandshakeWithoutEotFailsThatTryOnly) {
  Serve();
  fixture_->AddFault(devsim::kFaultSerialBootNoEot, {1});
  ASSERT_TRUE(link_->Synchronise(nullptr));
  EXPECT_EQ(CountWakes(fixture_->Journal()).wakesAt9600, 2u);
}

// The device asks for the password in the middle of a session. The link sends 'p' (0x70) and the
// SHA-1 digest of "abc", then repeats the interrupted 'I' (0x49) frame, and the caller sees
// nothing but a successful read.
TEST_F(SimulatedLinkTest, ReauthenticationSendsThePasswordAndRepeatsTheFrame) {
  Serve({}, "abc", "abc");
  ASSERT_TRUE(link_->Synchronise(nullptr));
  fixture_->ClearJournal();
  fixture_->AddFault(devsim::kFaultSerialBootReauth, {2});  // the speed change was frame 1
  uint16_t type = 0;
  ASSERT_TRUE(link_->ReadFlashType(&type));
  EXPECT_EQ(type, 0x8892);
  const std::vector<uint8_t> digest = Bytes({0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81, 0x6a, 0xba, 0x3e,
                                             0x25, 0x71, 0x78, 0x50, 0xc2, 0x6c, 0x9c, 0xd0, 0xd8, 0x9d});
  EXPECT_EQ(HostUnits(), (std::vector<std::vector<uint8_t>>{Bytes({1, 0x49, 4}), Bytes({1, 0x70, 4}), digest,
                                                             Bytes({1, 0x49, 4})}));
}

// Tries are counted from 0: the first eight just repeat the frame, and 8 to 31 each resynchronise
// first, which makes 32 - 8 = 24 wakes. These go out at 115200 because the device is already at
// that speed. Progress hears of two of them, as a pair of "lost" and "back" each.
TEST_F(SimulatedLinkTest, RefusedCommandResynchronisesFromTheNinthTryAndReportsLateOnes) {
  ServeSynchronised();
  fixture_->AddFault(devsim::kFaultSerialBootRefuse, {0x52});
  flintmark_test::RecordingLinkProgress progress;
  uint8_t buffer[4];
  EXPECT_FALSE(link_->ReadMemory(0x3F00000, 4, buffer, &progress));
  EXPECT_EQ(CountHostUnits(Bytes({1, 0x52, 4})), 32u);
  EXPECT_EQ(CountWakes(fixture_->Journal()).wakesAt115200, 24u) << "one resynchronisation before tries 8-31";
  EXPECT_EQ(progress.Events(), (std::vector<std::string>{"bytes 0", "lost", "back", "lost", "back"}));
}

// On failure the caller's variable keeps its old value, 0x1111.
TEST_F(SimulatedLinkTest, RefusedFlashTypeFailsAfterThirtyTwoTries) {
  ServeSynchronised();
  fixture_->AddFault(devsim::kFaultSerialBootRefuse, {0x49});
  uint16_t type = 0x1111;
  EXPECT_FALSE(link_->ReadFlashType(&type));
  EXPECT_EQ(CountHostUnits(Bytes({1, 0x49, 4})), 32u);
  EXPECT_EQ(type, 0x1111);
}

TEST_F(SimulatedLinkTest, HangupWhileSynchronisedIsReportedOnce) {
  ServeSynchronised();
  fixture_->AddFault(devsim::kFaultSerialBootHangup, {2});
  flintmark_test::RecordingLinkProgress progress;
  uint8_t buffer[8];
  bool result = true;
  // The read does not come back by itself after the hangup, so it runs in its own thread. The main
  // thread waits up to 200 times 20 ms for the "gone" event, then stops the link; result is read
  // after the join.
  std::thread reader([&] { result = link_->ReadMemory(0x3F00000, 8, buffer, &progress); });
  for (int i = 0; i < 200; ++i) {
    auto events = progress.Events();
    if (std::count(events.begin(), events.end(), "gone")) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  link_->SetStop(true);
  reader.join();
  EXPECT_FALSE(result);
  auto events = progress.Events();
  EXPECT_EQ(std::count(events.begin(), events.end(), "gone"), 1);
  EXPECT_TRUE(fixture_->Server().HungUp());
}

// The first byte answers the 'p' frame, the second the digest, and the third is the number of
// tries left. A NAK to 'p' means that no password is set: the call succeeds, tries becomes -1 and
// no digest is sent.
TEST_F(ScriptedLinkTest, PasswordExchangeOutcomes) {
  struct Case {
    std::vector<uint8_t> answers;
    bool result;
    int tries;
    bool digestSent;
  } cases[] = {
      {{0x15}, true, -1, false},             // no password needed
      {{0x06, 0x15, 3}, false, 3, true},     // refused, three tries left
      {{0x06, 0x06, 9}, true, 9, true},      // accepted
  };
  for (const Case& c : cases) {
    line_.writes.clear();
    Script(c.answers);
    int tries = 0;
    EXPECT_EQ(link_->SendPassword(&tries, nullptr), c.result);
    EXPECT_EQ(tries, c.tries);
    ASSERT_GE(line_.writes.size(), 1u);
    EXPECT_EQ(line_.writes[0], Bytes({1, 0x70, 4}));
    EXPECT_EQ(line_.writes.size(), c.digestSent ? 2u : 1u);
    if (c.digestSent) {
      EXPECT_EQ(line_.writes[1], std::vector<uint8_t>(20, 0)) << "no stored text: zero digest";
    }
  }
}

TEST_F(ScriptedLinkTest, ANewPasswordTextReplacesTheStoredOne) {
  Script({0x06, 0x06, 1});
  int tries = 0;
  ASSERT_TRUE(link_->SendPassword(&tries, "abc"));
  Script({0x06, 0x06, 1});
  line_.writes.clear();
  ASSERT_TRUE(link_->SendPassword(&tries, ""));
  ASSERT_EQ(line_.writes.size(), 2u);
  // 0xa9 and 0x9d are the first and last bytes of the SHA-1 digest of "abc", so the text from the
  // first call is still in use.
  EXPECT_EQ(line_.writes[1][0], 0xa9) << "an empty text keeps the stored one";
  EXPECT_EQ(line_.writes[1][19], 0x9d);
}

}  // namespace
