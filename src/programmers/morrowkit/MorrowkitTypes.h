#pragma once
// Records, callbacks and result codes of the Java VM loader library.

#include <chrono>
#include <cstdint>
#include <functional>

// The password for (maximum attempts or -1, attempts left), or null for
// none. The text stays the caller's; the library keeps no copy.
using MorrowkitPasswordCallback = std::function<const char*(int first, int second)>;
using MorrowkitLogCallback = std::function<void(const char* line)>;
// (total, done); false cancels where a command honours it.
using MorrowkitProgressCallback = std::function<bool(uint32_t total, uint32_t done)>;

struct MorrowkitDeviceInfo {
  uint32_t hardwareId;
  uint32_t pin;
  uint32_t osVersion;
  uint32_t vmVersion;
  uint32_t radioId;
  uint32_t vendorId;
  uint32_t activeWafs;
};

struct MorrowkitModuleInfo {
  uint32_t size;
  uint32_t created;
  char name[128];
  char version[64];
  uint32_t flags;
};

// One entry of an archive of sibling cods.
struct MorrowkitSiblingInfo {
  uint32_t offset;  // the entry's bytes in the archive file
  uint32_t size;
  uint8_t digest[20];  // SHA-1 of the entry's cod bytes
};

struct MorrowkitScreenInfo {
  uint32_t size;
  uint16_t value1;
  uint16_t value2;
  uint16_t value3;
  uint16_t value4;
};

// How long the link waits; fixed for a link when it connects.
struct MorrowkitTimings {
  std::chrono::milliseconds replyTimeout{30000};   // any awaited frame or byte
  std::chrono::milliseconds readInterval{1000};    // one serial read call; the sync answer
  std::chrono::milliseconds readyPoll{100};        // between DSR checks (50 of them)
  std::chrono::milliseconds speedSwitchPause{1000};
  std::chrono::milliseconds closeWait{5000};       // for the USB channel's close event
};

namespace morrowkit {

inline constexpr int kUsbPortKind = 3;
inline constexpr uint32_t kMaxPayload = 2040;

// Results.
inline constexpr int kOk = 0;
inline constexpr int kNoLink = 1;
inline constexpr int kSpeedNotSupported = 2;
inline constexpr int kOpenFailed = 3;
inline constexpr int kNoValidReply = 5;
inline constexpr int kHandshakeFailed = 6;
inline constexpr int kFileNotOpened = 8;
inline constexpr int kFileIoFailed = 9;
inline constexpr int kNotModuleFile = 10;  // no cod or archive, invalid, or too large
inline constexpr int kBufferTooSmall = 11;
inline constexpr int kSyncFailed = 12;
inline constexpr int kOutOfMemory = 14;
inline constexpr int kBadName = 15;
inline constexpr int kCancelled = 18;
inline constexpr int kLinkOpen = 20;
inline constexpr int kWriteFailed = 21;
inline constexpr int kBadDisplay = 22;
inline constexpr int kNotArchive = 27;    // a plain cod where an archive was asked for
inline constexpr int kWrongFileKind = 28; // an archive for a plain cod's question, or the reverse
inline constexpr int kNoCods = 33;        // a descriptor naming no cod, or none loaded
inline constexpr int kNoPortObject = 35;
inline constexpr int kNothingLoaded = 37;
inline constexpr int kDescriptorTooLarge = 38;
inline constexpr int kValueTooLong = 39;

// Commands and replies.
inline constexpr uint8_t kRefusal = 0;
inline constexpr uint8_t kDone = 100;
inline constexpr uint8_t kPassword = 101;  // the host's answer; the device's "welcome"
inline constexpr uint8_t kPasswordWanted = 102;  // also the host's speed switch
inline constexpr uint8_t kNextChunk = 104;
inline constexpr uint8_t kMoreFollows = 110;
inline constexpr uint8_t kCancel = 122;
inline constexpr uint8_t kBye = 141;
inline constexpr uint8_t kResetWanted = 120;

inline constexpr uint8_t kRefuseCheckValue = 2;
inline constexpr uint8_t kRefuseUnexpected = 4;

}  // namespace morrowkit

// For links connected after the call (tests shorten the waits).
void MorrowkitSetTimings(const MorrowkitTimings& timings);
MorrowkitTimings MorrowkitGetTimings();
