// The device password asked on the console, through a pseudo-terminal.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <termios.h>

#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ConsoleCapture.h"
#include "foundation/text/ResourceInstance.h"
#include "device_config/LogCapture.h"
#include "rpc/console/CommandLinkProgrammerSink.h"
#include "rpc/support/PtyRunner.h"

namespace {

using pty_test::PtyPair;

// Shown above the prompt when one attempt is left. With none left, the deletion text below appears
// alone and no prompt follows.
const std::string kFinalChance = "This is your final chance to enter the correct password.";
const std::string kDeleted = "Incorrect password. The application data on the device is being deleted.";

// The attempts left come first, then the maximum: Prompt(2, 3) ends in "(2/3):". Ask() waits for
// the closing "):" of this text.
std::string Prompt(int left, int maximum) {
  return "Please enter your device password (" + std::to_string(left) + "/" + std::to_string(maximum) + "):";
}

// Compares field by field because a memcmp would also look at padding bytes, which need not match.
// Line speeds are left out of the comparison.
bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc));
}

class CommandLinkPassword : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running.
  void SetUp() override { ASSERT_TRUE(RegisterProgramStrings()); }

  // Joins priority and text on one line per entry, so one search such as "1 No terminal..." checks
  // both together.
  std::string Log() {
    std::string all;
    for (const LogCapture::Line& line : log_.Lines()) all += std::to_string(line.priority) + " " + line.text + "\n";
    return all;
  }

  // Asks once on the pair's terminal; `keys` are typed once the prompt
  // shows (none: the request must end without a key).
  std::optional<std::string> Ask(PtyPair& pty, CommandLinkProgrammerSink& sink, PasswordRequest request,
                                 const std::optional<std::string>& keys) {
    // OnPasswordRequired blocks until a key ends it, so it runs on its own thread while this one
    // types. The captures by reference stay valid because asked.get() is reached before this
    // function returns.
    auto asked = std::async(std::launch::async, [&] {
      const char* answer = sink.OnPasswordRequired(request);
      // The text is copied at once, since the next request on the same sink wipes the one returned
      // here. A null answer becomes nullopt.
      return answer ? std::optional<std::string>(answer) : std::nullopt;
    });
    if (keys) {
      // The screen keeps the text of earlier requests, so the search starts at its present end.
      // Otherwise the "):" of an older prompt would match and the keys would be typed too early
      // and discarded.
      const size_t from = pty.screen.size();
      EXPECT_TRUE(pty_test::ReadScreen(pty.master, pty.screen, [&](const std::string& seen) {
        return seen.find("):", from) != std::string::npos;
      })) << pty.screen;
      pty.Type(*keys);
    }
    // Without keys the request has to end by itself; if it waited for one, the test would hang
    // here.
    std::optional<std::string> answer = asked.get();
    Drain(pty);
    return answer;
  }
  // Collects what was written after the prompt, such as the stars and the last line feed. The
  // master is made non-blocking so that the loop ends when nothing is left, and it stays so
  // afterwards.
  static void Drain(PtyPair& pty) {
    ::fcntl(pty.master, F_SETFL, ::fcntl(pty.master, F_GETFL) | O_NONBLOCK);
    char buffer[4096];
    for (ssize_t got; (got = ::read(pty.master, buffer, sizeof buffer)) > 0;) pty.screen.append(buffer, got);
  }
  // Takes the maximum first, the reverse of Prompt(): Request(3, 2) is shown as "(2/3)".
  static PasswordRequest Request(int maximum, int left) {
    PasswordRequest request;
    request.pin = 0x2A;
    request.kind = 2;
    request.maximumAttempts = maximum;
    request.attemptsLeft = left;
    return request;
  }

 private:
  LogCapture log_;
};

struct PromptCase {
  int maximum, left;
  std::optional<std::string> keys;  // none: no key may be read
  std::string screen;               // from the first line feed on
  std::optional<std::string> answer;
};

