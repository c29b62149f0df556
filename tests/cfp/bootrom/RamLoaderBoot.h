#pragma once
#include <cstdint>
// Boots the signed test RAM image through the bootrom over a transport, for
// tests that go on with the RAM loader (the bootrom's frame names clash
// with the RAM loader's headers, so this lives in its own file).

namespace QOR_CFP {
class Transport;
class Notifier;
}  // namespace QOR_CFP

namespace cfp_test {

// The image's metrics name the boot image protocol version (0: none).
int BootTestRamImage(QOR_CFP::Transport* transport, QOR_CFP::Notifier* notifier, uint32_t protocolVersion = 0);

}  // namespace cfp_test
