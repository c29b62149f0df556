/*
 * Plays the server side of the channel for tests: the engine passes incoming calls to Peek and
 * Invoke, and both end in Answer, which records the call, runs the scripted action and fills in
 * the scripted results. One lock guards the replies and the call list, and it is not held while an
 * action runs. Tests follow progress through WaitForCalls and hold an action back with Gate.
 * Neither wait has a timeout, so an event that does not come blocks the test.
 */
#include "client/support/ScriptedServer.h"

#include "tarnwick/LoaderRpcIds.h"

namespace client_test {

ScriptedServer::ScriptedServer() {
  engine_.RegisterInterface(IID_LoaderRpcServer, this);
  engine_.RegisterInterface(IID_LoaderRpcClient, this);
  engine_.RegisterInterface(IID_LoaderRpcClientEx, this);
  for (const std::u16string& name : MethodNames()) engine_.RegisterMethod(name.c_str(), this);
}

// Stops the engine while the lock, the replies and the call list still exist; engine_ is declared
// first and so would be destroyed last.
ScriptedServer::~ScriptedServer() { Stop(); }

const std::vector<std::u16string>& ScriptedServer::MethodNames() {
  static const std::vector<std::u16string> names = {
      u"exit",          u"cancel",           u"connect_device",       u"disconnect_device", u"get_update_summary",
      u"get_app_details", u"add_sources",    u"select_apps",          u"delete_apps",       u"validate_update",
      u"set_update_options", u"update_device", u"version_check",      u"save_device",       u"get_err_descr",
      u"check_sorvaneupgrade", u"get_subscription", u"set_subscription", u"get_bundle_summary",
      u"set_preferred_bundle"};
  return names;
}

// Replaces an earlier reply. A call already being answered keeps its own copy, so the change
// affects later calls.
void ScriptedServer::Script(const std::u16string& method, Reply reply) {
  std::lock_guard<std::mutex> hold(lock_);
  replies_[method] = std::move(reply);
}

void ScriptedServer::ScriptResult(const std::u16string& method, int32_t loaderResult) {
  Reply reply;
  reply.results.SetResultInt("loader_result", loaderResult);
  Script(method, std::move(reply));
}

bool ScriptedServer::Connect(const std::string& connectString) {
  engine_.Start(connectString.c_str());
  return engine_.IsStarted();
}

void ScriptedServer::Stop() { engine_.Stop(); }

bool ScriptedServer::Callback(const char16_t* method, const CTRPC::RpcParams& params, int32_t* status,
                              CTRPC::RpcResults* results) {
  return engine_.Call(method, status, params, results);
}

std::vector<ScriptedServer::Call> ScriptedServer::Calls() {
  std::lock_guard<std::mutex> hold(lock_);
  return calls_;
}

std::vector<ScriptedServer::Call> ScriptedServer::CallsOf(const std::u16string& method) {
  std::vector<Call> found;
  for (Call& call : Calls())
    if (call.method == method) found.push_back(std::move(call));
  return found;
}

void ScriptedServer::WaitForCalls(const std::u16string& method, size_t count) {
  std::unique_lock<std::mutex> hold(lock_);
  // Calls that arrived before the wait count too, so it does not matter whether the test or the
  // client comes first.
  changed_.wait(hold, [&] {
    size_t seen = 0;
    for (const Call& call : calls_) seen += call.method == method;
    return seen >= count;
  });
}

bool ScriptedServer::Answer(const std::u16string& method, const CTRPC::RpcParams& params,
                            CTRPC::RpcResults& results) {
  Reply reply;
  {
    std::lock_guard<std::mutex> hold(lock_);
    calls_.push_back({method, params, std::this_thread::get_id()});
    auto found = replies_.find(method);
    // Copied so that the action runs without the lock and can call the client back, wait at a gate
    // or script another reply.
    if (found != replies_.end()) reply = found->second;
  }
  // Wakes waiting tests before the action runs, so a test can see a call arrive while its answer
  // is still held.
  changed_.notify_all();
  if (reply.action) reply.action(*this, params, results);
  // Written after the action, so a scripted value replaces one the action set under the same tag.
  for (const auto& [tag, value] : reply.results.tags().strings()) results.tags().setString(tag, value);
  for (const auto& [tag, value] : reply.results.tags().ints()) results.tags().setInt(tag, value);
  return reply.status == 1;
}

bool ScriptedServer::Peek(const std::u16string& method, const CTRPC::RpcParams& params,
                          CTRPC::RpcResults& results) {
  // Returning true leaves the call to Invoke. "cancel" is handled here so that it gets through
  // while the handler thread is busy in an action; its scripted status is not used.
  if (method != u"cancel") return true;
  Answer(method, params, results);
  return false;  // answered at once, status 1
}

bool ScriptedServer::Invoke(const std::u16string& method, const CTRPC::RpcParams& params,
                            CTRPC::RpcResults& results) {
  return Answer(method, params, results);
}

// The gate stays open for good, so a later Wait returns at once.
void Gate::Open() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    open_ = true;
  }
  changed_.notify_all();
}

void Gate::Wait() {
  std::unique_lock<std::mutex> hold(lock_);
  ++waiters_;
  // The lock is held until the wait below releases it, so WaitForWaiter cannot return before this
  // thread is really waiting.
  changed_.notify_all();
  changed_.wait(hold, [&] { return open_; });
}

void Gate::WaitForWaiter() {
  std::unique_lock<std::mutex> hold(lock_);
  // The count is not lowered again, so this also returns at once when a thread has already come
  // and gone.
  changed_.wait(hold, [&] { return waiters_ > 0; });
}

}  // namespace client_test
