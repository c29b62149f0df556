/*
 * Carries out the loader's numbered commands over the link's current port: each request is built
 * as a frame, and the device's answer comes back as a result code or decoded fields. The exported
 * functions rest on a few shared exchanges: one request with one reply, a list of handles over
 * several frames, a chunked download and a chunked upload. All of them find the port through
 * CurrentPort() and start with a purge, so a command has to finish before another is begun.
 * Payload numbers are big-endian, unlike the length in the frame header.
 */
#include "programmers/morrowkit/MorrowkitCommands.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>

#include "platform/filesystem/AtomicFile.h"
#include "programmers/morrowkit/MorrowkitFrame.h"
#include "programmers/morrowkit/MorrowkitLink.h"
#include "programmers/morrowkit/MorrowkitPort.h"

using namespace morrowkit;

namespace {

// Refusals or unexpected codes in a row after which a transfer gives up.
constexpr int kMaxMisses = 10;

// One whole received frame. The payload is not initialised, so only its first header.length bytes
// may be read.
struct Reply {
  MorrowkitFrameHeader header;
  uint8_t payload[kMaxPayload];
};

// Purges and sends the request; kOk, kNoLink or kNoValidReply.
int Send(uint8_t command, uint8_t subCommand, const uint8_t* payload, uint16_t length) {
  MorrowkitPort* port = CurrentPort();
  if (!port) return kNoLink;
  port->Purge();
  // An empty request passes null whatever pointer the caller gave.
  return port->SendFrame(MorrowkitFrameHeader{command, subCommand, length}, length ? payload : nullptr)
             ? kOk
             : kNoValidReply;
}

// Uses CurrentPort() without a null check, so it may only follow a Send that returned kOk.
int Receive(Reply* reply) {
  return CurrentPort()->ReceiveFrame(&reply->header, reply->payload, kMaxPayload) ? kOk : kNoValidReply;
}

// kOk means only that a frame arrived; the caller still has to look at the reply's command code,
// which may be a refusal.
int Exchange(uint8_t command, const uint8_t* payload, uint16_t length, Reply* reply) {
  int rc = Send(command, 0, payload, length);
  return rc != kOk ? rc : Receive(reply);
}

// For commands whose answer is just a code. A link or frame failure is returned as it is;
// otherwise the device's code goes through MapReply, where 100 becomes 0.
int Mapped(uint8_t command, const uint8_t* payload = nullptr, uint16_t length = 0) {
  Reply reply;
  int rc = Exchange(command, payload, length, &reply);
  return rc != kOk ? rc : MapReply(reply.header.command);
}

// The value travels high byte first: 0x01020304 is sent as 01 02 03 04.
int MappedValue(uint8_t command, uint32_t value) {
  uint8_t payload[4];
  PutBig32(payload, value);
  return Mapped(command, payload, 4);
}

int MappedHandle(uint8_t command, uint16_t handle) {
  uint8_t payload[2];
  PutBig16(payload, handle);
  return Mapped(command, payload, 2);
}

// Frames of 16-bit handles until the last one (100). A list that does not
// fit is still read to its end, so that no frame is left for the next
// command.
int HandleList(uint8_t command, const uint8_t* request, uint16_t length, uint16_t* handles, uint32_t capacity,
               uint32_t* count) {
  Reply reply;
  int rc = Exchange(command, request, length, &reply);
  if (rc != kOk) return rc;
  uint32_t taken = 0;
  bool overflow = false;
  for (;;) {
    // Checked for the first frame and each later one. Another code ends the list as kNoValidReply,
    // without going through MapReply.
    if (reply.header.command != kMoreFollows && reply.header.command != kDone) return kNoValidReply;
    // Two bytes make one handle, and an odd last byte is dropped: a length of 5 gives two handles.
    uint32_t got = reply.header.length / 2u;
    // A frame is stored whole or not at all. With a capacity of 10 and 8 taken, a frame of 3 sets
    // overflow and stores none of them, and the frames after it are only read.
    if (overflow || taken + got > capacity) {
      overflow = true;
    } else {
      for (uint32_t i = 0; i < got; ++i) handles[taken++] = GetBig16(reply.payload + 2 * i);
    }
    if (reply.header.command == kDone) break;
    // The next frame is awaited without asking for it, unlike in Download, where each chunk is
    // requested.
    if (Receive(&reply) != kOk) return kNoValidReply;
  }
  // The count is written only on success, though the caller's array may by then hold handles from
  // the frames that did fit.
  if (overflow) return kBufferTooSmall;
  *count = taken;
  return kOk;
}

// When the progress callback runs and whether its answer counts. AfterMore calls it after each
// chunk that is not the last and cancels on false; EveryFrame calls it before the first chunk and
// after each frame, misses included, and ignores the answer.
enum class DownloadProgress { None, AfterMore, EveryFrame };

// Where a download goes, decided from the first reply's total.
using PrepareTarget = std::function<int(const Reply& first, uint32_t total, uint8_t** buffer)>;

// Room reserved up front for a download into a vector; a larger total
// takes the rest as its bytes arrive.
constexpr uint32_t kDownloadReserveCap = 16u << 20;

// A download into `grow` (null: into the buffer `prepare` gives) appends
// the bytes as they arrive, to room the vector kept from an earlier use or
// reserved up to a cap, so that a total the device merely claims allocates
// little and nothing is zero-filled or moved as the vector grows.
int Download(uint8_t command, const uint8_t* request, uint16_t length, uint32_t firstBytes, const PrepareTarget& prepare,
             DownloadProgress mode, const MorrowkitProgressCallback& progress, std::vector<uint8_t>* grow = nullptr) {
  Reply first;
  int rc = Exchange(command, request, length, &first);
  if (rc != kOk) return rc;
  if (first.header.command != kDone) return MapReply(first.header.command);
  // firstBytes must be at least 4, as the total is read from the first four bytes, and must cover
  // whatever `prepare` reads from the same reply.
  if (first.header.length < firstBytes) return kNoValidReply;
  uint32_t total = GetBig32(first.payload);
  uint8_t* buffer = nullptr;
  // Runs before any chunk is asked for, so a target that is too small ends the command here.
  rc = prepare(first, total, &buffer);
  if (rc != kOk) return rc;
  // With `grow`, chunks land here and are then appended; without it they go straight into the
  // target buffer and this stays unused.
  uint8_t frame[kMaxPayload];
  if (grow) {
    grow->clear();
    try {
      // A claimed total of 100 MiB reserves only 16 MiB; a total of 3000 reserves 3000 bytes.
      grow->reserve(std::min(total, kDownloadReserveCap));
    } catch (const std::bad_alloc&) {
      return kOutOfMemory;
    }
  }
  MorrowkitPort* port = CurrentPort();
  if (mode == DownloadProgress::EveryFrame && progress) progress(total, 0);
  // The device sends a chunk only in answer to kNextChunk, so the first one has to be asked for
  // before the loop.
  if (!port->SendCommand(kNextChunk, 0)) return kNoValidReply;
  uint32_t position = 0;
  int misses = 0;
  for (;;) {
    MorrowkitFrameHeader header;
    // The limit for this frame: what is still missing, but at most one payload. position must
    // never pass total, or the unsigned subtraction would wrap and the limit would no longer
    // protect the buffer.
    uint32_t room = std::min(total - position, kMaxPayload);
    if (!port->ReceiveFrame(&header, grow ? frame : buffer + position, room)) return kNoValidReply;
    bool sendNext = true;
    if (header.command == kMoreFollows || header.command == kDone) {
      misses = 0;
      if (grow) {
        try {
          grow->insert(grow->end(), frame, frame + header.length);
        } catch (const std::bad_alloc&) {
          return kOutOfMemory;
        }
      }
      position += header.length;
      if (header.command == kDone) {
        if (mode == DownloadProgress::EveryFrame && progress) progress(total, position);
        // A transfer that ends short of its total is not a whole one.
        return position == total ? kOk : kNoValidReply;
      }
      // The chunk just received is already counted in position. After a false answer the device is
      // sent kCancel, and no reply to it is read.
      if (mode == DownloadProgress::AfterMore && progress && !progress(total, position)) {
        port->SendCommand(kCancel, 0);
        return kCancelled;
      }
    } else {
      // Misses add up only while no good chunk comes between them, so the tenth in a row ends the
      // transfer.
      if (++misses >= kMaxMisses) return kNoValidReply;
      // After a refusal the chunk is simply asked for again. After an unexpected code a refusal
      // goes out in place of kNextChunk, so each turn sends one frame, not two.
      sendNext = header.command == kRefusal;
      if (!sendNext) port->SendRefusal(kRefuseUnexpected);
    }
    if (mode == DownloadProgress::EveryFrame && progress) progress(total, position);
    if (sendNext && !port->SendCommand(kNextChunk, 0)) return kNoValidReply;
  }
}

// The request with the total size, then chunks of at most 2040 bytes, each
// to be answered 100. `beforeReply` runs between the request and its reply;
// `beforeChunk` (bytes sent before, after the chunk) may cancel.
int Upload(uint8_t command, uint8_t subCommand, const uint8_t* request, uint16_t length, const uint8_t* bytes,
           uint32_t size, const std::function<void()>& beforeReply,
           const std::function<bool(uint32_t before, uint32_t after)>& beforeChunk) {
  int rc = Send(command, subCommand, request, length);
  if (rc != kOk) return rc;
  if (beforeReply) beforeReply();
  Reply reply;
  if (Receive(&reply) != kOk) return kNoValidReply;
  // The device has to accept the request with kDone before the first chunk is sent.
  if (reply.header.command != kDone) return MapReply(reply.header.command);
  MorrowkitPort* port = CurrentPort();
  uint32_t sent = 0;
  // With size 0 the loop is skipped and the accepted request alone is a success.
  while (sent < size) {
    // 5000 bytes go out as chunks of 2040, 2040 and 920. The limit also keeps the chunk within the
    // header's 16-bit length.
    uint32_t chunk = std::min(size - sent, kMaxPayload);
    // Asked before the chunk is sent, so `after` counts bytes that have not gone out yet, and a
    // cancel leaves this chunk unsent.
    if (beforeChunk && !beforeChunk(sent, sent + chunk)) {
      port->SendCommand(kCancel, 0);
      return kCancelled;
    }
    if (!port->SendFrame(MorrowkitFrameHeader{kNextChunk, 0, static_cast<uint16_t>(chunk)}, bytes + sent) ||
        Receive(&reply) != kOk)
      return kNoValidReply;
    // Nothing is sent again here: unlike a download, an upload ends at the first chunk that is not
    // answered with kDone.
    if (reply.header.command != kDone) return MapReply(reply.header.command);
    sent += chunk;
  }
  return kOk;
}

// Sends a name without its terminating zero and reads a 16-bit handle from the reply. A null,
// empty or overlong name gives kBadName before anything is sent.
int SendName(uint8_t command, const char* name, uint16_t* handle) {
  size_t length = name ? std::strlen(name) : 0;
  if (length == 0 || length > kMaxPayload) return kBadName;
  Reply reply;
  int rc = Exchange(command, reinterpret_cast<const uint8_t*>(name), static_cast<uint16_t>(length), &reply);
  if (rc != kOk) return rc;
  if (reply.header.command != kDone) return MapReply(reply.header.command);
  if (reply.header.length < 2) return kNoValidReply;
  *handle = GetBig16(reply.payload);
  return kOk;
}

// The length is stored before the capacity is checked, so a caller that gets kBufferTooSmall
// learns how much room it needs.
int Metrics(uint8_t command, uint8_t* buffer, uint32_t capacity, uint32_t* length) {
  Reply reply;
  int rc = Exchange(command, nullptr, 0, &reply);
  if (rc != kOk) return rc;
  if (reply.header.command != kDone) return MapReply(reply.header.command);
  *length = reply.header.length;
  if (reply.header.length > capacity) return kBufferTooSmall;
  std::memcpy(buffer, reply.payload, reply.header.length);
  return kOk;
}

// The `prepare` step for downloads into a fixed buffer: it turns down a total larger than the
// capacity, so later chunks need only be held to the total.
int CallerBuffer(uint8_t* buffer, uint32_t capacity, uint32_t total, uint8_t** target) {
  if (total > capacity) return kBufferTooSmall;
  *target = buffer;
  return kOk;
}

// Reply 113 is not a failure here, although MapReply would make it 23: it leads to a second
// command, 129, which carries `confirm`, and that command's result is returned. Other replies end
// the command after the first step.
int WafCommand(uint8_t command, uint32_t mask, uint32_t confirm) {
  uint8_t payload[4];
  PutBig32(payload, mask);
  Reply reply;
  int rc = Exchange(command, payload, 4, &reply);
  if (rc != kOk) return rc;
  if (reply.header.command == 113) return MappedValue(129, confirm);
  return MapReply(reply.header.command);
}

}  // namespace

