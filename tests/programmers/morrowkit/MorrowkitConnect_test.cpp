/*
 * Exercises opening and closing the link over the serial line and over USB, including speed
 * changes, device selection by pin, password rounds and refusals. The device end is a simulated
 * device, a hand-made wire or a server in a second process, and the tests look at result codes,
 * the frame journal and the state of the wire. Timings, the COM port provider and the ANSI code
 * page are process-wide settings, so a test that replaces the provider or the code page puts the
 * usual one back at its end.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>

#include "MorrowkitTestSupport.h"
#include "platform/codepage/CodePage.h"
#include "platform/devsim/java/JavaVmPersonality.h"
#include "platform/devsim/serial/SerialWire.h"
#include "platform/serial/SerialPort.h"

extern char** environ;

namespace {

using namespace morrowkit_test;

// Records what each password request passed in and plays back the prepared answers in order. Once
// they run out it returns null, which the loader takes as the user declining.
struct PasswordAsks {
  std::vector<std::pair<int, int>> asked;
  std::vector<const char*> answers;
  MorrowkitPasswordCallback Callback() {
    // The lambda keeps a pointer to this object, so the object has to outlive the connect call
    // that uses the callback.
    return [this](int first, int second) -> const char* {
      asked.emplace_back(first, second);
      size_t i = asked.size() - 1;
      return i < answers.size() ? answers[i] : nullptr;
    };
  }
};

// Searches a device's frame journal by direction as well as command number; toHost false selects
// the frames that the host sent.
bool Journalled(const std::string& device, bool toHost, uint8_t command) {
  for (const auto& r : devsim::JavaFrameJournal(device))
    if (r.toHost == toHost && r.command == command) return true;
  return false;
}

// The serial line switches speed on both ends; under a loaded sanitizer run
// the device needs more than the fast defaults to settle and answer.
class MorrowkitSerialTest : public MorrowkitFixture {
 protected:
  void SetUp() override {
    // The base set-up goes first so that the timings chosen here are the ones in force when the
    // test body starts.
    MorrowkitFixture::SetUp();
    MorrowkitTimings timings;
    timings.replyTimeout = std::chrono::milliseconds(2000);
    timings.readInterval = std::chrono::milliseconds(40);
    timings.readyPoll = std::chrono::milliseconds(1);
    timings.speedSwitchPause = std::chrono::milliseconds(50);
    timings.closeWait = std::chrono::milliseconds(1);
    MorrowkitSetTimings(timings);
  }
};

TEST_F(MorrowkitSerialTest, ConnectsAtTheSpeedAskedFor) {
  // The link starts at 9600, so asking for that speed needs no switch and command 102 must be
  // missing from the journal. At 115200 the command has to appear.
  struct Case {
    int32_t speed;
    bool switched;
  } cases[] = {{9600, false}, {115200, true}};
  uint32_t port = 4;
  for (const Case& c : cases) {
    // Each round gets its own port, name and pin, for example ser4 with pin 0x104, so that the
    // journal searched holds no switch from the other round.
    std::string name = "ser" + std::to_string(port);
    auto device = MakeJava(name, 0x100 + port, port);
    ASSERT_EQ(loaderConnect(1, port, c.speed, nullptr), 0) << c.speed;
    EXPECT_EQ(Journalled(name, false, 102), c.switched);
    MorrowkitDeviceInfo info{};
    EXPECT_EQ(loaderGetDeviceInfo(&info), 0);
    EXPECT_EQ(info.pin, 0x100 + port);
    EXPECT_EQ(info.hardwareId, 0x04001503u);
    // A second connect is refused with 20 and must not disturb the open link, which the next query
    // proves.
    EXPECT_EQ(loaderConnect(1, port, 9600, nullptr), 20);  // the open link stays
    EXPECT_EQ(loaderGetDeviceInfo(&info), 0);
    EXPECT_EQ(loaderDisconnect(0), 0);
    ++port;
  }
}

TEST_F(MorrowkitSerialTest, SpeedSwitchMovesBothEnds) {
  // The test's own line provider keeps the wire to look at its speeds.
  auto device = MakeJava("fast", 0x77, 0);
  std::shared_ptr<devsim::SerialWire> wire;
  std::shared_ptr<devsim::JavaSerialSide> side;
  // Stands in for the device's line: whatever the Java side sends, and its speed and ready
  // changes, are applied to the device end of the wire.
  struct Line : devsim::JavaSerialLine {
    std::shared_ptr<devsim::SerialWire> wire;
    void Send(const uint8_t* b, size_t n) override { wire->Write(devsim::SerialWire::kDevice, b, n); }
    void SetSpeed(uint32_t baud) override { wire->SetSpeed(devsim::SerialWire::kDevice, baud); }
    void SetReady(bool r) override { wire->SetDtr(devsim::SerialWire::kDevice, r); }
  };
  auto line = std::make_shared<Line>();
  // Runs when the loader opens the port. It captures the test's locals by reference, so it may not
  // stay installed once this test has ended.
  platform::SetComPortProvider([&](int) -> std::unique_ptr<platform::SerialPort> {
    wire = std::make_shared<devsim::SerialWire>();
    line->wire = wire;
    // Created through a waiting call on the device's thread, the same thread that later hands it
    // bytes, so that the side is used from one thread only and exists before the port is returned.
    device->Thread().Call([&] { side = std::make_shared<devsim::JavaSerialSide>(*device, *line); });
    std::weak_ptr<devsim::JavaSerialSide> weak = side;
    std::weak_ptr<devsim::SerialWire> w = wire;  // the wire keeps its listener
    devsim::SimulatedDevice* d = device.get();
    // The listener only posts work; the bytes are taken from the wire on the device's thread.
    // Holding the wire strongly here would make it own itself through its listener and never be
    // freed, so both pointers are weak and are locked when the work runs.
    wire->SetDeviceListener([w, weak, d] {
      d->Thread().Post([w, weak] {
        auto line = w.lock();
        if (!line) return;
        auto bytes = line->TakeAll(devsim::SerialWire::kDevice);
        if (auto s = weak.lock()) s->OnBytes(bytes.data(), bytes.size());
      });
    });
    return devsim::MakeHostSerialPort(wire);
  });
  ASSERT_EQ(loaderConnect(1, 9, 115200, nullptr), 0);
  // Both ends must agree on the new speed. The later command and the zero count of lost bytes show
  // that nothing was sent while they differed.
  EXPECT_EQ(wire->Speed(devsim::SerialWire::kHost), 115200u);
  EXPECT_EQ(wire->Speed(devsim::SerialWire::kDevice), 115200u);
  uint32_t count = 0;
  EXPECT_EQ(loaderGetEventLogSize(&count), 0);
  EXPECT_GE(count, 1u);
  EXPECT_EQ(wire->LostBytes(), 0u);
  loaderDisconnect(0);
  // Destroyed on the device's thread, so no posted work can be using it meanwhile, and while the
  // line it refers to still exists.
  device->Thread().Call([&] { side.reset(); });
  // Puts the usual provider back, since the one above refers to locals that are about to
  // disappear.
  devsim::RegisterJavaSerialLines();
}

TEST_F(MorrowkitSerialTest, RefusedConnections) {
  // 57600 is not a serial speed: the port is never opened.
  int opened = 0;
  platform::SetComPortProvider([&](int) -> std::unique_ptr<platform::SerialPort> {
    ++opened;
    return nullptr;
  });
  // The speed is checked before the port, so the result is 2 and the counter stays at 0. With a
  // valid speed the provider is asked once, and its null port gives 3.
  EXPECT_EQ(loaderConnect(1, 3, 57600, nullptr), 2);
  EXPECT_EQ(opened, 0);
  EXPECT_EQ(loaderConnect(1, 3, 9600, nullptr), 3);  // no such port
  EXPECT_EQ(opened, 1);

  // No DSR: given up after the readiness checks.
  auto silent = std::make_shared<devsim::SerialWire>();
  platform::SetComPortProvider([&](int) { return devsim::MakeHostSerialPort(silent); });
  EXPECT_EQ(loaderConnect(1, 3, 9600, nullptr), 12);

  // Ready, but every sync answer is wrong.
  auto wrong = std::make_shared<devsim::SerialWire>();
  // The device's DTR is what the host reads as DSR, so this gets the connect past its readiness
  // checks and on to the sync exchange.
  wrong->SetDtr(devsim::SerialWire::kDevice, true);
  int syncs = 0;
  wrong->SetDeviceListener([&] {
    // A call that finds no bytes waiting is not a sync attempt and must not be counted or
    // answered.
    if (wrong->TakeAll(devsim::SerialWire::kDevice).empty()) return;
    ++syncs;
    uint8_t five = 5;
    wrong->Write(devsim::SerialWire::kDevice, &five, 1);
  });
  platform::SetComPortProvider([&](int) { return devsim::MakeHostSerialPort(wrong); });
  EXPECT_EQ(loaderConnect(1, 3, 9600, nullptr), 12);
  // The host tries ten times before it gives up with 12, the same result as for a line that never
  // became ready.
  EXPECT_EQ(syncs, 10);
  EXPECT_FALSE(wrong->Dsr(devsim::SerialWire::kDevice));  // DTR dropped on the way out
  devsim::RegisterJavaSerialLines();
}

TEST_F(MorrowkitSerialTest, PasswordRounds) {
  std::string digest;
  ASSERT_TRUE(devsim::PasswordDigestHex("abc", &digest));
  auto device = MakeJava("locked", 0x51, 7, [&](devsim::DeviceIdentity& id) {
    id.passwordSha1 = digest;
    id.passwordMaximum = 3;
    id.passwordLeft = 3;
  });
  PasswordAsks asks;
  // The first answer is wrong and lowers the tries left from 3 to 2, which the second request
  // reports. The first number is -1 in both, although the device has a maximum of 3: the serial
  // challenge does not pass it on.
  asks.answers = {"wrong", "abc"};
  ASSERT_EQ(loaderConnect(1, 7, 9600, asks.Callback()), 0);
  EXPECT_EQ(asks.asked, (std::vector<std::pair<int, int>>{{-1, 3}, {-1, 2}}));
  uint32_t maximum = 0, left = 0;
  device->PasswordCounts(&maximum, &left);
  EXPECT_EQ(left, 3u);  // restored by the right answer
  loaderDisconnect(0);

  // Without a callback the result is 6, as it is when the callback declines. Declining ends the
  // connect after one request, and no port stays current after the failure.
  EXPECT_EQ(loaderConnect(1, 7, 9600, nullptr), 6);
  PasswordAsks declines;
  EXPECT_EQ(loaderConnect(1, 7, 9600, declines.Callback()), 6);
  EXPECT_EQ(declines.asked.size(), 1u);
  EXPECT_EQ(morrowkit::CurrentPort(), nullptr);
}

TEST_F(MorrowkitSerialTest, OverAPseudoTerminalToASecondProcess) {
  devsim::DeviceIdentity id = devsim_test::Identity(0x2121, 1);
  id.port = 21;
  id.hardwareId = 0x04001503;
  std::string error;
  // The device is written to a folder because the second process has to find it by name; an object
  // in this process would be invisible to it.
  ASSERT_TRUE(devsim::CreateDeviceFolder("ptydev", id, devsim::DeviceMode::Os, {}, &error)) << error;
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output becomes the pipe's write end, and its copy of the read end is
  // closed.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const char* argv[] = {LOADER_DEVSIM, "serve", "ptydev", "--serial", nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, LOADER_DEVSIM, &actions, nullptr, const_cast<char**>(argv), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // The parent gives up its own write end. Otherwise the read loop below would never see the end
  // of the pipe if the server died before printing a line.
  close(out[1]);
  // The server prints its link once it serves.
  std::string line;
  char c = 0;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  EXPECT_EQ(line, platform::ComPortLinkPath(21).string());

  // The result is kept and checked without an ASSERT, because leaving the test here would skip the
  // code that stops and reaps the server.
  int result = loaderConnect(1, 21, 115200, nullptr);
  EXPECT_EQ(result, 0);
  if (result == 0) {
    MorrowkitDeviceInfo info{};
    EXPECT_EQ(loaderGetDeviceInfo(&info), 0);
    EXPECT_EQ(info.pin, 0x2121u);
    EXPECT_EQ(loaderDisconnect(0), 0);
  }
  // Again, after the server went back to 9600 on the dropped line.
  EXPECT_EQ(loaderConnect(1, 21, 9600, nullptr), 0);
  loaderDisconnect(0);
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Looks at the link itself. Following it would report a dangling link as missing and hide that
  // the server had left it behind.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(platform::ComPortLinkPath(21))));
}

class MorrowkitUsbTest : public MorrowkitFixture {};

TEST_F(MorrowkitUsbTest, FindsTheDeviceByPin) {
  MakeJava("u1", 0x1001);
  MakeJava("u2", 0x1002);
  MakeJava("u3", 0x1003);
  struct Case {
    uint32_t pin;
    int result;
    uint32_t reported;
  } cases[] = {{0, 0, 0x1001}, {0x1002, 0, 0x1002}, {0x1003, 0, 0x1003}, {0x2000, 3, 0}};
  for (const Case& c : cases) {
    ASSERT_EQ(loaderConnect(3, c.pin, -1, nullptr), c.result) << c.pin;
    if (c.result != 0) continue;
    MorrowkitDeviceInfo info{};
    ASSERT_EQ(loaderGetDeviceInfo(&info), 0);
    EXPECT_EQ(info.pin, c.reported);
    loaderDisconnect(0);
  }
  uint32_t pins[3] = {};
  // Three devices do not fit two places, hence 11; with three places the list succeeds.
  EXPECT_EQ(loaderListDevicePins(pins, 2), 11);
  EXPECT_EQ(loaderListDevicePins(pins, 3), 0);
  EXPECT_EQ(pins[2], 0x1003u);
}

// Releasing the channel brings the manager's close event, so a disconnect
// with the full close wait does not sit it out.
TEST_F(MorrowkitUsbTest, DisconnectEndsOnTheManagersCloseEvent) {
  MorrowkitTimings timings;
  // Long enough that waiting it out could not be mistaken for a quick close: the test allows 5
  // seconds of the 20.
  timings.closeWait = std::chrono::milliseconds(20000);
  MorrowkitSetTimings(timings);
  MakeJava("quick", 0x4001);
  ASSERT_EQ(loaderConnect(3, 0x4001, -1, nullptr), 0);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(loaderDisconnect(0), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(MorrowkitUsbTest, PasswordChallengeOfTheManager) {
  std::string digest;
  ASSERT_TRUE(devsim::PasswordDigestHex("p\xC3\xA4ss", &digest));  // "päss" in UTF-8
  EXPECT_EQ(digest, "8b31f4083151c9b013f9bf85c064980b03707962");
  // The callback returns the password in the ANSI code page while the digest covers its UTF-8
  // form. With 1252 the byte E4 is turned into C3 A4 before hashing; under another code page the
  // digests would differ.
  platform::SetAnsiCodePage(1252);
  MakeJava("ex", 0x3001, 0, [&](devsim::DeviceIdentity& id) {
    id.passwordSha1 = digest;
    id.passwordMaximum = 10;
    id.passwordLeft = 7;
  });
  MakeJava("old", 0x3002, 0, [&](devsim::DeviceIdentity& id) {
    id.passwordSha1 = digest;
    id.passwordLeft = 4;
    // Without the extended challenge the device gives only the tries left, so the callback sees -1
    // and 4, where the other device reports its maximum too, as 10 and 7.
    id.extendedChallenge = false;
  });
  PasswordAsks ex;
  ex.answers = {"p\xE4ss"};  // Windows-1252
  ASSERT_EQ(loaderConnect(3, 0x3001, -1, ex.Callback()), 0);
  EXPECT_EQ(ex.asked, (std::vector<std::pair<int, int>>{{10, 7}}));
  loaderDisconnect(0);

  PasswordAsks old;
  old.answers = {"p\xE4ss"};
  ASSERT_EQ(loaderConnect(3, 0x3002, -1, old.Callback()), 0);
  EXPECT_EQ(old.asked, (std::vector<std::pair<int, int>>{{-1, 4}}));
  loaderDisconnect(0);

  // Without a callback a locked device gives 3 over USB, not the 6 of the serial line.
  EXPECT_EQ(loaderConnect(3, 0x3001, -1, nullptr), 3);  // the channel is refused
  // Returns the process to UTF-8 for the tests that follow.
  platform::SetAnsiCodePage(65001);
}

}  // namespace
