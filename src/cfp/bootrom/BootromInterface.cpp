/*
 * Runs the host side of the bootrom protocol over an injected transport. A command is framed in
 * request_ by Build and sent by Exchange, which retries and leaves the accepted reply in reply_,
 * replyLength_ and parsed_ for the caller to judge. The next exchange overwrites those members, so
 * a reply has to be used before another command is sent. Connect opens the channel, pings until
 * the device answers and may unlock a password. An upload runs write and execute, with setup and
 * verify around the writes when needed, and starts over when the device's answers call for the
 * other sequence.
 */
#include "cfp/bootrom/BootromInterface.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "cfp/model/metrics/LittleEndian.h"
#include "cfp/model/Notifier.h"
#include "cfp/model/ResultCodes.h"
#include "cfp/transport/Transport.h"
#include "cfp/transport/PasswordDigest.h"

namespace QOR_CFP {

using namespace Bootrom;

namespace {

// Retries come on top of the first try: 10 means up to 11 sends of a command, and 5 means up to 6
// sends of the exit request.
constexpr int kCommandRetries = 10;
constexpr int kExitRetries = 5;
constexpr int kUploadAttempts = 5;

// Milliseconds on the steady clock, so deadlines and elapsed times do not jump when the wall clock
// is set. Only differences between two values mean anything.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// Both pointers are kept but not owned. The transport is asked for its kind right here, so it must
// be valid at construction and outlive this object.
BootromInterface::BootromInterface(Transport* transport, Notifier* notifier)
    : transport_(transport), notifier_(notifier) {
  if (transport_->Kind() == kTransportUsb) {
    pingTimeoutMs_ = 1000;
    commandTimeoutMs_ = 10000;
    Log(kLogWarning, "Using USB timeout values.\n");
  } else {
    pingTimeoutMs_ = 48;
    commandTimeoutMs_ = 500;
  }
}

void BootromInterface::Log(int level, const char* text) { notifier_->Log(level, text); }

// The result is the frame length for Exchange. The largest payload, 8 bytes of address and count
// plus 256 data bytes, fills request_ exactly: 12 + 8 + 256 = 276. A sequence number is used up
// per built request, not per send, so retries repeat the same number.
size_t BootromInterface::Build(uint16_t command, const uint8_t* payload, size_t length) {
  // The counter starts at 0 and wraps; it is never reset.
  return BuildRequest(request_, sizeof request_, sequence_++, command, payload, length);
}

// Resends the same frame until a reply passes the frame, CRC and sequence checks. Transport errors
// end the exchange at once; silence and damaged replies use up an attempt. A result of kOk means
// only that a valid reply came: the caller still has to check its code, response and status.
int BootromInterface::Exchange(size_t requestLength, int retries) {
  // The sequence number sits after the 4-byte CRC and the 4-byte length. It is read back from the
  // frame because sequence_ has already moved on to the next value.
  const uint16_t sequence = ReadLE16(request_ + 8);
  for (int attempt = 0; attempt <= retries; ++attempt) {
    int rc = transport_->SendFrame(request_, static_cast<int>(requestLength));
    if (rc != kOk) return rc;
    int received = -1;
    // Clears the previous reply so that a short one cannot leave older bytes behind it in the
    // buffer.
    std::memset(reply_, 0, sizeof reply_);
    rc = transport_->ReceiveFrame(reply_, &received, kReplyBufferSize, commandTimeoutMs_);
    if (rc != kOk) return rc;
    if (received <= 0) continue;
    if (received > kReplyBufferSize) return kReplyTooLong;
    replyLength_ = received;
    Reply reply;
    FrameCheck check = ParseReply(reply_, static_cast<size_t>(received), &reply);
    const char* problem = nullptr;
    if (check != FrameCheck::kGood) {
      if (check == FrameCheck::kTooShort) Log(kLogError, "ReceivedFrameLength is *way* too short!");
      problem = "Invalid frame returned";
    } else if (reply.status == kStatusBadCrc) {
      problem = "Invalid frame (CRC) sent";
    } else if (reply.sequence != sequence) {
      problem = "Bad sequence number";
    }
    if (problem != nullptr) {
      Log(kLogDetail, problem);
      Log(kLogDetail, "Received invalid SLIP frame");
      // Drops whatever is still queued, so the rest of a broken or late reply is not taken for the
      // answer to the resend.
      transport_->Purge(true, 100, 2000);
      continue;
    }
    parsed_ = reply;
    // Set ahead of the refusals below. kNoValidResponse is returned both for an unknown command
    // and for exhausted retries, and a caller that zeroed lastStatus_ beforehand can tell the two
    // apart by it.
    lastStatus_ = reply.status;
    if (reply.response == kNak && reply.status == kStatusUnknownCommand) {
      Log(kLogWarning, "UNKNOWN Command. This feature isn't yet supported");
      return kNoValidResponse;
    }
    if (reply.response == kNak && reply.status == kStatusNotSupported) {
      Log(kLogWarning, "Command not supported");
      return kUnsupportedCommand;
    }
    if (reply.response == kPasswordRequired) {
      Log(kLogError, "Password not handled!");
      return kFailed;
    }
    return kOk;
  }
  Log(kLogDetail, "Could not get a valid response to command");
  return kNoValidResponse;
}

bool BootromInterface::ReplyIs(uint16_t command, uint32_t response, uint32_t status) const {
  return parsed_.code == ReplyCode(command) && parsed_.response == response && parsed_.status == status;
}

// Suits commands whose only good outcome is ACK with status OK. Password and upload steps call
// Exchange directly, because they must act on other responses or statuses.
int BootromInterface::Command(uint16_t command, const uint8_t* payload, size_t length, const char* badPacketText) {
  lastStatus_ = 0;
  int rc = Exchange(Build(command, payload, length), kCommandRetries);
  if (rc != kOk) return rc;
  if (!ReplyIs(command, kAck, kStatusOk)) {
    Log(kLogWarning, badPacketText);
    DumpPacket(kLogDetail, reply_, static_cast<size_t>(replyLength_));
    return kFailed;
  }
  return kOk;
}

// Reads each header field only when the reply is long enough to hold it: the code ends at byte 12,
// the response at 16, the status at 20. A missing field is looked up as 0.
void BootromInterface::DumpPacket(int level, const uint8_t* reply, size_t length) {
  char line[1024];
  Log(level, "Packet info -->");
  uint16_t code = length >= 12 ? ReadLE16(reply + 10) : 0;
  uint32_t response = length >= 16 ? ReadLE32(reply + 12) : 0;
  uint32_t status = length >= 20 ? ReadLE32(reply + 16) : 0;
  const char* name = CommandName(code);
  std::snprintf(line, sizeof line, "       Command: %s", name ? name : "CMD_ Unknown!!!");
  Log(level, line);
  name = ResponseName(response);
  std::snprintf(line, sizeof line, "      Response: %s", name ? name : "Unknown!!");
  Log(level, line);
  name = StatusName(status);
  std::snprintf(line, sizeof line, "   Status Code: %s", name ? name : "Unknown!!");
  Log(level, line);
}

// Pings until two good replies have come. They need not be consecutive, since a lost or bad reply
// does not reset the count. The deadline is tested only between pings, so a pass can overrun it by
// the length of one exchange.
int BootromInterface::PingPass(int64_t deadline, int timeoutMs, int pollMs) {
  transport_->Purge(false, -1, -1);
  int64_t nextPoll = NowMs() + pollMs;
  int good = 0;
  while (good < 2) {
    if (timeoutMs != -1 && NowMs() > deadline) return kTimeout;
    // Poll gives the notifier a turn during a long wait. A pollMs of -1 switches it off, just as a
    // timeoutMs of -1 switches off the deadline.
    if (pollMs != -1 && NowMs() >= nextPoll) {
      notifier_->Poll();
      nextPoll = NowMs() + pollMs;
    }
    int rc = transport_->SendFrame(kPing, sizeof kPing);
    if (rc != kOk) return rc;
    uint8_t frame[kReplyBufferSize] = {};
    int received = -1;
    rc = transport_->ReceiveFrame(frame, &received, sizeof frame, pingTimeoutMs_);
    if (rc != kOk) return rc;
    if (received <= 0) continue;
    if (received > static_cast<int>(sizeof frame)) return kReplyTooLong;
    Reply reply;
    FrameCheck check = ParseReply(frame, static_cast<size_t>(received), &reply);
    if (check == FrameCheck::kTooShort) Log(kLogError, "ReceivedFrameLength is *way* too short!");
    if (check == FrameCheck::kGood && reply.code == kReplyPing && reply.response == kAck &&
        reply.status == kStatusOk)
      ++good;
  }
  return kOk;
}

// With extraAttempts = 2 the channel is opened up to three times, with a pause before the second
// and third. A negative value skips the loop and gives kFailed.
int BootromInterface::Connect(int timeoutMs, int pollMs, bool password, int extraAttempts) {
  connected_ = false;
  Log(kLogProgress, "Connecting to bootrom.\n");
  notifier_->Progress(kStageBootromConnect, 0, -1);
  int rc = kFailed;
  for (int attempt = 0; attempt <= extraAttempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(openRetryDelayMs_));
    rc = transport_->Open(kChannelBootLoader, timeoutMs);
    // kNoPassword ends the retries as well, but it is still returned as a failure below.
    if (rc == kOk || rc == kNoPassword) break;
  }
  if (rc != kOk) return rc;
  // The ping deadline starts after the open, so time spent opening and pausing does not count
  // against it. With timeoutMs = -1 the value lies in the past, which is harmless because PingPass
  // then ignores it.
  const int64_t deadline = NowMs() + timeoutMs;
  const bool usb = transport_->Kind() == kTransportUsb;
  while (!connected_) {
    rc = PingPass(deadline, timeoutMs, pollMs);
    if (rc != kOk) return rc;
    // Over other transports one pass completes the connect.
    if (usb) Log(kLogProgress, "Connected to bootrom over USB");
    connected_ = true;
  }
  notifier_->Progress(kStageBootromConnected, 0, -1);
  // The password step is skipped over USB even when the caller asks for it.
  if (password && !usb) return UnlockPassword();
  return kOk;
}

// A refused password is not an error here: the result is kOk with *accepted false. The two outputs
// are written only when kOk is returned.
int BootromInterface::SendPassword(const uint8_t digest[20], uint32_t* triesLeft, bool* accepted) {
  int rc = Exchange(Build(kCmdPassword, digest, 20), kCommandRetries);
  if (rc != kOk) return rc;
  // A good reply is the 20-byte header plus one word with the tries left, 24 bytes in all. The
  // length test stands before the read, so the word is looked at only when it was received; a
  // count above 10 marks the packet as bad.
  bool wellFormed = parsed_.code == ReplyCode(kCmdPassword) && parsed_.status == kStatusOk && replyLength_ == 24 &&
                    ReadLE32(reply_ + 20) <= 10;
  if (!wellFormed) {
    Log(kLogWarning, "PASSWORD created a bad packet...");
    DumpPacket(kLogDetail, reply_, static_cast<size_t>(replyLength_));
    return kFailed;
  }
  *triesLeft = ReadLE32(reply_ + 20);
  *accepted = parsed_.response == kAck;
  return kOk;
}

// First sends 20 bytes of 0xFF as a probe; if the device accepts them, no password is set.
// Otherwise the probe's reply supplies the number of tries shown at the first prompt, and each
// refusal updates it for the next one.
int BootromInterface::UnlockPassword() {
  Log(kLogProgress, "Unlocking PASSWORD");
  uint8_t digest[20];
  std::memset(digest, 0xFF, sizeof digest);
  uint32_t tries = 0;
  bool accepted = false;
  int rc = SendPassword(digest, &tries, &accepted);
  if (rc != kOk) return rc;
  if (accepted) {
    Log(kLogProgress, "PASSWORD not set");
    return kOk;
  }
  int empties = 0;
  for (;;) {
    const char* text = notifier_->GetPassword(static_cast<int>(tries));
    // Null from the notifier means the user gave up, whereas an empty text merely asks again.
    if (text == nullptr) return kNoPassword;
    if (*text == '\0') {
      // Counts empty entries in a row. They are never sent to the device, and any non-empty entry
      // sets the count back to zero.
      if (++empties > kMaxEmptyPasswords) return kNoPassword;
      continue;
    }
    empties = 0;
    PasswordDigest(text, digest);
    rc = SendPassword(digest, &tries, &accepted);
    // Stands before the result checks so that it runs on each way out: error, acceptance or
    // another round.
    WipeBytes(digest, sizeof digest);
    if (rc != kOk) return rc;
    if (accepted) {
      Log(kLogProgress, "PASSWORD accepted");
      return kOk;
    }
    Log(kLogProgress, "PASSWORD not accepted");
  }
}

// Copies the smaller of the block's stated length and the buffer size. The copied length is not
// reported, so the caller has to take it from the block.
int BootromInterface::RetrieveBootromMetrics(uint8_t* buffer, int size) {
  if (buffer == nullptr || size < kMinMetricsBuffer) return kBadArgument;
  static const char* const kBad = "RetrieveBootromMetrics created a bad packet...";
  int rc = Command(kCmdReadMetrics, nullptr, 0, kBad);
  if (rc != kOk) return rc;
  // The block's own second word gives its length; copy it only when the
  // reply carries that many bytes.
  const size_t carried = static_cast<size_t>(replyLength_) - kReplyHeaderSize;
  size_t copy = 0;
  // The length word lies at reply bytes 24 to 27, the second word after the 20-byte header, so at
  // least 8 data bytes must be there before it is read.
  bool fits = carried >= 8;
  if (fits) {
    copy = ReadLE32(reply_ + 24);
    // Cut to the buffer first, then compared with what arrived. With a 476-byte buffer and a
    // stated length of 600, 476 bytes are copied, and the reply must carry at least that many.
    if (copy > static_cast<size_t>(size)) copy = static_cast<size_t>(size);
    fits = copy <= carried;
  }
  if (!fits) {
    Log(kLogWarning, kBad);
    DumpPacket(kLogDetail, reply_, static_cast<size_t>(replyLength_));
    return kFailed;
  }
  std::memcpy(buffer, reply_ + kReplyHeaderSize, copy);
  return kOk;
}

// Over USB the request is made by opening a special channel, and no command frame is sent. Other
// transports use the ordinary command.
int BootromInterface::NukeDevice() {
  if (transport_->Kind() == kTransportUsb) {
    int rc = transport_->Open(kChannelBootNuke, -1);
    return rc == 41 ? kOk : rc;
  }
  return Command(kCmdDeviceNuke, nullptr, 0, "NukeDevice created a bad packet...");
}

int BootromInterface::FreshnessSeal() {
  return Command(kCmdFreshnessSeal, nullptr, 0, "FreshnessSeal created a bad packet...");
}

int BootromInterface::Exit() {
  // Any failure of the exchange is reported as kNoValidResponse, and the object then stays marked
  // as connected with its channel open.
  if (Exchange(Build(kCmdExit, nullptr, 0), kExitRetries) != kOk) return kNoValidResponse;
  connected_ = false;
  return transport_->CloseChannel(true);
}

// One full pass of the upload. When the device wants the other sequence, the pass returns kOk with
// *failedAttempt set and *useSetup changed, and the caller must begin again from the first byte.
// Other results are final.
int BootromInterface::UploadAttempt(const uint8_t* data, uint32_t base, uint32_t length, bool* useSetup,
                                    bool* failedAttempt) {
  *failedAttempt = false;
  uint8_t payload[8 + kMaxWriteRamBytes];
  if (*useSetup) {
    WriteLE32(payload, base);
    WriteLE32(payload + 4, length);
    lastStatus_ = 0;
    int rc = Exchange(Build(kCmdWriteRamSetup, payload, 8), kCommandRetries);
    // A boot ROM without the setup command is no failure: the next pass leaves setup and verify
    // out.
    if (rc == kNoValidResponse && lastStatus_ == kStatusUnknownCommand) {
      *useSetup = false;
      *failedAttempt = true;
      return kOk;
    }
    if (rc != kOk) return rc;
    if (!ReplyIs(kCmdWriteRamSetup, kAck, kStatusOk)) {
      Log(kLogWarning, "Upload Image Setup created a bad packet.\n");
      DumpPacket(kLogDetail, reply_, static_cast<size_t>(replyLength_));
      return kFailed;
    }
  }
  for (uint32_t offset = 0; offset < length;) {
    // Writes go in blocks of up to 256 bytes; an image of 600 bytes is sent as 256, 256 and 88.
    const uint32_t count = length - offset < kMaxWriteRamBytes ? length - offset : kMaxWriteRamBytes;
    // The 64-bit product matters for large images: offset * 100 would wrap in 32 bits from about
    // 43 million bytes. At offset 256 of 600 it gives 42 percent.
    notifier_->Progress(kStageRamImageUpload, static_cast<int>(uint64_t{offset} * 100 / length),
                        static_cast<int>(base + offset));
    WriteLE32(payload, base + offset);
    WriteLE32(payload + 4, count);
    std::memcpy(payload + 8, data + offset, count);
    int rc = Exchange(Build(kCmdWriteRam, payload, 8 + count), kCommandRetries);
    if (rc != kOk) return rc;
    // Tested before ReplyIs, which would turn this answer into a hard failure instead of a second
    // pass with setup.
    if (parsed_.status == kStatusMissingSetup) {
      *useSetup = true;
      *failedAttempt = true;
      return kOk;
    }
    if (!ReplyIs(kCmdWriteRam, kAck, kStatusOk)) {
      Log(kLogWarning, "Upload Image created a bad packet.\n");
      DumpPacket(kLogDetail, reply_, static_cast<size_t>(replyLength_));
      return kFailed;
    }
    offset += count;
  }
  notifier_->Progress(kStageRamImageUpload, 100, static_cast<int>(base + length));
  if (*useSetup) {
    lastStatus_ = 0;
    int rc = Exchange(Build(kCmdWriteRamVerify, nullptr, 0), kCommandRetries);
    if (rc == kOk && parsed_.status == kStatusInvalidRamImage) {
      Log(kLogError, "Bootrom falied to validate uploaded image. CRC or RSA signature may be invalid.");
      return kRamImageRejected;
    }
    // A verify command the device does not know is tolerated, and the upload goes on to the
    // execute step. Any other failed exchange ends it.
    const bool unknown = rc == kNoValidResponse && lastStatus_ == kStatusUnknownCommand;
    if (rc != kOk && !unknown) return rc;
    if (rc == kOk && !ReplyIs(kCmdWriteRamVerify, kAck, kStatusOk)) {
      Log(kLogWarning, "Upload Verify created a bad packet.\n");
      DumpPacket(kLogDetail, reply_, static_cast<size_t>(replyLength_));
      return kFailed;
    }
  }
  // The image is started at its load address, so its entry point has to be the first byte of the
  // region.
  WriteLE32(payload, base);
  int rc = Exchange(Build(kCmdExecuteRam, payload, 4), kCommandRetries);
  if (rc != kOk) return rc;
  if (parsed_.status == kStatusMissingVerify) {
    *useSetup = true;
    *failedAttempt = true;
    return kOk;
  }
  if (!ReplyIs(kCmdExecuteRam, kAck, kStatusOk)) {
    Log(kLogWarning, "Upload Image created a bad packet during 'execute'.");
    return kFailed;
  }
  return kOk;
}

// Start and length must both be multiples of 4. Up to five passes share useSetup, so what one pass
// learned steers the next: with secure false, a missing-setup answer makes the second pass send
// setup and verify. If no pass completes, the result is kTimeout.
int BootromInterface::UploadRamImage(const uint8_t* data, const MemoryRegion& region, bool secure) {
  const int64_t start = NowMs();
  if (data == nullptr || region.GetLength() == 0) return kBadArgument;
  const uint32_t base = region.GetStart();
  const uint32_t length = region.GetLength();
  if (length % 4 != 0) {
    Log(kLogWarning, "UploadRamImage got non-DWORD lengthed Image\n");
    return kBadArgument;
  }
  if (base % 4 != 0) {
    Log(kLogWarning, "UploadRamImage got non-DWORD aligned base address\n");
    return kBadArgument;
  }
  bool useSetup = secure;
  for (int attemptsLeft = kUploadAttempts; attemptsLeft > 0; --attemptsLeft) {
    bool failed = false;
    int rc = UploadAttempt(data, base, length, &useSetup, &failed);
    if (rc != kOk) return rc;
    if (failed) continue;
    const int64_t elapsed = NowMs() - start;
    char line[128];
    // Bits per millisecond equal kilobits per second: 65536 bytes in 2000 ms give 262.144. The
    // time includes abandoned passes, and the test avoids dividing by zero on a very quick upload.
    if (elapsed > 0)
      std::snprintf(line, sizeof line, "Elapsed time: %d ms. Throughput: %0.3f kbps", static_cast<int>(elapsed),
                    static_cast<double>(length) * 8.0 / static_cast<double>(elapsed));
    else
      std::snprintf(line, sizeof line, "Elapsed time: %d ms. Throughput: 0.000 kbps", static_cast<int>(elapsed));
    Log(kLogProgress, line);
    return kOk;
  }
  return kTimeout;
}

}  // namespace QOR_CFP
