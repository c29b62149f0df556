#pragma once
// Serves the calls of one method or interface. Peek runs on the engine's
// routing thread while nothing else is routed: true sends the call on to
// Invoke, false answers it at once with Peek's results (status 1). Invoke
// runs on the request-handler thread, one call at a time, and may call the
// peer; false answers status 0 and drops the results.

#include <string>

#include "rpc/core/engine/RpcPacket.h"

namespace CTRPC {

class RpcCallHandler {
 public:
  virtual ~RpcCallHandler() = default;
  virtual bool Peek(const std::u16string& method, const RpcParams& params, RpcResults& results) = 0;
  virtual bool Invoke(const std::u16string& method, const RpcParams& params, RpcResults& results) = 0;
  // Runs on the request-handler thread once the answer of Invoke was sent
  // (or could not be): a call that ends the engine's user ends it here, so
  // its own answer still goes out.
  virtual void Answered(const std::u16string& /*method*/) {}
};

}  // namespace CTRPC
