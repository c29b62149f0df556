/*
 * Finds out whether a display server can be reached by connecting to it and closing the connection
 * again. CheckDisplay asks the variables in a fixed order, Qt's own first, then Wayland, then X11,
 * and returns at the first that works. Each failed candidate adds a phrase to the reason. The
 * variables, the plugin lookup, the socket folder and the timeout all come in through
 * DisplayEnvironment, so the decision can also run on values other than those of the process.
 */
#include "ui/frontends/DisplayCheck.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QtCore/QFileInfo>
#include <QtCore/QLibraryInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kFirstX11Port = 6000;

// Waits for a non-blocking connect; true when it succeeded.
bool FinishConnect(int fd, int rc, int timeoutMs) {
  if (rc == 0) return true;
  // errno must still be the one from connect(), so no other call may come between the two.
  if (errno != EINPROGRESS) return false;
  pollfd wait{fd, POLLOUT, 0};
  if (::poll(&wait, 1, timeoutMs) != 1) return false;
  // poll() also wakes when the connection was refused; only SO_ERROR tells success from failure.
  int error = 0;
  socklen_t length = sizeof error;
  return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

// A connect on a local socket; `abstractName` uses Linux's abstract name
// space (the name without a file).
bool ConnectLocal(const std::string& path, bool abstractName, int timeoutMs) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const size_t offset = abstractName ? 1 : 0;
  // The `>=` leaves room for the terminating zero of a file path, and for an abstract name the
  // offset counts its leading zero.
  if (path.empty() || path.size() + offset >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path + offset, path.data(), path.size());
  // An abstract name starts with a zero byte and has no terminator, as each byte within the length
  // belongs to the name. For the 17 characters of "/tmp/.X11-unix/X0" both forms add 18 bytes: 17
  // + 1 terminator, or 1 + 17.
  const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() +
                                                  (abstractName ? 0 : 1));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool answered =
      FinishConnect(fd, ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length), timeoutMs);
  ::close(fd);
  return answered;
}

bool ConnectTcp(const std::string& host, int port, int timeoutMs) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return false;
  bool answered = false;
  // Each address gets the full timeout, so a host with three silent addresses can take three times
  // as long; the name lookup above is not covered by it.
  for (addrinfo* at = found; at && !answered; at = at->ai_next) {
    const int fd = ::socket(at->ai_family, at->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, at->ai_protocol);
    if (fd < 0) continue;
    answered = FinishConnect(fd, ::connect(fd, at->ai_addr, at->ai_addrlen), timeoutMs);
    ::close(fd);
  }
  ::freeaddrinfo(found);
  return answered;
}

// "[host]:number[.screen]": false when the name has no display number.
bool ParseX11Display(const std::string& name, std::string* host, int* number) {
  // The last colon separates the number, so a host may contain colons itself. "far:10.0" gives
  // host "far" and number 10; the screen is ignored.
  const size_t colon = name.rfind(':');
  if (colon == std::string::npos || colon + 1 >= name.size()) return false;
  size_t end = colon + 1;
  int value = 0;
  while (end < name.size() && name[end] >= '0' && name[end] <= '9') {
    value = value * 10 + (name[end] - '0');
    // Checking after each digit keeps the value from overflowing and the later port 6000 + number
    // within 65535, so 59535 is the highest display accepted.
    if (value > 65535 - kFirstX11Port) return false;
    ++end;
  }
  // Rejects names such as ":x" and ":0x". The outputs are written only after this test, so a
  // failure leaves them unchanged.
  if (end == colon + 1 || (end < name.size() && name[end] != '.')) return false;
  *host = name.substr(0, colon);
  *number = value;
  return true;
}

}  // namespace

