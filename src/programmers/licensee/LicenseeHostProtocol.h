#pragma once
// The messages between the program and a licensee plug-in host. A frame is
// an LE32 length (of what follows it), an LE32 kind, an LE32 call id and
// the payload. Payload fields are LE32 and LE64 numbers and texts (an LE32
// byte count, then the bytes; UTF-16 texts count 16-bit units). A text is
// at most 64 KiB; both sides check every length before they use it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace licensee_host {

inline constexpr size_t kMaxText = 64 * 1024;
// Three texts and a few numbers, as a log line carries.
inline constexpr size_t kMaxPayload = 3 * (kMaxText + 4) + 64;
inline constexpr size_t kHeaderSize = 12;

enum MessageKind : uint32_t {
  // Program to host; each answered by kReply.
  kLoad = 1,  // text folder, text file
  kSetLogger = 2,
  kGetProgrammer = 3,      // -> object
  kReleaseProgrammer = 4,  // object
  kGetOSInfo = 5,          // -> object
  kReleaseOSInfo = 6,      // object
  kAttach = 7,             // object, listener id
  kDetach = 8,             // object, listener id
  kCheckOSImage = 9,       // object, text -> bool
  kClaimsDevice = 10,      // object, UTF-16 text -> bool
  kGetIdentity = 11,       // object -> 32 bytes
  kLoadOS = 12,            // object, text
  kSetImage = 13,          // object, text
  kIsValid = 14,           // object -> bool
  kGetHardwareId = 15,     // object -> u32
  kGetImageSize = 16,      // object -> u32
  kGetKind5Value = 17,     // object -> u32
  kGetVersion = 18,        // object -> u64
  // Host to program.
  kLog = 32,       // text file, u32 line, text component, u32 priority, text message; no reply
  kProgress = 33,  // listener id, text, u32 current, u32 total -> bool
  kPassword = 34,  // listener id, u32 maximum, u32 left -> u32 present, text
  // Either way: status first (see ReplyStatus), then the results.
  kReply = 64,
};

enum ReplyStatus : uint32_t {
  kStatusOk = 0,
  kStatusMissing = 1,
  kStatusFault = 2,
};

class PayloadWriter {
 public:
  PayloadWriter& U32(uint32_t value);
  PayloadWriter& U64(uint64_t value);
  // Longer texts are cut at kMaxText bytes.
  PayloadWriter& Text(const char* text);
  PayloadWriter& Text16(const char16_t* text);
  PayloadWriter& Bytes(const void* data, size_t size);
  const std::vector<uint8_t>& Data() const { return data_; }
  std::vector<uint8_t>& Data() { return data_; }

 private:
  std::vector<uint8_t> data_;
};

// Every read fails, leaving the output alone, once a length overruns the
// payload; Ok() then stays false.
class PayloadReader {
 public:
  PayloadReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  explicit PayloadReader(const std::vector<uint8_t>& data) : PayloadReader(data.data(), data.size()) {}

  bool U32(uint32_t* value);
  bool U64(uint64_t* value);
  bool Text(std::string* text);
  bool Text16(std::u16string* text);
  bool Bytes(void* out, size_t size);
  bool Ok() const { return ok_; }
  bool AtEnd() const { return ok_ && at_ == size_; }

 private:
  bool Take(size_t count, const uint8_t** out);

  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
  bool ok_ = true;
};

struct Message {
  uint32_t kind = 0;
  uint32_t callId = 0;
  std::vector<uint8_t> payload;
};

// The whole frame of a message.
std::vector<uint8_t> EncodeFrame(uint32_t kind, uint32_t callId, const std::vector<uint8_t>& payload);
// The frame length field's value is valid: a header and at most
// kMaxPayload bytes.
bool FrameLengthValid(uint32_t length);

}  // namespace licensee_host
