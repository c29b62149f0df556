// The wire machinery: requests, answers, notifications and the reading of
// bodies, shared by every operation and the connection thread.

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "device_connection/file_access/client/DeviceFileAccessImpl.h"
#include "device_connection/file_access/dftp/DftpPath.h"
#include "device_connection/file_access/dftp/DftpTrace.h"
#include "foundation/system/VersionValues.h"
#include "logging/debuglog/DebugLog.h"
#include "platform/threading/ThreadApi.h"
#include "platform/threading/Wait.h"

namespace {

// A line longer than this is not the device's: the link is out of step.
constexpr size_t kMaxLineLength = 8192;
// Header lines after one status line or notification.
constexpr int kMaxHeaderLines = 64;
// 524288 bytes. It bounds both the buffer allocated for an XML body and the length of an unwanted
// body that is still read off the link.
constexpr uint32_t kMaxXmlBody = 0x80000;

// Folds only ASCII A-Z, whatever the locale; other bytes must match exactly.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// One to four dot-separated decimal numbers.
bool IsVersionText(std::string_view text) {
  // 23 characters fit four five-digit numbers and their three dots.
  if (text.empty() || text.size() > 23) return false;
  int parts = 1;
  bool digit = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == '.' && digit && parts < 4) {
      // A dot counts only after a digit, so "1..0" fails at its second dot; a trailing dot as in
      // "1." leaves digit false and fails at the return.
      ++parts;
      digit = false;
    } else {
      return false;
    }
  }
  return digit;
}

uint64_t VersionValue(const std::string& text) { return ParseVersion(text.c_str()); }

// A decimal number that fits in 32 bits and nothing else.
bool ParseDecimal32(std::string_view text, uint32_t* value) {
  // Ten digits keep v below 10^10, so the 64-bit sum cannot overflow before the range test;
  // 4294967296 passes here and is refused there. *value is untouched on failure.
  if (text.empty() || text.size() > 10) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > 0xFFFFFFFFULL) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

// Reduces the transport's result to 0 for sent and 1 for anything else, a missing transport
// included; the transport's own code does not reach the caller.
uint32_t device_file_access_impl::_send_packet(const void* data, uint32_t length) {
  managed_object_ptr<desktop_device_connection::ITransport> transport = _transport_ref();
  if (!transport) return 1;
  return transport->send(data, length) == 0 ? 0 : 1;
}

// Sends the request in a single packet and does not wait; _wait_for_response collects the answer.
// sendLock_ is shared with _send_response, so a request and the acknowledgement of a notification
// go out one after the other.
uint32_t device_file_access_impl::_send_command(const std::string& request) {
  dftp_trace_scope trace(u"_send_command");
  RecursiveMutexLock hold(sendLock_);
  // Must come before the send. A signal left from an earlier answer would end the next wait at
  // once, and a reset after the send could wipe out an answer that came quickly.
  responseReady_.Reset();
  if (request.empty()) {
    DebugLog(1, "[device_file_access_impl::_send_command] Null Content");
    return DFA_INVALID_STATE;
  }
  const std::string text = request + "\r\n";
  // The added line end counts: with a unit of 1024 the longest request is 1022 characters. A
  // longer one is refused, not split.
  if (text.size() > maxTransmitUnit_) {
    DebugLog(1, "[device_file_access_impl::_send_command] Invalid Command Size. %d", static_cast<int>(text.size()));
    return DFA_INVALID_STATE;
  }
  const uint32_t failed = _send_packet(text.data(), static_cast<uint32_t>(text.size()));
  if (failed) DebugLog(1, "[device_file_access_impl::_send_command] send Failed: %X", failed);
  return _sticky(failed ? DFA_CONNECTION_FAILED : DFA_OK);
}

