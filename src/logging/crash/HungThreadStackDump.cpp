// Thread::DumpHungThreadStack lives with the call-stack dump it drives.

#include "foundation/registry/Registry.h"
#include "foundation/threads/Thread.h"
#include "logging/debuglog/DebugLog.h"
#include "logging/crash/ThreadCallStack.h"

// Reads the registry on each call, so changed settings apply without a restart. The count and
// frequency values replace the arguments only when DumpThreadStackInfo itself exists.
void Thread::DumpHungThreadStack(const char* keyPath, int32_t count, int32_t counter, int32_t frequency) {
  bool enabled = true;
  int32_t countLimit = count;
  int32_t frequencyLimit = frequency;
  {
    Registry key(win::HKEY_LOCAL_MACHINE, keyPath ? keyPath : "", false);
    if (key.Open(false)) {
      DWORD value = 0;
      if (key.GetDword("DumpThreadStackInfo", &value)) {
        enabled = value != 0;
        if (key.GetDword("DumpThreadStackInfoCount", &value)) countLimit = static_cast<int32_t>(value);
        if (key.GetDword("DumpThreadStackInfoFrequency", &value)) frequencyLimit = static_cast<int32_t>(value);
      }
      key.Close();
    }
  }
  if (!enabled) return;

  bool dumped = lastDumpCounter_ != 0;
  // With a count of 3 and a frequency of 5, dumps come at counter 3, 8 and 13. A count argument of
  // 0 dumps on each call, and a frequency argument of -1 at each counter above the limit once a
  // dump was made.
  bool dump = count == 0 || counter == countLimit || (frequency == -1 && dumped && counter > countLimit) ||
              (frequencyLimit > 0 && dumped && counter > countLimit && counter - lastDumpCounter_ >= frequencyLimit);
  if (!dump) return;
  HANDLE handle = ThreadHandle();
  if (!DumpThreadCallStack(handle))
    DebugLog(1, "Failed to output thread call stack (thread Id=0x%X, Handle=0x%I64X)", ThreadId(),
             static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle)));
  // Also stored after a failed dump, so the spacing counts attempts.
  lastDumpCounter_ = counter;
}
