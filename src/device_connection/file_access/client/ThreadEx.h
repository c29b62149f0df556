#pragma once
// A Thread whose timed stop logs its start and end; a thread that does not
// end in time is reported hung and given up.

#include <cstdint>

#include "foundation/threads/Thread.h"

class ThreadEx : public Thread {
 public:
  using Thread::Thread;
  using Thread::Stop;
  // -1 waits without limit.
  void Stop(int32_t timeoutMs) override;
};
