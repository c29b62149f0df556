#pragma once
// Loader as a real second process serving a RecordingClient: started with
// posix_spawn and an argv vector (never a shell), without a display, its
// output in files. A watchdog stops the client's engine when the child
// ends first, so no call hangs; Wait kills a child that does not end.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "rpc/support/RecordingClient.h"

extern char** environ;

class ServerProcess {
 public:
  // `folder` gets the log and the child's output.
  ServerProcess(RecordingClient& client, const std::string& folder) : client_(client), folder_(folder) {
    std::filesystem::create_directories(folder_);
    std::vector<std::string> arguments{"Loader",         "/rpcservermode", client.ConnectString(),
                                       std::to_string(getpid()), "/logDirectory", folder_ + "/log", "/retainlog"};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // Without a display a dialog meets "no display" instead of a user.
    std::vector<std::string> variables;
    for (char** variable = environ; *variable; ++variable) {
      const std::string text = *variable;
      if (text.rfind("DISPLAY=", 0) == 0 || text.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
          text.rfind("QT_QPA_PLATFORM=", 0) == 0)
        continue;
      variables.push_back(text);
    }
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (folder_ + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, (folder_ + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawn(&pid_, LOADER_PROGRAM, &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (pid_ > 0) watchdog_ = std::thread([this] { Watch(); });
  }
  ~ServerProcess() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      waiting_ = true;
      changed_.notify_all();
    }
    if (pid_ > 0 && !ended_.load()) {
      kill(pid_, SIGKILL);
    }
    if (watchdog_.joinable()) watchdog_.join();
  }

  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }
  // The exit status once the child ended (killed after `seconds`: -1).
  int Wait(int seconds = 30) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      waiting_ = true;
      changed_.notify_all();
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!ended_.load() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!ended_.load()) {
      kill(pid_, SIGKILL);
      if (watchdog_.joinable()) watchdog_.join();
      return -1;
    }
    if (watchdog_.joinable()) watchdog_.join();
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : 1000 + WTERMSIG(status_);
  }
  // The child's output and every kept log file, for messages and checks.
  std::string Output() const { return Read(folder_ + "/stdout") + Read(folder_ + "/stderr"); }
  std::string Log() const {
    std::string text;
    if (!std::filesystem::exists(folder_ + "/log")) return text;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_ + "/log"))
      if (entry.is_regular_file()) text += Read(entry.path().string());
    return text;
  }

 private:
  void Watch() {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    status_ = status;
    ended_.store(true);
    // Calls that wait for an answer from a child that is gone are released;
    // an answer the child sent just before it ended gets a moment to be
    // routed first (none is needed once the test waits for the end).
    {
      std::unique_lock<std::mutex> hold(lock_);
      changed_.wait_for(hold, std::chrono::seconds(5), [&] { return waiting_; });
    }
    client_.Stop();
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  RecordingClient& client_;
  std::string folder_;
  pid_t pid_ = -1;
  std::thread watchdog_;
  std::atomic<bool> ended_{false};
  int status_ = 0;
  std::mutex lock_;
  std::condition_variable changed_;
  bool waiting_ = false;
};
