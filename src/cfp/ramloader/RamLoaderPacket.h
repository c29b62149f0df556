#pragma once
// Packets of the RAM-loader channel: u16 total length (payload + 8),
// command (a reply code in replies), sub-command, payload, CRC-32 of all
// bytes before it. Little-endian.

#include <cstddef>
#include <cstdint>

namespace QOR_CFP::RamLoader {

constexpr size_t kHeaderSize = 4;
constexpr size_t kOverhead = 8;
// Send and receive buffers of the endpoint.
constexpr size_t kBufferSize = 16380;
constexpr size_t kMaxPayload = kBufferSize - kOverhead;

// Receive statuses reported in place of a reply code.
enum ReceiveStatus : int {
  kStatusCrcMismatch = 15,
  kStatusNothing = 31,
  kStatusBadLength = 47,
};

enum Command : uint8_t {
  kCmdComplete = 192,
  kCmdHandshake = 176,
  kCmdGetFlashId = 177,
  kCmdGetDSPOSMetrics = 178,
  kCmdLal = 179,
  kCmdGetFlashRegionsInfo = 180,
  kCmdUsbms = 182,
  kCmdHashBootrom = 183,
  kCmdGetHardwareIdOverride = 189,
  kCmdGetSvn = 209,
  kCmdGetKernelMetrics = 210,
  kCmdGetAppMetrics = 211,
  kCmdAppstoreNuke = 212,
  kCmdSuperNuke = 213,
  kCmdGetMetrics = 216,
  kCmdGetMemCfgTable = 217,
  kCmdHis = 218,
  kCmdVendorId = 219,
  kCmdDoCrcVerify = 220,
  kCmdFlashDump = 221,
  kCmdFreshnessSeal = 223,
  kCmdRemoveInstaller = 224,
  kCmdGetInstallerMetrics = 225,
  kCmdFixMisc = 226,
  kCmdAddOSExtended = 227,
  kCmdCryptedDumpStart = 228,
  kCmdCryptedFlashDump = 229,
  kCmdCryptedDumpFinish = 230,
  kCmdGetDevicePin = 231,
  kCmdCryptedDumpGetKey = 235,
  kCmdEraseSector = 238,
  kCmdExit = 239,
  kCmdUpgradeMctToResizable = 241,
  kCmdResizeMctPartition = 242,
  kCmdEraseAllMct = 243,
  kCmdGetNumUmps = 244,
  kCmdGetUmpInfo = 245,
  kCmdFlashDataErase = 253,
  kCmdFlashDataWrite = 254,
  // Raw forms of the encrypted dump commands.
  kCmdCryptedRawDumpStart = 48,
  kCmdCryptedRawFlashDump = 49,
  kCmdCryptedRawDumpFinish = 50,
  kCmdCryptedRawDumpGetKey = 51,
};

enum Reply : uint8_t {
  kReplyCompleteDone = 6,
  kReplyOverflow = 17,
  kReplyCommandFailed = 21,
  kReplyAccessDenied = 22,
  kReplyNoVekta = 45,
  kReplySecurityFailure = 46,
  kReplyAppstoreNuke = 196,
  kReplySuperNuke = 197,
  kReplyInstallerRemoved = 195,
  kReplyHardwareIdOverride = 190,
  kReplyLal = 180,
  kReplyData = 200,
  kReplyMemCfgTable = 201,
  kReplyHis = 202,
  kReplyVendorId = 203,
  kReplyCrcVerify = 204,
  kReplyFlashDump = 205,
  kReplyRangeError = 206,
  kReplyMisaligned = 207,
  kReplyHandshake = 208,
  kReplyDevicePin = 209,
  kReplyFlashRegionsInfo = 210,
  kReplyEraseSector = 222,
  kReplyFlashData = 223,
  kReplyDumpError = 231,
  kReplyCryptedDumpStart = 232,
  kReplyCryptedFlashDump = 233,
  kReplyCryptedDumpFinish = 234,
  kReplyCryptedDumpGetKey = 236,
  kReplyFixMisc = 237,
  kReplyAddOSExtended = 241,
  kReplyUsbms = 242,
  kReplyHashBootrom = 243,
  kReplyEraseAllMct = 244,
  kReplyResizeMctPartition = 245,
  kReplyUpgradeMct = 246,
  kReplyNumUmps = 247,
  kReplyUmpInfo = 248,
  kReplyCryptedRawDumpStart = 52,
  kReplyCryptedRawFlashDump = 53,
  kReplyCryptedRawDumpFinish = 54,
  kReplyCryptedRawDumpGetKey = 55,
};

// Fills the header and the CRC of a packet whose payload already sits at
// packet + 4; gives the packet's total length. payloadLength ≤ kMaxPayload.
size_t FinishPacket(uint8_t* packet, uint8_t command, uint8_t subCommand, size_t payloadLength);

// Checks a received frame of `size` bytes: gives its reply code, or one of
// the receive statuses. On a reply code the length field becomes the
// payload length, which *payloadLength also gets (0 on a status).
int CheckReply(uint8_t* frame, size_t size, size_t* payloadLength);

}  // namespace QOR_CFP::RamLoader
