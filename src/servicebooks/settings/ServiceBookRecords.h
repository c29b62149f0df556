#pragma once
// The settings records that the mail server's configuration fills and the
// service-book packet builders read: the record common to all services and
// one per service that needs more than a byte buffer (address lookup and
// mobile data are plain byte buffers).

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// The record common to all services. Holds the encryption key, so it is not
// copied and wipes the key when destroyed.
struct ServiceBookConfig {
  ServiceBookConfig() = default;
  ServiceBookConfig(const ServiceBookConfig&) = delete;
  ServiceBookConfig& operator=(const ServiceBookConfig&) = delete;
  ServiceBookConfig(ServiceBookConfig&&) = default;
  ServiceBookConfig& operator=(ServiceBookConfig&&) = default;
  ~ServiceBookConfig();

  // Wipes and empties the key type, name and bytes.
  void ClearKey();

  std::string serviceUid;
  std::string forwardingAddress;
  std::string routingText;
  int routingKind = 0;
  uint8_t keyType = 0;  // 1: a 16-byte key, 2: a 32-byte key
  std::string keyName;
  std::vector<uint8_t> keyBytes;
  std::vector<uint8_t> tag0FBytes;
  // Both 2; no packet of this program writes them.
  uint32_t reservedNumber1 = 2;
  uint32_t reservedNumber2 = 2;
  // Kept in step: routerPorts[i] belongs to routerHosts[i].
  std::vector<std::string> routerHosts;
  std::vector<uint16_t> routerPorts;
  // Always empty in this program.
  std::vector<uint8_t> keyIdBytes;
  std::vector<uint8_t> extraRoutingBytes;
  std::vector<uint8_t> tagA1Bytes;
  uint32_t userIdentifier = 0;
  uint32_t devicePin = 0;
  bool offersMobileData = false;
  bool offersAddressLookup = false;
  uint32_t headerNumber = 1;
  // 1 for a connector of kind 1, 2 for kind 3, else 0.
  uint32_t mailServerKindCode = 0;
};

// The mail service.
struct CmimeServiceConfig {
  static constexpr size_t kMailLimitCount = 7;
  static constexpr std::array<uint8_t, 8> kConstant = {0, 0, 0, 2, 0, 0, 0, 2};

  uint8_t firstFlag = 1;
  bool noBlindCopy = false;
  uint8_t folderValue = 0;
  std::string mailAddress;
  std::array<uint8_t, 8> constant{};  // kConstant once filled
  std::vector<uint8_t> extraMailBytes;
  std::vector<uint8_t> serviceValue;  // at most 16 bytes
  bool secondFlag = false;
  uint8_t optionByte = 0;
  std::array<uint32_t, kMailLimitCount> mailLimits = {61440, 32768, 32768, 15360, 3145728, 5242880, 3145728};
  bool thirdFlag = false;
};

// The calendar service.
struct CicalServiceConfig {
  uint8_t mode = 0;  // 0 or 1; anything else fails the builder
  uint8_t synchronizationOn = 0;
  uint8_t directionBitA = 0;
  uint8_t directionBitB = 0;
  uint16_t baseFlags = 0;
  uint8_t kind3Flag = 0;
  std::vector<uint8_t> serviceValue;  // at most 16 bytes
};

// The data synchronisation service.
struct SyncServiceConfig {
  uint8_t flag = 0;
  std::vector<uint8_t> tagA1Bytes;
  std::vector<uint8_t> serviceValue;  // at most 16 bytes
};
