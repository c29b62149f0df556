#pragma once
// Wire values and small helpers shared by the RAM loader's source files.
// The codes are written out here on purpose: the simulated device is a peer
// of the host's code, not a copy of it.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace devsim::ramloader {

constexpr size_t kOverhead = 8;
// The largest reply payload the host's 16380-byte buffer takes.
constexpr size_t kMaxReplyPayload = 16380 - kOverhead;
// The largest length field of an encrypted-dump reply.
constexpr uint32_t kMaxCryptLength = 16360;

enum Command : uint8_t {
  kRawCryptStart = 48,
  kRawCryptDump = 49,
  kRawCryptFinish = 50,
  kRawCryptKey = 51,
  kHandshake = 176,
  kGetFlashId = 177,
  kGetDspOsMetrics = 178,
  kLal = 179,
  kGetFlashRegionsInfo = 180,
  kUsbms = 182,
  kHashBootrom = 183,
  kTunnel = 184,
  kGetHardwareIdOverride = 189,
  kComplete = 192,
  kGetSvn = 209,
  kGetKernelMetrics = 210,
  kGetAppMetrics = 211,
  kAppstoreNuke = 212,
  kSuperNuke = 213,
  kGetMetrics = 216,
  kGetMemCfgTable = 217,
  kHis = 218,
  kVendorId = 219,
  kDoCrcVerify = 220,
  kFlashDump = 221,
  kFreshnessSeal = 223,
  kRemoveInstaller = 224,
  kGetInstallerMetrics = 225,
  kFixMisc = 226,
  kAddOsExtended = 227,
  kCryptStart = 228,
  kCryptDump = 229,
  kCryptFinish = 230,
  kGetDevicePin = 231,
  kCryptKey = 235,
  kEraseSector = 238,
  kExit = 239,
  kUpgradeMct = 241,
  kResizeMct = 242,
  kEraseAllMct = 243,
  kGetNumUmps = 244,
  kGetUmpInfo = 245,
  kFlashDataErase = 253,
  kFlashDataWrite = 254,
};

enum Reply : uint8_t {
  kReplyCompleteDone = 6,
  kReplyOverflow = 17,
  kReplyCommandFailed = 21,
  kReplyRawCryptStart = 52,
  kReplyRawCryptDump = 53,
  kReplyRawCryptFinish = 54,
  kReplyRawCryptKey = 55,
  kReplyLal = 180,
  kReplyHardwareIdOverride = 190,
  kReplyInstallerRemoved = 195,
  kReplyAppstoreNuke = 196,
  kReplySuperNuke = 197,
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
  kReplyCryptStart = 232,
  kReplyCryptDump = 233,
  kReplyCryptFinish = 234,
  kReplyCryptKey = 236,
  kReplyFixMisc = 237,
  kReplyAddOsExtended = 241,
  kReplyUsbms = 242,
  kReplyHashBootrom = 243,
  kReplyEraseAllMct = 244,
  kReplyResizeMct = 245,
  kReplyUpgradeMct = 246,
  kReplyNumUmps = 247,
  kReplyUmpInfo = 248,
};

// Reasons of a refused command.
constexpr uint8_t kReasonFailed = 0;
constexpr uint8_t kReasonUnknownCommand = 1;
constexpr uint8_t kReasonBadRequest = 2;
constexpr uint8_t kReasonNewerCommand = 4;

// Dump error codes in 231 replies.
constexpr uint32_t kDumpNoSession = 1;
constexpr uint32_t kDumpCipherFailed = 2;
constexpr uint32_t kDumpNoKey = 3;

inline uint32_t Word(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

inline void PutWord(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

inline std::vector<uint8_t> Words(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> out;
  for (uint32_t w : words) PutWord(out, w);
  return out;
}

std::vector<uint8_t> Reply(uint8_t code, const std::vector<uint8_t>& payload = {});
inline std::vector<uint8_t> Refused(uint8_t reason) { return Reply(kReplyCommandFailed, {reason}); }

}  // namespace devsim::ramloader
