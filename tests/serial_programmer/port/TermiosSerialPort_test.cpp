/*
 * Runs the serial port class against a pseudo-terminal: the test holds the master end as the peer,
 * and the port opens the other end through the link that stands for a COM number. Transfers are
 * judged by the deadlines they are given, the time they take and the number of reader threads
 * started and still alive. LinkedPty must outlive the port's use of the link, since its destructor
 * hangs up the line and removes the link.
 */
#include "serial_programmer/port/TermiosSerialPort.h"

#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/serial/LineSpeed.h"
#include "platform/serial/SerialPort.h"
#include "serial_programmer/port/SerialTiming.h"
#include "serial_programmer/port/StopEvent.h"

namespace {

using Clock = std::chrono::steady_clock;
using flintmark::TermiosSerialPort;

// A pseudo-terminal linked as COM<n>; the test plays the far end.
struct LinkedPty {
  int master = -1;
  std::filesystem::path link;
  explicit LinkedPty(int port) {
    int slave = -1;
    char name[256];
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return;
    // Only the terminal's name is needed from here on, since the port under test opens it through
    // the link.
    close(slave);
    link = platform::ComPortLinkPath(port);
    std::filesystem::create_directories(link.parent_path());
    // create_symlink fails if the path exists, so a link left behind by an interrupted run has to
    // go first.
    std::filesystem::remove(link);
    std::filesystem::create_symlink(name, link);
  }
  ~LinkedPty() {
    CloseMaster();
    // The overload with an error code does not throw on a file-system error, which matters in a
    // destructor.
    std::error_code ec;
    std::filesystem::remove(link, ec);
  }
  // Hangs up the line as a vanished peer would. Setting master to -1 keeps the destructor from
  // closing the same descriptor number twice.
  void CloseMaster() {
    if (master >= 0) close(master);
    master = -1;
  }
  void Send(const std::string& bytes) { ASSERT_EQ(write(master, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
};

long ElapsedMs(Clock::time_point since) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

TEST(TermiosSerialPortTest, DeadlineGrowsWithTheBytesAndTheSpeed) {
  struct Case {
    int32_t constant;
    uint32_t length, speed;
    // Beyond the constant, one byte adds 7 ms at 9600 and nothing at 115200, while 4087 bytes add
    // 2660 ms there. A constant of -1 comes back as -1 without any time added.
    int64_t deadline;
  } cases[] = {{500, 1, 9600, 507}, {500, 1, 115200, 500}, {1000, 4087, 115200, 3660}, {-1, 100, 9600, -1}};
  for (const Case& c : cases)
    EXPECT_EQ(flintmark::TransferDeadline(c.constant, c.length, c.speed), c.deadline) << c.length << "@" << c.speed;
}

TEST(TermiosSerialPortTest, OpensOnlyALinkedPortAndOnlyOnce) {
  TermiosSerialPort none;
  EXPECT_FALSE(none.Open(9, 9600, nullptr));
  EXPECT_FALSE(none.Close());

  LinkedPty pty(7);
  ASSERT_GE(pty.master, 0);
  TermiosSerialPort first, second;
  ASSERT_TRUE(first.Open(7, 9600, nullptr));
  EXPECT_FALSE(second.Open(7, 9600, nullptr));
  EXPECT_TRUE(first.Close());
  EXPECT_TRUE(second.Open(7, 9600, nullptr)) << "the port is free again after the close";
}

TEST(TermiosSerialPortTest, RecordsTheDeadlinesOfItsTransfers) {
  LinkedPty pty(3);
  flintmark::RecordingSerialTiming timing(20);
  TermiosSerialPort port(&timing);
  ASSERT_TRUE(port.Open(3, 9600, nullptr));
  uint8_t byte = 0;
  // Nobody sends, so both reads fail. They differ only in the speed, which is why 507 and then 500
  // are recorded.
  EXPECT_FALSE(port.Read(&byte, 1, 500));
  ASSERT_TRUE(port.SetSpeed(115200));
  EXPECT_FALSE(port.Read(&byte, 1, 500));
  std::vector<uint8_t> block(4087, 0x5A);
  EXPECT_TRUE(port.Write(block.data(), static_cast<uint32_t>(block.size())));
  EXPECT_EQ(timing.Deadlines(), (std::vector<int64_t>{507, 500, 3660}));
  std::vector<uint8_t> got(4087);
  size_t have = 0;
  // The write has already returned, so the block waits in the terminal. A single read may hand
  // over just a part of it.
  while (have < got.size()) {
    ssize_t n = read(pty.master, got.data() + have, got.size() - have);
    ASSERT_GT(n, 0);
    have += static_cast<size_t>(n);
  }
  EXPECT_EQ(got, block);
}

TEST(TermiosSerialPortTest, SilentPeerTimesOutAtTheDeadlineAndTheReaderStays) {
  LinkedPty pty(4);
  TermiosSerialPort port;
  ASSERT_TRUE(port.Open(4, 9600, nullptr));
  uint8_t byte = 0;
  auto start = Clock::now();
  EXPECT_FALSE(port.Read(&byte, 1, 500));
  // 500 ms plus the 7 ms for one byte at 9600.
  EXPECT_GE(ElapsedMs(start), 507);
  std::thread peer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pty.Send("\x42");
  });
  EXPECT_TRUE(port.Read(&byte, 1, 500));
  peer.join();
  EXPECT_EQ(byte, 0x42);
  EXPECT_EQ(port.ThreadsStarted(), 1) << "a time-out keeps the reader";
  pty.Send("\x43");
  // The pause lets the byte arrive before the read starts; the read above covered the opposite
  // order.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(port.Read(&byte, 1, 500));
  EXPECT_EQ(byte, 0x43) << "data already there is taken at once";
}

TEST(TermiosSerialPortTest, AbortEndsAnEndlessReadAndTheNextReadGetsANewReader) {
  LinkedPty pty(5);
  flintmark::StopEvent stop;
  TermiosSerialPort port;
  ASSERT_TRUE(port.Open(5, 9600, &stop));
  uint8_t byte = 0;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop.Set();
  });
  auto start = Clock::now();
  // Without a time-out and with a silent peer, only the stop event can end this read.
  EXPECT_FALSE(port.Read(&byte, 1, flintmark::kNoTimeout));
  EXPECT_LT(ElapsedMs(start), 1000);
  stopper.join();
  EXPECT_EQ(port.ThreadsAlive(), 0) << "an abandoned transfer ends its thread";
  // The next read watches the same event, so it has to be cleared first.
  stop.Reset();
  // Data that comes later is waited for by a new reader.
  std::thread peer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pty.Send("\x17");
  });
  EXPECT_TRUE(port.Read(&byte, 1, 500));
  peer.join();
  EXPECT_EQ(byte, 0x17);
  // One reader was lost to the abort and one was started for the second read, which leaves one
  // alive.
  EXPECT_EQ(port.ThreadsStarted(), 2);
  EXPECT_EQ(port.ThreadsAlive(), 1);
}

