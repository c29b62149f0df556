#pragma once
// A scoped trace of one call: "Enter. <text>" when asked, "Exit. <text>"
// when it goes, both at priority 20 under the component's name. Texts are
// formatted within 2048 bytes, so a name of any length is cut, never
// overrun. Nothing is formatted while the logger would drop the lines.

#include <cstddef>

class LogFuncEntry {
 public:
  static constexpr size_t kTextSize = 2048;

  // The component's name is kept as given: a text that outlives the trace
  // (a literal).
  explicit LogFuncEntry(const char* component);
  ~LogFuncEntry();
  LogFuncEntry(const LogFuncEntry&) = delete;
  LogFuncEntry& operator=(const LogFuncEntry&) = delete;

  // Whether the logger takes the trace's lines now: a caller can leave out
  // making inserts that only the trace needs.
  bool Traced() const;
  // Logs the entry line; a null format logs an empty text.
  void Entry(const char* format = nullptr, ...) __attribute__((format(printf, 2, 3)));
  // The text the exit line carries.
  void ExitText(const char* format, ...) __attribute__((format(printf, 2, 3)));

 private:
  const char* component_;
  char exitText_[kTextSize];
};
