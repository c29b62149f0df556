// Reads arbitrary text as a simulated device's identity and fault lines: a
// bad file is refused with a reason, never read past its end; what parses
// formats back to text that parses to the same values.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/devsim/device/DeviceIdentity.h"
#include "platform/devsim/simulator/Faults.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  devsim::DeviceIdentity identity;
  std::string error;
  if (devsim::ParseIdentity(text, &identity, &error)) {
    devsim::DeviceIdentity again;
    if (!devsim::ParseIdentity(devsim::FormatIdentity(identity), &again, &error)) std::abort();
    if (devsim::FormatIdentity(again) != devsim::FormatIdentity(identity)) std::abort();
  }
  devsim::Fault fault;
  if (devsim::ParseFault(text, &fault)) {
    devsim::Fault again;
    if (!devsim::ParseFault(devsim::FormatFault(fault), &again) || again.args != fault.args || again.kind != fault.kind)
      std::abort();
  }
  return 0;
}
