#pragma once
// A symmetric request/response engine over one shared-memory channel:
// either end calls the methods the other end registered, by name, and asks
// whether the other end supports an interface id. Started without a connect
// string it listens (calls wait at a gate until the peer connects); with one
// it connects. Calls have no time limit; Stop releases them. The engine
// logs nothing and throws nothing.
//
// Threads: the channel's reader, the dispatcher, the request handler (runs
// Invoke, one call at a time), the response handler and the callers.
// Packets are routed (Peek run, responses completed) one at a time in
// arrival order by whichever of them took the frame: a caller waiting for
// its response or the idle request handler takes frames itself; the
// dispatcher routes those the channel's reader took while nobody did.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/ipc/InterProcessCommunication.h"
#include "foundation/threads/RecursiveMutex.h"
#include "foundation/threads/SyncEvent.h"
#include "platform/com/ComTypes.h"
#include "rpc/core/engine/RpcCallHandler.h"
#include "rpc/core/engine/RpcPacket.h"
#include "rpc/core/engine/RpcRegistry.h"

class IPCSharedMemory;
class Thread;

namespace CTRPC {

class RpcDispatcher;
class RpcRequestHandler;
class RpcResponseHandler;
class RpcSender;

struct RpcEngineOptions {
  uint32_t bufferSize = 0x100000;
  uint32_t acknowledgementTimeoutMs = 5000;
  // Stop waits for each worker in steps of this length until it has ended;
  // a worker is never freed while it runs.
  int32_t stopStepMs = 60000;
};

class RpcEngine : public InterProcessCommunicationNotify {
 public:
  RpcEngine();
  explicit RpcEngine(const RpcEngineOptions& options);
  ~RpcEngine() override;
  RpcEngine(const RpcEngine&) = delete;
  RpcEngine& operator=(const RpcEngine&) = delete;

  // Listens when connectString is null, else connects. Whether it worked
  // shows in the calls (and in IsStarted).
  void Start(const char* connectString);
  void Stop();
  bool IsStarted() const { return started_.load(); }
  // The listener's connect string; empty otherwise.
  std::string GetConnectString();
  // The listener's wait for its peer: true once the peer has connected or
  // the engine has stopped (or when it never started), false when the time
  // passed first.
  bool WaitForPeer(uint32_t timeoutMs);

  bool RegisterMethod(const char16_t* method, RpcCallHandler* handler);
  bool RegisterInterface(const GUID& id, RpcCallHandler* handler);

  // False before Start, after Stop, or when the call cannot be sent (status
  // untouched then). Otherwise true with the response's status and all its
  // tags; a call released by Stop gives status 0 and no values.
  bool Call(const char16_t* method, int32_t* status, const RpcParams& params, RpcResults* results);
  bool QueryInterface(const GUID& id);

  // The 32 lower-case hex digits of an id in stored order.
  static std::u16string InterfaceIdText(const GUID& id);
  static RpcInterfaceId InterfaceIdBytes(const GUID& id);

  // The channel, for tests that look at its names.
  IPCSharedMemory* channel() { return channel_.get(); }

  void OnDisconnected(InterProcessCommunication*) override {}
  void OnConnected(InterProcessCommunication*) override;

 private:
  bool PassGate();
  void StopWorker(Thread* worker);
  void FreeWorkers();

  const RpcEngineOptions options_;
  RecursiveMutex startStop_;
  std::string connectString_;
  RpcRegistry registry_;
  std::atomic<bool> started_{false};
  std::unique_ptr<IPCSharedMemory> channel_;
  std::atomic<bool> listener_{false};
  SyncEvent gate_{true, false};
  std::unique_ptr<RpcSender> sender_;
  std::unique_ptr<RpcRequestHandler> requests_;
  std::unique_ptr<RpcResponseHandler> responses_;
  std::unique_ptr<RpcDispatcher> dispatcher_;
  // Calls in flight; Stop frees the workers only once none is inside.
  std::atomic<int32_t> callsInside_{0};
};

}  // namespace CTRPC
