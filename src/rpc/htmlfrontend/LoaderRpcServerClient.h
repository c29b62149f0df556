#pragma once
// The client that Loader's own exports give a host library loaded into the
// program (the HTML front end): the loader RPC server run in the same
// process. Each client operation builds its request as the remote client
// does and calls the server's handler of the method on the calling thread;
// each engine callback builds the server's parameters and is served by the
// host's sinks at once, on the thread the engine calls from. The server's
// RPC engine is never started and no channel exists.
//
// While it lives the client is the engine's sink; a client made later
// takes that place, and one released earlier does not take it back.

#include <cstdint>
#include <mutex>

#include "rpc/client/LoaderRpcClientOperations.h"
#include "rpc/server/LoaderRpcServer.h"

class LoaderRpcServerClient : public LoaderRpcServer, public LoaderRpcClientOperations {
 public:
  // A level-0 host's sink, or a higher host (its level-0 sink is asked for
  // at once). Becomes the engine's sink.
  LoaderRpcServerClient(Loader& engine, LoaderRpcClientSink* sink, LoaderRpcClientSink2* host);

  // A client on the engine of the HTML front end's launcher; null when
  // there is none (no engine yet, or it is gone) or memory runs out.
  static LoaderRpcClientV2* Create(LoaderRpcClientSink* sink, LoaderRpcClientSink2* host) noexcept;

  // Ends the client.
  void Release() override;

 protected:
  // The server's handler of the method, here and now: -2 when it failed.
  // Operations from several threads run one at a time, as on the server's
  // one request thread; "cancel" runs at once and answers 0.
  int32_t Exchange(const char16_t* method, const CTRPC::RpcParams& params, CTRPC::RpcResults* results) override;
  // A callback goes to the host's sinks instead of over a channel.
  bool CallClient(const char16_t* method, int32_t* status, const RpcParams& params, RpcResults* results) override;
  // Level 0 while a sink exists; the others when the host answers them now.
  bool QueryClientInterface(const GUID& id) override;

  // Ends only through Release.
  ~LoaderRpcServerClient() override;

 private:
  std::mutex oneAtATime_;
};
