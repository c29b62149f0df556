// Raw keys on a pseudo-terminal: the settings come back however the
// session ends, a signal that ends the process included.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "platform/console/Terminal.h"

namespace {

// Compares the four flag words and every control character; line speeds are not part of the
// comparison.
bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc));
}

// Both ends start at -1, so the destructor closes only descriptors that openpty filled in.
struct Pty {
  Pty() { EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0); }
  ~Pty() {
    if (master >= 0) ::close(master);
    if (slave >= 0) ::close(slave);
  }
  int master = -1, slave = -1;
};

TEST(Terminal, RawKeysArriveUnchangedAndTheSettingsComeBack) {
  Pty pty;
  termios before{};
  ASSERT_EQ(::tcgetattr(pty.slave, &before), 0);
  platform::Terminal terminal(pty.slave, pty.slave);
  EXPECT_TRUE(terminal.HasKeyboard());
  {
    platform::Terminal::RawKeys keys(terminal);
    ASSERT_TRUE(keys.Ready());
    termios raw{};
    ASSERT_EQ(::tcgetattr(pty.slave, &raw), 0);
    // With ICANON off a byte can be read without waiting for a newline, and with ISIG off byte 3
    // is delivered instead of raising SIGINT.
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG), 0u);
    // Ctrl+C, Escape and Delete come as bytes, nothing echoed.
    ASSERT_EQ(::write(pty.master, "\x03\x1b\x7f", 3), 3);
    EXPECT_EQ(keys.ReadKey(), 3);
    EXPECT_EQ(keys.ReadKey(), 27);
    EXPECT_EQ(keys.ReadKey(), 127);
  }
  termios after{};
  // Read after the inner scope has ended, because it is the destruction of RawKeys that restores
  // the settings.
  ASSERT_EQ(::tcgetattr(pty.slave, &after), 0);
  EXPECT_TRUE(SameSettings(before, after));
}

TEST(Terminal, WithoutATerminalThereIsNoKeyboardAndNoTitle) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    // A pipe is not a terminal, so raw mode cannot be entered and ReadKey answers -1 at once
    // instead of waiting.
    platform::Terminal terminal(fds[0], fds[1]);
    EXPECT_FALSE(terminal.HasKeyboard());
    terminal.SetTitle("T");
    terminal.Write("line\n");
    platform::Terminal::RawKeys keys(terminal);
    EXPECT_FALSE(keys.Ready());
    EXPECT_EQ(keys.ReadKey(), -1);
  }
  char buffer[16] = {};
  // Exactly the five bytes of "line\n" show that SetTitle put nothing into the pipe.
  EXPECT_EQ(::read(fds[0], buffer, sizeof buffer), 5);
  EXPECT_EQ(std::string(buffer), "line\n");
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(Terminal, TheTitleIsSetOnATerminal) {
  Pty pty;
  platform::Terminal terminal(pty.slave, pty.slave);
  terminal.SetTitle("Qor Loader Console");
  char buffer[64] = {};
  // What is written to the slave side comes out at the master: the title between ESC ]0; and a
  // closing BEL.
  const ssize_t got = ::read(pty.master, buffer, sizeof buffer - 1);
  EXPECT_EQ(std::string(buffer, got > 0 ? static_cast<size_t>(got) : 0), "\x1b]0;Qor Loader Console\x07");
}

TEST(Terminal, ASignalThatEndsTheProcessPutsTheSettingsBack) {
  for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
    Pty pty;
    termios before{};
    ASSERT_EQ(::tcgetattr(pty.slave, &before), 0);
    // The child reports through this pipe once raw mode is set, so the parent neither reads the
    // settings nor sends the signal too early.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // As in a program started in the foreground: a test run in the
      // background or under nohup inherits SIGINT or SIGHUP ignored, and
      // the terminal rightly leaves an ignored signal ignored.
      for (int s : {SIGTERM, SIGHUP, SIGINT}) ::signal(s, SIG_DFL);
      platform::Terminal terminal(pty.slave, pty.slave);
      platform::Terminal::RawKeys keys(terminal);
      // Exit codes 3 and 4 are normal exits, which the parent's WIFSIGNALED check turns into a
      // failure.
      if (::write(ready[1], keys.Ready() ? "r" : "n", 1) != 1) ::_exit(3);
      keys.ReadKey();  // waits for the signal
      ::_exit(4);
    }
    ::close(ready[1]);
    char answer = 0;
    // The parent has closed its own write end, so a child that dies early gives end of file here
    // instead of a hang.
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(answer, 'r');
    termios raw{};
    ASSERT_EQ(::tcgetattr(pty.slave, &raw), 0);
    // The settings must differ now, or finding them equal at the end would prove nothing.
    EXPECT_FALSE(SameSettings(before, raw));
    ASSERT_EQ(::kill(child, signal), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Restoring the settings must not swallow the signal: the process still has to die from it.
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), signal);
    termios after{};
    // The parent kept its own slave descriptor open, so the terminal can still be queried after
    // the child is gone.
    ASSERT_EQ(::tcgetattr(pty.slave, &after), 0);
    EXPECT_TRUE(SameSettings(before, after)) << signal;
  }
}

}  // namespace