int loaderGetDeviceInfo(MorrowkitDeviceInfo* info) {
  Reply reply;
  int rc = Exchange(113, nullptr, 0, &reply);
  if (rc != kOk) return rc;
  if (reply.header.command != kDone) return MapReply(reply.header.command);
  uint32_t length = reply.header.length;
  // The first four fields are required; the later ones depend on how long the reply is.
  if (length < 16) return kNoValidReply;
  // Fields the reply is too short to hold stay zero, except vendorId, which gets its own default
  // below.
  std::memset(info, 0, sizeof *info);
  const uint8_t* p = reply.payload;
  info->hardwareId = GetBig32(p);
  info->pin = GetBig32(p + 4);
  info->osVersion = GetBig32(p + 8);
  info->vmVersion = GetBig32(p + 12);
  info->vendorId = 0xFFFFFFFEu;
  // A field counts only when all of its bytes arrived.
  if (length >= 20) info->radioId = GetBig32(p + 16);
  if (length >= 24) info->vendorId = GetBig32(p + 20);
  // A reply of 28 to 31 bytes has only a yes-or-no word, which becomes all ones or zero. From 32
  // bytes on, the word at offset 28 replaces that value.
  if (length >= 28) info->activeWafs = GetBig32(p + 24) ? 0xFFFFFFFFu : 0;
  if (length >= 32) info->activeWafs = GetBig32(p + 28);
  return kOk;
}