// Runs on the thread of the operation, while the connection thread fills response_ and sets
// responseReady_ in _process_new_data. *response is written only when DFA_OK is returned.
uint32_t device_file_access_impl::_wait_for_response(uint32_t timeoutMs, device_file_response* response) {
  dftp_trace_scope trace(u"_wait_for_response");
  DebugLog(4, "[device_file_access_impl::_wait_for_response] _wait_for_response timeout %d", timeoutMs);
  // An answer already handed over wins over a stop that follows it.
  const HANDLE handles[2] = {responseReady_.Handle(), StopEvent().Handle()};
  const DWORD result = win::WaitForMultipleObjects(2, handles, 0, timeoutMs);
  if (result == win::WAIT_OBJECT_0) {
    // The connection thread writes response_ under the same lock, so the copy is of one whole
    // answer.
    RecursiveMutexLock hold(responseLock_);
    *response = response_;
    return DFA_OK;
  }
  if (result == win::WAIT_OBJECT_0 + 1) {
    DebugLog(1, "[device_file_access_impl::_wait_for_response] Link Aborted");
    return _sticky(DFA_LINK_ABORTED);
  }
  if (result == win::WAIT_TIMEOUT) {
    DebugLog(1, "[device_file_access_impl::_wait_for_response] Timeout. %d", timeoutMs);
    uint32_t packets = 0;
    managed_object_ptr<desktop_device_connection::ITransport> transport = _transport_ref();
    if (transport) transport->get_property("transmit_queue_packets", &packets);
    return DFA_TIMEOUT;
  }
  DebugLog(1, "[device_file_access_impl::_wait_for_response] Invalid result. %X", result);
  return DFA_INVALID_STATE;
}

// Delivers exactly n bytes, over as many packets as that takes, and keeps the rest of the last
// packet for the next call. With 4 bytes buffered, n = 10 and a new packet of 100, it copies 4,
// receives, copies 6 and leaves recvPosition_ at 6. On an error the bytes already copied are gone
// from the stream. The buffer has no lock: one thread at a time may read, which the bodyConsumed_
// wait in _process_new_data arranges.
uint32_t device_file_access_impl::_read(void* buffer, uint32_t n) {
  dftp_trace_scope trace(u"_read");
  auto* out = static_cast<uint8_t*>(buffer);
  uint32_t copied = 0;
  while (copied < n) {
    // recvPosition_ never passes recvLength_, because take is capped by what is available;
    // otherwise this unsigned difference would wrap.
    const uint32_t available = recvLength_ - recvPosition_;
    if (available > 0) {
      const uint32_t take = std::min(available, n - copied);
      std::memcpy(out + copied, recvBuffer_.data() + recvPosition_, take);
      recvPosition_ += take;
      copied += take;
      continue;
    }
    // Emptied before receiving, so that a failure below cannot leave old bytes to be read again.
    recvLength_ = 0;
    recvPosition_ = 0;
    uint32_t length = 0;
    managed_object_ptr<desktop_device_connection::ITransport> transport = _transport_ref();
    // A packet already queued is taken at once, ahead of its announcement:
    // a wake-up per packet costs more than the packet under load.
    int32_t rc = transport ? transport->recv(recvBuffer_.data(), static_cast<uint32_t>(recvBuffer_.size()), &length)
                           : 1;
    // Success with no bytes means that nothing is queued yet. Without a transport rc is 1, which
    // skips this block, so the second recv below has a transport to call.
    if (rc == 0 && length == 0) {
      const HANDLE handles[2] = {dataAvailable_.Handle(), StopEvent().Handle()};
      // The timeout covers one wait, not the whole read: each packet that has to be waited for
      // gets the full time again.
      const DWORD result = win::WaitForMultipleObjects(2, handles, 0, timeouts_.client);
      if (result == win::WAIT_TIMEOUT) {
        DebugLog(1, "[device_file_access_impl::_read] Connection Timeout. %d", timeouts_.client);
        return DFA_TIMEOUT;
      }
      if (result == win::WAIT_OBJECT_0 + 1) {
        DebugLog(1, "[device_file_access_impl::_read] Connection Error");
        return DFA_CONNECTION_FAILED;
      }
      if (result != win::WAIT_OBJECT_0) {
        DebugLog(1, "[device_file_access_impl::_read] Connection error. %X", result);
        return DFA_CONNECTION_FAILED;
      }
      rc = transport->recv(recvBuffer_.data(), static_cast<uint32_t>(recvBuffer_.size()), &length);
    }
    // After an announcement a packet is expected, so an empty result is now a failure. The size
    // test keeps recvLength_ within recvBuffer_ for the copy above.
    if (rc != 0 || length == 0 || length > recvBuffer_.size()) {
      DebugLog(1, "[device_file_access_impl::_read] recv Failed: %X", rc);
      return DFA_CONNECTION_FAILED;
    }
    {
      // Taken less announced: below 0 while announcements lag behind.
      RecursiveMutexLock hold(pendingLock_);
      // From a count of 2, the first packet taken leaves 1 and the event stays set; the second
      // leaves 0 and resets it, so the next wait blocks until more is announced.
      if (--pendingPackets_ <= 0) dataAvailable_.Reset();
    }
    recvLength_ = length;
  }
  DebugLog(7, "[device_file_access_impl::_read] length: %d BufferLength: %d BufferPosition: %d", n, recvLength_,
           recvPosition_);
  return DFA_OK;
}