DisplayEnvironment DisplayEnvironment::Process() {
  DisplayEnvironment environment;
  environment.variable = [](const char* name) -> const char* { return std::getenv(name); };
  environment.hasPlatform = [](const std::string& platform) {
    const QString folder = QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms/");
    // Either of the two Wayland plugins is enough. Other names map to one file, so "xcb" looks for
    // libqxcb.so.
    if (platform == "wayland")
      return QFileInfo::exists(folder + QStringLiteral("libqwayland-generic.so")) ||
             QFileInfo::exists(folder + QStringLiteral("libqwayland-egl.so"));
    return QFileInfo::exists(folder + QStringLiteral("libq") + QString::fromStdString(platform) +
                             QStringLiteral(".so"));
  };
  return environment;
}

DisplayCheck CheckDisplay(const DisplayEnvironment& environment) {
  auto get = [&](const char* name) -> std::string {
    const char* value = environment.variable ? environment.variable(name) : nullptr;
    return value ? value : "";
  };
  // Without a lookup function every plugin counts as installed.
  auto has = [&](const char* platform) { return !environment.hasPlatform || environment.hasPlatform(platform); };
  DisplayCheck check;
  const std::string given = get("QT_QPA_PLATFORM");
  if (!given.empty()) {
    check.present = true;
    check.reason = "QT_QPA_PLATFORM is \"" + given + "\"";
    return check;
  }
  std::string why;
  auto note = [&](const std::string& text) { why += (why.empty() ? "" : "; ") + text; };

  const std::string wayland = get("WAYLAND_DISPLAY");
  if (!wayland.empty()) {
    const std::string runtime = get("XDG_RUNTIME_DIR");
    // An absolute name is used as it is; "wayland-0" with the runtime folder "/run/user/1000"
    // becomes "/run/user/1000/wayland-0". A relative name without that folder leaves the path
    // empty.
    const std::string path = wayland[0] == '/' ? wayland : runtime.empty() ? std::string() : runtime + "/" + wayland;
    if (path.empty()) {
      note("WAYLAND_DISPLAY \"" + wayland + "\" without XDG_RUNTIME_DIR");
    } else if (!has("wayland")) {
      note("WAYLAND_DISPLAY \"" + wayland + "\" but no Wayland platform plugin");
    } else if (!ConnectLocal(path, false, environment.connectTimeoutMs)) {
      note("WAYLAND_DISPLAY \"" + wayland + "\" does not answer");
    } else {
      check.present = true;
      check.platform = "wayland";
      check.reason = "WAYLAND_DISPLAY \"" + wayland + "\" answers";
      return check;
    }
  }

  // Also reached when Wayland was set but failed, with that failure already noted.
  const std::string display = get("DISPLAY");
  if (!display.empty()) {
    std::string host;
    int number = 0;
    bool answered = false;
    if (!ParseX11Display(display, &host, &number)) {
      note("DISPLAY \"" + display + "\" names no display");
    } else if (!has("xcb")) {
      note("DISPLAY \"" + display + "\" but no X11 platform plugin");
    } else {
      // ":0" and "unix:0" both mean the local server, tried as the socket file X0 first and then
      // under the same name in the abstract space.
      if (host.empty() || host == "unix") {
        const std::string socket = environment.x11SocketFolder + "/X" + std::to_string(number);
        answered = ConnectLocal(socket, false, environment.connectTimeoutMs) ||
                   ConnectLocal(socket, true, environment.connectTimeoutMs);
      } else {
        // Display 10 on another host is expected on port 6010.
        answered = ConnectTcp(host, kFirstX11Port + number, environment.connectTimeoutMs);
      }
      if (!answered) note("DISPLAY \"" + display + "\" does not answer");
    }
    if (answered) {
      check.present = true;
      check.platform = "xcb";
      check.reason = "DISPLAY \"" + display + "\" answers";
      return check;
    }
  }
  // Every failed candidate leaves a note, so an empty text here means that neither variable had a
  // value.
  check.reason = why.empty() ? "no DISPLAY and no WAYLAND_DISPLAY" : why;
  return check;
}
