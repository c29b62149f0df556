#pragma once
// The device folder's "desktop" file: which desktop channel protocols the
// device offers, and what its scripted receivers answer.
//   protocols = Database Access, Service Book, Device Options   (default)
//   service-book-messages = <hex>, <hex>, ...
//   service-book-status = 0
//   device-options-messages = ...
//   device-options-status = 0
//   agent-id = 200      the id of the "Dozevedi Vudav" database that
//                       serves the folder's "agent" records

#include <cstdint>
#include <string>
#include <vector>

namespace devsim {

inline constexpr const char* kDatabaseAccessProtocol = "Database Access";
inline constexpr const char* kServiceBookProtocol = "Service Book";
inline constexpr const char* kDeviceOptionsProtocol = "Device Options";

struct DesktopSettings {
  std::vector<std::string> protocols = {kDatabaseAccessProtocol, kServiceBookProtocol, kDeviceOptionsProtocol};
  // Per scripted receiver ("service-book", "device-options").
  struct Script {
    std::vector<std::vector<uint8_t>> messages;
    uint16_t status = 0;
  };
  Script serviceBook;
  Script deviceOptions;
  uint16_t agentId = 200;
};

DesktopSettings ReadDesktopSettings(const std::string& deviceName, std::vector<std::string>* skipped = nullptr);
bool OffersDesktopProtocol(const std::string& deviceName, const std::string& protocol);

}  // namespace devsim
