#pragma once
// The server end of a client's channel in the test process: a connector
// RPC engine with the server's twenty method names, recording every call
// and answering each method as scripted. "cancel" is answered at once on
// the dispatcher thread, as the real server does. A scripted action runs
// on the request-handler thread before the answer and may call the client
// back (Callback) or wait for the test (Gate).

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rpc/core/engine/RpcCallHandler.h"
#include "rpc/core/engine/RpcEngine.h"

namespace client_test {

class ScriptedServer : public CTRPC::RpcCallHandler {
 public:
  using Action = std::function<void(ScriptedServer& server, const CTRPC::RpcParams& params,
                                    CTRPC::RpcResults& results)>;
  struct Reply {
    int32_t status = 1;
    CTRPC::RpcPacket results;  // "result:" tags copied into the answer
    Action action;             // runs first
  };
  struct Call {
    std::u16string method;
    CTRPC::RpcPacket params;
    std::thread::id thread;
  };

  ScriptedServer();
  ~ScriptedServer() override;

  // Unscripted methods answer status 1 with no values.
  void Script(const std::u16string& method, Reply reply);
  void ScriptResult(const std::u16string& method, int32_t loaderResult);

  // The launcher seam: connects to the client's channel; false when it
  // cannot.
  bool Connect(const std::string& connectString);
  void Stop();

  // A call back to the client; false when it was not delivered.
  bool Callback(const char16_t* method, const CTRPC::RpcParams& params, int32_t* status,
                CTRPC::RpcResults* results);
  bool ClientSupports(const GUID& id) { return engine_.QueryInterface(id); }

  std::vector<Call> Calls();
  // The calls of one method.
  std::vector<Call> CallsOf(const std::u16string& method);
  // Waits until `count` calls of the method have arrived.
  void WaitForCalls(const std::u16string& method, size_t count);

  bool Peek(const std::u16string& method, const CTRPC::RpcParams& params, CTRPC::RpcResults& results) override;
  bool Invoke(const std::u16string& method, const CTRPC::RpcParams& params, CTRPC::RpcResults& results) override;

  static const std::vector<std::u16string>& MethodNames();

 private:
  bool Answer(const std::u16string& method, const CTRPC::RpcParams& params, CTRPC::RpcResults& results);

  CTRPC::RpcEngine engine_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::map<std::u16string, Reply> replies_;
  std::vector<Call> calls_;
};

// Holds a scripted answer until the test opens it.
class Gate {
 public:
  void Open();
  void Wait();
  // Waits until some thread is waiting at the gate.
  void WaitForWaiter();

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool open_ = false;
  int waiters_ = 0;
};

}  // namespace client_test
