#include "rpc/core/engine/RpcEngine.h"

#include <new>

#include "foundation/ipc/IPCSharedMemory.h"
#include "foundation/text/HexText.h"
#include "platform/threading/ThreadApi.h"
#include "rpc/core/engine/RpcDispatcher.h"
#include "rpc/core/engine/RpcRequestHandler.h"
#include "rpc/core/engine/RpcResponseHandler.h"
#include "rpc/core/engine/RpcSender.h"

namespace CTRPC {

namespace {

// Counts a call in flight for as long as it uses the engine's workers.
class CallScope {
 public:
  explicit CallScope(std::atomic<int32_t>& count) : count_(count) { count_.fetch_add(1); }
  ~CallScope() { count_.fetch_sub(1); }
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

 private:
  std::atomic<int32_t>& count_;
};

int32_t CurrentThreadId() { return static_cast<int32_t>(win::GetCurrentThreadId()); }

}  // namespace

RpcEngine::RpcEngine() : RpcEngine(RpcEngineOptions{}) {}

RpcEngine::RpcEngine(const RpcEngineOptions& options) : options_(options) {}

RpcEngine::~RpcEngine() { Stop(); }

RpcInterfaceId RpcEngine::InterfaceIdBytes(const GUID& id) {
  RpcInterfaceId bytes{};
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(id.Data1 >> (8 * i));
  bytes[4] = static_cast<uint8_t>(id.Data2);
  bytes[5] = static_cast<uint8_t>(id.Data2 >> 8);
  bytes[6] = static_cast<uint8_t>(id.Data3);
  bytes[7] = static_cast<uint8_t>(id.Data3 >> 8);
  for (int i = 0; i < 8; ++i) bytes[8 + i] = id.Data4[i];
  return bytes;
}

std::u16string RpcEngine::InterfaceIdText(const GUID& id) {
  const RpcInterfaceId bytes = InterfaceIdBytes(id);
  std::string hex;
  BytesToHex(&hex, bytes.data(), bytes.size());
  return std::u16string(hex.begin(), hex.end());
}

void RpcEngine::Start(const char* connectString) {
  RecursiveMutexLock hold(startStop_);
  if (started_.load() || channel_) return;
  try {
    IpcChannelOptions channelOptions;
    channelOptions.unlinkNamesOnceOpened = true;
    channelOptions.acknowledgementTimeoutMs = options_.acknowledgementTimeoutMs;
    // A response shows that its call was taken; a call that gets none in
    // time makes sure of it (RpcSender).
    channelOptions.acknowledgeLater = true;
    channel_.reset(createIPCSharedMemory(this, options_.bufferSize, channelOptions));
    if (!channel_) return;
    bool opened;
    connectString_.clear();
    if (connectString) {
      listener_.store(false);
      opened = channel_->Connect(connectString);
    } else {
      listener_.store(true);
      gate_.Reset();
      opened = channel_->Listen(&connectString_);
    }
    if (!opened) {
      channel_.reset();
      connectString_.clear();
      return;
    }
    sender_.reset(new RpcSender(channel_.get(), &registry_, options_.acknowledgementTimeoutMs));
    requests_.reset(new RpcRequestHandler(&registry_, sender_.get()));
    responses_.reset(new RpcResponseHandler(&registry_));
    dispatcher_.reset(new RpcDispatcher(channel_.get(), requests_.get(), responses_.get()));
    // Waiting threads take frames themselves and route them in order.
    sender_->SetRouter(dispatcher_.get());
    requests_->SetRouter(dispatcher_.get());
    registry_.SetAccepting(true);
    // Started before any worker runs: the request handler takes frames
    // itself from the start, and the handler of the very first request may
    // call the peer at once.
    started_.store(true);
    if (requests_->Start() && responses_->Start() && dispatcher_->Start()) return;
    started_.store(false);
  } catch (const std::bad_alloc&) {
    started_.store(false);
  }
  // Something could not be made or started: nothing stays.
  registry_.SetAccepting(false);
  registry_.ReleaseAll();
  if (channel_) channel_->Close();
  FreeWorkers();
  connectString_.clear();
}

std::string RpcEngine::GetConnectString() {
  RecursiveMutexLock hold(startStop_);
  return connectString_;
}

void RpcEngine::OnConnected(InterProcessCommunication*) { gate_.Set(); }

bool RpcEngine::WaitForPeer(uint32_t timeoutMs) {
  if (!started_.load() || !listener_.load()) return true;
  return gate_.Wait32(timeoutMs) == 1;
}

bool RpcEngine::RegisterMethod(const char16_t* method, RpcCallHandler* handler) {
  if (method == nullptr) return false;
  try {
    return registry_.RegisterMethod(method, handler);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool RpcEngine::RegisterInterface(const GUID& id, RpcCallHandler* handler) {
  try {
    return registry_.RegisterInterface(InterfaceIdBytes(id), handler);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool RpcEngine::PassGate() {
  if (!started_.load()) return false;
  if (listener_.load() && gate_.Wait(~uint64_t{0}) != 1) return false;
  return started_.load();  // Stop opens the gate to release its waiters
}

bool RpcEngine::Call(const char16_t* method, int32_t* status, const RpcParams& params, RpcResults* results) {
  CallScope inside(callsInside_);
  if (!PassGate()) return false;
  try {
    *status = 0;
    // The request is the params with these tags set on top; it is written
    // straight into the peer's buffer, so a large parameter is not copied.
    // The thread's tags of its last call are set again (their storage
    // reused); a call made while they are in use has its own.
    struct KeptTags {
      stringtagpacket tags;
      bool inUse = false;
    };
    thread_local KeptTags kept;
    stringtagpacket own;
    const bool reuse = !kept.inUse;
    stringtagpacket& reserved = reuse ? kept.tags : own;
    struct Release {
      KeptTags& kept;
      bool reuse;
      ~Release() {
        if (reuse) kept.inUse = false;
      }
    } release{kept, reuse};
    kept.inUse = true;
    reserved.setString("method", method ? method : u"");
    reserved.setInt("id", CurrentThreadId());
    reserved.setInt("type", kRpcCall);
    RpcPacket response;
    const bool sent = sender_->SendAndWait(params, reserved, &response);
    *status = response.GetStatus();
    *results = std::move(response);
    return sent;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool RpcEngine::QueryInterface(const GUID& id) {
  CallScope inside(callsInside_);
  if (!PassGate()) return false;
  try {
    RpcPacket query;
    query.SetMethod(InterfaceIdText(id));
    query.SetId(CurrentThreadId());
    query.SetType(kRpcInterfaceQuery);
    RpcPacket response;
    return sender_->SendAndWait(query, &response) && response.GetStatus() != 0;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void RpcEngine::StopWorker(Thread* worker) {
  if (!worker) return;
  worker->SignalStop();
  bool stopped = false;
  while (!stopped) worker->StopAndReport(options_.stopStepMs, &stopped);
}

void RpcEngine::FreeWorkers() {
  StopWorker(dispatcher_.get());
  StopWorker(requests_.get());
  StopWorker(responses_.get());
  dispatcher_.reset();
  requests_.reset();
  responses_.reset();
  // Calls released by Stop leave quickly (at worst after one unanswered
  // send's acknowledgement time); the sender goes once none is inside.
  while (callsInside_.load() != 0) SleepMilliseconds(1);
  sender_.reset();
  channel_.reset();
}

void RpcEngine::Stop() {
  RecursiveMutexLock hold(startStop_);
  if (!channel_) return;
  started_.store(false);
  if (dispatcher_) dispatcher_->SetStopFlag();
  registry_.SetAccepting(false);
  registry_.ReleaseAll();
  gate_.Set();
  // A last answer sent just before stopping (an "exit" reply) is left in
  // the peer's buffer only once the peer has taken it: closing first could
  // leave the peer waiting for it in vain.
  channel_->AwaitAcknowledgement(~uint64_t{0}, options_.acknowledgementTimeoutMs);
  channel_->Close();
  FreeWorkers();
  connectString_.clear();
}

}  // namespace CTRPC
