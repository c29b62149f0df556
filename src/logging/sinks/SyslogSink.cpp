/*
 * Sends log lines to a list of syslog servers over UDP or TCP. StartSyslog parses the hosts,
 * ConnectSyslogHosts opens their sockets, and SendSyslog formats a line once and sends the same
 * bytes to every connected host. A host that fails is closed and marked disconnected, and a later
 * ConnectSyslogHosts call tries it again. Connecting and sending share the host records, whose
 * state and socket decide what each step does.
 */
#include "logging/sinks/SyslogSink.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "logging/debuglog/DebugLog.h"
#include "logging/debuglog/DebugLogger.h"
#include "platform/codepage/CodePage.h"
#include "platform/threading/Wait.h"

namespace {

constexpr size_t kMaxMessageChars = 509;
constexpr int kMaxSendBytes = 1023;
constexpr size_t kMaxHostNameChars = 127;

std::u16string Ascii(const std::string& text) { return std::u16string(text.begin(), text.end()); }

std::u16string FromAnsi(const std::string& text, size_t maxChars) {
  std::u16string wide(text.size(), u'\0');
  const int n = text.empty() ? 0
                             : win::MultiByteToWideChar(win::CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                                        wide.data(), static_cast<int>(wide.size()));
  wide.resize(static_cast<size_t>(std::max(n, 0)));
  if (wide.size() > maxChars) wide.resize(maxChars);
  return wide;
}

std::string Quad(uint32_t address) {
  const auto* b = reinterpret_cast<const unsigned char*>(&address);
  char text[32];
  snprintf(text, sizeof text, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
  return text;
}

}  // namespace

SyslogSink::~SyslogSink() { CloseSyslog(); }

void SyslogSink::SetEnabled(DebugLogger& logger, bool enabled) {
  if (enabled == enabled_.exchange(enabled)) return;
  if (enabled)
    StartSyslog(logger);
  else
    CloseSyslog();
}

void SyslogSink::Diagnostic(const std::u16string& wide) {
  // The text goes in as an argument, so a percent sign in a host name is not read as a format
  // directive.
  if (diagnostic_)
    diagnostic_(wide);
  else
    DebugLogW(4, u"%s", wide.c_str());
}

void SyslogSink::StartSyslog(DebugLogger& logger) {
  // Only parses the hosts; no socket is opened until ConnectSyslogHosts runs.
  if (!enabled_.load() || started_ || logger.syslogHosts.empty()) return;
  win::WSADATA data{};
  win::WSAStartup(0x0101, &data);
  logger.localHostName = "LocalHost";
  char name[kMaxHostNameChars + 1] = {};
  // The size passed is one short of the zeroed buffer, so even a cut name stays terminated.
  logger.localHostName = gethostname(name, sizeof name - 1) == 0 ? name : "";
  hosts_ = ParseSyslogHosts(logger.syslogHosts);
  started_ = true;
}

void SyslogSink::CloseSyslog() {
  if (!started_) return;
  for (SyslogHost& host : hosts_) {
    platform::CloseSocket(host.socket);
    host.socket = win::INVALID_SOCKET;
    host.lastError = 0;
    host.state = 0;
  }
  win::WSACleanup();
  started_ = false;
}

// Doubles the wait after each failure up to the ceiling. With a first wait of 1000 ms and a
// ceiling of 5000 ms the waits are 1000, 2000, 4000, 5000 and then 5000 again.
void SyslogSink::Failed(SyslogHost& host) {
  host.backoffMs = host.backoffMs == 0 ? firstBackoffMs_ : std::min(host.backoffMs * 2, maxBackoffMs_);
  host.retryAt = win::GetTickCount64() + host.backoffMs;
}

void SyslogSink::ConnectSyslogHosts() {
  if (!started_) return;
  const uint64_t now = win::GetTickCount64();
  for (SyslogHost& host : hosts_) {
    if (host.state == 1 && host.socket != win::INVALID_SOCKET) continue;
    // A zero back-off means no failure since the last successful connect, so the host is tried at
    // once.
    if (host.backoffMs != 0 && now < host.retryAt) continue;
    // A failed connect closes the socket, so the next attempt comes through here and resolves the
    // name again, picking up a changed address.
    if (host.socket == win::INVALID_SOCKET) {
      bool made = platform::ResolveIPv4(host.hostName.c_str(), &host.address);
      if (made) {
        host.socket = platform::OpenSocket(host.stream, host.protocol);
        made = host.socket != win::INVALID_SOCKET;
      }
      if (!made) {
        const int error = win::WSAGetLastError();
        // Reported only when the error differs from the last one, so a name that stays
        // unresolvable does not produce a message on every retry.
        if (error != host.lastError) {
          host.lastError = error;
          Diagnostic(Ascii("[DIAG] EVENT=Error_connecting_to_Syslog, ERROR=" + std::to_string(error) +
                           ", EVENTMSG=\"Error connecting to ") +
                     FromAnsi(host.hostName, 256) + u"\"");
        }
        Failed(host);
        continue;
      }
    }
    if (platform::ConnectIPv4(host.socket, host.address, host.port, connectTimeoutMs_)) {
      Diagnostic(Ascii("[DIAG] EVENT=Syslog_connected, EVENTMSG=\"Connected to " + Quad(host.address) + "\""));
      host.lastError = 0;
      host.state = 1;
      host.backoffMs = 0;
      // Switched after connecting, so that later sends return at once instead of holding up
      // logging when the socket's buffer is full.
      if (!blocking_) platform::SetNonBlocking(host.socket, true);
    } else {
      // Read before the diagnostic and the close, which could replace the thread's last error.
      const int error = win::WSAGetLastError();
      // State -1 lasts until a first connect attempt ends, so a refused host is reported once and
      // its retries stay quiet.
      if (host.state == -1)
        Diagnostic(Ascii("[DIAG] EVENT=Syslog_disconnected, ERROR=" + std::to_string(error) +
                         ", EVENTMSG=\"Connect failed to " + Quad(host.address) + "\""));
      host.lastError = error;
      platform::CloseSocket(host.socket);
      host.socket = win::INVALID_SOCKET;
      host.state = 0;
      Failed(host);
    }
  }
}

// Builds priority, optional time and host name, application name, thread, counter, id and text, in
// that order. With facility 16 and level 3 the severity is 5 and the line starts with "<133>",
// from 128 | 5.
std::u16string SyslogSink::FormatMessage(const DebugLogLine& line, const std::u16string& appName,
                                         int32_t counter) const {
  // Severities stop at 7: the level plus 2 of the levels above 5 would
  // spill into the facility bits.
  const int32_t severity = line.level < 0 ? 2 : std::min(line.level + 2, 7);
  const int32_t priority = (facility_ * 8) | severity;
  // Only the low 16 bits of a message id are shown: 0xEFFF2710 appears as 10000. Without an id,
  // level 3 gives 30000.
  const uint32_t id = line.messageId ? (line.messageId & 0xFFFFu) : static_cast<uint32_t>(line.level) * 10000u;
  char text[128];
  std::u16string message;
  snprintf(text, sizeof text, "<%d>", priority);
  message += Ascii(text);
  if (header_) {
    std::tm when{};
    // The tm structure counts years from 1900 and months from 0, while the line's time holds the
    // full year and months from 1.
    when.tm_year = line.time.wYear - 1900;
    when.tm_mon = line.time.wMonth - 1;
    when.tm_mday = line.time.wDay;
    when.tm_hour = line.time.wHour;
    when.tm_min = line.time.wMinute;
    when.tm_sec = line.time.wSecond;
    char stamp[41] = {};
    strftime(stamp, sizeof stamp, "%b %d %H:%M:%S", &when);
    message += Ascii(stamp) + u" " + localHost_ + u" ";
  } else {
    message += u" ";
  }
  message += appName;
  snprintf(text, sizeof text, " {0x%X} %04d: (#%05u) ", line.threadId, counter, id);
  message += Ascii(text);
  if (line.userText) message += u"{" + std::u16string(line.userText) + u"} ";
  message += line.text ? line.text : u"";
  // The cut comes before SendSyslog appends the line feed, so a long message still ends with one.
  if (message.size() > kMaxMessageChars) message.resize(kMaxMessageChars);
  return message;
}

void SyslogSink::Write(DebugLogger& logger, const DebugLogLine& line) { SendSyslog(logger, line); }

void SyslogSink::SendSyslog(DebugLogger& logger, const DebugLogLine& line) {
  if (!enabled_.load() || !started_) return;
  if (line.level > logger.SyslogLevel() && line.level != 5) return;
  // Refreshed before formatting, because FormatMessage reads this member for the header.
  localHost_ = FromAnsi(logger.localHostName, kMaxHostNameChars);
  const std::u16string message = FormatMessage(line, logger.eventSourceName, counter_) + u"\n";
  // Runs from 0 to 9999 and wraps. It advances for each line that passes the level filter, even if
  // no host then receives it, so the receiver can see a gap.
  counter_ = counter_ >= 9999 ? 0 : counter_ + 1;

  BOOL lossy = FALSE;
  const bool utf8 = win::GetACP() == win::CP_UTF8;
  const int wideLength = static_cast<int>(message.size());
  const int size =
      win::WideCharToMultiByte(win::CP_ACP, 0, message.data(), wideLength, nullptr, 0, nullptr, utf8 ? nullptr : &lossy);
  // A message the code page cannot carry is sent to no host.
  if (size <= 0 || lossy) return;
  std::string bytes(static_cast<size_t>(size), '\0');
  win::WideCharToMultiByte(win::CP_ACP, 0, message.data(), wideLength, bytes.data(), size, nullptr, nullptr);
  if (bytes.size() > static_cast<size_t>(kMaxSendBytes)) {
    // Cut on a character boundary and keep the line feed.
    size_t cut = kMaxSendBytes - 1;
    if (utf8)
      while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80) --cut;
    bytes.resize(cut);
    bytes += '\n';
  }
  const int length = static_cast<int>(bytes.size());

  for (SyslogHost& host : hosts_) {
    if (host.socket == win::INVALID_SOCKET || host.state != 1) continue;
    if (platform::Send(host.socket, bytes.data(), length) > 0) continue;
    const int error = win::WSAGetLastError();
    host.lastError = error;
    // A full send buffer does not mean a lost connection, so the socket stays open for the next
    // line.
    if (error == win::WSAEWOULDBLOCK) continue;  // only this message is lost
    Diagnostic(Ascii("[DIAG] EVENT=Syslog_disconnected, ERROR=" + std::to_string(error) +
                     ", EVENTMSG=\"Connection lost to " + Quad(host.address) + "\""));
    platform::CloseSocket(host.socket);
    host.socket = win::INVALID_SOCKET;
    // The back-off was cleared when the host connected, so the next ConnectSyslogHosts call
    // retries without waiting.
    host.state = 0;
  }
}
