// The handlers of the update path and the web service. Until they are
// built each refuses its call (status 0); Invoke logs the failure.

#include "rpc/server/LoaderRpcServer.h"

bool LoaderRpcServer::ValidateUpdate(const RpcParams&, RpcResults&) { return false; }
bool LoaderRpcServer::SetUpdateOptions(const RpcParams&, RpcResults&) { return false; }
bool LoaderRpcServer::UpdateDevice(const RpcParams&, RpcResults&) { return false; }
bool LoaderRpcServer::CheckSorvaneUpgrade(const RpcParams&, RpcResults&) { return false; }
bool LoaderRpcServer::GetSubscriptionInfo(const RpcParams&, RpcResults&) { return false; }
bool LoaderRpcServer::SetSubscriptionInfo(const RpcParams&, RpcResults&) { return false; }
bool LoaderRpcServer::GetBundleSummary(const RpcParams&, RpcResults&) { return false; }
bool LoaderRpcServer::SetPreferredBundle(const RpcParams&, RpcResults&) { return false; }
