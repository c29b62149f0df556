#pragma once
// The call-stack dump of a hung thread into the debug log: the thread is
// stopped, its registers and the top of its stack are copied, its chain of
// frame pointers is walked on that copy, it is let go, and each frame is
// described through the symbol engine.

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/symbols/DbgHelp.h"

class ThreadCallStackFrames {
 public:
  static constexpr uint16_t kCapacity = 100;
  static constexpr uint16_t kMaxStored = 99;

  virtual ~ThreadCallStackFrames() = default;

  uint16_t count = 0;
  win::STACKFRAME64 frames[kCapacity] = {};
};

// Reads length bytes at an address of the walked stack; false when any of
// them cannot be read.
using StackReader = std::function<bool(uint64_t address, void* out, size_t length)>;

// Walks the chain of saved frame pointers from framePointer, storing at
// most 99 frames; returns the number of frames walked (more than stored
// when the chain is longer). Ends at a zero frame or return address, at a
// saved frame pointer that does not lie above the current one, and at a
// word that cannot be read.
int WalkFrameChain(uint64_t framePointer, uint64_t stackPointer, uint64_t instructionPointer,
                   const StackReader& read, ThreadCallStackFrames& out);

// Where the stack is copied while the thread is stopped: from the stack
// pointer rounded down to 16 bytes, up to the rounded frame pointer plus
// 512 bytes (at least 1024, at most 4096 bytes), and 512 bytes at the
// rounded frame pointer when that lies outside the first block.
struct StackBlockPlan {
  uint64_t firstAddress = 0;
  size_t firstLength = 0;
  bool hasSecond = false;
  uint64_t secondAddress = 0;
  size_t secondLength = 0;
};
StackBlockPlan PlanStackBlocks(uint64_t stackPointer, uint64_t framePointer);

// Suspends the thread, dumps its stack and frames to the debug log and lets
// it run on; true when the stack was captured and described.
bool DumpThreadCallStack(HANDLE thread);

// Logs module, symbol and source line of one frame; the symbol engine must
// be initialised (its lock held by the caller).
void PrintThreadCallStackFrame(const win::STACKFRAME64* frame);

// Hex dump of length bytes (rounded down to whole rows of 16) shown at
// address; an unreadable byte ends the dump after its row.
void DumpMemory(uint64_t address, const void* bytes, size_t length);
