// loader-fake-desktop: the invoking desktop program around another
// program (see FakeDesktopProgram.h).

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "loader/support/FakeDesktopProgram.h"

// Runs another program with a scripted desktop at its side and passes on how that program ended.
// The options fill a Script, and the desktop must be listening before the child starts, because
// its connect string goes onto the child's command line. While main waits for the child, the
// desktop answers on its own thread; it is torn down when main returns.
extern char** environ;

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: loader-fake-desktop [--v1] [--password TEXT] [--servicebook HEX | --error TEXT | --silent]\n"
               "                           [--delay MS] [--policy-status] -- <program> <args...>\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  FakeDesktopProgram::Script script;
  bool v1 = false, policyStatus = false;
  int at = 1;
  for (; at < argc; ++at) {
    const std::string option = argv[at];
    const bool hasValue = at + 1 < argc;
    if (option == "--") {
      ++at;
      break;
    } else if (option == "--v1") {
      v1 = true;
    } else if (option == "--policy-status") {
      policyStatus = true;
    } else if (option == "--silent") {
      // A later option wins here: --servicebook after --silent turns that answer on again. A
      // scripted password stays as it is.
      script.answerServiceBook = script.answerError = false;
    } else if (option == "--password" && hasValue) {
      script.answerPassword = true;
      script.password = argv[++at];
    } else if (option == "--servicebook" && hasValue) {
      script.answerServiceBook = true;
      script.serviceBook = argv[++at];
    } else if (option == "--error" && hasValue) {
      script.answerError = true;
      script.error = argv[++at];
    } else if (option == "--delay" && hasValue) {
      script.delayMs = static_cast<uint32_t>(std::strtoul(argv[++at], nullptr, 10));
    } else {
      return Usage();
    }
  }
  // Catches both a missing "--" and a "--" with nothing after it.
  if (at >= argc) return Usage();

  FakeDesktopProgram desktop(script);
  if (policyStatus && !desktop.HoldPolicyStatus()) {
    std::fprintf(stderr, "loader-fake-desktop: the policy status block cannot be made\n");
    return 2;
  }
  if (!desktop.Start()) {
    std::fprintf(stderr, "loader-fake-desktop: the channel cannot be made\n");
    return 2;
  }
  std::vector<std::string> arguments(argv + at, argv + argc);
  arguments.push_back(v1 ? "/desktopComm" : "/desktopCommV2");
  arguments.push_back(desktop.ConnectString());
  std::vector<char*> childArgv;
  // The pointers lead into the strings, so arguments must not change from here until the spawn.
  for (std::string& argument : arguments) childArgv.push_back(argument.data());
  childArgv.push_back(nullptr);
  pid_t child = 0;
  if (posix_spawnp(&child, childArgv[0], nullptr, nullptr, childArgv.data(), environ) != 0) {
    std::fprintf(stderr, "loader-fake-desktop: %s cannot be started\n", childArgv[0]);
    return 127;
  }
  int status = 0;
  // A signal may interrupt the wait while the child still runs, so EINTR waits again.
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return 2;
  }
  uint16_t published = 0;
  if (policyStatus && desktop.ReadPolicyStatus(&published)) std::printf("policy status %04X\n", published);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // Follows the shell convention: a child killed by signal 9 gives 128 + 9 = 137.
  return 128 + WTERMSIG(status);
}