// Returns one line without its CR LF. Going byte by byte through _read leaves whatever follows in
// the receive buffer, so a body can be read right after the empty line that ends the headers.
uint32_t device_file_access_impl::_read_line(std::string* line) {
  dftp_trace_scope trace(u"_read_line");
  line->clear();
  for (;;) {
    char c = 0;
    uint32_t rc = _read(&c, 1);
    if (rc != 0) {
      DebugLog(1, "[device_file_access_impl::_read_line] _read Failed. Error: %X", rc);
      return rc;
    }
    if (c == '\r') {
      rc = _read(&c, 1);
      if (rc != 0) {
        DebugLog(1, "[device_file_access_impl::_read_line] _read Failed. Error: %X", rc);
        return rc;
      }
      // CR and LF are accepted only as a pair; a CR before another character, or a lone LF below,
      // is an error.
      if (c != '\n') {
        DebugLog(1, "[device_file_access_impl::_read_line] Protocol Error");
        return DFA_PROTOCOL_ERROR;
      }
      return DFA_OK;
    }
    // The limit is tested before the character is added: 8192 characters followed by CR LF still
    // pass, one more does not.
    if (c == '\n' || line->size() >= kMaxLineLength) {
      DebugLog(1, "[device_file_access_impl::_read_line] Protocol Error");
      return DFA_PROTOCOL_ERROR;
    }
    line->push_back(c);
  }
}