int loaderGetOSMetrics(uint8_t* buffer, uint32_t capacity, uint32_t* length) {
  return Metrics(120, buffer, capacity, length);
}

int loaderGetBootromMetrics(uint8_t* buffer, uint32_t capacity, uint32_t* length) {
  return Metrics(121, buffer, capacity, length);
}

int loaderGetEventLogSize(uint32_t* count) {
  Reply reply;
  int rc = Exchange(115, nullptr, 0, &reply);
  if (rc != kOk) return rc;
  if (reply.header.command != kDone) return MapReply(reply.header.command);
  if (reply.header.length < 4) return kNoValidReply;
  *count = GetBig32(reply.payload);
  return kOk;
}

int loaderGetEventLogEntry(uint16_t index, char* buffer, uint32_t size) {
  uint8_t request[2];
  PutBig16(request, index);
  Reply reply;
  int rc = Exchange(116, request, 2, &reply);
  if (rc != kOk) return rc;
  if (reply.header.command != kDone) return MapReply(reply.header.command);
  if (reply.header.length < 2) return kNoValidReply;
  uint32_t text = GetBig16(reply.payload);
  // The text length sent by the device is checked against both the frame and the caller's buffer.
  // `text >= size` keeps room for the closing zero: 10 characters need a size of 11.
  if (2u + text > reply.header.length || text >= size) return kNoValidReply;
  std::memcpy(buffer, reply.payload + 2, text);
  buffer[text] = '\0';
  return kOk;
}

