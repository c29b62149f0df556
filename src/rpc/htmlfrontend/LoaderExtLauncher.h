#pragma once
// The launcher of the HTML front end: it loads velcrest (the host library
// of the HTML application, "velcrest.dll", found as libvelcrest.so in a
// trusted library folder only), hands it the program's HTML application
// with an argument string made of the command line, and runs it until it
// ends. The application drives the engine through Loader's exports, whose
// in-process clients take the engine this launcher holds.
//
// One launcher exists in every run that builds the engine; while it lives,
// LoaderExtLauncher::Engine() answers that engine, before and after null.

#include <string>

class Loader;
class LoaderSettings;

class LoaderExtLauncher {
 public:
  // Neither is owned; both outlive the launcher.
  LoaderExtLauncher(const LoaderSettings& settings, Loader& engine);
  virtual ~LoaderExtLauncher();
  LoaderExtLauncher(const LoaderExtLauncher&) = delete;
  LoaderExtLauncher& operator=(const LoaderExtLauncher&) = delete;

  // True when velcrest can be loaded; it is freed again at once.
  static bool IsHostAvailable();
  // The engine of the launcher that lives, or null. `hold` keeps it from
  // going while the caller builds on it.
  class EngineHold;
  static Loader* Engine(EngineHold& hold);

  // Runs the HTML application (the command line without the program
  // name): 0 once it ended, -1 when velcrest cannot be loaded or lacks an
  // entry.
  int LaunchExt(const std::string& commandLine);
  // The keyed fields the HTML application reads, into *text; true when the
  // text is not empty (it never is).
  bool BuildArgumentString(std::u16string* text, const std::string& commandLine) const;

  const LoaderSettings& Settings() const { return settings_; }

 private:
  const LoaderSettings& settings_;
  Loader& engine_;
};

// A shared hold on the process-wide engine pointer.
class LoaderExtLauncher::EngineHold {
 public:
  EngineHold();
  ~EngineHold();
  EngineHold(const EngineHold&) = delete;
  EngineHold& operator=(const EngineHold&) = delete;
};
