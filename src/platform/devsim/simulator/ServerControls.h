#pragma once
// Switches with which tests make the simulated device manager servers fail,
// and what the servers report back to them.

#include <atomic>
#include <cstdint>

namespace devsim {

struct ServerControls {
  // The desktop device manager lacks its third interface.
  std::atomic<bool> noManager3{false};
  // Advising on the USB device manager (or on the desktop device manager's
  // device events) fails.
  std::atomic<bool> adviseFails{false};
  // A device refuses AcquireInterface.
  std::atomic<bool> acquireFails{false};
  // The channel-sink request 0xF001 fails.
  std::atomic<bool> channelSinkFails{false};
  // Channel events passed on by the 0xF001 forwarders.
  std::atomic<int> forwardedEvents{0};
  // How long the desktop channel's Receive waits for a packet.
  std::atomic<uint32_t> receiveWaitMs{120000};
};

ServerControls& Controls();

}  // namespace devsim