int loaderGetModuleHandles(uint16_t* handles, uint32_t capacity, uint32_t* count) {
  return HandleList(109, nullptr, 0, handles, capacity, count);
}

int loaderGetModuleSiblings(uint16_t handle, uint16_t* handles, uint32_t capacity, uint32_t* count) {
  uint8_t request[2];
  PutBig16(request, handle);
  return HandleList(127, request, 2, handles, capacity, count);
}

// The reply is a 16-bit size, a 32-bit creation value, then name and version, each after its own
// 16-bit length, and optionally a 32-bit size and flags. `at` marks how far the payload has been
// read.
int loaderGetModuleInfo(uint16_t handle, MorrowkitModuleInfo* info, bool longForm) {
  uint8_t request[2];
  PutBig16(request, handle);
  Reply reply;
  int rc = Exchange(longForm ? 110 : 125, request, 2, &reply);
  if (rc != kOk) return rc;
  if (reply.header.command != kDone) return MapReply(reply.header.command);
  const uint8_t* p = reply.payload;
  uint32_t length = reply.header.length;
  if (length < 8) return kNoValidReply;
  std::memset(info, 0, sizeof *info);
  info->size = GetBig16(p);
  info->created = GetBig32(p + 2);
  uint32_t name = GetBig16(p + 6);
  uint32_t at = 8;
  // The extra 2 covers the version's length field, read next. A name must be shorter than its
  // array, so that the zero left by memset ends it; the version is held to the same rule.
  if (name >= sizeof info->name || at + name + 2 > length) return kNoValidReply;
  std::memcpy(info->name, p + at, name);
  at += name;
  uint32_t version = GetBig16(p + at);
  at += 2;
  if (version >= sizeof info->version || at + version > length) return kNoValidReply;
  std::memcpy(info->version, p + at, version);
  at += version;
  // The checks above keep `at` within length, so this subtraction cannot wrap. When present, the
  // 32-bit size replaces the 16-bit one.
  if (length - at >= 4) {
    info->size = GetBig32(p + at);
    at += 4;
    // The bytes left decide the form of the flags: a single byte becomes 2 or 0, four or more are
    // read as a 32-bit word, and with none, two or three the flags stay 0.
    if (length - at == 1)
      info->flags = p[at] ? 2 : 0;
    else if (length - at >= 4)
      info->flags = GetBig32(p + at);
  }
  return kOk;
}

