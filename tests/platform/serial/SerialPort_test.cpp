/*
 * Runs the serial port code against pseudo-terminals, so no hardware is needed. The test holds the
 * master end and plays the device, while the port opens the slave end by its path. Covered are raw
 * transfer in both directions, the peer's presence as seen through DSR, unusual line speeds, and
 * the lookup of a numbered COM port by link first and provider second.
 */
#include "platform/serial/SerialPort.h"

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "platform/serial/LineSpeed.h"

namespace {

using namespace std::chrono_literals;

// A pseudo-terminal whose far end the test plays.
struct Pty {
  int master = -1;
  std::string slave;
  Pty() {
    int s = -1;
    char name[256];
    if (openpty(&master, &s, name, nullptr, nullptr) == 0) {
      slave = name;
      // Only the path is kept. The code under test opens the slave itself, and a descriptor left
      // open here would be a second user of it.
      close(s);
    }
  }
  ~Pty() {
    if (master >= 0) close(master);
  }
};

TEST(SerialPortTest, PseudoTerminalCarriesBytesBothWaysAndShowsThePeer) {
  Pty pty;
  ASSERT_GE(pty.master, 0);
  auto port = platform::OpenTtySerialPort(pty.slave);
  ASSERT_TRUE(port);
  EXPECT_TRUE(port->SetDtr(true));
  EXPECT_TRUE(port->Dsr());

  const uint8_t out[] = {0xCA, 0xC1, 0xD6, 0xC1, 0x00, 0xFF};
  ASSERT_EQ(port->Write(out, sizeof out), static_cast<long>(sizeof out));
  uint8_t got[16] = {};
  ASSERT_EQ(read(pty.master, got, sizeof got), static_cast<ssize_t>(sizeof out));
  EXPECT_EQ(0, memcmp(got, out, sizeof out));

  ASSERT_EQ(write(pty.master, "\x03\x0a", 2), 2);
  uint8_t in[4] = {};
  ASSERT_EQ(port->Read(in, sizeof in, 1000ms), 2);
  EXPECT_EQ(in[0], 3);
  EXPECT_EQ(in[1], 0x0a);  // raw: no line discipline changes
  EXPECT_EQ(port->Read(in, sizeof in, 10ms), 0);

  ASSERT_TRUE(port->SetSpeed(1382400));
  // Not shared while open.
  if (geteuid() != 0) {
    EXPECT_LT(open(pty.slave.c_str(), O_RDWR | O_NOCTTY), 0);
    EXPECT_EQ(errno, EBUSY);
  }

  close(pty.master);
  // Keeps the destructor from closing the same number again, which might by then belong to another
  // file.
  pty.master = -1;
  EXPECT_FALSE(port->Dsr());
}

TEST(SerialPortTest, OddSpeedsGoThroughTheArbitraryRateInterface) {
  Pty pty;
  ASSERT_GE(pty.master, 0);
  int fd = open(pty.slave.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  // Mixes standard rates with ones that have no termios constant; ending on 115200 checks the way
  // back to a standard rate.
  for (uint32_t baud : {1382400u, 691200u, 345600u, 28800u, 21600u, 115200u}) {
    ASSERT_TRUE(platform::SetLineSpeed(fd, baud));
    EXPECT_EQ(platform::GetLineSpeed(fd), baud);
  }
  close(fd);
}

TEST(SerialPortTest, ComPortUsesItsLinkElseTheProvider) {
  Pty pty;
  ASSERT_GE(pty.master, 0);
  std::filesystem::create_directories(platform::ComPortLinkPath(5).parent_path());
  std::filesystem::create_symlink(pty.slave, platform::ComPortLinkPath(5));
  auto linked = platform::OpenComPort(5);
  ASSERT_TRUE(linked);
  ASSERT_EQ(linked->Write("x", 1), 1);
  char c = 0;
  ASSERT_EQ(read(pty.master, &c, 1), 1);
  EXPECT_EQ(c, 'x');

  EXPECT_FALSE(platform::OpenComPort(6));
  int asked = 0;
  platform::SetComPortProvider([&](int number) -> std::unique_ptr<platform::SerialPort> {
    asked = number;
    return nullptr;
  });
  EXPECT_FALSE(platform::OpenComPort(6));
  EXPECT_EQ(asked, 6);
  // The provider holds a reference to the local variable asked, so it must be removed before the
  // test returns.
  platform::SetComPortProvider(nullptr);

  EXPECT_FALSE(platform::OpenTtySerialPort("/dev/null"));  // not a tty
}

}  // namespace
