/*
 * Runs one forced load by wrapping the Loader in an engine and giving that to a server.
 */
#include "rpc/forceload/ForceLoadFrontEnd.h"

#include "rpc/forceload/ForceLoadServer.h"

int ForceLoadFrontEnd::RunForceLoadServer(Loader& engine, const std::string& connectString) {
  std::unique_ptr<ForceLoadEngine> form = MakeForceLoadEngine(engine);
  // Declared after the engine so that it is destroyed first; its destructor still uses the engine.
  ForceLoadServer server(*form);
  return server.ConnectToClient(connectString);
}