int loaderGetModuleDependencies(uint16_t handle, char* buffer, uint32_t size) {
  uint8_t request[2];
  PutBig16(request, handle);
  Reply reply;
  int rc = Exchange(111, request, 2, &reply);
  if (rc != kOk) return rc;
  if (reply.header.command != kDone) return MapReply(reply.header.command);
  // One byte more than the text is needed for the closing zero: 20 bytes of text need a size of
  // 21.
  if (size < reply.header.length + 1u) return kBufferTooSmall;
  std::memcpy(buffer, reply.payload, reply.header.length);
  buffer[reply.header.length] = '\0';
  return kOk;
}

int loaderGetModuleHandle(char* name, uint16_t* handle) {
  // Checked before the name is touched, so that without a link the caller's text stays whole and
  // the result is kNoLink, not kBadName.
  if (!CurrentPort()) return kNoLink;
  if (name) {
    // Only the last dot counts and case matters: "a.b.cod" becomes "a.b", while "a.COD" is sent
    // unchanged. A bare ".cod" becomes empty and ends as kBadName.
    char* dot = std::strrchr(name, '.');
    if (dot && std::strcmp(dot, ".cod") == 0) *dot = '\0';
  }
  return SendName(128, name, handle);
}

int loaderDeleteModule(uint16_t handle, bool forced) { return MappedHandle(forced ? 123 : 105, handle); }

int loaderDeleteAllModules() { return Mapped(106); }

int loaderPurgePersistentStore() { return Mapped(107); }

int loaderGetModuleGroupHandles(uint16_t* handles, uint32_t capacity, uint32_t* count) {
  return HandleList(130, nullptr, 0, handles, capacity, count);
}

int loaderGetModuleGroupHandle(const char* name, uint16_t* handle) {
  if (!CurrentPort()) return kNoLink;
  return SendName(131, name, handle);
}

