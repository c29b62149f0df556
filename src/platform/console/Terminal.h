#pragma once
// The console of the utility modes: the controlling terminal (/dev/tty)
// for text and keys, else standard output without a keyboard. Keys are
// read one at a time in raw mode (no line editing, no echo, no signals from
// the keyboard); the terminal's settings come back on every way out,
// including a signal that ends the process.

#include <mutex>
#include <string_view>

namespace platform {

class Terminal {
 public:
  // The controlling terminal, else standard output (no keyboard).
  Terminal();
  // Text to `outputFd`, keys from `inputFd` (-1: none); neither is owned
  // nor closed.
  Terminal(int inputFd, int outputFd);
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Whether keys can be read (the input is a terminal).
  bool HasKeyboard() const { return keyboard_; }
  // Whether the output is a terminal.
  bool IsTerminalOutput() const { return terminalOutput_; }

  // All of the text, whatever the thread; errors are dropped.
  void Write(std::string_view text);
  // The window title (only on a terminal).
  void SetTitle(std::string_view title);

  // One raw key session at a time in the process. Keys already waiting
  // are discarded when it begins.
  class RawKeys {
   public:
    explicit RawKeys(Terminal& terminal);
    ~RawKeys();
    RawKeys(const RawKeys&) = delete;
    RawKeys& operator=(const RawKeys&) = delete;

    // False when the terminal could not be put in raw mode.
    bool Ready() const { return ready_; }
    // The next byte, or -1 at the end of input (the terminal closed).
    int ReadKey();

   private:
    Terminal& terminal_;
    std::unique_lock<std::mutex> session_;
    bool ready_ = false;
  };

 private:
  int input_ = -1;
  int output_ = 1;
  bool ownsInput_ = false;
  bool keyboard_ = false;
  bool terminalOutput_ = false;
  std::mutex writeLock_;
};

}  // namespace platform
