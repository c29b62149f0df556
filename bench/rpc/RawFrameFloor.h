#pragma once
// The RPC benchmarks' floor: call and response bytes ping-ponged raw
// through two shared buffers and named events, one thread per side, with
// no packets parsed and no acknowledgements.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/ipc/SharedMemory.h"
#include "foundation/threads/SyncEvent.h"
#include "platform/threading/ThreadApi.h"
#include "rpc/core/engine/RpcPacket.h"
#include "rpc/core/engine/RpcRequestHandler.h"

namespace rawfloor {

// The channel's own buffer size.
inline constexpr uint32_t kFloorBuffer = 0x100000;

struct RawSide {
  CSharedMemory buffer;
  SyncEvent written;
};

inline bool OpenSide(RawSide& side, const std::string& bufferName, const std::string& eventName) {
  return side.buffer.Create(kFloorBuffer, bufferName.c_str(), nullptr, 0) &&
         side.written.CreateNamed(eventName.c_str(), false, false, nullptr);
}

inline void WriteFrame(RawSide& to, const std::vector<uint8_t>& bytes) {
  const uint32_t length = static_cast<uint32_t>(bytes.size());
  std::memcpy(to.buffer.view, &length, 4);
  std::memcpy(to.buffer.view + 4, bytes.data(), length);
  to.written.Set();
}

inline void ReadFrame(RawSide& from, std::vector<uint8_t>* out) {
  from.written.Wait(~uint64_t{0});
  uint32_t length = 0;
  std::memcpy(&length, from.buffer.view, 4);
  out->assign(from.buffer.view + 4, from.buffer.view + 4 + length);
}

inline std::vector<uint8_t> Bytes(const CTRPC::RpcPacket& packet) {
  std::vector<uint8_t> bytes(packet.tags().serializedSize());
  packet.tags().serializeTo(bytes.data());
  return bytes;
}

// A call's packet as the caller's engine sends it, and the answer of a
// handler that writes nothing.
struct RowBytes {
  std::vector<uint8_t> call, response;
};

inline RowBytes MakeRow(const char16_t* method, const CTRPC::RpcPacket& params) {
  CTRPC::RpcPacket call(params);
  call.SetMethod(method);
  call.SetId(static_cast<int32_t>(win::GetCurrentThreadId()));
  call.SetType(CTRPC::kRpcCall);
  CTRPC::RpcPacket response;
  CTRPC::RpcRequestHandler::CompleteResponse(call, true, &response);
  return {Bytes(call), Bytes(response)};
}

}  // namespace rawfloor
