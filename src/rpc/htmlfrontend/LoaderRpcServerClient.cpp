#include "rpc/htmlfrontend/LoaderRpcServerClient.h"

#include <new>

#include "loader/engine/Loader.h"
#include "rpc/client/LoaderRpcCallbacks.h"
#include "rpc/htmlfrontend/LoaderExtLauncher.h"

LoaderRpcServerClient::LoaderRpcServerClient(Loader& engine, LoaderRpcClientSink* sink, LoaderRpcClientSink2* host)
    : LoaderRpcServer(engine, 0, 0, std::string(), std::string(), std::string(), std::string()),
      LoaderRpcClientOperations(sink, host) {
  if (!sink_ && host_)
    sink_ = static_cast<LoaderRpcClientSink*>(QueryLoaderRpcSinkLevel(this, host_, IID_LoaderRpcClientSink));
  engine_.SetSink(this);
}

LoaderRpcServerClient::~LoaderRpcServerClient() {
  // A client made after this one keeps its place; calls in flight end
  // first.
  engine_.ClearSinkIf(this);
}

LoaderRpcClientV2* LoaderRpcServerClient::Create(LoaderRpcClientSink* sink, LoaderRpcClientSink2* host) noexcept {
  try {
    LoaderExtLauncher::EngineHold hold;
    Loader* engine = LoaderExtLauncher::Engine(hold);
    if (!engine) return nullptr;
    return new LoaderRpcServerClient(*engine, sink, host);
  } catch (...) {
    return nullptr;
  }
}

void LoaderRpcServerClient::Release() { delete this; }

int32_t LoaderRpcServerClient::Exchange(const char16_t* method, const CTRPC::RpcParams& params,
                                        CTRPC::RpcResults* results) {
  const std::u16string name(method);
  if (name == u"cancel") {
    // The handler answers false so that the remote server answers at once;
    // here the cancel has been asked for all the same.
    LoaderRpcServer::Cancel(params, *results);
    return 0;
  }
  std::lock_guard<std::mutex> hold(oneAtATime_);
  if (!Invoke(name, params, *results)) return -2;
  // The answer is "delivered": nothing waits for "exit" in this mode.
  LoaderRpcServer::Answered(name);
  return 0;
}

bool LoaderRpcServerClient::CallClient(const char16_t* method, int32_t* status, const RpcParams& params,
                                       RpcResults* results) {
  *status = HandleCallback(method, params, *results) ? 1 : 0;
  return true;
}

bool LoaderRpcServerClient::QueryClientInterface(const GUID& id) {
  if (tarnwick_ids::SameId(id, IID_LoaderRpcClientSink)) return sink_ != nullptr;
  return QueryLoaderRpcSinkLevel(this, host_, id) != nullptr;
}