// Takes one message off the link and dispatches on its first word: an answer is handed to the
// waiting operation, a notification goes to _handle_update, and anything else is skipped up to its
// empty line. An error means the position in the stream is no longer known to be at the start of a
// message.
uint32_t device_file_access_impl::_process_new_data() {
  dftp_trace_scope trace(u"_process_new_data");
  std::string line;
  uint32_t rc = _read_line(&line);
  if (rc != 0) {
    DebugLog(1, "[device_file_access_impl::_process_new_data] _read_line Failed. Error: %X", rc);
    return rc;
  }
  DebugLog(4, "[device_file_access_impl::_process_new_data] _read_response: %s", line.c_str());
  if (line.compare(0, 4, "DFTP") == 0) {
    // Parsed into a local record, so that a malformed answer neither replaces response_ nor wakes
    // the operation, which then waits on for a stop or its timeout.
    device_file_response record;
    rc = _read_response(line, &record);
    if (rc != 0) {
      DebugLog(1, "[device_file_access_impl::_process_new_data] _read_response Failed. Error: %X", rc);
      return rc;
    }
    {
      RecursiveMutexLock hold(responseLock_);
      response_ = record;
      // Has to precede responseReady_.Set(). Once woken, the operation could finish the body
      // before a later reset, and the wait below would then miss its signal.
      if (record.content_length != 0) bodyConsumed_.Reset();
    }
    responseReady_.Set();
    if (record.content_length != 0) {
      // The operation that asked reads the body before anything else is read.
      const HANDLE handles[2] = {StopEvent().Handle(), bodyConsumed_.Handle()};
      // Parks this thread while the operation reads the body from the same receive buffer. There
      // is no timeout, so every path that takes an answer with a body must end in _body_consumed()
      // or disconnect().
      win::WaitForMultipleObjects(2, handles, 0, win::INFINITE);
    }
    return DFA_OK;
  }
  if (line.compare(0, 6, "UPDATE") == 0) {
    rc = _handle_update(line);
    if (rc != 0) DebugLog(1, "[device_file_access_impl::_process_new_data] _handle_update Failed. Error: %X", rc);
    return rc;
  }
  DebugLog(1, "[device_file_access_impl::_process_new_data] Invalid command.  Ignoring");
  // Skips the headers of the unknown message so that the next call starts at a first line. The
  // empty line is one of the 64 lines read here.
  for (int i = 0; i < kMaxHeaderLines; ++i) {
    rc = _read_line(&line);
    if (rc != 0) return rc;
    if (line.empty()) return DFA_OK;
  }
  DebugLog(1, "[device_file_access_impl::_process_new_data] Protocol Error. Too many header lines");
  return DFA_PROTOCOL_ERROR;
}