int loaderGetModuleGroup(uint16_t handle, std::vector<uint8_t>* record) {
  uint8_t request[2];
  PutBig16(request, handle);
  // Filled first and moved to the caller only on success, so a failed download leaves *record as
  // it was.
  std::vector<uint8_t> bytes;
  uint32_t size = 0;
  int rc = Download(
      132, request, 2, 4,
      [&](const Reply&, uint32_t total, uint8_t**) {
        size = total;
        return kOk;
      },
      DownloadProgress::None, nullptr, &bytes);
  if (rc != kOk) return rc;
  bytes.resize(size);
  *record = std::move(bytes);
  return kOk;
}

// The request holds only the record's size; the bytes follow in chunks. There is no progress
// callback, so the upload cannot be cancelled.
int loaderWriteModuleGroup(const uint8_t* record, uint32_t size) {
  uint8_t request[4];
  PutBig32(request, size);
  return Upload(133, 0, request, 4, record, size, nullptr, nullptr);
}

int loaderDeleteModuleGroup(uint16_t handle) { return MappedHandle(134, handle); }

int loaderSetTime(uint32_t value) { return MappedValue(124, value); }

int loaderDebugMode(bool on) {
  uint8_t payload = on ? 1 : 0;
  return Mapped(112, &payload, 1);
}

// The confirm value, 1 here and 0 for deactivation, is sent only if the device answers the mask
// with 113.
int loaderActivateWAFs(uint32_t mask) { return WafCommand(143, mask, 1); }

int loaderDeactivateWAFs(uint32_t mask) { return WafCommand(144, mask, 0); }

int loaderResetToFactory() { return Mapped(145); }

int loaderScreenDump(const char* display, MorrowkitScreenInfo* info, uint8_t* buffer, uint32_t capacity,
                     MorrowkitProgressCallback progress) {
  if (!CurrentPort()) return kNoLink;
  static const char* const kDisplays[] = {"active", "primary", "auxiliary"};
  // 3 stands for no match, which also covers a null name. Otherwise the index in the table is the
  // number sent: "Primary" gives 1.
  uint32_t number = 3;
  for (uint32_t i = 0; i < 3; ++i)
    if (display && strcasecmp(display, kDisplays[i]) == 0) number = i;
  if (number == 3) return kBadDisplay;
  uint8_t request[4];
  PutBig32(request, number);
  // The first reply must have 12 bytes: the 4-byte total and four 16-bit values. All of them are
  // stored in info before the capacity check, so info->size is known even after kBufferTooSmall.
  return Download(
      135, request, 4, 12,
      [&](const Reply& first, uint32_t total, uint8_t** target) {
        info->size = total;
        info->value1 = GetBig16(first.payload + 4);
        info->value2 = GetBig16(first.payload + 6);
        info->value3 = GetBig16(first.payload + 8);
        info->value4 = GetBig16(first.payload + 10);
        return CallerBuffer(buffer, capacity, total, target);
      },
      DownloadProgress::EveryFrame, progress);
}

int loaderSimpleCommand(uint8_t command) { return Mapped(command); }

int loaderValueCommand(uint8_t command, uint32_t value) { return MappedValue(command, value); }

int loaderSendText(const char* text) {
  if (!CurrentPort()) return kNoLink;
  // Unlike SendName, this counts the closing zero: "abc" is sent as 4 bytes and an empty text as
  // one. Only null gives length 0.
  size_t length = text ? std::strlen(text) + 1 : 0;
  if (length == 0 || length > kMaxPayload) return kBadName;
  return Mapped(139, reinterpret_cast<const uint8_t*>(text), static_cast<uint16_t>(length));
}

int loaderSendFileWithTexts(const char* first, const char* second, const uint8_t* bytes, uint32_t size,
                            MorrowkitProgressCallback progress) {
  if (!CurrentPort()) return kNoLink;
  size_t a = first ? std::strlen(first) + 1 : 0, b = second ? std::strlen(second) + 1 : 0;
  // Both texts with their zeros and the 4-byte file size must fit in one payload: "ab" and "c"
  // make 3 + 2 + 4 = 9 bytes.
  if (a == 0 || b == 0 || a + b + 4 > kMaxPayload) return kBadName;
  uint8_t request[kMaxPayload];
  std::memcpy(request, first, a);
  std::memcpy(request + a, second, b);
  PutBig32(request + a + b, size);
  // For each chunk, progress is given the bytes sent before it, so the full size is never reported
  // as done; UploadCod counts the chunk in.
  return Upload(
      138, 0, request, static_cast<uint16_t>(a + b + 4), bytes, size,
      [&] {
        if (progress) progress(0, size);
      },
      [&](uint32_t before, uint32_t) { return !progress || progress(size, before); });
}

