#pragma once
// The syslog server records and the "SysLogHost" list they come from:
// "name[:port][/tcp]" entries separated by commas, UDP port 514 unless
// given.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/sockets/WinSock.h"

struct SyslogHost {
  int32_t lastError = 0;
  int32_t state = -1;  // -1 never connected, 0 not connected, 1 connected
  win::SOCKET socket = win::INVALID_SOCKET;
  bool stream = false;
  int protocol = 0;
  uint32_t address = 0;  // IPv4, network byte order
  uint16_t port = 514;
  std::string hostName;
  // Connect back-off: no attempt before this tick; doubled after each failure.
  uint64_t retryAt = 0;
  uint32_t backoffMs = 0;
};

// Empty entries and entries whose port is not a number from 1 to 65535 are
// skipped; the list is read up to 2047 characters.
std::vector<SyslogHost> ParseSyslogHosts(const std::string& list);
