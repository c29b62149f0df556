// A stand-in for licensee-host that breaks the protocol on purpose: it
// answers the load request, then answers the next request as
// $LICENSEE_FAKE_HOST_MODE says.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void PutLE32(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

bool ReadAll(void* data, size_t size) {
  auto* at = static_cast<uint8_t*>(data);
  while (size > 0) {
    ssize_t got = read(3, at, size);
    if (got <= 0) return false;
    at += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

void WriteAll(const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t put = write(3, bytes.data() + done, bytes.size() - done);
    if (put <= 0) return;
    done += static_cast<size_t>(put);
  }
}

// Reads one request; its call id, or 0 when the program is gone.
uint32_t ReadRequest() {
  uint8_t header[12];
  if (!ReadAll(header, sizeof header)) return 0;
  const uint32_t length = header[0] | header[1] << 8 | header[2] << 16 | static_cast<uint32_t>(header[3]) << 24;
  std::vector<uint8_t> rest(length - 8);
  if (!rest.empty() && !ReadAll(rest.data(), rest.size())) return 0;
  return header[8] | header[9] << 8 | header[10] << 16 | static_cast<uint32_t>(header[11]) << 24;
}

void Reply(uint32_t callId, const std::vector<uint8_t>& payload, uint32_t lengthField = 0) {
  std::vector<uint8_t> frame;
  PutLE32(frame, lengthField ? lengthField : static_cast<uint32_t>(8 + payload.size()));
  PutLE32(frame, 64);
  PutLE32(frame, callId);
  frame.insert(frame.end(), payload.begin(), payload.end());
  WriteAll(frame);
}

}  // namespace

int main() {
  const char* env = std::getenv("LICENSEE_FAKE_HOST_MODE");
  const std::string mode = env ? env : "";
  uint32_t id = ReadRequest();
  if (!id) return 0;
  Reply(id, {0, 0, 0, 0});  // loaded
  id = ReadRequest();
  if (!id) return 0;
  if (mode == "huge-frame") {
    Reply(id, {0, 0, 0, 0}, 0xFFFFFFF0u);
  } else if (mode == "short-result") {
    Reply(id, {0, 0, 0, 0, 1, 2});  // status ok, then 2 of 8 object bytes
  } else if (mode == "bad-status") {
    Reply(id, {9, 0, 0, 0});
  } else if (mode == "text-overrun") {
    // A log callback whose text claims more bytes than the payload holds.
    std::vector<uint8_t> payload;
    PutLE32(payload, 200);
    payload.push_back('x');
    std::vector<uint8_t> frame;
    PutLE32(frame, static_cast<uint32_t>(8 + payload.size()));
    PutLE32(frame, 32);
    PutLE32(frame, 0);
    frame.insert(frame.end(), payload.begin(), payload.end());
    WriteAll(frame);
  } else if (mode == "silent") {
    // Never answers.
  }
  // Wait for the program to close the socket (or to kill this process).
  char byte;
  while (read(3, &byte, 1) > 0) {
  }
  return 0;
}
