#include "client/LoaderRpcClientImpl.h"

#include "rpc/client/LoaderRpcCallbacks.h"

LoaderRpcClientImpl::LoaderRpcClientImpl(LoaderRpcClientSink* sink, LoaderRpcClientSink2* host,
                                         LoaderRpcClientSettings settings)
    : LoaderRpcClientOperations(sink, host),
      firstConnectionLimitMs_(settings.firstConnectionLimitMs),
      launcher_(this, std::move(settings.launcher)) {}

LoaderRpcClientImpl::~LoaderRpcClientImpl() {
  // Pending calls wake and fail, the channel closes; then Loader gets its
  // grace to end (at once after "exit").
  engine_.Stop();
  if (connectionGuard_.joinable()) connectionGuard_.join();
  launcher_.Shutdown();
}

void LoaderRpcClientImpl::Release() { delete this; }

bool LoaderRpcClientImpl::Connect(const LoaderLaunchConnection& connection) {
  if (!sink_ && !host_) return false;
  bool registered = false;
  if (!sink_ && host_) sink_ = static_cast<LoaderRpcClientSink*>(QueryLoaderRpcSinkLevel(this, host_, IID_LoaderRpcClientSink));
  if (sink_) registered = engine_.RegisterInterface(IID_LoaderRpcClientSink, this);
  if (host_) {
    for (const GUID& level :
         {IID_LoaderRpcClientSink2, IID_LoaderRpcClientSink3, IID_LoaderRpcClientSink4, IID_LoaderRpcClientSink5})
      if (QueryLoaderRpcSinkLevel(this, host_, level) && engine_.RegisterInterface(level, this)) registered = true;
  }
  if (!registered) return false;
  for (const char16_t* name : kLoaderRpcCallbackNames) engine_.RegisterMethod(name, this);
  engine_.Start(nullptr);
  const std::string connectString = engine_.GetConnectString();
  if (!launcher_.Launch(deviceConfiguration_, connectString.c_str(), connection)) {
    // Nothing will ever connect: fail every operation now instead of
    // letting it wait at the gate until the client is released.
    engine_.Stop();
    return true;
  }
  try {
    connectionGuard_ = std::thread([this] { GuardFirstConnection(); });
  } catch (...) {
    // Without the guard a silent Loader is only ended by the release.
  }
  return true;
}

void LoaderRpcClientImpl::GuardFirstConnection() {
  if (engine_.WaitForPeer(firstConnectionLimitMs_)) return;
  engine_.Stop();
  launcher_.Shutdown();
}

bool LoaderRpcClientImpl::Peek(const std::u16string&, const CTRPC::RpcParams&, CTRPC::RpcResults&) {
  return true;  // every callback runs on the request-handler thread
}

bool LoaderRpcClientImpl::Invoke(const std::u16string& method, const CTRPC::RpcParams& params,
                                 CTRPC::RpcResults& results) {
  return HandleCallback(method, params, results);
}

void LoaderRpcClientImpl::OnLoaderExited(uint32_t) { engine_.Stop(); }

int32_t LoaderRpcClientImpl::Exchange(const char16_t* method, const CTRPC::RpcParams& params,
                                      CTRPC::RpcResults* results) {
  int32_t status = 0;
  if (!engine_.Call(method, &status, params, results)) return -2;
  return status == 0 ? -3 : 0;
}
