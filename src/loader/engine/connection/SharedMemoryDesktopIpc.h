#pragma once
// The channel to the invoking desktop program: the shared-memory message
// channel, this program as the connecting end.

#include "loader/engine/EngineSeams.h"

class SharedMemoryDesktopIpc final : public DesktopIpcFactory {
 public:
  std::unique_ptr<InterProcessCommunication> createIPCSharedMemory(int kind, uint32_t bufferSize,
                                                                   uint32_t acknowledgementMs) override;
};
