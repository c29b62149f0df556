/*
 * Parses the comma-separated host list into records that are ready to connect. Each entry is
 * trimmed, then loses its protocol suffix and its port, and what remains is the host name. A bad
 * entry is dropped without affecting its neighbours.
 */
#include "logging/sinks/SyslogHostList.h"

#include <netinet/in.h>
#include <strings.h>

namespace {

constexpr size_t kMaxListLength = 2047;
constexpr unsigned kDefaultPort = 514;

bool ParsePort(const std::string& text, uint16_t* port) {
  // Five digits at most keep the sum below 100000, so it cannot overflow before the range check.
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

std::vector<SyslogHost> ParseSyslogHosts(const std::string& list) {
  std::vector<SyslogHost> hosts;
  const std::string text = list.substr(0, kMaxListLength);
  size_t start = 0;
  // An end at the text's size makes the next start size + 1, which ends the loop.
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    std::string entry = Trim(text.substr(start, end - start));
    start = end + 1;

    SyslogHost host;
    // The suffix goes first, or "srv:1514/TCP" would offer "1514/TCP" as its port and be skipped.
    if (entry.size() >= 4 && strcasecmp(entry.c_str() + entry.size() - 4, "/tcp") == 0) {
      host.stream = true;
      host.protocol = IPPROTO_TCP;
      entry.resize(entry.size() - 4);
    }
    host.port = kDefaultPort;
    const size_t colon = entry.find(':');
    if (colon != std::string::npos) {
      if (!ParsePort(entry.substr(colon + 1), &host.port)) continue;
      entry.resize(colon);
    }
    if (entry.empty()) continue;
    host.hostName = entry;
    hosts.push_back(std::move(host));
  }
  return hosts;
}
