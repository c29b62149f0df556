#pragma once
// The radio tunnel's TMP messages: u8 type, u8 0, u16 total length
// (little-endian, header included), then the body.

#include <cstdint>

namespace QOR_CFP {

enum TmpMessageType : uint8_t {
  kTmpInfoRequest = 1,
  kTmpInfoResponse = 2,
  kTmpData = 3,
  kTmpControlTimings = 4,
  kTmpControlSignalsIn = 5,
  kTmpControlSignalsOut = 6,
  kTmpCodeReject = 7,
  kTmpDataSent = 8,
  kTmpSetLoadStatus = 9,
  kTmpLoadStatusReturn = 10,
  kTmpBootVandrel = 11,
  kTmpBootVandrelComplete = 12,
  kTmpBatteryVoltageRequest = 13,
  kTmpBatteryVoltageResponse = 14,
  kTmpHardwareIdRequest = 16,
  kTmpHardwareIdResponse = 17,
  kTmpDigestRequest = 18,
  kTmpDigestResponse = 19,
};

// Modes of BOOT_VANDREL.
enum TmpBootMode : uint8_t {
  kTmpBootExecute = 1,
  kTmpBootDownload = 2,
  kTmpBootOpenTunnel = 3,
};

// Operations of DIGEST_REQUEST.
enum TmpDigestOperation : uint8_t {
  kTmpDigestErase = 0,
  kTmpDigestUpdate = 1,
  kTmpDigestRead = 2,
};

constexpr uint32_t kTmpHeaderSize = 4;
constexpr uint32_t kTmpMaxMessage = 2048;
constexpr uint32_t kTmpMaxData = kTmpMaxMessage - kTmpHeaderSize;
constexpr uint32_t kTmpDigestSize = 20;

// RAM-loader command and sub-command that carry a TMP message.
constexpr uint8_t kTunnelCommand = 184;
constexpr uint8_t kTunnelSubCommand = 128;

}  // namespace QOR_CFP