TEST(TermiosSerialPortTest, SpeedReachesTheLineAndCloseDropsDtrFirst) {
  LinkedPty pty(6);
  TermiosSerialPort port;
  ASSERT_TRUE(port.Open(6, 9600, nullptr));
  ASSERT_TRUE(port.SetSpeed(115200));
  // Both ends of a pseudo-terminal share their line settings, so the master shows the speed that
  // the port has set.
  EXPECT_EQ(platform::GetLineSpeed(pty.master), 115200u);
  ASSERT_TRUE(port.SetDtr());
  port.Purge();
  EXPECT_TRUE(port.Close());
  // The test never switches DTR off itself; Close adds "dtr off" before "close".
  EXPECT_EQ(port.LineJournal(),
            (std::vector<std::string>{"speed 115200", "dtr on", "purge", "dtr off", "close"}));
}

TEST(TermiosSerialPortTest, DsrFollowsThePeerAndAGonePeerFailsAtTheDeadline) {
  LinkedPty pty(8);
  TermiosSerialPort port;
  ASSERT_TRUE(port.Open(8, 9600, nullptr));
  EXPECT_TRUE(port.IsDsrOn());
  pty.CloseMaster();
  EXPECT_FALSE(port.IsDsrOn());
  uint8_t byte = 0;
  auto start = Clock::now();
  EXPECT_FALSE(port.Read(&byte, 1, 500));
  // A read on a hung-up terminal returns at once, so the port has to wait out the deadline by
  // other means.
  EXPECT_GE(ElapsedMs(start), 500) << "no spinning on a hung-up line";
}

}  // namespace
