// The display check: what the environment names and whether its server
// answers a connect, on local sockets and on TCP.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "ui/frontends/DisplayCheck.h"

namespace {

namespace fs = std::filesystem;

// A listening socket that answers connects (they wait in its backlog).
class Listener {
 public:
  explicit Listener(const fs::path& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying one byte less than the field holds leaves the last zero of the cleared address as
    // the terminator. The path has to fit, or a shortened name would be bound.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd_, 4) == 0;
  }
  // TCP on the loopback address, on the first free X display port from 6050.
  Listener() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    // An X server for display n listens on TCP port 6000 + n, so this tries ports 6050 to 6399. A
    // failed bind leaves the socket unbound, and the same descriptor can try the next port.
    for (int display = 50; display < 400 && !ok_; ++display) {
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(static_cast<uint16_t>(6000 + display));
      if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd_, 4) == 0) {
        ok_ = true;
        display_ = display;
      }
    }
  }
  // Closing a local socket does not remove its file, so a second Listener on the same path would
  // fail to bind.
  ~Listener() { ::close(fd_); }
  bool ok() const { return ok_; }
  int display() const { return display_; }

 private:
  int fd_;
  bool ok_ = false;
  int display_ = 0;
};

class DisplayCheckTest : public ::testing::Test {
 protected:
  DisplayCheckTest() : folder(fs::path(std::getenv("LOADER_HOME")) / "sockets") {
    fs::create_directories(folder);
    // The lookup reads the map when it is called, so a test can set the variables after
    // construction. The returned pointer points into the map and is valid until that entry is
    // replaced.
    environment.variable = [this](const char* name) -> const char* {
      auto found = variables.find(name);
      return found == variables.end() ? nullptr : found->second.c_str();
    };
    environment.x11SocketFolder = folder.string();
    // Any platform but Wayland counts as installed. The flag is read at the call, so a test can
    // withdraw the plugin between two checks.
    environment.hasPlatform = [this](const std::string& platform) { return platform != "wayland" || wayland; };
    // The long bound keeps a slow machine from turning a server that answers into one that does
    // not.
    environment.connectTimeoutMs = 60000;
  }

  fs::path folder;
  std::map<std::string, std::string> variables;
  bool wayland = true;
  DisplayEnvironment environment;
};

TEST_F(DisplayCheckTest, AGivenPlatformIsTakenAsGiven) {
  // Nothing listens on display 99, so a present display shows that the given platform is accepted
  // without trying DISPLAY.
  variables = {{"QT_QPA_PLATFORM", "offscreen"}, {"DISPLAY", ":99"}};
  DisplayCheck check = CheckDisplay(environment);
  EXPECT_TRUE(check.present);
  EXPECT_EQ(check.platform, "");
  EXPECT_NE(check.reason.find("QT_QPA_PLATFORM"), std::string::npos);
}

TEST_F(DisplayCheckTest, NoDisplayOrOneThatDoesNotAnswerIsNone) {
  struct Case {
    std::map<std::string, std::string> variables;
    const char* reason;
  } cases[] = {
      {{}, "no DISPLAY and no WAYLAND_DISPLAY"},
      {{{"DISPLAY", ":99"}}, "DISPLAY \":99\" does not answer"},
      {{{"DISPLAY", "unix:99.0"}}, "DISPLAY \"unix:99.0\" does not answer"},
      {{{"DISPLAY", "nonsense"}}, "DISPLAY \"nonsense\" names no display"},
      {{{"DISPLAY", ":"}}, "DISPLAY \":\" names no display"},
      {{{"WAYLAND_DISPLAY", "wayland-0"}}, "WAYLAND_DISPLAY \"wayland-0\" without XDG_RUNTIME_DIR"},
      {{{"WAYLAND_DISPLAY", "wayland-9"}, {"XDG_RUNTIME_DIR", "/nonexistent"}},
       "WAYLAND_DISPLAY \"wayland-9\" does not answer"},
  };
  for (const Case& c : cases) {
    variables = c.variables;
    DisplayCheck check = CheckDisplay(environment);
    EXPECT_FALSE(check.present) << c.reason;
    EXPECT_EQ(check.reason, c.reason);
  }
}

TEST_F(DisplayCheckTest, ADisplayServerThatAnswersIsADisplay) {
  Listener x11(folder / "X7");
  ASSERT_TRUE(x11.ok());
  // The screen number after the dot plays no part in the socket's name: \":7.0\" leads to X7 in
  // the socket folder.
  variables = {{"DISPLAY", ":7.0"}};
  DisplayCheck check = CheckDisplay(environment);
  EXPECT_TRUE(check.present) << check.reason;
  EXPECT_EQ(check.platform, "xcb");

  Listener tcp;
  ASSERT_TRUE(tcp.ok());
  variables = {{"DISPLAY", "127.0.0.1:" + std::to_string(tcp.display())}};
  check = CheckDisplay(environment);
  EXPECT_TRUE(check.present) << check.reason;
  EXPECT_EQ(check.platform, "xcb");

  Listener compositor(folder / "wayland-1");
  ASSERT_TRUE(compositor.ok());
  // Display 98 has no listener, so the check passes only through the compositor's socket,
  // wayland-1 in the runtime folder.
  variables = {{"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_RUNTIME_DIR", folder.string()}, {"DISPLAY", ":98"}};
  check = CheckDisplay(environment);
  EXPECT_TRUE(check.present) << check.reason;
  EXPECT_EQ(check.platform, "wayland");
  // Without the toolkit's Wayland plugin the compositor is no use.
  wayland = false;
  // The compositor still listens and just the plugin flag has changed. The check goes on to
  // DISPLAY, which fails too, and the reason joins both findings in the order they were tried.
  check = CheckDisplay(environment);
  EXPECT_FALSE(check.present);
  EXPECT_EQ(check.reason, "WAYLAND_DISPLAY \"wayland-1\" but no Wayland platform plugin; DISPLAY \":98\" does not answer");
}

}  // namespace
