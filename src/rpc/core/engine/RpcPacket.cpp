/*
 * Copies the method name out of a packet.
 */
#include "rpc/core/engine/RpcPacket.h"

namespace CTRPC {

std::u16string RpcPacket::GetMethod() const {
  const std::u16string* method = tags_.findString("method");
  // A copy stays valid when the packet changes.
  return method ? *method : std::u16string();
}

}  // namespace CTRPC