// Reads the status line, then the headers through the empty line, and leaves the stream at the
// first byte of the body. It parses strictly: an unknown header name or an empty value fails the
// whole answer.
uint32_t device_file_access_impl::_read_response(const std::string& line, device_file_response* response) {
  dftp_trace_scope trace(u"_read_response");
  DebugLog(4, "[device_file_access_impl::_read_response] %s", line.c_str());
  *response = device_file_response();
  lastStatus_ = 0;
  lastExtendedError_ = 0;
  // 12 is the length of the shortest full line, "DFTP/1.0 200". There blank is 8, the version is
  // the 3 characters from 5, and the status starts at 9.
  const size_t blank = line.size() >= 12 && line.compare(0, 5, "DFTP/") == 0 ? line.find(' ', 5) : std::string::npos;
  const std::string version = blank == std::string::npos ? std::string() : line.substr(5, blank - 5);
  // A line without the prefix or the blank gives an empty version, which fails here too; past this
  // test blank is a real position.
  if (!IsVersionText(version)) {
    DebugLog(1, "[device_file_access_impl::_read_response] Protocol Error");
    return DFA_PROTOCOL_ERROR;
  }
  {
    RecursiveMutexLock hold(responseLock_);
    // The first answer with a lower version lowers ours, once. Starting from 2.0, an answer of 1.5
    // makes it 1.5; a later 1.0 is accepted without changing it, and a later 2.0 is a version
    // error. An equal version settles nothing.
    if (!versionSettled_ && VersionValue(version) < VersionValue(version_)) {
      version_ = version;
      versionSettled_ = true;
    }
    if (VersionValue(version) > VersionValue(version_)) {
      DebugLog(1, "[device_file_access_impl::_read_response] Version Error");
      return DFA_VERSION_ERROR;
    }
  }
  uint32_t status = 0;
  // The number must run to the end of the line, so "200 OK" is refused.
  if (!ParseDecimal32(std::string_view(line).substr(blank + 1), &status) || status == 0) {
    DebugLog(1, "[device_file_access_impl::_read_response] Protocol Error");
    return DFA_PROTOCOL_ERROR;
  }
  response->status = status;
  lastStatus_ = status;
  std::string header;
  for (int i = 0;; ++i) {
    const uint32_t rc = _read_line(&header);
    if (rc != 0) {
      DebugLog(1, "[device_file_access_impl::_read_response] _read_line Failed. Error: %X", rc);
      return rc;
    }
    if (header.empty()) return DFA_OK;
    const size_t colon = header.find(':');
    // For "Content-length: 12" colon is 14 and valueStart 16. Without a colon the search is
    // skipped, since npos + 1 would wrap to 0 and search the whole line.
    const size_t valueStart = colon == std::string::npos ? colon : header.find_first_not_of(' ', colon + 1);
    // The empty line was handled above, so 64 header lines pass and a 65th fails.
    if (i >= kMaxHeaderLines || colon == std::string::npos || colon == 0 || valueStart == std::string::npos) {
      DebugLog(1, "[device_file_access_impl::_read_response] Protocol Error. %s", header.c_str());
      return DFA_PROTOCOL_ERROR;
    }
    const std::string_view name(header.data(), colon);
    const std::string_view value = std::string_view(header).substr(valueStart);
    bool understood = true;
    if (EqualsNoCase(name, "Content-type")) {
      response->content_type = std::string(value);
      DebugLog(4, "[device_file_access_impl::_read_response] Content Type: %s", response->content_type.c_str());
    } else if (EqualsNoCase(name, "Content-length")) {
      // A length that cannot be read fails the answer, because the end of the body, and so the
      // start of the next message, would be unknown. When the header is absent the length stays 0
      // and no body is expected.
      understood = ParseDecimal32(value, &response->content_length);
      DebugLog(4, "[device_file_access_impl::_read_response] Content Length: %d", response->content_length);
    } else if (EqualsNoCase(name, "Error-details")) {
      understood = ParseDecimal32(value, &response->extended_error);
      lastExtendedError_ = response->extended_error;
      DebugLog(4, "[device_file_access_impl::_read_response] Extended Error: %d", response->extended_error);
    } else if (EqualsNoCase(name, "DRM-Forward-Locked")) {
      // Any value other than "true" leaves forward_locked false and is no error.
      if (EqualsNoCase(value, "true")) {
        response->forward_locked = true;
        DebugLog(4, "[device_file_access_impl::_read_response] DRM Locked");
      }
    } else if (!EqualsNoCase(name, "Content-range")) {
      // Content-range is accepted and its value ignored; every name not listed here ends in a
      // protocol error.
      understood = false;
    }
    if (!understood) {
      DebugLog(1, "[device_file_access_impl::_read_response] Protocol Error. %s", header.c_str());
      return DFA_PROTOCOL_ERROR;
    }
  }
}

