#pragma once
// The radio modem behind a RAM loader's tunnel: a RAM image with the tunnel
// bit carries the radio's TMP messages inside RAM-loader packets (command
// 184, sub-command 128), answered by the same radio as the direct channel.

namespace devsim {

// Makes every RAM-loader channel of a tunnelling image reach the radio.
void InstallRadioTunnel();

}  // namespace devsim
