#pragma once
// The client of the library: each operation is one request over the RPC
// engine to the Loader process it started; each of the server's callbacks
// is served on the engine's request-handler thread by the host's sink.
//
// A client that starts no Loader (no sink, no Loader found, the start
// refused) stops its engine at once, so every operation answers -2 without
// waiting. A Loader that has not connected within the first-connection
// limit is ended the same way.

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "client/RpcLoaderLauncher.h"
#include "rpc/client/LoaderRpcClientOperations.h"
#include "rpc/core/engine/RpcCallHandler.h"
#include "rpc/core/engine/RpcEngine.h"

struct LoaderRpcClientSettings {
  RpcLoaderLauncherSettings launcher;
  // How long a started Loader may take to connect.
  uint32_t firstConnectionLimitMs = 60000;
};

class LoaderRpcClientImpl : public LoaderRpcClientOperations,
                            public CTRPC::RpcCallHandler,
                            public RpcLoaderLauncherNotify {
 public:
  // One of the two is given: a level-0 host's sink, or a higher host.
  LoaderRpcClientImpl(LoaderRpcClientSink* sink, LoaderRpcClientSink2* host,
                      LoaderRpcClientSettings settings = {});

  // Registers the host's levels and the callbacks, starts the engine as
  // listener and launches Loader. False when the host offers no level (the
  // engine is never started).
  bool Connect(const LoaderLaunchConnection& connection);

  // Stops the engine, ends Loader and frees the client.
  void Release() override;

  bool Peek(const std::u16string& method, const CTRPC::RpcParams& params, CTRPC::RpcResults& results) override;
  bool Invoke(const std::u16string& method, const CTRPC::RpcParams& params, CTRPC::RpcResults& results) override;
  void OnLoaderExited(uint32_t exitCode) override;

  // For tests: the launcher and the engine.
  RpcLoaderLauncher& Launcher() { return launcher_; }
  CTRPC::RpcEngine& Engine() { return engine_; }

 protected:
  int32_t Exchange(const char16_t* method, const CTRPC::RpcParams& params, CTRPC::RpcResults* results) override;

 private:
  ~LoaderRpcClientImpl() override;
  void GuardFirstConnection();

  const uint32_t firstConnectionLimitMs_;
  // Its hex text is the value of "/deviceconfiguration"; nothing fills it.
  std::vector<uint8_t> deviceConfiguration_;
  RpcLoaderLauncher launcher_;
  CTRPC::RpcEngine engine_;
  std::thread connectionGuard_;
};
