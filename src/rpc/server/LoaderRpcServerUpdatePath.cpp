// The handlers of the update path. Until they are built each refuses its
// call (status 0); Invoke logs the failure.

#include "rpc/server/LoaderRpcServer.h"

bool LoaderRpcServer::ValidateUpdate(const RpcParams&, RpcResults&) { return false; }
bool LoaderRpcServer::SetUpdateOptions(const RpcParams&, RpcResults&) { return false; }
bool LoaderRpcServer::UpdateDevice(const RpcParams&, RpcResults&) { return false; }
