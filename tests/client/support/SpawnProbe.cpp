// Stands in for Loader in the launcher's tests. It writes what it started
// with to $LOADER_HOME/spawn-probe.report (argv, working folder, open
// descriptors, session and process ids, LOADER_HOME), then does what
// $LOADER_HOME/spawn-probe.mode says: "exit <code>", "signal <number>",
// "sleep" (never connects, ends on SIGTERM) or "sleep-ignoring-term".
// Without a mode file it exits with 0.

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<int> OpenDescriptors() {
  std::vector<int> descriptors;
  DIR* folder = opendir("/proc/self/fd");
  if (!folder) return descriptors;
  const int own = dirfd(folder);
  while (dirent* entry = readdir(folder)) {
    if (entry->d_name[0] == '.') continue;
    const int descriptor = std::atoi(entry->d_name);
    if (descriptor != own) descriptors.push_back(descriptor);
  }
  closedir(folder);
  return descriptors;
}

std::string DescriptorTarget(int descriptor) {
  char target[PATH_MAX] = {};
  const std::string link = "/proc/self/fd/" + std::to_string(descriptor);
  const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
  return length > 0 ? std::string(target, static_cast<size_t>(length)) : std::string();
}

}  // namespace

int main(int argc, char** argv) {
  const char* home = std::getenv("LOADER_HOME");
  if (!home) return 120;
  const std::string base = std::string(home) + "/spawn-probe";

  std::ostringstream report;
  for (int i = 0; i < argc; ++i) report << "argv\t" << argv[i] << "\n";
  char folder[PATH_MAX] = {};
  if (getcwd(folder, sizeof folder)) report << "cwd\t" << folder << "\n";
  for (int descriptor : OpenDescriptors())
    report << "fd\t" << descriptor << "\t" << DescriptorTarget(descriptor) << "\n";
  report << "sid\t" << getsid(0) << "\n";
  report << "pid\t" << getpid() << "\n";
  report << "home\t" << home << "\n";
  {
    // Written whole under another name first: a test that sees the report
    // sees all of it.
    std::ofstream out(base + ".report.part", std::ios::trunc);
    out << report.str();
  }
  std::rename((base + ".report.part").c_str(), (base + ".report").c_str());

  std::string mode;
  long value = 0;
  std::ifstream(base + ".mode") >> mode >> value;
  if (mode == "exit") return static_cast<int>(value);
  if (mode == "signal") {
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    signal(static_cast<int>(value), SIG_DFL);
    raise(static_cast<int>(value));
    return 121;
  }
  if (mode == "sleep" || mode == "sleep-ignoring-term") {
    if (mode == "sleep-ignoring-term") signal(SIGTERM, SIG_IGN);
    for (;;) pause();
  }
  return 0;
}
