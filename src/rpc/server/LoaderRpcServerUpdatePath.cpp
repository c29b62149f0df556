// The update of a device. Until it is built it refuses its call (status
// 0); Invoke logs the failure.

#include "rpc/server/LoaderRpcServer.h"

bool LoaderRpcServer::UpdateDevice(const RpcParams&, RpcResults&) { return false; }
