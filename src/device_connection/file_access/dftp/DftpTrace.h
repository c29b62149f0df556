#pragma once
// Logs the entry and exit of a routine of the device file client at the
// trace level.

#include "logging/debuglog/DebugLog.h"

class dftp_trace_scope {
 public:
  explicit dftp_trace_scope(const char16_t* name) : name_(name) { DebugLog(6, "Enter: %S", name_); }
  ~dftp_trace_scope() { DebugLog(6, "Exit: %S", name_); }
  dftp_trace_scope(const dftp_trace_scope&) = delete;
  dftp_trace_scope& operator=(const dftp_trace_scope&) = delete;

 private:
  const char16_t* name_;
};
