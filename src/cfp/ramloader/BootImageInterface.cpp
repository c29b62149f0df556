/*
 * Drives a device's RAM-resident loader over a Transport by exchanging one request packet for one
 * reply at a time. Most public methods fill the shared send buffer through SendPayload(), describe
 * the exchange in a Request, and pass it to RequestLoop, which sends, waits, judges and retries.
 * On success the answer lies in the shared receive buffer, with its size in replyLength_, and must
 * be read before the next request overwrites it. Handshake opens the loader channel and loads the
 * flash layout into the memory map, so it belongs before the other commands. Nothing here locks,
 * so calls on one object must not overlap.
 */
#include "cfp/ramloader/BootImageInterface.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <thread>

#include "cfp/model/metrics/Bootrom.h"
#include "cfp/model/memory/FlashChipTables.h"
#include "cfp/model/hwversion/HardwareSpecifics.h"
#include "cfp/model/metrics/LittleEndian.h"
#include "cfp/model/memory/MemoryMap.h"
#include "cfp/model/Notifier.h"
#include "cfp/model/ResultCodes.h"
#include "cfp/ramloader/UMPPartition.h"
#include "cfp/transport/Transport.h"

namespace QOR_CFP {

using namespace RamLoader;

// The pointers are stored as given and nothing here frees them, so they must outlive this object.
// The transport is used at once and must not be null. The map and hardware are tested for null in
// Handshake, but EraseSectors needs a real map.
BootImageInterface::BootImageInterface(MemoryMap* map, HardwareSpecifics* hardware, Transport* transport,
                                       Notifier* notifier)
    : map_(map), hardware_(hardware), transport_(transport), notifier_(notifier) {
  // USB gets its own reply waits, 1 second and 60 seconds; other transports keep the defaults that
  // waits_ starts with.
  if (transport_->Kind() == kTransportUsb) {
    waits_.shortReply = 1000;
    waits_.longReply = 60000;
  }
}

void BootImageInterface::Log(int level, const char* text) { notifier_->Log(level, text); }

// Formats into a fixed 256-byte line; longer text is cut at 255 characters rather than
// overflowing.
void BootImageInterface::Logf(int level, const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  notifier_->Log(level, line);
}

// Reads the steady clock, which does not jump when the system time is changed. Only differences
// between two results mean anything.
int64_t BootImageInterface::NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void BootImageInterface::Pause(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Takes 16 bytes off the smaller of the transport's frame limit and this object's buffer. A
// 1024-byte limit, with a buffer at least that large, gives 1008; a limit of 16 or less gives 0
// instead of wrapping to a huge size_t.
size_t BootImageInterface::MaxPayload() const {
  // The frame limit, within this endpoint's own buffers.
  const int frame = std::min(transport_->MaxFrameSize(), static_cast<int>(kBufferSize)) - 16;
  return frame > 0 ? static_cast<size_t>(frame) : 0;
}

// ---------------------------------------------------------------- packets

int BootImageInterface::Send(uint8_t command, uint8_t subCommand, size_t payloadLength) {
  const size_t total = FinishPacket(send_, command, subCommand, std::min(payloadLength, kMaxPayload));
  return transport_->SendFrame(send_, static_cast<int>(total));
}

// Keeps two kinds of outcome apart: the return value reports the transport, while *code holds
// either the reply's code or a status for a missing or unusable frame. A caller must check the
// return value first, because *code is not set when the transport fails.
int BootImageInterface::Receive(int* code, int timeoutMs) {
  // Cleared first, so that a wait ending without a usable frame cannot leave the size of an
  // earlier reply behind.
  replyLength_ = 0;
  for (;;) {
    int length = -1;
    const int rc = transport_->ReceiveFrame(receive_, &length, static_cast<int>(kBufferSize), timeoutMs);
    if (rc != kOk) return rc;
    if (length < 0) {
      *code = kStatusNothing;
      return kOk;
    }
    // Line noise: wait for the next frame.
    if (length < 2) continue;
    if (static_cast<size_t>(length) > kBufferSize) {
      *code = kStatusBadLength;
      return kOk;
    }
    *code = CheckReply(receive_, static_cast<size_t>(length), &replyLength_);
    return kOk;
  }
}

void BootImageInterface::Purge() { transport_->Purge(false, -1, -1); }

// ----------------------------------------------------------- request loop

int BootImageInterface::CheckCode(int code, int expected) {
  if (code == expected) return kOk;
  switch (code) {
    case kStatusCrcMismatch:
      Log(kLogWarning, "CRC error on host");
      return kUnexpectedReply;
    case kReplyCommandFailed: {
      // The first payload byte carries the reason; an empty failure reply counts as reason 0,
      // which avoids reading stale buffer contents.
      const int reason = replyLength_ > 0 ? ReplyPayload()[0] : 0;
      if (reason == 4) {
        Log(kLogWarning, "Command is not supported on this device");
        return kUnsupportedCommand;
      }
      Logf(kLogWarning, "Command failed: %d", reason);
      return kUnexpectedReply;
    }
    case kReplyAccessDenied:
      Log(kLogWarning, "Failure: missing required access permissions");
      return kAccessDenied;
    case kStatusNothing:
      Log(kLogProgress, "Command failed due to timeout");
      return kUnexpectedReply;
    case kReplyNoVekta:
      Log(kLogWarning, "USB driver does not support VEKTA");
      return kNoToolAuthentication;
    case kReplySecurityFailure:
      Log(kLogWarning, "Security Failure on device");
      return kSecurityFailure;
    default:
      Logf(kLogWarning, "Unexpected response. Expecting %d, Actual %d", expected, code);
      return kUnexpectedReply;
  }
}

// Looks at lastCode_ for refusals that repeating the same address and length could not cure. Here
// kOk does not mean success: it means no such refusal was found and the retry logic may go on.
int BootImageInterface::FlashFailure(const Request& request) {
  switch (lastCode_) {
    case kReplyRangeError:
      Log(request.rangeLevel, "The flash region specified is out of range.  Check Address and length");
      return kBadArgument;
    case kReplyMisaligned:
      Log(request.alignLevel, request.flash == FlashFailures::kDwordWord
                                  ? "Failure: Address / length specified is not a multiple of a DWORD / WORD"
                                  : "Failure: Address or length specified is not a multiple of a DWORD");
      return kBadArgument;
    case kReplyOverflow:
      Log(kLogWarning, "Failure: overflow");
      return kBadArgument;
    default:
      return kOk;
  }
}

// Runs one complete exchange. The payload must be in the send buffer beforehand and stay untouched
// until this returns, since each retry sends it again. Up to kRetries repeats follow the first
// attempt, so kRetries + 1 sends in all. A transport error ends the loop immediately; a missing,
// damaged or unexpected reply is what leads to a retry.
int BootImageInterface::RequestLoop(const Request& request) {
  if (request.requestText != nullptr) Log(request.requestLevel, request.requestText);
  // Done before the send, here and on each retry, so that purging cannot discard the answer to the
  // request about to go out.
  Purge();
  int rc = Send(request.command, request.sub, request.payloadLength);
  // A request may replace transport send errors with a result of its own; zero means it has none
  // and the real error is returned.
  if (rc != kOk) return request.sendErrorResult != 0 ? request.sendErrorResult : rc;
  for (int retries = 0;; ++retries) {
    int code = 0;
    rc = Receive(&code, request.timeoutMs);
    if (rc != kOk) return rc;
    lastCode_ = code;
    int result = CheckCode(code, request.expected);
    // A reply with the right code must also be long enough, or exactly minReply long when
    // exactReply is set. This check is what lets callers read fixed offsets without testing the
    // length themselves.
    if (result == kOk && (replyLength_ < request.minReply || (request.exactReply && replyLength_ != request.minReply))) {
      Logf(kLogWarning, "Reply of %u bytes where %u were expected", static_cast<unsigned>(replyLength_),
           static_cast<unsigned>(request.minReply));
      result = kUnexpectedReply;
      // Replaces the accepted code, so lastCode_ does not suggest that a reply of the wrong size
      // was good.
      lastCode_ = -1;
    }
    if (result == kOk) return kOk;
    if (result != kUnexpectedReply) return result;
    // Only requests marked as flash operations treat range, alignment and overflow codes as final;
    // for the others these codes are ordinary unexpected replies and are retried.
    if (request.flash != FlashFailures::kNone) {
      const int failure = FlashFailure(request);
      if (failure != kOk) return failure;
    }
    if (retries == kRetries) {
      Log(kLogError, request.failureText);
      return kNoValidResponse;
    }
    if (request.retryText != nullptr &&
        (!request.retryTextOnZeroWord || (replyLength_ >= 4 && ReadLE32(ReplyPayload()) == 0)))
      Log(kLogWarning, request.retryText);
    Pause(waits_.retryPause);
    if (request.requestTextEachTry && request.requestText != nullptr)
      Log(request.requestLevel, request.requestText);
    Purge();
    rc = Send(request.command, request.sub, request.payloadLength);
    if (rc != kOk) return request.sendErrorResult != 0 ? request.sendErrorResult : rc;
  }
}

// -------------------------------------------------------------- handshake

int BootImageInterface::Handshake(uint32_t ramImageType) {
  const bool flag = hardware_ != nullptr && hardware_->GetHandshakeFlag();
  const bool flashId = hardware_ != nullptr && hardware_->HasOption(512);
  return Handshake(ramImageType, flag, flashId);
}

// Opens the channel, greets the loader, then fetches the flash layout and gives it to the map.
// Success therefore means both that the loader answered and that the map accepted a usable layout.
int BootImageInterface::Handshake(uint32_t ramImageType, bool handshakeFlag, bool useFlashId) {
  Pause(waits_.handshakePause);
  Log(kLogProgress, "Requesting BootImage Handshake");
  int rc = transport_->Open(kChannelRamLoader, -1);
  if (rc != kOk) return rc;
  // These four image types go ahead whatever the flag says. With handshakeFlag set, type 10
  // continues while type 3 returns kFailed. The channel has already been opened by then and is not
  // closed here.
  const bool always = ramImageType == 1 || ramImageType == 2 || ramImageType == 10 || ramImageType == 11;
  if (!always && handshakeFlag) return kFailed;
  // Both words are sent as zero.
  std::memset(SendPayload(), 0, 8);
  Request request{.command = kCmdHandshake,
                  .payloadLength = 8,
                  .expected = kReplyHandshake,
                  .timeoutMs = waits_.shortReply,
                  .requestText = nullptr,
                  .failureText = "HANDSHAKE failed"};
  rc = RequestLoop(request);
  if (rc != kOk) return rc;
  Log(kLogProgress, "Connected to BootImage");
  Log(kLogProgress, "Connected to RAM Image");
  uint8_t info[kFlashInfoSize] = {};
  // Both calls deliver the same form, 20-byte records of five little-endian words, so the decoding
  // below need not know which one ran.
  rc = useFlashId ? GetFlashId(info) : GetFlashRegionsInfo(info);
  if (rc != kOk) return rc;
  FlashDescriptor descriptors[kMaxFlashDescriptors];
  for (int i = 0; i < kMaxFlashDescriptors; ++i) {
    const uint8_t* record = info + 20 * i;
    descriptors[i] = FlashDescriptor{static_cast<int32_t>(ReadLE32(record)), ReadLE32(record + 4),
                                     ReadLE32(record + 8), ReadLE32(record + 12), ReadLE32(record + 16)};
  }
  // Three things can make the layout unusable: no map, a map that rejects the records, or one that
  // still reports no flash information after taking them.
  if (map_ == nullptr || !map_->SetFlashInfo(descriptors) || !map_->HasFlashInfo()) return kFlashInfoUnusable;
  return kOk;
}

// Sends the command without waiting for an answer, once over USB and four times on other
// transports. Only the result of the last send is returned, so success says nothing about the
// earlier ones or about the device having acted.
int BootImageInterface::Exit() {
  Log(kLogProgress, "Requesting BootImage Exit");
  const int sends = transport_->Kind() == kTransportUsb ? 1 : 4;
  int rc = kOk;
  for (int i = 0; i < sends; ++i) rc = Send(kCmdExit, 128, 0);
  return rc;
}

// Like Exit, sends without waiting for a reply and returns the last result, but repeats four times
// on every transport, USB included.
int BootImageInterface::FreshnessSeal() {
  Log(kLogProgress, "Requesting Freshness Seal");
  int rc = kOk;
  for (int i = 0; i < 4; ++i) rc = Send(kCmdFreshnessSeal, 128, 0);
  return rc;
}

// ------------------------------------------------------- flash description

int BootImageInterface::GetFlashId(uint8_t* info) {
  Request request{.command = kCmdGetFlashId,
                  .expected = kReplyData,
                  .timeoutMs = waits_.longReply,
                  .requestText = "Retrieving Flash IDs",
                  .failureText = "GET_FLASH_ID failed"};
  const int rc = RequestLoop(request);
  if (rc != kOk) return rc;
  std::memset(info, 0, kFlashInfoSize);
  // Whole entries only, limited to what info can hold: a 30-byte reply yields two entries and its
  // last 6 bytes are ignored.
  const size_t count = std::min(replyLength_ / 12, kFlashInfoSize / 20);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* entry = ReplyPayload() + 12 * i;
    const uint32_t id = ReadLE32(entry);
    uint8_t* descriptor = info + 20 * i;
    // An ID of all ones is stored as 1 in the first word and 0 in the second; any other ID gives 0
    // followed by the ID itself. The entry's remaining 8 bytes become words three and four, and
    // the fifth stays zero from the memset.
    WriteLE32(descriptor, id == 0xFFFFFFFFu ? 1 : 0);
    WriteLE32(descriptor + 4, id == 0xFFFFFFFFu ? 0 : id);
    std::memcpy(descriptor + 8, entry + 4, 8);
  }
  Log(kLogProgress, "Got Flash ID");
  return kOk;
}

// Accepts two record sizes and always delivers 20-byte records. A zero first word marks the reply
// as 16-byte records, which are widened in place; otherwise the bytes are kept as received. A
// short reply leaves zeros at the end.
int BootImageInterface::GetFlashRegionsInfo(uint8_t* info) {
  Request request{.command = kCmdGetFlashRegionsInfo,
                  .expected = kReplyFlashRegionsInfo,
                  .timeoutMs = waits_.longReply,
                  .requestText = "Retrieving Flash Regions Info",
                  .failureText = "GET_FLASH_REGIONS_INFO failed"};
  const int rc = RequestLoop(request);
  if (rc != kOk) return rc;
  std::memset(info, 0, kFlashInfoSize);
  const size_t copied = std::min(replyLength_, kFlashInfoSize);
  std::memcpy(info, ReplyPayload(), copied);
  if (copied >= 4 && ReadLE32(info) == 0) {
    // 16-byte records: each gets a zero fifth word.
    for (size_t i = 7; i >= 1; --i) {
      if (16 * i + 16 <= copied) std::memmove(info + 20 * i, info + 16 * i, 16);
      else std::memset(info + 20 * i, 0, 16);
      std::memset(info + 20 * i + 16, 0, 4);
    }
    // Record 0 is already in place. Its fifth word covers the four bytes where record 1 used to
    // begin, so it can be cleared only after the loop has moved that record.
    std::memset(info + 16, 0, 4);
  }
  Log(kLogProgress, "Got Flash Regions Info");
  return kOk;
}

// ------------------------------------------------------------- reads

int BootImageInterface::CopyRead(uint8_t command, const char* requestText, const char* gotText,
                                 const char* failureText, uint8_t* buffer, size_t size, size_t* copied,
                                 const char* retryText) {
  const uint8_t expected = command == kCmdGetMemCfgTable ? kReplyMemCfgTable : kReplyData;
  Request request{.command = command,
                  .expected = expected,
                  .timeoutMs = waits_.longReply,
                  .requestText = requestText,
                  .failureText = failureText,
                  .retryText = retryText};
  const int rc = RequestLoop(request);
  if (rc != kOk) return rc;
  const size_t n = std::min(replyLength_, size);
  std::memcpy(buffer, ReplyPayload(), n);
  if (copied != nullptr) *copied = n;
  Log(kLogProgress, gotText);
  return kOk;
}

int BootImageInterface::GetMetrics(uint8_t* buffer, size_t size, size_t* copied) {
  return CopyRead(kCmdGetMetrics, "Retrieving OS Metrics", "Got OS Metrics", "GET_METRICS failed", buffer, size,
                  copied);
}

// Differs from the other metric reads in also passing a text that is logged before each retry.
int BootImageInterface::GetDSPOSMetrics(uint8_t* buffer, size_t size, size_t* copied) {
  return CopyRead(kCmdGetDSPOSMetrics, "Retrieving DSP OS Metrics", "Got DSP OS Metrics", "GET_DSPOSMETRICS failed",
                  buffer, size, copied, "Failure retrieving metrics.");
}

int BootImageInterface::GetKernelMetrics(uint8_t* buffer, size_t size, size_t* copied) {
  return CopyRead(kCmdGetKernelMetrics, "Retrieving Kernel Metrics", "Got Kernel Metrics",
                  "GET_KERNELMETRICS failed", buffer, size, copied);
}

int BootImageInterface::GetAppMetrics(uint8_t* buffer, size_t size, size_t* copied) {
  return CopyRead(kCmdGetAppMetrics, "Retrieving App Metrics", "Got App Metrics", "GET_APPMETRICS failed", buffer,
                  size, copied);
}

int BootImageInterface::GetInstallerMetrics(uint8_t* buffer, size_t size, size_t* copied) {
  return CopyRead(kCmdGetInstallerMetrics, "Retrieving Installer Metrics", "Got Installer Metrics",
                  "GET_INSTALLER_METRICS failed", buffer, size, copied);
}

int BootImageInterface::GetSVN(uint8_t* buffer, size_t size, size_t* copied) {
  return CopyRead(kCmdGetSvn, "Retrieving SVN", "Got SVN", "GET_SVN failed", buffer, size, copied);
}

int BootImageInterface::GetMemCfgTable(uint8_t* buffer, size_t size, size_t* copied) {
  return CopyRead(kCmdGetMemCfgTable, "Retrieving MCT", "Got MemCfgTable", "GET_MEMCFGTABLE failed", buffer, size,
                  copied);
}

// Mode 0 reads the log and any other mode writes entry to it. The 132-byte payload is the mode
// word followed by the entry, cut to 127 bytes; the cleared last byte keeps it terminated, which
// the request text below relies on.
int BootImageInterface::Lal(uint32_t mode, const char* entry, char* text, size_t size, uint32_t* logLength) {
  uint8_t* payload = SendPayload();
  std::memset(payload, 0, 132);
  WriteLE32(payload, mode);
  if (entry != nullptr) std::memcpy(payload + 4, entry, strnlen(entry, 127));
  // The entry, in double quotes, follows the text of a write.
  char requestText[1024];
  if (mode == 0)
    std::snprintf(requestText, sizeof requestText, "Retrieving Loader Action Log");
  else
    std::snprintf(requestText, sizeof requestText, "Writing to Loader Action Log \"%s\"",
                  reinterpret_cast<const char*>(payload + 4));
  Request request{.command = kCmdLal,
                  .payloadLength = 132,
                  .expected = kReplyLal,
                  .timeoutMs = waits_.longReply,
                  .requestText = requestText,
                  .failureText = "LAL failed",
                  .minReply = static_cast<size_t>(mode == 0 ? 4 : 0)};
  const int rc = RequestLoop(request);
  if (rc != kOk) return rc;
  // This is the length the device states, which can be greater than the text copied below.
  if (mode == 0 && logLength != nullptr) *logLength = ReadLE32(ReplyPayload());
  if (mode == 0 && text != nullptr && size > 0) {
    // At most 511 text bytes, as many as the reply carries and the caller holds.
    const size_t length = std::min<size_t>({ReadLE32(ReplyPayload()), replyLength_ - 4, 511, size - 1});
    std::memcpy(text, ReplyPayload() + 4, length);
    text[length] = '\0';
  }
  Log(kLogProgress, "Got LAL_RESPONSE");
  return kOk;
}

// Sends one mode word and expects it back as the first word of the reply, with the value in the
// second. A different echo returns kFailed without a retry and leaves *value untouched.
int BootImageInterface::ModeEcho(uint8_t command, uint8_t reply, uint32_t mode, const char* requestText,
                                 const char* gotText, const char* failureText, uint32_t* value) {
  WriteLE32(SendPayload(), mode);
  Request request{.command = command,
                  .payloadLength = 4,
                  .expected = reply,
                  .timeoutMs = waits_.longReply,
                  .requestText = requestText,
                  .failureText = failureText,
                  .minReply = 8};
  const int rc = RequestLoop(request);
  if (rc != kOk) return rc;
  Log(kLogProgress, gotText);
  if (ReadLE32(ReplyPayload()) != mode) return kFailed;
  if (value != nullptr) *value = ReadLE32(ReplyPayload() + 4);
  return kOk;
}

// Only modes 0 to 2 are let through; a higher one is refused before anything is sent.
int BootImageInterface::Usbms(uint32_t mode, uint32_t* value) {
  if (mode > 2) return kBadArgument;
  return ModeEcho(kCmdUsbms, kReplyUsbms, mode, "Dealing with USBMS", "Got USBMS", "USBMS failed", value);
}

int BootImageInterface::His(uint32_t mode, uint32_t* value) {
  return ModeEcho(kCmdHis, kReplyHis, mode, "Dealing with HIS", "Got HIS", "HIS failed", value);
}

// The caller must provide 20 writable bytes, since the array size in the parameter is not enforced
// by the language. The digest is written only on success.
int BootImageInterface::HashBootrom(uint8_t digest[20]) {
  WriteLE32(SendPayload(), 0);
  Request request{.command = kCmdHashBootrom,
                  .payloadLength = 4,
                  .expected = kReplyHashBootrom,
                  .timeoutMs = waits_.longReply,
                  .requestText = nullptr,
                  .failureText = "HASH_BOOTROM_RESPONSE failed",
                  .minReply = 20};
  const int rc = RequestLoop(request);
  if (rc != kOk) return rc;
  std::memcpy(digest, ReplyPayload(), 20);
  Log(kLogDetail, "Received HASH_BOOTROM_RESPONSE");
  return kOk;
}

// The reply holds the mask first and the ID second, while SetHWIDOverride takes them the other way
// round. The outputs are filled before that call, so they are valid even if its error is what this
// method returns.
int BootImageInterface::GetHardwareIdOverride(uint32_t* mask, uint32_t* id) {
  Request request{.command = kCmdGetHardwareIdOverride,
                  .expected = kReplyHardwareIdOverride,
                  .timeoutMs = waits_.longReply,
                  .requestText = "Retrieving Hardware Override ID",
                  .failureText = "GET_HARDWARE_ID_OVERRIDE failed",
                  .minReply = 8};
  int rc = RequestLoop(request);
  if (rc != kOk) return rc;
  const uint32_t osMask = ReadLE32(ReplyPayload());
  const uint32_t overrideId = ReadLE32(ReplyPayload() + 4);
  if (mask != nullptr) *mask = osMask;
  if (id != nullptr) *id = overrideId;
  Log(kLogProgress, "Got Hardware Override ID");
  if (bootrom_ != nullptr) rc = bootrom_->SetHWIDOverride(overrideId, osMask);
  return rc;
}

// Translates the device's status word; RequestLoop succeeding only means that a status arrived. A
// status outside the listed ones is logged and returned as kFailed.
int BootImageInterface::AppstoreNuke() {
  Request request{.command = kCmdAppstoreNuke,
                  .expected = kReplyAppstoreNuke,
                  .timeoutMs = waits_.longReply,
                  .requestText = "Appstore NUKE...",
                  .failureText = "APPSTORE_NUKE failed",
                  .minReply = 4};
  const int rc = RequestLoop(request);
  if (rc != kOk) return rc;
  Log(kLogProgress, "Got APPSTORE_NUKE");
  switch (ReadLE32(ReplyPayload())) {
    case 6: return kOk;
    case 3: return kVerifyMismatch;
    case 7: return kNukeRefused;
    case 9: return kRegionNotFound;
    default:
      Log(kLogError, "unknown APPSTORE_NUKE_RESPONSE");
      return kFailed;
  }
}

int BootImageInterface::SuperNuke() {
  Request request{.command = kCmdSuperNuke,
                  .expected = kReplySuperNuke,
                  .timeoutMs = waits_.longReply,
                  .requestText = "Super NUKE...",
                  .failureText = "SUPER_NUKE failed",
                  .minReply = 4};
  const int rc = RequestLoop(request);
  if (rc != kOk) return rc;
  Log(kLogProgress, "Got SUPER_NUKE");
  switch (ReadLE32(ReplyPayload())) {
    case 6: return kOk;
    case 7: return kNukeRefused;
    // Here a missing region is status 8, whereas AppstoreNuke uses 9, and there is no case for 3,
    // so the two switches cannot simply be merged.
    case 8: return kRegionNotFound;
    default:
      Log(kLogError, "unknown SUPER_NUKE_RESPONSE");
      return kFailed;
  }
}

// The reply is two 16-bit little-endian values: bytes 01 00 34 12 give present = true and id =
// 0x1234. The ID is written even when the first value is zero, so check *present before using it.
int BootImageInterface::VendorId(bool* present, uint16_t* id) {
  Request request{.command = kCmdVendorId,
                  .expected = kReplyVendorId,
                  .timeoutMs = waits_.longReply,
                  .requestText = "Retrieving Vendor ID",
                  .failureText = "VendorID failed",
                  .minReply = 4};
  const int rc = RequestLoop(request);
  if (rc != kOk) return rc;
  if (present != nullptr) *present = ReadLE16(ReplyPayload()) != 0;
  if (id != nullptr) *id = ReadLE16(ReplyPayload() + 2);
  Log(kLogProgress, "Got VendorID");
  return kOk;
}

int BootImageInterface::RemoveInstaller() {
  Request request{.command = kCmdRemoveInstaller,
                  .expected = kReplyInstallerRemoved,
                  .timeoutMs = waits_.longReply + waits_.extra,
                  .requestText = "Requesting REMOVE_INSTALLER",
                  .failureText = "REMOVE_INSTALLER failed",
                  .minReply = 1};
  const int rc = RequestLoop(request);
  if (rc != kOk) return rc;
  const uint8_t status = ReplyPayload()[0];
  // These three status values all count as done; any other is logged in hexadecimal and reported
  // as failure.
  if (status == 0 || status == 1 || status == 14) {
    Log(kLogProgress, "Received INSTALLER_REMOVED");
    return kOk;
  }
  Logf(kLogError, "Error removing installer partition: %X", status);
  return kFailed;
}

// The result depends on the first of three reply words, where only 1 is success. The counts in the
// other two are logged but not returned to the caller.
int BootImageInterface::FixMisc() {
  SendPayload()[0] = 0xFF;
  Request request{.command = kCmdFixMisc,
                  .payloadLength = 1,
                  .expected = kReplyFixMisc,
                  .timeoutMs = waits_.longReply,
                  .requestText = "FixMisc",
                  .failureText = "FIXMISC_COMMAND failed",
                  .minReply = 12};
  const int rc = RequestLoop(request);
  if (rc != kOk) return rc;
  Log(kLogProgress, "Received FIXMISC_RESPONSE");
  const uint8_t* reply = ReplyPayload();
  // Large enough for the worst case: 45 fixed characters, three numbers of up to 11 characters and
  // the terminator make 79.
  char line[80];
  std::snprintf(line, sizeof line, "success=%d, numBlocksRemapped=%d, totalBadBlocks=%d",
                static_cast<int>(ReadLE32(reply)), static_cast<int>(ReadLE32(reply + 4)),
                static_cast<int>(ReadLE32(reply + 8)));
  Log(kLogProgress, line);
  if (ReadLE32(reply) == 1) {
    Log(kLogProgress, "FIXMISC_RESPONSE returned SUCCESS");
    return kOk;
  }
  Log(kLogProgress, "FIXMISC_RESPONSE returned FAIL");
  return kFailed;
}

// Waits longer than the plain reads. The retry text is tied to a zero first word, so a timeout or
// an empty failure reply does not log it.
int BootImageInterface::AddOSExtended() {
  Request request{.command = kCmdAddOSExtended,
                  .expected = kReplyAddOSExtended,
                  .timeoutMs = waits_.longReply + waits_.extra,
                  .requestText = "Requesting ADD_OS_EXTENDED",
                  .requestLevel = kLogTrace,
                  .failureText = "ADD_OS_EXTENDED failed",
                  .retryText = "ADD_OS_EXTENDED failed",
                  .retryTextOnZeroWord = true};
  const int rc = RequestLoop(request);
  if (rc != kOk) return rc;
  Log(kLogProgress, "Received ADD_OS_EXTENDED");
  return kOk;
}

// pin must not be null; it is written only after a reply of at least four bytes has been accepted.
int BootImageInterface::GetDevicePin(uint32_t* pin) {
  Request request{.command = kCmdGetDevicePin,
                  .expected = kReplyDevicePin,
                  .timeoutMs = waits_.longReply,
                  .requestText = "Getting the Device PIN",
                  .failureText = "GET_DEVICE_PIN failed",
                  .minReply = 4};
  const int rc = RequestLoop(request);
  if (rc != kOk) return rc;
  *pin = ReadLE32(ReplyPayload());
  Log(kLogProgress, "Got Device PIN");
  return kOk;
}

// The expected reply code alone is not success: the first payload byte must be 1, and any other
// value gives kFailed without another attempt.
int BootImageInterface::UpgradeMctToResizable() {
  SendPayload()[0] = 0xFF;
  Request request{.command = kCmdUpgradeMctToResizable,
                  .payloadLength = 1,
                  .expected = kReplyUpgradeMct,
                  .timeoutMs = waits_.longReply,
                  .requestText = "Upgrading MCT to resizable partitions.",
                  .failureText = "UPGRADE_MCT_TO_RESIZABLE failed",
                  .minReply = 1};
  const int rc = RequestLoop(request);
  if (rc != kOk) return rc;
  Log(kLogProgress, "Received DONE_UPGRADE_MCT_TO_RESIZABLE");
  if (ReplyPayload()[0] != 1) return kFailed;
  Log(kLogProgress, "Upgrading MCT to resizable successful");
  return kOk;
}

// Sends the partition and size unchecked as two little-endian words, leaving the device to judge
// them; a status byte other than 1 becomes kFailed.
int BootImageInterface::ResizeMctPartition(uint32_t partition, uint32_t bytes) {
  WriteLE32(SendPayload(), partition);
  WriteLE32(SendPayload() + 4, bytes);
  Request request{.command = kCmdResizeMctPartition,
                  .payloadLength = 8,
                  .expected = kReplyResizeMctPartition,
                  .timeoutMs = waits_.longReply,
                  .requestText = "Resizing MCT partition.",
                  .failureText = "RESIZE_MCT_PARTITION failed",
                  .minReply = 1};
  const int rc = RequestLoop(request);
  if (rc != kOk) return rc;
  Log(kLogProgress, "Finished resizing MCT partition");
  return ReplyPayload()[0] == 1 ? kOk : kFailed;
}

// The first reply word is a status and the second the count. *count is written only for status 0,
// so callers must not read it after an error.
int BootImageInterface::GetNumUmps(uint32_t* count) {
  Request request{.command = kCmdGetNumUmps,
                  .expected = kReplyNumUmps,
                  .timeoutMs = waits_.longReply,
                  .requestText = "Retrieving the Number of UMPs",
                  .failureText = "GET_NUM_UMPS failed",
                  .minReply = 8};
  const int rc = RequestLoop(request);
  if (rc != kOk) return rc;
  Log(kLogProgress, "Got number of UMPs");
  switch (ReadLE32(ReplyPayload())) {
    case 0:
      *count = ReadLE32(ReplyPayload() + 4);
      return kOk;
    case 1:
      Log(kLogWarning, "The ramimage UMPStore failed to initialize.");
      return kUMPStoreNotInitialised;
    default:
      Log(kLogError, "unknown GET_NUM_UMPS_RESPONSE");
      return kFailed;
  }
}

// Reads one record by index, the first reply word again being a status. Only status 0 touches
// record, and its Fill result is then returned as this method's own.
int BootImageInterface::GetUmpInfo(uint32_t index, UMPPartition* record) {
  WriteLE32(SendPayload(), index);
  Request request{.command = kCmdGetUmpInfo,
                  .payloadLength = 4,
                  .expected = kReplyUmpInfo,
                  .timeoutMs = waits_.longReply,
                  .requestText = "Retrieving UMP Information",
                  .failureText = "GET_UMP_INFO failed",
                  .minReply = 16};
  const int rc = RequestLoop(request);
  if (rc != kOk) return rc;
  Log(kLogProgress, "Got UMP info");
  const uint8_t* reply = ReplyPayload();
  switch (ReadLE32(reply)) {
    case 0:
      return record->Fill(ReadLE32(reply + 4), ReadLE32(reply + 8), ReadLE32(reply + 12), reply + 16,
                          replyLength_ - 16);
    case 1:
      Log(kLogWarning, "The ramimage UMPStore failed to initialize.");
      return kUMPStoreNotInitialised;
    case 2:
      Log(kLogWarning, "The UMP index is out of range.");
      return kBadArgument;
    case 3:
      Log(kLogWarning, "Error retrieving UMP info from device.");
      return kUMPInfoError;
    default:
      Log(kLogError, "unknown GET_NUM_UMPS_RESPONSE");
      return kFailed;
  }
}

// ---------------------------------------------------------- flash routines

int BootImageInterface::EraseSectors(const MemoryRegion& region, bool progress, uint32_t eraseType,
                                     const uint8_t* digest, bool* erased, uint64_t progressTotal,
                                     uint64_t progressDone) {
  if (!region.IsValid()) return kBadArgument;
  if (region.GetLength() == 0) return kOk;
  const bool blocks = region.IsBlockUnits();
  uint64_t first = region.GetStart();
  uint64_t last = region.GetEnd();
  uint32_t blockSize = 0;
  // Block regions are turned into byte addresses so that one loop serves both kinds. With a block
  // size of 0x20000, blocks 2 to 3 become 0x40000 to 0x7FFFF; the + 1 and - 1 are there because
  // the end is inclusive.
  if (blocks) {
    blockSize = map_->GetSectorSize(0);
    if (blockSize == 0) return kFailed;
    first *= blockSize;
    last = (last + 1) * blockSize - 1;
  }
  // The end must fit in 32 bits and lie in a sector the map knows. Checking this before the loop
  // means nothing is erased for a region that runs past the known flash.
  if (last > 0xFFFFFFFFu || map_->GetSectorSize(static_cast<uint32_t>(last)) == 0) return kFailed;
  uint64_t address = map_->AlignDownToSector(static_cast<uint32_t>(first));
  // The 64-bit address matters at the top of the range: stepping past 0xFFFFFFFF ends the loop,
  // where a 32-bit value would wrap to 0 and continue.
  while (address <= last) {
    const uint32_t sectorSize = map_->GetSectorSize(static_cast<uint32_t>(address));
    if (sectorSize == 0) return kFailed;
    // Clips the sector to the region. With 0x10000-byte sectors and a region from 0x18000 to
    // 0x2FFFF, the first pass sends address 0x10000 with length 0x8000, the second 0x20000 with
    // length 0x10000.
    const uint64_t from = std::max(address, first);
    const uint64_t to = std::min(address + sectorSize - 1, last);
    if (progress) {
      // Work done in earlier regions is added in. With a total of 0x40000, 0x20000 done before and
      // 0x10000 passed here, the result is 75 percent.
      const uint64_t passed = from - first + progressDone;
      notifier_->Progress(kStageErase, progressTotal != 0 ? static_cast<int>(passed * 100 / progressTotal) : 0,
                          static_cast<int>(address));
    }
    uint8_t* payload = SendPayload();
    // The buffer is shared by all commands and is rebuilt for each sector. The layout is address
    // or block number at 0, byte length at 4, digest at 8 to 27 and erase type at 28; without a
    // digest those 20 bytes go out as zeros.
    std::memset(payload, 0, 32);
    const uint32_t where = blocks ? static_cast<uint32_t>(address / blockSize) : static_cast<uint32_t>(address);
    WriteLE32(payload, where);
    WriteLE32(payload + 4, static_cast<uint32_t>(to - from + 1));
    if (eraseType == 2 && digest != nullptr) std::memcpy(payload + 8, digest, 20);
    WriteLE32(payload + 28, eraseType);
    char text[64];
    if (blocks) std::snprintf(text, sizeof text, "Requesting ERASE_SECTOR 0x%X:0x%08X", where, static_cast<uint32_t>(to - from + 1));
    else std::snprintf(text, sizeof text, "Requesting ERASE_SECTOR 0x%08X", where);
    Request request{.command = kCmdEraseSector,
                    .payloadLength = 32,
                    .expected = kReplyEraseSector,
                    .timeoutMs = waits_.longReply + waits_.extra,
                    .requestText = text,
                    .requestLevel = kLogDetail,
                    .failureText = "ERASE_SECTOR failed",
                    .minReply = static_cast<size_t>(eraseType == 2 ? 1 : 0),
                    .flash = FlashFailures::kDwordWord};
    const int rc = RequestLoop(request);
    if (rc != kOk) return rc;
    // Overwritten on each pass, so after several sectors it holds the answer for the last one.
    if (eraseType == 2 && erased != nullptr) *erased = ReplyPayload()[0] != 0;
    Log(kLogDetail, "Received DONE_ERASE_SECTOR");
    address += sectorSize;
  }
  // The loop reports the position before each sector, so this last call is what brings the display
  // to the end. Without a total it reports 100.
  if (progress) {
    const uint64_t passed = last - first + 1 + progressDone;
    notifier_->Progress(kStageErase, progressTotal != 0 ? static_cast<int>(passed * 100 / progressTotal) : 100,
                        static_cast<int>(last));
  }
  return kOk;
}

// A failure to send is returned as kUnsupportedCommand instead of the transport's error. Once a
// reply arrives, a first byte of 0 means failure and any other value success.
int BootImageInterface::EraseAllMct() {
  Request request{.command = kCmdEraseAllMct,
                  .expected = kReplyEraseAllMct,
                  .timeoutMs = waits_.longReply + waits_.extra,
                  .requestText = "Requesting ERASE_ALL_MCT",
                  .requestLevel = kLogDetail,
                  .requestTextEachTry = true,
                  .failureText = "ERASE_ALL_MCT failed",
                  .minReply = 1,
                  .flash = FlashFailures::kDwordWord,
                  .sendErrorResult = kUnsupportedCommand};
  const int rc = RequestLoop(request);
  if (rc != kOk) return rc;
  Log(kLogDetail, "Received DONE_ERASE_ALL_MCT");
  if (ReplyPayload()[0] == 0) {
    notifier_->Print("ERASE_ALL_MCT failed");
    return kNoValidResponse;
  }
  return kOk;
}

// Reads one piece of flash in a single exchange; larger ranges have to be split by the caller. The
// reply must be exactly count bytes long, so a short or long one is retried, and destination is
// written only when the full amount has arrived.
int BootImageInterface::ReadFlash(uint8_t* destination, uint32_t address, uint32_t count) {
  // A reply never carries more than one buffer's payload.
  if (count > kMaxPayload) return kBadArgument;
  WriteLE32(SendPayload(), address);
  WriteLE32(SendPayload() + 4, count);
  char text[64];
  std::snprintf(text, sizeof text, "Requesting data: 0x%08X, 0x%08X bytes", address, count);
  Request request{.command = kCmdFlashDump,
                  .payloadLength = 8,
                  .expected = kReplyFlashDump,
                  .timeoutMs = transport_->DefaultTimeout(static_cast<int>(count), 100),
                  .requestText = text,
                  .requestLevel = kLogDetail,
                  .requestTextEachTry = true,
                  .failureText = "FLASH_DUMP failed",
                  .minReply = count,
                  .exactReply = true,
                  .flash = FlashFailures::kDwordWord};
  const int rc = RequestLoop(request);
  if (rc != kOk) return rc;
  std::memcpy(destination, ReplyPayload(), count);
  Log(kLogDetail, "Received DONE_FLASH_DUMP");
  return kOk;
}

// Allows 200 ms for each full 64 KiB plus a base of 25 such steps. Zero bytes give 5000 ms and 1
// MiB gives (16 + 25) * 200 = 8200 ms. From 303 steps upwards the result stays at 65535 ms.
int BootImageInterface::CrcVerifyTimeout(uint64_t bytes) {
  const uint64_t ms = (bytes / 0x10000 + 25) * 200;
  return static_cast<int>(std::min<uint64_t>(ms, 0xFFFF));
}

// Asks the device for the checksum of a region and returns it in *crc; comparing it with an
// expected value is left to the caller. Start and length are sent in the region's own units, bytes
// or blocks.
int BootImageInterface::CrcVerify(const MemoryRegion& region, uint32_t seed, uint32_t* crc) {
  uint8_t* payload = SendPayload();
  // Everything after the seed is sent as zero.
  std::memset(payload, 0, 32);
  WriteLE32(payload, region.GetStart());
  WriteLE32(payload + 4, region.GetLength());
  WriteLE32(payload + 8, seed);
  char text[64];
  std::snprintf(text, sizeof text, "Requesting DO_CRC_VERIFY 0x%08x-0x%08X", region.GetStart(), region.GetEnd());
  Request request{.command = kCmdDoCrcVerify,
                  .payloadLength = 32,
                  .expected = kReplyCrcVerify,
                  .timeoutMs = CrcVerifyTimeout(map_ != nullptr ? region.GetLengthBytes(*map_) : region.GetLength()),
                  .requestText = text,
                  .requestLevel = kLogDetail,
                  .requestTextEachTry = true,
                  .failureText = "CRC_VERIFY failed",
                  .minReply = 4,
                  .flash = FlashFailures::kDword};
  const int rc = RequestLoop(request);
  if (rc != kOk) return rc;
  *crc = ReadLE32(ReplyPayload());
  Log(kLogDetail, "Received CRC_VERIFY");
  return kOk;
}

}  // namespace QOR_CFP
