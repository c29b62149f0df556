/*
 * Passes a restart request to the installed hook or, without one, to the command in
 * LOADER_REBOOT_COMMAND. The shutdown privilege must have been enabled through the token functions
 * beforehand, and the outcome is reported through the last error.
 */
#include "platform/system/Shutdown.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/core/LastError.h"
#include "platform/system/Token.h"

extern char** environ;

namespace platform {

namespace {
std::mutex g_hookMutex;
RebootHook g_hook;
}  // namespace

// Returning the old hook lets a caller put it back later.
RebootHook SetRebootHook(RebootHook hook) {
  std::lock_guard lock(g_hookMutex);
  RebootHook previous = std::move(g_hook);
  g_hook = std::move(hook);
  return previous;
}

}  // namespace platform

namespace win {

namespace {

// Runs the command without a shell: its words are the program and its
// arguments. True when it ran and exited with 0.
bool RunRebootCommand(const std::string& command) {
  std::istringstream words(command);
  std::vector<std::string> args;
  for (std::string word; words >> word;) args.push_back(word);
  if (args.empty()) return false;
  std::vector<char*> argv;
  // These pointers refer to the strings in args, which must not change until the spawn is done.
  // The null added below ends the list.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  // A signal can interrupt the wait, which is then repeated; other errors count as failure.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

BOOL ExitWindowsEx(UINT flags, DWORD reason) {
  if (!platform::IsPrivilegeEnabled("SeShutdownPrivilege")) {
    SetLastError(ERROR_PRIVILEGE_NOT_HELD);
    return FALSE;
  }
  // The hook is copied and called outside the lock, so it may itself call SetRebootHook without
  // deadlock.
  platform::RebootHook hook;
  {
    std::lock_guard lock(platform::g_hookMutex);
    hook = platform::g_hook;
  }
  bool accepted;
  if (hook) {
    accepted = hook(flags, reason);
  } else {
    const char* command = std::getenv("LOADER_REBOOT_COMMAND");
    if (!command || !*command) {
      SetLastError(ERROR_NOT_SUPPORTED);
      return FALSE;
    }
    accepted = RunRebootCommand(command);
  }
  SetLastError(accepted ? ERROR_SUCCESS : ERROR_ACCESS_DENIED);
  return accepted ? TRUE : FALSE;
}

}  // namespace win
