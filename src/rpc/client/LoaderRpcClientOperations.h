#pragma once
// The client operations of the loader RPC interface, written once for both
// clients: argument checks, the request's parameters and records, the
// reading of the reply and the return codes. A client supplies the road a
// request takes (Exchange: over the RPC engine to another process, or
// straight to the server's handlers in the same one) and Release.
//
// Nothing here throws: an operation that runs out of memory answers -2.

#include <cstdint>
#include <mutex>
#include <string>

#include "rpc/core/engine/RpcPacket.h"
#include "tarnwick/Tarnwick.h"

class LoaderRpcClientOperations : public LoaderRpcClientV2 {
 public:
  int32_t VersionCheck(LoaderRpcVersionCheckOptions* options, LoaderRpcConnectionSpec* spec,
                       int32_t* status) override;
  int32_t ConnectDevice(LoaderRpcConnectionSpec* spec) override;
  int32_t DisconnectDevice() override;
  int32_t GetUpdateSummary(LoaderRpcUpdateSummaryOptions* options, LoaderRpcUpdateSummary** summary) override;
  int32_t GetAppDetails(const char16_t* appId, LoaderRpcAppDetails** details) override;
  int32_t AddAppSources(const char16_t* const* paths, uint32_t count, int32_t* appCount,
                        LoaderRpcUpdateSummary** summary) override;
  int32_t SelectApps(const char16_t* appIds, bool select, LoaderRpcUpdateSummary** summary) override;
  int32_t DeleteApps(const char16_t* appIds, LoaderRpcUpdateSummary** summary) override;
  int32_t ValidateUpdate(LoaderRpcValidationResult** result) override;
  int32_t SetUpdateOptions(LoaderRpcDeviceUpdateOptions* options) override;
  int32_t UpdateDevice(LoaderRpcUpdateResult** result) override;
  int32_t GetErrorDescription(int32_t loaderResult, char16_t* buffer, int32_t size) override;
  int32_t Cancel() override;
  int32_t SaveDevice(LoaderRpcDeviceSaveOptions* options) override;
  int32_t Exit() override;
  bool QueryInterface(GUID id, void** out) override;
  int32_t CheckSorvaneUpgrade(char16_t* url) override;
  int32_t GetSubscriptionInfo(bool* subscribed, char16_t* email) override;
  int32_t SetSubscriptionInfo(bool subscribed, const char16_t* email, bool delay, bool update) override;
  int32_t GetBundleSummary(LoaderRpcBundleSummary** summary) override;
  int32_t SetPreferredBundle(const char16_t* bundleVersion) override;
  int32_t ConnectDeviceEx(LoaderRpcConnectionSpec* spec, LoaderRpcConnectionResult** result) override;

  // The sizes of the fixed text buffers of the interface, in characters.
  static constexpr int32_t kUrlBufferSize = 1024;
  static constexpr int32_t kEmailBufferSize = 256;

 protected:
  // A level-0 host gives its sink; a higher one gives itself as host (the
  // sink is then asked for when the client connects).
  LoaderRpcClientOperations(LoaderRpcClientSink* sink, LoaderRpcClientSink2* host) : sink_(sink), host_(host) {}
  ~LoaderRpcClientOperations() = default;

  // Sends one request and waits for its answer: 0 with the reply's tags in
  // *results, -2 when it did not reach a handler, or the client's code for
  // a handler that failed (-3 remote, -2 in process).
  virtual int32_t Exchange(const char16_t* method, const CTRPC::RpcParams& params, CTRPC::RpcResults* results) = 0;

  // Serves one of the server's callbacks with the host's sinks; the
  // answer's status (true: handled).
  bool HandleCallback(const std::u16string& method, const CTRPC::RpcParams& params, CTRPC::RpcResults& results);

  LoaderRpcClientSink* sink_;   // not owned
  LoaderRpcClientSink2* host_;  // not owned; null for a level-0 host

 private:
  // Exchange with no output: the reply's "loader_result", or the failure.
  int32_t Request(const char16_t* method, const CTRPC::RpcParams& params);

  // Storage for the host's item id between calls: an id can be most of a
  // megabyte, copied in one pass into storage already that large.
  std::mutex idLock_;
  std::u16string spareId_;
};
