#pragma once
// Boots the signed test RAM image through the bootrom over a transport, for
// tests that go on with the RAM loader (the bootrom's frame names clash
// with the RAM loader's headers, so this lives in its own file).

namespace QOR_CFP {
class Transport;
class Notifier;
}  // namespace QOR_CFP

namespace cfp_test {

int BootTestRamImage(QOR_CFP::Transport* transport, QOR_CFP::Notifier* notifier);

}  // namespace cfp_test
