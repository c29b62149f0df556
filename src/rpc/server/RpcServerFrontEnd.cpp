/*
 * Builds the server for the length of one call and hands it the wrapped front ends' dialogs before
 * it starts serving.
 */
#include "rpc/server/RpcServerFrontEnd.h"

int RpcServerFrontEnd::RunRpcServer(Loader& engine, const RpcServerOptions& options) {
  LoaderRpcServer server(engine, options.clientProcessId, options.language, options.appDirectory,
                         options.cacheDirectory, options.registryRoot, options.historyDirectory);
  server.SetDialogs(RpcServerDialogs{inner(), prepareDialogs_});
  return server.StartServer(options.connectString.c_str());
}
