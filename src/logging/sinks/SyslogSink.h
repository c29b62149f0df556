#pragma once
// The syslog sink of the levelled debug logger: one message per line to
// every connected server of the host list, over UDP or TCP. It stays off
// unless enabled with a host list. Connects never wait longer than the
// connect time-out, and a host that failed is tried again only after a
// growing back-off, so a dead server cannot stall the logger thread.

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "logging/debuglog/DebugLogSink.h"
#include "logging/sinks/SyslogHostList.h"

class SyslogSink : public DebugLogSink {
 public:
  ~SyslogSink() override;

  void Open(DebugLogger& logger) override { StartSyslog(logger); }
  void Close(DebugLogger&) override { CloseSyslog(); }
  void Poll(DebugLogger&) override { ConnectSyslogHosts(); }
  void Write(DebugLogger& logger, const DebugLogLine& line) override;

  // ---- settings (before the thread starts, or on the logger thread) ------
  bool Enabled() const { return enabled_.load(); }
  void SetEnabledValue(bool enabled) { enabled_.store(enabled); }
  // Logger thread: starts or closes the sink as the switch turns.
  void SetEnabled(DebugLogger& logger, bool enabled);
  void SetFacility(int32_t facility) { facility_.store(facility); }
  void SetHeader(bool header) { header_.store(header); }
  void SetBlocking(bool blocking) { blocking_.store(blocking); }
  void SetConnectTimeout(int milliseconds) { connectTimeoutMs_ = milliseconds; }
  // First and longest wait before a failed host is tried again (0: every pass).
  void SetRetryBackoff(uint32_t firstMs, uint32_t maxMs) {
    firstBackoffMs_ = firstMs;
    maxBackoffMs_ = maxMs;
  }
  // Where the "[DIAG]" lines go; by default the logger at level 4.
  void SetDiagnosticOutput(std::function<void(const std::u16string&)> output) { diagnostic_ = std::move(output); }

  // ---- operations (logger thread) -----------------------------------------
  void StartSyslog(DebugLogger& logger);
  void CloseSyslog();
  void ConnectSyslogHosts();
  void SendSyslog(DebugLogger& logger, const DebugLogLine& line);

  bool Started() const { return started_; }
  const std::vector<SyslogHost>& Hosts() const { return hosts_; }
  int32_t Counter() const { return counter_; }
  void SetCounter(int32_t counter) { counter_ = counter; }

  // The message without its line feed; public for its tests.
  std::u16string FormatMessage(const DebugLogLine& line, const std::u16string& appName, int32_t counter) const;

 private:
  void Diagnostic(const std::u16string& text);
  void Failed(SyslogHost& host);

  std::atomic<bool> enabled_{false};
  // Written by the set-up on the caller's thread, read by the logger thread.
  std::atomic<int32_t> facility_{1};
  std::atomic<bool> header_{false};
  std::atomic<bool> blocking_{false};
  int connectTimeoutMs_ = 500;
  uint32_t firstBackoffMs_ = 1000;
  uint32_t maxBackoffMs_ = 60000;
  std::function<void(const std::u16string&)> diagnostic_;

  bool started_ = false;
  std::vector<SyslogHost> hosts_;
  int32_t counter_ = 0;
  std::u16string localHost_;
};
