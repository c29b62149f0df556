/*
 * Opens the shared-memory channel with the caller's buffer size and acknowledgement timeout,
 * returning null when the channel cannot be created or is not valid.
 */
#include "loader/engine/connection/SharedMemoryDesktopIpc.h"

#include "foundation/ipc/IPCSharedMemory.h"

std::unique_ptr<InterProcessCommunication> SharedMemoryDesktopIpc::createIPCSharedMemory(
    int /*kind*/, uint32_t bufferSize, uint32_t acknowledgementMs) {
  IpcChannelOptions options;
  options.acknowledgementTimeoutMs = acknowledgementMs;
  std::unique_ptr<IPCSharedMemory> channel(::createIPCSharedMemory(nullptr, bufferSize, options));
  if (!channel || !channel->valid()) return nullptr;
  return channel;
}
