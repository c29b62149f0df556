/*
 * Runs a timer thread beside a blocking engine call. The constructor starts the thread, which
 * waits for the stop signal or the time-out and calls the callback only on the time-out.
 */
#include "programmers/arm/ARMWatchdog.h"

#include <system_error>

#include "logging/clogger/CLogger.h"
#include "platform/com/Apartment.h"

namespace {
constexpr const char* kLogTag = "ARMProgrammer";
}

ARMWatchdog::ARMWatchdog(ProgrammerClock& clock, uint32_t timeoutMs, std::function<void()> onTimeout)
    : stop_(clock), onTimeout_(std::move(onTimeout)) {
  try {
    thread_ = std::thread(&ARMWatchdog::Run, this, timeoutMs);
  } catch (const std::system_error&) {
    // The step then runs bounded only by the engine's own reply time-outs.
    LOG_PRINT(kLogTag, 1, "Unable to start the cfp watchdog");
  }
}

ARMWatchdog::~ARMWatchdog() { Stop(); }

void ARMWatchdog::Stop() {
  stop_.Set(kStop);
  // The callback may itself call Stop on the watchdog's own thread. A thread cannot join itself,
  // so the join is left to a later Stop.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void ARMWatchdog::Run(uint32_t timeoutMs) {
  win::CoInitializeEx(nullptr, win::COINIT_MULTITHREADED);
  LOG_PRINT(kLogTag, 20, "Waiting for cfp connection (%d ms)", static_cast<int>(timeoutMs));
  if (stop_.Wait(1u << kStop, timeoutMs) == SignalSet::kTimedOut) {
    LOG_PRINT(kLogTag, 10, "Aborting cfp operation (timeout)");
    if (onTimeout_) onTimeout_();
  }
  win::CoUninitialize();
}