int loaderReadBlock(uint8_t* buffer, uint32_t capacity, uint32_t* length, MorrowkitProgressCallback progress) {
  // *length gets the total before the capacity check, so it is also set when the result is
  // kBufferTooSmall.
  return Download(
      146, nullptr, 0, 4,
      [&](const Reply&, uint32_t total, uint8_t** target) {
        *length = total;
        return CallerBuffer(buffer, capacity, total, target);
      },
      DownloadProgress::EveryFrame, progress);
}

int loaderReceiveFile(const char* path) {
  if (!CurrentPort()) return kNoLink;
  // The file is opened before the command is sent, so a path that cannot be opened costs no
  // exchange with the device.
  platform::AtomicFileWriter file(path ? path : "");
  if (!path || !file.file()) return kFileNotOpened;
  Reply reply;
  // No total is read from this reply, so unlike in Download the end is known only by a chunk
  // marked kDone.
  int rc = Exchange(147, nullptr, 0, &reply);
  if (rc != kOk) return rc;
  if (reply.header.command != kDone) return MapReply(reply.header.command);
  MorrowkitPort* port = CurrentPort();
  if (!port->SendCommand(kNextChunk, 0)) return kNoValidReply;
  int misses = 0;
  for (;;) {
    if (Receive(&reply) != kOk) return kNoValidReply;
    uint8_t code = reply.header.command;
    if (code == kMoreFollows || code == kDone) {
      misses = 0;
      if (std::fwrite(reply.payload, 1, reply.header.length, file.file()) != reply.header.length)
        return kFileIoFailed;
      // Only the last chunk leads to Commit(); each earlier return leaves the file uncommitted.
      if (code == kDone) return file.Commit() ? kOk : kFileIoFailed;
      if (!port->SendCommand(kNextChunk, 0)) return kNoValidReply;
      continue;
    }
    // The same rule as in Download: ask again after a refusal, send a refusal after an unexpected
    // code, and give up at the tenth miss in a row.
    if (++misses >= kMaxMisses) return kNoValidReply;
    if (code == kRefusal) {
      if (!port->SendCommand(kNextChunk, 0)) return kNoValidReply;
    } else {
      port->SendRefusal(kRefuseUnexpected);
    }
  }
}

namespace morrowkit {

// doneBefore lets several cods share one progress total: with total 9000 and doneBefore 4000, a
// first chunk of 2040 bytes is reported as 6040, just before it is sent.
int UploadCod(const uint8_t* bytes, uint32_t size, bool loadFlag, uint32_t total, uint32_t doneBefore,
              const MorrowkitProgressCallback& progress) {
  uint8_t request[4];
  PutBig32(request, size);
  return Upload(
      103, loadFlag ? 17 : 1, request, 4, bytes, size,
      [&] {
        if (progress) progress(total, doneBefore);
      },
      [&](uint32_t, uint32_t after) { return !progress || progress(total, doneBefore + after); });
}

int DownloadModule(uint16_t handle, std::vector<uint8_t>* bytes, const MorrowkitProgressCallback& progress) {
  uint8_t request[2];
  PutBig16(request, handle);
  // Into the caller's vector, so that its room serves the next download.
  int rc = Download(
      126, request, 2, 4, [](const Reply&, uint32_t, uint8_t**) { return kOk; }, DownloadProgress::AfterMore,
      progress, bytes);
  // Download may fail before it clears the vector, so this removes bytes of an earlier module too.
  // clear() keeps the capacity for the next call.
  if (rc != kOk) bytes->clear();
  return rc;
}

}  // namespace morrowkit
