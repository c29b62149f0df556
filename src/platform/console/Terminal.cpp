/*
 * Writes text to a terminal or plain descriptor and reads single keys while the terminal is in raw
 * mode. A RawKeys session holds a process-wide mutex, saves the settings in globals, installs
 * signal handlers and only then switches mode. Its destructor, or the handler if a signal comes
 * first, puts the settings back.
 */
#include "platform/console/Terminal.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <string>

namespace platform {

namespace {

// The one raw session's saved settings, for the signal handler too.
std::mutex g_session;
std::atomic<int> g_rawFd{-1};
termios g_saved{};

// Signals that end the process by default; a raw terminal would outlive it.
constexpr int kEndingSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};
constexpr int kSignalCount = sizeof kEndingSignals / sizeof kEndingSignals[0];
struct sigaction g_previous[kSignalCount];
bool g_installed[kSignalCount] = {};

void RestoreSettings() {
  // Swapping in -1 claims the restore, so the handler and the destructor do not both apply it.
  const int fd = g_rawFd.exchange(-1);
  if (fd >= 0) ::tcsetattr(fd, TCSANOW, &g_saved);
}

// Puts the terminal back, then lets the signal do what it did before.
void OnEndingSignal(int signal) {
  const int saved = errno;
  RestoreSettings();
  // The old action goes back before raise. The signal is blocked while its handler runs, so the
  // raised one is delivered on return.
  for (int i = 0; i < kSignalCount; ++i)
    if (kEndingSignals[i] == signal) ::sigaction(signal, &g_previous[i], nullptr);
  ::raise(signal);
  errno = saved;
}

void InstallHandlers() {
  for (int i = 0; i < kSignalCount; ++i) {
    g_installed[i] = false;
    struct sigaction now{};
    if (::sigaction(kEndingSignals[i], nullptr, &now) != 0) continue;
    // An ignored signal ends nothing.
    if (!(now.sa_flags & SA_SIGINFO) && now.sa_handler == SIG_IGN) continue;
    struct sigaction mine{};
    mine.sa_handler = &OnEndingSignal;
    sigemptyset(&mine.sa_mask);
    if (::sigaction(kEndingSignals[i], &mine, &g_previous[i]) == 0) g_installed[i] = true;
  }
}

void RemoveHandlers() {
  for (int i = 0; i < kSignalCount; ++i)
    if (g_installed[i]) {
      ::sigaction(kEndingSignals[i], &g_previous[i], nullptr);
      g_installed[i] = false;
    }
}

}  // namespace

Terminal::Terminal() {
  const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) {
    input_ = output_ = fd;
    ownsInput_ = true;
    keyboard_ = ::isatty(fd) == 1;
    terminalOutput_ = keyboard_;
  } else {
    // Without a controlling terminal the member defaults stay: no input, output on descriptor 1.
    terminalOutput_ = ::isatty(output_) == 1;
  }
}

Terminal::Terminal(int inputFd, int outputFd) : input_(inputFd), output_(outputFd) {
  keyboard_ = input_ >= 0 && ::isatty(input_) == 1;
  terminalOutput_ = output_ >= 0 && ::isatty(output_) == 1;
}

Terminal::~Terminal() {
  if (ownsInput_) ::close(input_);
}

void Terminal::Write(std::string_view text) {
  // Held across partial writes, so texts from different threads do not mix.
  std::lock_guard<std::mutex> hold(writeLock_);
  while (!text.empty()) {
    const ssize_t done = ::write(output_, text.data(), text.size());
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return;
    text.remove_prefix(static_cast<size_t>(done));
  }
}

void Terminal::SetTitle(std::string_view title) {
  if (!terminalOutput_) return;
  Write("\x1b]0;" + std::string(title) + "\x07");
}

Terminal::RawKeys::RawKeys(Terminal& terminal) : terminal_(terminal), session_(g_session) {
  if (!terminal_.keyboard_) return;
  termios saved{};
  if (::tcgetattr(terminal_.input_, &saved) != 0) return;
  g_saved = saved;
  // Set after g_saved is filled, so a handler that sees a descriptor also finds its settings.
  g_rawFd = terminal_.input_;
  // Handlers precede the mode change, so an ending signal between the two still restores the
  // settings.
  InstallHandlers();
  termios raw = saved;
  // With ISIG off, Ctrl+C arrives as byte 3 instead of raising SIGINT.
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
  // A read blocks until one byte arrives, with no timeout.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(terminal_.input_, TCSANOW, &raw) != 0) {
    RestoreSettings();
    RemoveHandlers();
    return;
  }
  ::tcflush(terminal_.input_, TCIFLUSH);
  ready_ = true;
}

Terminal::RawKeys::~RawKeys() {
  if (!ready_) return;
  // The reverse order would let a signal end the process while the terminal is still raw.
  RestoreSettings();
  RemoveHandlers();
}

int Terminal::RawKeys::ReadKey() {
  if (!ready_) return -1;
  for (;;) {
    unsigned char key = 0;
    const ssize_t got = ::read(terminal_.input_, &key, 1);
    if (got == 1) return key;
    if (got < 0 && errno == EINTR) continue;
    return -1;
  }
}

}  // namespace platform
