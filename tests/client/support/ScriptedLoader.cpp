// Stands in for Loader as a server-mode process: started with Loader's
// server command line, it connects to the client's channel with the
// scripted server and plays one successful update (tasks, progress and a
// password question along the way). It writes what it was asked to
// $LOADER_HOME/scripted-loader.log and ends after "exit", or when the
// client's process has gone. With "hold-update" in
// $LOADER_HOME/scripted-loader.mode it never answers "update_device".

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "client/support/ScriptedServer.h"

using client_test::ScriptedServer;
using CTRPC::RpcPacket;

namespace {

// The scripted actions log from the server's request-handler thread while main logs from its own,
// so a line is written whole under this lock.
std::mutex g_logLock;
std::ofstream g_log;

void Log(const std::string& line) {
  std::lock_guard<std::mutex> hold(g_logLock);
  // Flushed at once, so a test can read the line while this process is still running.
  g_log << line << "\n" << std::flush;
}

// Keeps the low byte of each character, which suits ASCII text: U+0142 would come out as 0x42, the
// letter B.
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// Sends the task list as numbered tags. For op 1 with tasks 3 and 5 the packet holds tsk:count 2,
// task:0:id 3 and task:1:id 5, with a descr beside each id. The status and the delivery result are
// dropped, so the script goes on whatever the client makes of the call.
void Tasks(ScriptedServer& server, int32_t op, std::initializer_list<std::pair<int32_t, const char16_t*>> tasks) {
  RpcPacket params, answer;
  params.SetParamInt("task_summary:op", op);
  params.SetParamInt("tsk:count", static_cast<int32_t>(tasks.size()));
  int32_t index = 0;
  for (const auto& [id, text] : tasks) {
    const std::string prefix = "task:" + std::to_string(index++) + ":";
    params.SetParamInt(prefix + "id", id);
    params.SetParamString(prefix + "descr", text);
  }
  int32_t status = 0;
  server.Callback(u"update_tasks", params, &status, &answer);
}

// Sends figures for the overall progress alone; no tags describe the progress of a subtask.
void Progress(ScriptedServer& server, int32_t task, const char16_t* text, int32_t current, int32_t total) {
  RpcPacket params, answer;
  params.SetParamInt("upd_details:type", 4);
  params.SetParamInt("upd_details:id", task);
  params.SetParamInt("upd_details:crnt_subtask", -1);
  params.SetParamString("upd_progress:overall:descr", text);
  params.SetParamInt("upd_progress:overall:crnt", current);
  params.SetParamInt("upd_progress:overall:total", total);
  int32_t status = 0;
  server.Callback(u"update_progress", params, &status, &answer);
}

// The shared-memory objects this process has mapped (its channel and the
// client's), as their names in /dev/shm.
void LogSharedMemory() {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    const size_t at = line.find("/dev/shm/");
    if (at == std::string::npos) continue;
    // The marker is 9 characters long, so "/dev/shm/abc (deleted)" leaves "abc (deleted)" here and
    // "abc" below. Linux adds that suffix once the object has been unlinked. An object mapped in
    // several pieces is logged several times.
    std::string name = line.substr(at + 9);
    const size_t deleted = name.find(" (deleted)");
    if (deleted != std::string::npos) name.resize(deleted);
    Log("shm " + name);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* home = std::getenv("LOADER_HOME");
  if (!home) return 120;
  // Opened for appending: a second run in the same folder adds to the log, and its pid line shows
  // where it begins.
  g_log.open(std::string(home) + "/scripted-loader.log", std::ios::app);
  std::string connectString;
  pid_t client = 0;
  // The option needs two arguments after it. With argc 4 the loop tries i = 1 alone, taking
  // argv[2] as the connect string and argv[3] as the client's pid.
  for (int i = 1; i + 2 < argc; ++i)
    if (std::string(argv[i]) == "/rpcservermode") {
      connectString = argv[i + 1];
      client = static_cast<pid_t>(std::atol(argv[i + 2]));
    }
  Log("pid " + std::to_string(getpid()));
  if (connectString.empty()) return 121;

  ScriptedServer server;
  // Set on the request-handler thread and polled by main, hence atomic.
  std::atomic<bool> exitAsked{false};

  ScriptedServer::Reply connect;
  // Runs before the answer goes out, so the client gets the task list and the progress while its
  // connect_device call is still open.
  connect.action = [](ScriptedServer& server, const RpcPacket& params, RpcPacket&) {
    int32_t pin = 0;
    params.GetParamInt("conn_spec:pin", &pin);
    // Logged as unsigned, since a PIN of 0x80000000 would otherwise read -2147483648 instead of
    // 2147483648.
    Log("connect_device pin " + std::to_string(static_cast<uint32_t>(pin)));
    Tasks(server, 1, {{3, u"Connecting to the device"}, {5, u"Reading the device configuration"}});
    Progress(server, 3, u"Connecting to the device", 1, 1);
  };
  connect.results.SetResultInt("conn_res:hardware", 0x04001503);
  connect.results.SetResultInt("conn_res:vendor", 100);
  connect.results.SetResultString("conn_res:dw_version", u"4.5.0.12");
  connect.results.SetResultInt("loader_result", 0);
  server.Script(u"connect_device", connect);

  ScriptedServer::Reply sources;
  sources.action = [](ScriptedServer&, const RpcPacket& params, RpcPacket& results) {
    int32_t count = 0;
    params.GetParamInt("array:count", &count);
    for (int32_t i = 0; i < count; ++i) {
      std::u16string path;
      params.GetParamString("obj:" + std::to_string(i) + ":str", &path);
      Log("add_sources " + Narrow(path));
    }
    // Set here because it depends on the request; loader_result comes from the scripted results,
    // which are added after the action.
    results.SetResultInt("app_count", count);
  };
  sources.results.SetResultInt("loader_result", 0);
  server.Script(u"add_sources", sources);

  ScriptedServer::Reply options;
  options.action = [](ScriptedServer&, const RpcPacket& params, RpcPacket&) {
    int32_t group = -1, backup = -1;
    params.GetParamInt("upd_opts:opt_grp", &group);
    params.GetParamInt("upd_opts:backup_data", &backup);
    Log("set_update_options group " + std::to_string(group) + " backup " + std::to_string(backup));
  };
  options.results.SetResultInt("loader_result", 0);
  server.Script(u"set_update_options", options);

  ScriptedServer::Reply validate;
  validate.results.SetResultInt("validate_res:enough_mem", 1);
  validate.results.SetResultInt("loader_result", 0);
  server.Script(u"validate_update", validate);

  std::string mode;
  // Read once, before connecting, so the mode file must be there when the process starts. Without
  // it the mode stays empty and the update runs through.
  std::ifstream(std::string(home) + "/scripted-loader.mode") >> mode;
  ScriptedServer::Reply update;
  update.action = [hold = mode == "hold-update"](ScriptedServer& server, const RpcPacket&, RpcPacket&) {
    if (hold) {
      Log("update_device held");
      // pause returns after a handled signal, so the loop is what keeps the answer back.
      for (;;) pause();
    }
    Tasks(server, 6, {{17, u"Backing up the device"}, {14, u"Loading applications"}});
    Progress(server, 14, u"Loading applications", 1, 2);
    RpcPacket ask, answer;
    ask.SetParamInt("password_type", 1);
    int32_t status = 0;
    // Asked between the two progress reports, so the client sees 1 of 2, the question, then 2 of
    // 2. Neither the status nor the delivery is checked, and the update reports success whatever
    // password comes back.
    server.Callback(u"get_password", ask, &status, &answer);
    std::u16string password;
    answer.GetResultString("password", &password);
    Log("password " + Narrow(password));
    Progress(server, 14, u"Loading applications", 2, 2);
  };
  update.results.SetResultString("upd_res:result", u"The loading operation was successful.");
  update.results.SetResultInt("loader_result", 0);
  server.Script(u"update_device", update);

  server.ScriptResult(u"disconnect_device", 1);
  ScriptedServer::Reply exit;
  exit.action = [&](ScriptedServer&, const RpcPacket&, RpcPacket&) {
    Log("exit");
    exitAsked = true;
  };
  server.Script(u"exit", exit);

  // The replies are scripted before connecting, since the client may call as soon as the channel
  // is up and an unscripted method would answer without a loader_result.
  if (!server.Connect(connectString)) {
    Log("cannot connect");
    return 3;
  }
  LogSharedMemory();
  // Signal 0 sends nothing and just tests that the process exists. A client pid of 0 means there
  // is none to watch, and then "exit" alone ends the loop.
  while (!exitAsked.load() && (client == 0 || kill(client, 0) == 0))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The answer to "exit" may be cut off by the stop; the client's watcher
  // then sees this process end, as with Loader.
  server.Stop();
  return 0;
}