// Checks the line, reads off the headers, acknowledges, and only then calls the listeners of the
// directory. For "UPDATE /a/b DFTP/1.0" marker is 11, the version starts at 17, the encoded path
// is the 4 characters from 7, and the listeners of "/a" are called.
uint32_t device_file_access_impl::_handle_update(const std::string& line) {
  dftp_trace_scope trace(u"_handle_update");
  DebugLog(4, "[device_file_access_impl::_handle_update] %s", line.c_str());
  if (line.compare(0, 7, "UPDATE ") != 0) {
    DebugLog(1, "[device_file_access_impl::_handle_update] Protocol Error");
    return DFA_PROTOCOL_ERROR;
  }
  // Searched from the end, so a path that itself contains " DFTP/" stays whole.
  const size_t marker = line.rfind(" DFTP/");
  if (marker == std::string::npos || marker < 6) {
    DebugLog(1, "[device_file_access_impl::_handle_update] Protocol Error (no version delimiter)");
    return DFA_PROTOCOL_ERROR;
  }
  const std::string version = line.substr(marker + 6);
  // The version must lie between 1.0 and the one in use. A notification does not lower version_ as
  // an answer can.
  bool versionOk = IsVersionText(version) && VersionValue(version) >= ParseVersion("1.0");
  if (versionOk) {
    RecursiveMutexLock hold(responseLock_);
    versionOk = VersionValue(version) <= VersionValue(version_);
  }
  if (!versionOk) {
    DebugLog(1, "[device_file_access_impl::_handle_update] Protocol Error (bad version)");
    return DFA_PROTOCOL_ERROR;
  }
  // In "UPDATE DFTP/1.0" the marker is the blank at 6, and marker - 7 would wrap; the path is then
  // empty and refused below.
  const std::string encoded = marker > 7 ? line.substr(7, marker - 7) : std::string();
  const std::u16string path = encoded.empty() ? std::u16string() : decode_dftp_path(encoded);
  if (path.empty()) {
    DebugLog(1, "[device_file_access_impl::_handle_update] Protocol Error");
    return DFA_PROTOCOL_ERROR;
  }
  std::u16string directory;
  std::u16string name;
  split_device_path(path, &directory, &name);
  std::string header;
  // The headers carry nothing used here, but must be read up to the empty line, or the next
  // message would seem to start among them.
  for (int i = 0;; ++i) {
    const uint32_t rc = _read_line(&header);
    if (rc != 0) {
      DebugLog(1, "[device_file_access_impl::_handle_update] _read_line Failed. Error: %X", rc);
      return rc;
    }
    if (header.empty()) break;
    if (i >= kMaxHeaderLines) {
      DebugLog(1, "[device_file_access_impl::_handle_update] Protocol Error");
      return DFA_PROTOCOL_ERROR;
    }
  }
  // The device gets its acknowledgement before the listeners run, so they cannot delay it. A
  // failed send does not keep them from being called; its code is returned afterwards.
  const uint32_t rc = _send_response();
  // Empty for a path such as "/file", whose only slash is the first character; no listener is
  // looked up then.
  if (!directory.empty()) {
    const std::u16string key = lower_device_path(directory);
    // Held during the calls, so other threads needing listenerLock_ wait until the last listener
    // returns. A listener must not wait for a device answer, since the thread it runs on is the
    // one that reads answers.
    RecursiveMutexLock hold(listenerLock_);
    auto it = listeners_.find(key);
    if (it != listeners_.end()) {
      // A copy: a listener may revoke itself while it is called.
      const std::vector<device_file_change_listener*> called = it->second;
      for (device_file_change_listener* listener : called) listener->on_change();
    }
  }
  return rc;
}

uint32_t device_file_access_impl::_send_response() {
  dftp_trace_scope trace(u"_send_response");
  RecursiveMutexLock hold(sendLock_);
  char text[128];
  int length;
  {
    // Taken inside sendLock_; code that needs both locks has to keep this order. The inner block
    // releases it before the packet is sent.
    RecursiveMutexLock response(responseLock_);
    length = std::snprintf(text, sizeof text, "DFTP/%s %d\r\n\r\n", version_.c_str(), 200);
  }
  // snprintf returns the length the whole text needs, so a value of 128 or more means it was cut
  // off. With version 1.0 the text takes 16 bytes.
  if (length <= 0 || static_cast<size_t>(length) >= sizeof text || static_cast<uint32_t>(length) > maxTransmitUnit_) {
    DebugLog(1, "[device_file_access_impl::_send_response] invalid send length: %d", length);
    return DFA_INVALID_STATE;
  }
  const uint32_t failed = _send_packet(text, static_cast<uint32_t>(length));
  if (failed) DebugLog(1, "[device_file_access_impl::_send_response] WritePacket Failed: %X", failed);
  return _sticky(failed ? DFA_CONNECTION_FAILED : DFA_OK);
}

// Returns a copy made under the lock, as the connection thread may replace response_ at any
// moment.
device_file_response device_file_access_impl::last_response() {
  RecursiveMutexLock hold(responseLock_);
  return response_;
}

std::string device_file_access_impl::_version() {
  RecursiveMutexLock hold(responseLock_);
  return version_;
}

// ---- common exchange ---------------------------------------------------------

