/*
 * Starts the Loader process with its command line, watches it from a thread and reports its end
 * once through the notify object. Launch builds the arguments and starts the child, and Run waits
 * for it to end or for a wake through the eventfd. Both Run and the owner finish through Shutdown,
 * where whoever takes process_ out under lock_ does the reaping and reporting, and the other finds
 * nothing to do. launching_ keeps whole launches apart, while lock_ guards process_.
 */
#include "client/RpcLoaderLauncher.h"

#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "client/TarnwickModule.h"
#include "foundation/text/HexText.h"
#include "foundation/text/WideToNarrow.h"
#include "platform/process/ProcessSpawn.h"

namespace {

bool IsExecutableFile(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The folder of a file's real path (the path as given when it cannot be
// resolved).
std::string RealFolder(const std::string& file) {
  char resolved[PATH_MAX];
  const std::filesystem::path real = realpath(file.c_str(), resolved) ? resolved : file;
  return real.parent_path().string();
}

// A process ended by a signal gets 128 plus the signal number, as in a shell: SIGTERM, 15, gives
// 143.
uint32_t ExitCodeOf(const platform::ProcessEnd& end) {
  if (!end.known) return 0;  // reaped elsewhere: the status is lost
  return end.exited ? static_cast<uint32_t>(end.code) : 128u + static_cast<uint32_t>(end.code);
}

}  // namespace

RpcLoaderLauncher::RpcLoaderLauncher(RpcLoaderLauncherNotify* notify, RpcLoaderLauncherSettings settings)
    : Thread("RpcLoaderLauncher"), notify_(notify), settings_(std::move(settings)) {
  wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

RpcLoaderLauncher::~RpcLoaderLauncher() {
  StopWatcher();
  // The owner shuts down first; a process still held now is ended without
  // a report (the owner is going), so none outlives its launcher.
  std::shared_ptr<platform::ChildProcess> process;
  {
    std::lock_guard<std::mutex> hold(lock_);
    process = std::move(process_);
  }
  // Reaping after the kill keeps the child from staying behind as a zombie.
  if (process) {
    process->Kill();
    platform::ProcessEnd end;
    process->Reap(true, &end);
  }
  if (wake_ >= 0) close(wake_);
}

// A nonzero pin wins over the guid. Pins below 0x20000000 are written in decimal and the others in
// hex, so 1234 gives "1234" and 0x2100000A gives "0x2100000A". A kind other than 1 or 2 adds no
// option.
std::vector<std::string> RpcLoaderLauncher::BuildConnectionArguments(const LoaderLaunchConnection& connection) {
  std::vector<std::string> arguments;
  if (connection.pin != 0) {
    arguments.push_back("/PIN");
    if (connection.pin < 0x20000000u) {
      arguments.push_back(std::to_string(connection.pin));
    } else {
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%X", connection.pin);
      arguments.push_back(hex);
    }
  } else if (!connection.guid.empty()) {
    WideToNarrow guid(connection.guid.c_str(), false);
    if (guid.Text() && *guid.Text()) {
      arguments.push_back("/GUID");
      arguments.push_back(guid.Text());
    }
  }
  if (connection.kind == 1) {
    arguments.push_back("/port");
    arguments.push_back(std::to_string(connection.port));
  } else if (connection.kind == 2) {
    arguments.push_back("/USB");
  }
  return arguments;
}

bool RpcLoaderLauncher::BuildServerArguments(const char* connectString,
                                             const std::vector<uint8_t>& deviceConfiguration,
                                             std::vector<std::string>* arguments) {
  if (connectString == nullptr || *connectString == '\0') return false;
  arguments->push_back("/rpcservermode");
  arguments->push_back(connectString);
  arguments->push_back(std::to_string(getpid()));
  arguments->push_back("/waitforrestart");
  arguments->push_back("/deviceconfiguration");
  // With no bytes the option is the last element: no empty one is passed.
  if (!deviceConfiguration.empty()) {
    std::string hex;
    BytesToHex(&hex, deviceConfiguration.data(), deviceConfiguration.size());
    arguments->push_back(hex);
  }
  return true;
}

// Looks beside the library first, then in the neighbouring bin folder: for /opt/x/lib/a.so it
// tries /opt/x/lib/Loader, then /opt/x/bin/Loader. An empty result means neither is an executable
// file.
std::string RpcLoaderLauncher::FindLoaderProgram(const std::string& libraryPath) {
  if (libraryPath.empty()) return {};
  const std::filesystem::path folder = RealFolder(libraryPath);
  for (const std::filesystem::path& candidate : {folder / "Loader", (folder / ".." / "bin" / "Loader")}) {
    const std::string path = candidate.lexically_normal().string();
    if (IsExecutableFile(path)) return path;
  }
  return {};
}

std::string RpcLoaderLauncher::LibraryPath() const {
  return settings_.libraryPath.empty() ? TarnwickLibraryPath() : settings_.libraryPath;
}

bool RpcLoaderLauncher::Launch(const std::vector<uint8_t>& deviceConfiguration, const char* connectString,
                               const LoaderLaunchConnection& connection) {
  // Held for the whole launch, so two callers can't both find no process and start one each.
  std::lock_guard<std::mutex> launching(launching_);
  if (HoldsProcess()) return false;
  std::vector<std::string> arguments = BuildConnectionArguments(connection);
  if (!BuildServerArguments(connectString, deviceConfiguration, &arguments)) return false;
  if (settings_.connectInstead) return settings_.connectInstead(connectString);
  // An earlier watcher has nothing left to watch; it is stopped outside
  // the lock, which it may still be waiting for.
  StopWatcher();
  return StartLoaderProcess(arguments);
}

bool RpcLoaderLauncher::StartLoaderProcess(const std::vector<std::string>& arguments) {
  const std::string library = LibraryPath();
  const std::string program = settings_.program.empty() ? FindLoaderProgram(library) : settings_.program;
  if (program.empty() || library.empty()) return false;
  platform::ProcessStartRequest request;
  request.program = program;
  request.arguments.push_back(program);
  request.arguments.insert(request.arguments.end(), arguments.begin(), arguments.end());
  request.workingFolder = RealFolder(library);
  request.newSession = true;  // detached from the host's terminal and group
  std::unique_ptr<platform::ChildProcess> child = platform::ChildProcess::Start(request, nullptr);
  if (!child) return false;
  // Held until the watcher has started or the child is gone, so Shutdown can't take the process in
  // between.
  std::lock_guard<std::mutex> hold(lock_);
  process_ = std::move(child);
  if (Thread::Start()) return true;
  // Unwatched, nobody would report its end: it is not kept.
  process_->Kill();
  platform::ProcessEnd end;
  process_->Reap(true, &end);
  process_.reset();
  return false;
}

void RpcLoaderLauncher::Run() {
  std::shared_ptr<platform::ChildProcess> process;
  {
    std::lock_guard<std::mutex> hold(lock_);
    process = process_;
  }
  // A result other than 1 includes the wake from StopWatcher; the process is then left for its
  // owner to end.
  if (!process || process->WaitForEnd(-1, wake_) != 1) return;
  Shutdown();
}

// The lock is held through the wait and the report, so OnLoaderExited must not call back into
// methods that take lock_, such as ProcessId, or it would deadlock. After the watcher has seen the
// end, the wait here finishes at once.
void RpcLoaderLauncher::Shutdown() {
  std::lock_guard<std::mutex> hold(lock_);
  if (!process_) return;
  // The watcher holds its own reference while it waits.
  const std::shared_ptr<platform::ChildProcess> process = std::move(process_);
  platform::ProcessEnd end;
  uint32_t code;
  if (process->WaitForEnd(static_cast<int32_t>(settings_.graceMs)) == 1) {
    process->Reap(true, &end);
    code = ExitCodeOf(end);
  } else {
    process->Kill();
    process->Reap(true, &end);
    // It may have ended by itself just before the kill.
    const bool killed = !end.known || (!end.exited && end.code == SIGKILL);
    // An end with unknown status counts as killed. If the process exited by itself before the kill
    // took effect, its own code is reported.
    code = killed ? kKilledExitCode : ExitCodeOf(end);
  }
  if (notify_) notify_->OnLoaderExited(code);
}

bool RpcLoaderLauncher::HoldsProcess() {
  std::lock_guard<std::mutex> hold(lock_);
  return process_ != nullptr;
}

int32_t RpcLoaderLauncher::ProcessId() {
  std::lock_guard<std::mutex> hold(lock_);
  return process_ ? process_->Pid() : 0;
}

void RpcLoaderLauncher::StopWatcher() {
  if (wake_ >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t written = write(wake_, &one, sizeof one);
  }
  Thread::Stop();
  // Resets the eventfd counter after the old watcher has been stopped; otherwise the next one
  // would wake at once and stop watching. The descriptor is nonblocking, so reading an empty
  // counter doesn't hang.
  if (wake_ >= 0) {
    uint64_t drained = 0;
    [[maybe_unused]] ssize_t read = ::read(wake_, &drained, sizeof drained);
  }
}
