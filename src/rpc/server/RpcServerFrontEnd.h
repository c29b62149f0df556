#pragma once
// The program entry's front ends with the RPC server in place: every other
// front end is the one it wraps.

#include "loader/entry/ForwardingFrontEnds.h"
#include "rpc/server/LoaderRpcServer.h"

class RpcServerFrontEnd : public ForwardingFrontEnds {
 public:
  // `inner` (not owned) serves the other front ends and the server's
  // dialogs; `prepareDialogs` readies the window layer before a dialog
  // (null: there is no display).
  RpcServerFrontEnd(LoaderFrontEnds* inner, std::function<bool()> prepareDialogs = nullptr)
      : ForwardingFrontEnds(inner), prepareDialogs_(std::move(prepareDialogs)) {}

  // Builds the server on the engine and serves the client until it ends.
  int RunRpcServer(Loader& engine, const RpcServerOptions& options) override;

 private:
  std::function<bool()> prepareDialogs_;
};
