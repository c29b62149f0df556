#pragma once
// The client's side of the server's tests: an RPC engine started as
// listener that serves the eleven callbacks of the loader interface. Each
// callback is recorded (method, parameters, thread) and answered from a
// script: values and a status, optionally held at a gate until the test
// opens it. The test calls the server's methods through Call.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/threading/ThreadApi.h"
#include "rpc/core/engine/RpcEngine.h"
#include "tarnwick/LoaderRpcIds.h"

// Holds a scripted answer until opened.
class AnswerGate {
 public:
  void Open() {
    std::lock_guard<std::mutex> hold(lock_);
    open_ = true;
    changed_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> hold(lock_);
    reached_ = true;
    changed_.notify_all();
    changed_.wait(hold, [&] { return open_; });
  }
  // Waits (generously) until an answer waits at the gate.
  bool WaitReached() {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::seconds(60), [&] { return reached_; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool open_ = false, reached_ = false;
};

class RecordingClient : public CTRPC::RpcCallHandler {
 public:
  struct Answer {
    int32_t status = 1;
    CTRPC::RpcPacket results;  // "result:" tags
    std::shared_ptr<AnswerGate> gate;
  };
  struct Callback {
    std::u16string method;
    CTRPC::RpcPacket params;
    uint32_t thread = 0;
  };

  // Registers the callbacks and the sink ids of the levels given, and
  // listens.
  explicit RecordingClient(std::vector<int> sinkLevels = {0, 1, 2, 3, 4}) {
    for (const char16_t* name : {u"update_progress", u"update_tasks", u"get_password", u"get_password_ex",
                                 u"enable_cancel", u"message_box", u"get_provision_options", u"promote_pending_key",
                                 u"set_provision_status", u"prompt_overwrite_file", u"handle_loader_event"})
      engine_.RegisterMethod(name, this);
    static const GUID* const kSinks[] = {&IID_LoaderRpcClientSink, &IID_LoaderRpcClientSink2,
                                         &IID_LoaderRpcClientSink3, &IID_LoaderRpcClientSink4,
                                         &IID_LoaderRpcClientSink5};
    for (int level : sinkLevels) engine_.RegisterInterface(*kSinks[level], this);
    engine_.Start(nullptr);
  }
  ~RecordingClient() override { engine_.Stop(); }

  std::string ConnectString() { return engine_.GetConnectString(); }
  CTRPC::RpcEngine& engine() { return engine_; }
  void Stop() { engine_.Stop(); }

  // Answers given in turn; the last one repeats. Without a script a
  // callback is answered with status 1 and no values.
  void Script(const std::u16string& method, std::vector<Answer> answers) {
    std::lock_guard<std::mutex> hold(lock_);
    scripts_[method] = std::deque<Answer>(answers.begin(), answers.end());
  }
  static Answer Values(std::initializer_list<std::pair<const char*, int32_t>> ints,
                       std::initializer_list<std::pair<const char*, const char16_t*>> texts = {},
                       int32_t status = 1) {
    Answer answer;
    answer.status = status;
    for (const auto& [name, value] : ints) answer.results.SetResultInt(name, value);
    for (const auto& [name, value] : texts) answer.results.SetResultString(name, value);
    return answer;
  }

  std::vector<Callback> Calls(const std::u16string& method = u"") {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<Callback> found;
    for (const Callback& call : calls_)
      if (method.empty() || call.method == method) found.push_back(call);
    return found;
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(lock_);
    calls_.clear();
  }

  // A call to the server: its status (-1 when it was not delivered).
  int32_t Call(const char16_t* method, const CTRPC::RpcPacket& params, CTRPC::RpcPacket* results) {
    int32_t status = 0;
    CTRPC::RpcPacket ignored;
    if (!engine_.Call(method, &status, params, results ? results : &ignored)) return -1;
    return status;
  }
  int32_t Call(const char16_t* method) { return Call(method, CTRPC::RpcPacket(), nullptr); }

  bool Peek(const std::u16string&, const CTRPC::RpcParams&, CTRPC::RpcResults&) override { return true; }
  bool Invoke(const std::u16string& method, const CTRPC::RpcParams& params, CTRPC::RpcResults& results) override {
    Answer answer;
    {
      std::lock_guard<std::mutex> hold(lock_);
      calls_.push_back(Callback{method, params, static_cast<uint32_t>(win::GetCurrentThreadId())});
      auto script = scripts_.find(method);
      if (script != scripts_.end() && !script->second.empty()) {
        answer = script->second.front();
        if (script->second.size() > 1) script->second.pop_front();
      }
    }
    if (answer.gate) answer.gate->Wait();
    results = answer.results;
    return answer.status == 1;
  }

 private:
  CTRPC::RpcEngine engine_;
  std::mutex lock_;
  std::map<std::u16string, std::deque<Answer>> scripts_;
  std::vector<Callback> calls_;
};
