// The deliverables together: the example host program and the library
// starting the real Loader, which updates the simulated demo handheld.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/support/SpawnProbeFiles.h"
#include "foundation/registry/RegKey.h"
#include "platform/devsim/java/JavaCod.h"
#include "platform/devsim/java/JavaVmState.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using client_test::TestHome;

bool Devsim(const std::string& arguments) {
  const std::string command = std::string(LOADER_DEVSIM) + " " + arguments + " > /dev/null";
  return std::system(command.c_str()) == 0;
}

// The modules a simulated handheld's Java VM holds, by name.
std::set<std::string> JavaModules(const std::string& device) {
  std::set<std::string> names;
  const devsim::JavaVmState state(device);
  for (const devsim::JavaModule& module : state.Modules()) names.insert(module.facts.name);
  return names;
}

// The handheld of the demo, with its data and the built-in modules.
bool DemoHandheld() {
  return Devsim("create demo-handheld --pin 0x2A3B4C5D --guid \"{2A3B4C5D-0000-4000-8000-0000D0D0D0D0}\" --mode os "
                "--core-version 0x0405 --vendor-id 0x64 --hardware-id 0x04001503 --data --preset nor") &&
         Devsim("java-add demo-handheld --built-in");
}

std::string Read(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The product's device list, naming the handheld's hardware, where Loader
// finds the product (HKLM "Software\Orvanta\Sorvane" "Path").
void Product() {
  const fs::path folder = fs::path(TestHome()) / "product";
  fs::create_directories(folder);
  std::ofstream(folder / "device.xml")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><devicesrc version=\"2\">"
         "<languagekeys><lang keycodfile=\"keys_english\">0409</lang></languagekeys><osfiles>"
         "<os JVMLevel=\"1.2\" model=\"8700\">0x04001503</os></osfiles></devicesrc>";
  RegKey key(win::HKEY_LOCAL_MACHINE, "Software\\Orvanta\\Sorvane", true, win::KEY_READ | win::KEY_WRITE);
  key.SetString("Path", folder.c_str());
  // Loader's log stays for the failure messages.
  key.SetDWORD("RetainLog", 1);
}

// The handheld's software as a package descriptor: a system package with
// the handheld's own modules (so nothing of it changes) and one
// application the handheld does not have yet.
std::string Fixture() {
  const fs::path folder = fs::path(TestHome()) / "fixture";
  fs::create_directories(folder);
  auto write = [&](const std::vector<uint8_t>& bytes) {
    devsim::CodFacts facts;
    if (!devsim::ReadCod(bytes, &facts)) return std::string();
    std::ofstream(folder / (facts.name + ".cod"), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return facts.name + ".cod";
  };
  std::string platform, applications;
  for (const std::vector<uint8_t>& cod : devsim::BuiltInJavaModules()) {
    const std::string file = write(cod);
    (file.rfind("net_qor_", 0) == 0 ? platform : applications) += file + "\n";
  }
  devsim::CodSpec notes;
  notes.name = "net_sample_notes";
  notes.version = "1.0.0";
  write(devsim::BuildCod(notes));
  std::ofstream(folder / "handheld.alx")
      << "<loader version=\"1.0\"><application id=\"demo.handheld.software\"><name>Handheld software</name>"
         "<apptype>driftwhale_system</apptype><fileset Java=\"1.0\"><files>"
      << platform
      << "</files></fileset>"
         "<application id=\"demo.app\"><name>Demo</name><fileset Java=\"1.0\"><files>"
      << applications
      << "</files></fileset></application>"
         "<application id=\"net.sample.notes\"><name>Notes</name><version>1.0.0</version>"
         "<fileset Java=\"1.0\"><files>net_sample_notes.cod</files></fileset></application>"
         "</application></loader>";
  return (folder / "handheld.alx").string();
}

// A Loader serving the client of process `host`: its pid and the
// shared-memory names it had mapped, as seen while it ran.
struct ServerSeen {
  long pid = 0;
  std::set<std::string> shared;
};

bool ServesHost(const std::string& procEntry, long host) {
  std::ifstream in("/proc/" + procEntry + "/cmdline", std::ios::binary);
  std::vector<std::string> argv;
  for (std::string argument; std::getline(in, argument, '\0');) argv.push_back(argument);
  for (size_t i = 0; i + 2 < argv.size(); ++i)
    if (argv[i] == "/rpcservermode" && argv[i + 2] == std::to_string(host)) return true;
  return false;
}

void Watch(long host, const std::atomic<bool>& done, ServerSeen* seen) {
  while (!done.load()) {
    if (seen->pid == 0) {
      std::error_code ignored;
      for (const auto& entry : fs::directory_iterator("/proc", ignored)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") == std::string::npos && ServesHost(name, host)) {
          seen->pid = std::stol(name);
          break;
        }
      }
    }
    if (seen->pid != 0) {
      std::ifstream maps("/proc/" + std::to_string(seen->pid) + "/maps");
      for (std::string line; std::getline(maps, line);) {
        const size_t at = line.find("/dev/shm/");
        if (at == std::string::npos) continue;
        std::string shared = line.substr(at + 9);
        const size_t deleted = shared.find(" (deleted)");
        if (deleted != std::string::npos) shared.resize(deleted);
        seen->shared.insert(shared);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

struct ExampleRun {
  int status = -1;
  std::vector<std::string> output;
  ServerSeen server;
};

ExampleRun RunExample(const std::vector<std::string>& arguments) {
  const std::string out = TestHome() + "/example.out";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> all = {TARNWICK_EXAMPLE};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : all) argv.push_back(argument.data());
  argv.push_back(nullptr);
  ExampleRun run;
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, TARNWICK_EXAMPLE, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return run;
  std::atomic<bool> done{false};
  std::thread watcher(Watch, static_cast<long>(pid), std::cref(done), &run.server);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  done = true;
  watcher.join();
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.output = Lines(Read(out));
  return run;
}

// Every log Loader kept below the test's home, for failure messages.
std::string LoaderLogs() {
  std::string text;
  std::error_code ignored;
  for (const auto& entry : fs::recursive_directory_iterator(TestHome(), ignored))
    if (entry.is_regular_file() && entry.path().extension() == ".log") text += Read(entry.path());
  return text;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

TEST(TarnwickWithLoader, TheExampleUpdatesTheDemoHandheld) {
  ASSERT_TRUE(DemoHandheld());
  Product();
  ASSERT_EQ(JavaModules("demo-handheld").count("net_sample_notes"), 0u);
  const ExampleRun run = RunExample({"--pin", "0x2A3B4C5D", "--alx", Fixture()});
  const std::string output = Joined(run.output);
  EXPECT_EQ(run.status, 0) << output;
  ASSERT_FALSE(run.output.empty());
  EXPECT_NE(output.find("Connected: hardware id 0x04001503, vendor 100, device software "), std::string::npos)
      << output;
  // The descriptor's three packages: the system package, the handheld's
  // application and the new one.
  EXPECT_NE(output.find("Applications added: 3\n"), std::string::npos) << output << LoaderLogs();
  EXPECT_NE(output.find("\nTask "), std::string::npos) << output;
  EXPECT_NE(output.find("\nProgress: "), std::string::npos) << output;
  EXPECT_EQ(run.output.back(), "Result: The loading operation was successful.") << output;
  // The application is on the handheld.
  const std::set<std::string> modules = JavaModules("demo-handheld");
  EXPECT_EQ(modules.count("net_sample_notes"), 1u) << testing::PrintToString(modules) << LoaderLogs();
  // What the system package described of the handheld stays.
  for (const char* kept : {"net_qor_os", "net_qor_cldc", "net_qor_app_manager", "demo_app"})
    EXPECT_EQ(modules.count(kept), 1u) << kept;
  // Loader ended with the example, and its channel's names went with it.
  ASSERT_NE(run.server.pid, 0);
  EXPECT_TRUE(client_test::ProcessGone(run.server.pid));
  EXPECT_GE(run.server.shared.size(), 6u);
  for (const std::string& name : run.server.shared) EXPECT_FALSE(fs::exists("/dev/shm/" + name)) << name;
}

}  // namespace
