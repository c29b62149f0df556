#pragma once
// Whether the program can open windows: a display is present when
// QT_QPA_PLATFORM names a platform (taken as given), or when WAYLAND_DISPLAY
// or DISPLAY names a display server that answers a connect on its socket
// (a local socket, or TCP for an X display on another host). It is checked
// before any window-layer object is made, so that a missing display never
// reaches the toolkit's fatal "no platform plugin" path.

#include <functional>
#include <string>

struct DisplayCheck {
  bool present = false;
  // Why, for the log: the variable and what answered or did not.
  std::string reason;
  // The platform the window layer must use ("xcb", "wayland"); empty
  // when QT_QPA_PLATFORM already names one.
  std::string platform;
};

struct DisplayEnvironment {
  // The variable's value, or null when it is not set.
  std::function<const char*(const char* name)> variable;
  // Where the local X servers' sockets lie.
  std::string x11SocketFolder = "/tmp/.X11-unix";
  // Whether the toolkit has a platform plugin of that name.
  std::function<bool(const std::string& platform)> hasPlatform;
  // How long a connect may take.
  int connectTimeoutMs = 3000;

  // The process's environment and the toolkit's installed plugins.
  static DisplayEnvironment Process();
};

DisplayCheck CheckDisplay(const DisplayEnvironment& environment);
