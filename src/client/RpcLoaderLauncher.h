#pragma once
// Starts Loader in RPC server mode for one client of the library, watches
// the process on a thread of its own, and ends it on request: first it may
// end by itself within a grace time, then it is killed. Whoever sees the
// end first (the watcher, or the owner's shutdown) reports it, exactly
// once per process, under the launcher's lock.
//
// Exit codes reported: a normal end gives its status byte; a process the
// shutdown had to kill gives 259; one ended by any other signal gives 128
// plus the signal.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/threads/Thread.h"

namespace platform {
class ChildProcess;
}

// Where Loader should connect to a device: none of it by default.
struct LoaderLaunchConnection {
  int32_t kind = 0;  // 1 serial port, 2 USB, any other value: no option
  int32_t port = 0;  // the serial port number
  uint32_t pin = 0;  // 0: none
  std::u16string guid;  // empty: none
};

class RpcLoaderLauncherNotify {
 public:
  virtual ~RpcLoaderLauncherNotify() = default;
  virtual void OnLoaderExited(uint32_t exitCode) = 0;
};

struct RpcLoaderLauncherSettings {
  // How long a shutdown lets the process end by itself.
  uint32_t graceMs = 7000;
  // Test seams. The path the library's folder is taken from (empty: the
  // library's own module), and a program to start in place of the Loader
  // found there.
  std::string libraryPath;
  std::string program;
  // When set, Launch hands the connect string to it instead of starting a
  // process; its answer is Launch's.
  std::function<bool(const std::string& connectString)> connectInstead;
};

class RpcLoaderLauncher : public Thread {
 public:
  static constexpr uint32_t kKilledExitCode = 259;

  explicit RpcLoaderLauncher(RpcLoaderLauncherNotify* notify, RpcLoaderLauncherSettings settings = {});
  ~RpcLoaderLauncher() override;

  // Builds the command line and starts the process and its watcher. True
  // when a process started and is watched; false when nothing started (no
  // connect string, no Loader, the start refused, a process already held,
  // or the watcher could not start, in which case the process is killed).
  bool Launch(const std::vector<uint8_t>& deviceConfiguration, const char* connectString,
              const LoaderLaunchConnection& connection);

  // The connection options, one element per word: "/PIN" and the PIN
  // (decimal below 0x20000000, else "0x" and upper-case hex), or else
  // "/GUID" and the GUID text as one element; then "/port" and the number
  // for kind 1, "/USB" for kind 2.
  static std::vector<std::string> BuildConnectionArguments(const LoaderLaunchConnection& connection);
  // "/rpcservermode", the connect string, this process's id,
  // "/waitforrestart", "/deviceconfiguration" and, when there are bytes,
  // their hex text. False for a null or empty connect string.
  static bool BuildServerArguments(const char* connectString, const std::vector<uint8_t>& deviceConfiguration,
                                   std::vector<std::string>* arguments);
  // Loader in the library's folder, else ../bin/Loader beside that folder;
  // a regular executable file only. Empty when neither is one.
  static std::string FindLoaderProgram(const std::string& libraryPath);

  // Ends the held process (grace, then kill) and reports its exit code.
  // Nothing when no process is held.
  void Shutdown();

  bool HoldsProcess();
  // The held process's id, or 0.
  int32_t ProcessId();

 protected:
  void Run() override;

 private:
  bool StartLoaderProcess(const std::vector<std::string>& arguments);
  std::string LibraryPath() const;
  void StopWatcher();

  RpcLoaderLauncherNotify* const notify_;  // not owned
  const RpcLoaderLauncherSettings settings_;
  std::mutex launching_;  // one Launch at a time
  std::mutex lock_;       // guards process_
  // Shared with the watcher, which keeps the descriptor open until it has
  // returned from its wait.
  std::shared_ptr<platform::ChildProcess> process_;
  int wake_ = -1;  // wakes the watcher when it is stopped early
};