TEST_F(CommandLinkPassword, KeysBecomeStarsAndTheAnswer) {
  // In the first row q and w print two stars, DEL steps back over one and z prints a star again,
  // which leaves "qz". Backspace does the same. Erasing in an empty answer prints nothing, and an
  // empty answer, Escape or Ctrl-C gives null. A maximum of 0 on a new sink shows the attempts
  // left as the maximum too: "(3/3)".
  const PromptCase cases[] = {
      {3, 2, std::string("qw\x7fz\r"), "\n" + Prompt(2, 3) + "**\b*\n", "qz"},
      {3, 2, std::string("qw\bz\n"), "\n" + Prompt(2, 3) + "**\b*\n", "qz"},
      {3, 1, std::string("\r"), "\n" + kFinalChance + "\n" + Prompt(1, 3) + "\n", std::nullopt},
      {3, 0, std::nullopt, "\n" + kDeleted + "\n", std::nullopt},
      {0, 3, std::string("\x1b"), "\n" + Prompt(3, 3) + "\n", std::nullopt},
      {3, 2, std::string("q\x03"), "\n" + Prompt(2, 3) + "*\n", std::nullopt},
      {3, 2, std::string("\x7f\r"), "\n" + Prompt(2, 3) + "\n", std::nullopt},
  };
  for (const PromptCase& c : cases) {
    // Terminal and sink are new for each row, because a sink keeps the maximum it was told and the
    // 0 row would otherwise show the 3 of an earlier row.
    PtyPair pty;
    ASSERT_GE(pty.slave, 0);
    termios before{};
    ASSERT_EQ(::tcgetattr(pty.slave, &before), 0);
    console_manager console(std::make_unique<platform::Terminal>(pty.slave, pty.slave));
    CommandLinkProgrammerSink sink(console);
    // Typed before the prompt: discarded.
    pty.Type("ee");
    // The terminal still echoes at this point. Seeing "ee" proves the keys have arrived before the
    // request starts, so they are really there to be discarded.
    ASSERT_TRUE(pty.WaitFor("ee"));
    std::optional<std::string> answer = Ask(pty, sink, Request(c.maximum, c.left), c.keys);
    EXPECT_EQ(answer, c.answer) << c.maximum << "/" << c.left;
    // Cuts off the echoed "ee", which stands before the first line feed.
    const size_t start = pty.screen.find('\n');
    ASSERT_NE(start, std::string::npos) << pty.screen;
    EXPECT_EQ(pty.screen.substr(start), c.screen);
    termios after{};
    // However the request ended, by an answer, a cancel or no prompt at all, the terminal must
    // have its former settings back.
    ASSERT_EQ(::tcgetattr(pty.slave, &after), 0);
    EXPECT_TRUE(SameSettings(before, after)) << c.maximum << "/" << c.left;
  }
  // The log covers all rows, and the typed password must not show up in it.
  EXPECT_EQ(Log().find("qz"), std::string::npos);
}

TEST_F(CommandLinkPassword, TheMaximumIsKeptAndTheLastAnswerIsWipedByTheNext) {
  PtyPair pty;
  console_manager console(std::make_unique<platform::Terminal>(pty.slave, pty.slave));
  CommandLinkProgrammerSink sink(console);
  // Called directly and not through Ask(), because the test needs the sink's own pointer and not a
  // copy of the text.
  auto asked = std::async(std::launch::async, [&] { return sink.OnPasswordRequired(Request(5, 4)); });
  ASSERT_TRUE(pty.WaitFor(Prompt(4, 5)));
  pty.Type("abc\r");
  const char* first = asked.get();
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first, "abc");
  // Copied now, since the buffer behind the pointer is emptied by the next request.
  const std::string kept(first);
  // The device no longer tells the maximum: the one stored stays.
  EXPECT_EQ(Ask(pty, sink, Request(0, 1), std::string("\x1b")), std::nullopt);
  EXPECT_NE(pty.screen.find(kFinalChance + "\n" + Prompt(1, 5)), std::string::npos) << pty.screen;
  // Relies on the sink keeping its answer buffer in place between requests; if the buffer moved,
  // this pointer would dangle.
  EXPECT_EQ(first[0], '\0');
  EXPECT_EQ(pty.screen.find(kept), std::string::npos);
}

TEST_F(CommandLinkPassword, AClosedTerminalOrNoneGivesNoPassword) {
  {
    PtyPair pty;
    console_manager console(std::make_unique<platform::Terminal>(pty.slave, pty.slave));
    CommandLinkProgrammerSink sink(console);
    auto asked = std::async(std::launch::async, [&] { return sink.OnPasswordRequired(Request(3, 3)); });
    ASSERT_TRUE(pty.WaitFor("):"));
    // No Enter follows, so the request is still waiting when the master closes. The half-typed
    // "ab" must not come back as an answer.
    pty.Type("ab");
    ::close(pty.master);
    pty.master = -1;
    EXPECT_EQ(asked.get(), nullptr);
  }
  console_test::PipeConsole pipe;
  auto console = pipe.Open();
  CommandLinkProgrammerSink sink(*console);
  EXPECT_EQ(sink.OnPasswordRequired(Request(3, 3)), nullptr);
  // Without a keyboard neither prompt nor attempts are shown, just the line feed; the reason goes
  // to the log with priority 1.
  EXPECT_EQ(pipe.Take(), "\n");
  EXPECT_NE(Log().find("1 No terminal to read the device password from"), std::string::npos) << Log();
}

}  // namespace
