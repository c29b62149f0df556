#pragma once
// A radio-modem loader over a FakeRadio, reached directly or through the
// RAM-loader tunnel, with a recording notifier and a clock whose pauses
// cost nothing.

#include <memory>

#include "FakeRadio.h"
#include "cfp/support/RecordingNotifier.h"
#include "cfp/vandrel/loader/Vandrel.h"
#include "cfp/vandrel/link/VandrelTransport.h"

namespace cfp_test {

struct RadioRig {
  explicit RadioRig(int generation, bool tunnel = false) : radio(generation), carrier(radio) {
    QOR_CFP::Transport* link = &radio;
    if (tunnel) {
      tunnelTransport = std::make_unique<QOR_CFP::VandrelTransport>(&carrier, &notifier);
      link = tunnelTransport.get();
    }
    vandrel = std::make_unique<QOR_CFP::Vandrel>(nullptr, link, &notifier, &clock);
  }
  int Connect(bool prepare = true) { return vandrel->ConnectTunnel(10000, 14000, 19200, prepare); }
  bool Logged(const std::string& text) const {
    for (const auto& line : notifier.logs)
      if (line.text == text) return true;
    return false;
  }

  // The log, one line per entry, for failure messages.
  std::string Log() const {
    std::string out;
    for (const auto& line : notifier.logs) out += std::to_string(line.level) + " " + line.text + "\n";
    return out;
  }

  FakeRadio radio;
  TunnelCarrier carrier;
  RecordingNotifier notifier;
  StepClock clock;
  std::unique_ptr<QOR_CFP::VandrelTransport> tunnelTransport;
  std::unique_ptr<QOR_CFP::Vandrel> vandrel;
};

}  // namespace cfp_test