uint32_t device_file_access_impl::_exchange(const char* routine, const std::string& request, uint32_t timeoutMs,
                                            device_file_response* response) {
  // A failed send returns without disconnecting here, unlike a failed wait in _await_answer.
  const uint32_t rc = _send_command(request);
  if (rc != 0) {
    DebugLog(1, "[device_file_access_impl::%s] _send_command failed: %X", routine, rc);
    return rc;
  }
  return _await_answer(routine, timeoutMs, response);
}

// DFA_OK means status 200 with any body still unread: the caller must then read or drain it, as
// the connection thread stays parked until that is done. *response is also filled when
// DFA_BAD_STATUS is returned.
uint32_t device_file_access_impl::_await_answer(const char* routine, uint32_t timeoutMs,
                                                device_file_response* response) {
  const uint32_t rc = _wait_for_response(timeoutMs, response);
  if (rc != 0) {
    DebugLog(1, "[device_file_access_impl::%s] _wait_for_response failed: %X", routine, rc);
    // Answers carry nothing that ties them to a request, so one arriving after a timeout would be
    // taken for the answer to the next request. Dropping the link rules that out.
    disconnect();
    return rc;
  }
  if (response->status != 200) {
    DebugLog(1, "[device_file_access_impl::%s] Bad DFTP response: %X", routine, response->status);
    lastErrors_.record(win::GetCurrentThreadId(), response->status, response->extended_error);
    // The body of an error answer is read and thrown away, so the link stays usable. The result
    // can be ignored: _drain_body disconnects by itself on failure, and the caller gets the bad
    // status either way.
    if (response->content_length != 0) _drain_body(routine, response->content_length);
    return DFA_BAD_STATUS;
  }
  return DFA_OK;
}

// Reads the whole body on the calling thread. Each failure disconnects, because unread bytes would
// otherwise be taken for the next message.
uint32_t device_file_access_impl::_read_xml_body(const char* routine, const device_file_response& response,
                                                 std::string* body) {
  // The type must match in full apart from case: "text/xml; charset=utf-8" is refused.
  if (!EqualsNoCase(response.content_type, "text/xml") || response.content_length < 1 ||
      response.content_length > kMaxXmlBody) {
    DebugLog(1, "[device_file_access_impl::%s] Bad response: %s %d", routine, response.content_type.c_str(),
             response.content_length);
    disconnect();
    return DFA_PROTOCOL_ERROR;
  }
  try {
    body->assign(response.content_length, '\0');
  } catch (const std::bad_alloc&) {
    DebugLog(1, "[device_file_access_impl::%s] Error allocating response buffer", routine);
    disconnect();
    return DFA_OUT_OF_MEMORY;
  }
  const uint32_t rc = _read(body->data(), response.content_length);
  if (rc != 0) {
    DebugLog(1, "[device_file_access_impl::%s] Error reading response. Length: %d", routine, response.content_length);
    disconnect();
    return rc;
  }
  // Only after the last byte, since this lets the connection thread read from the shared buffer
  // again.
  _body_consumed();
  return DFA_OK;
}

// Returns true when the body is gone and the link still in step, false after it has disconnected.
bool device_file_access_impl::_drain_body(const char* routine, uint32_t length) {
  if (length > kMaxXmlBody) {
    DebugLog(1, "[device_file_access_impl::%s] Unread body too long: %d", routine, length);
    disconnect();
    return false;
  }
  char scratch[4096];
  for (uint32_t left = length; left > 0;) {
    // A body of 10000 bytes goes in steps of 4096, 4096 and 1808.
    const uint32_t take = std::min<uint32_t>(left, sizeof scratch);
    const uint32_t rc = _read(scratch, take);
    if (rc != 0) {
      DebugLog(1, "[device_file_access_impl::%s] Error reading response. Length: %d", routine, length);
      disconnect();
      return false;
    }
    left -= take;
  }
  _body_consumed();
  return true;
}
