/*
 * Copies a server configuration into the records and buffers that describe the services to a
 * device. FillServiceBookConfig fills the common record with the key, routing text and routers,
 * and one function per service fills the rest. The fill functions report failure as false and may
 * by then have changed their target, so a caller should use it just after true. A missing optional
 * value is not an error. The calendar settings can come from stored device settings instead of the
 * configuration's flags.
 */
#include "servicebooks/settings/ServiceBookSettings.h"

#include <cstring>
#include <optional>
#include <string>

#include "foundation/registry/RegKey.h"
#include "foundation/registry/SuiteSettings.h"
#include "foundation/system/ProductDLL.h"
#include "postwick/PostwickAbi.h"
#include "servicebooks/settings/KeyNameId.h"

namespace {

bool IsEmpty(const char* text) { return text == nullptr || *text == '\0'; }

void CopyBytes(const uint8_t* data, uint32_t length, std::vector<uint8_t>* out) {
  if (data == nullptr || length == 0) {
    out->clear();
    return;
  }
  out->assign(data, data + length);
}

// Service value `index` of the configuration: at most 16 bytes; empty when
// the configuration has none.
std::vector<uint8_t> ServiceValue(PostwickConfiguration* configuration, int32_t index) {
  uint8_t buffer[POSTWICK_SERVICE_VALUE_SIZE] = {};
  uint32_t length = 0;
  if (!configuration->GetServiceValue(index, buffer, &length)) return {};
  if (length > POSTWICK_SERVICE_VALUE_SIZE) length = POSTWICK_SERVICE_VALUE_SIZE;
  return std::vector<uint8_t>(buffer, buffer + length);
}

// A router port: a decimal number from 1 to 65535 and nothing else.
std::optional<uint16_t> ParsePort(const char* text) {
  if (IsEmpty(text)) return std::nullopt;
  uint32_t value = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return std::nullopt;
    // value is at most 65535 before each step, so the product fits in 32 bits. "70000" fails at
    // its last digit, and "0080" gives 80.
    value = value * 10 + static_cast<uint32_t>(*c - '0');
    if (value > 0xFFFF) return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  return static_cast<uint16_t>(value);
}

// The redirector's forwarding address: the configuration's own, else the
// desktop software's setting.
void FillForwardingAddress(ServiceBookConfig* config, PostwickConfiguration* configuration) {
  // Each early return leaves the address empty, as the caller cleared it. The product has to load
  // even when the configuration has an address of its own.
  if (!configuration->UsesDesktopRedirector()) return;
  CProductDLL product;
  if (!product.Load()) return;
  const char* configured = configuration->GetForwardingAddress();
  if (!IsEmpty(configured)) {
    config->forwardingAddress = configured;
    return;
  }
  std::string desktopKey;
  if (!product.GetProductRegistryPath(&desktopKey)) return;
  RegKey redirector(win::HKEY_LOCAL_MACHINE, (desktopKey + "\\Redirector").c_str(), false, win::KEY_READ);
  std::string address;
  if (redirector.Handle() && redirector.QueryString("ForwardingAddress", &address)) config->forwardingAddress = address;
}

bool ResetBuffer(CBufferDynamic* data) {
  if (data == nullptr) return false;
  data->length = 0;
  data->position = 0;
  return true;
}

}  // namespace

// After a failure the record may be partly cleared, as fields are emptied before the UID and the
// key are checked. With includeKey false the key fields stay as they were, though keyType must
// still be one of the two kinds.
bool FillServiceBookConfig(ServiceBookConfig* config, PostwickConnector* connector,
                           PostwickConfiguration* configuration, int routingKind, bool preferPendingKey,
                           int keyType, int /*keyLength*/, bool includeKey) {
  // 1.
  if (config == nullptr || configuration == nullptr) return false;
  if (keyType != POSTWICK_ENCRYPTION_KIND_1 && keyType != POSTWICK_ENCRYPTION_KIND_2) return false;
  // 2.
  config->forwardingAddress.clear();
  config->routingText.clear();
  config->tag0FBytes.clear();
  config->keyIdBytes.clear();
  config->extraRoutingBytes.clear();
  config->tagA1Bytes.clear();
  config->userIdentifier = 0;
  // 3.
  const char* uid = configuration->GetMailServiceUID();
  if (IsEmpty(uid)) return false;
  config->serviceUid = uid;
  // 4.
  if (includeKey) {
    PostwickKey* key = nullptr;
    // A pending key that is absent or fails the check falls back to the current one; when that
    // fails too, so does the fill.
    if (preferPendingKey) {
      key = configuration->GetKey(keyType, POSTWICK_KEY_PENDING);
      if (!parseKeyNameId(key, nullptr)) key = nullptr;
    }
    if (key == nullptr) {
      key = configuration->GetKey(keyType, POSTWICK_KEY_CURRENT);
      if (!parseKeyNameId(key, nullptr)) return false;
    }
    // Wipes the old key before new values are written over it. The name read below cannot be null,
    // as parseKeyNameId has refused such a key.
    config->ClearKey();
    config->keyType = static_cast<uint8_t>(key->GetType());
    config->keyName = key->GetName();
    CopyBytes(key->GetData(), key->GetLength(), &config->keyBytes);
  }
  // 5.
  const char* routing = configuration->GetRoutingText();
  if (!IsEmpty(routing)) config->routingText = routing;
  // 6.
  FillForwardingAddress(config, configuration);
  // 7.
  config->routingKind = routingKind;
  const uint8_t* bytes = nullptr;
  uint32_t length = 0;
  if (configuration->GetTag0FBytes(&bytes, &length)) CopyBytes(bytes, length, &config->tag0FBytes);
  // 8.
  config->offersMobileData = configuration->OffersMobileData();
  config->offersAddressLookup = configuration->OffersAddressLookup();
  // 9. A router whose port is not a number of 1 to 65535 is left out like
  // one without a port: a cut-off number would send the device elsewhere.
  config->routerHosts.clear();
  config->routerPorts.clear();
  const uint32_t routers = configuration->GetRouterCount();
  // With three routers of which the second has port "70000", two entries result, so positions here
  // need not match the configuration's index. Host and port are added together after the last
  // check, which keeps the two vectors in step.
  for (uint32_t i = 0; i < routers; ++i) {
    const char* host = nullptr;
    const char* portText = nullptr;
    if (!configuration->GetRouterHost(i, &host) || IsEmpty(host)) continue;
    if (!configuration->GetRouterPort(i, &portText)) continue;
    std::optional<uint16_t> port = ParsePort(portText);
    if (!port) continue;
    config->routerHosts.emplace_back(host);
    config->routerPorts.push_back(*port);
  }
  // 10.
  bytes = nullptr;
  length = 0;
  // Takes the length first, unlike GetTag0FBytes, which takes the bytes first.
  if (configuration->GetTagA1Bytes(&length, &bytes) && length != 0) CopyBytes(bytes, length, &config->tagA1Bytes);
  const uint32_t user = configuration->GetUserIdentifier();
  if (user != 0) config->userIdentifier = user;
  if (PostwickDevice* device = configuration->GetDevice()) {
    uint32_t pin = 0;
    if (device->GetPin(&pin)) config->devicePin = pin;
  }
  // 11.
  if (connector != nullptr) {
    const int32_t kind = connector->GetKind();
    if (kind == POSTWICK_KIND_MAPI) config->mailServerKindCode = 1;
    if (kind == POSTWICK_KIND_NOTES) config->mailServerKindCode = 2;
  }
  return true;
}

bool FillCmimeServiceConfig(CmimeServiceConfig* config, PostwickConfiguration* configuration,
                            PostwickITPolicy* policy) {
  if (config == nullptr || configuration == nullptr) return false;
  const char* address = configuration->GetMailAddress();
  // Tries the alternate address before giving up; with neither, the record is left untouched.
  if (IsEmpty(address)) address = configuration->GetAlternateMailAddress();
  if (IsEmpty(address)) return false;
  config->mailAddress = address;
  int32_t allowBlindCopy = 1;
  // True just when a valid policy holds the rule with the value 0. No policy, an invalid one or a
  // missing rule leaves blind copies allowed.
  config->noBlindCopy = policy != nullptr && policy->IsValid() &&
                        policy->GetRuleValue("AllowBCCRecipients", &allowBlindCopy) && allowBlindCopy == 0;
  const uint8_t* bytes = nullptr;
  uint32_t length = 0;
  if (configuration->GetExtraMailBytes(&bytes, &length)) CopyBytes(bytes, length, &config->extraMailBytes);
  config->serviceValue = ServiceValue(configuration, POSTWICK_SERVICE_VALUE_MAIL);
  config->firstFlag = 1;
  config->constant = CmimeServiceConfig::kConstant;
  uint8_t folder = 0;
  config->folderValue = configuration->GetFolderValue(&folder) ? folder : 0;
  config->secondFlag = configuration->GetSecondMailFlag();
  // 0x40 is on in both cases, so the byte is 0x40 or 0xC0.
  config->optionByte = static_cast<uint8_t>(0x40 | (configuration->GetMailOptionFlag() ? 0x80 : 0));
  for (size_t i = 0; i < CmimeServiceConfig::kMailLimitCount; ++i)
    config->mailLimits[i] = configuration->GetMailLimit(static_cast<int32_t>(i));
  config->thirdFlag = !configuration->GetThirdMailFlagSource();
  return true;
}

// A configuration without this service value still succeeds, with an empty buffer; false after the
// reset means the buffer carries its failed mark.
bool FillAlpData(CBufferDynamic* data, PostwickConfiguration* configuration) {
  if (configuration == nullptr || !ResetBuffer(data)) return false;
  const std::vector<uint8_t> value = ServiceValue(configuration, POSTWICK_SERVICE_VALUE_ADDRESS_LOOKUP);
  if (!value.empty()) data->Append(value.data(), static_cast<uint32_t>(value.size()));
  return !data->failed;
}

bool FillMobileData(CBufferDynamic* data, PostwickConfiguration* configuration) {
  if (configuration == nullptr || !ResetBuffer(data)) return false;
  const uint8_t* bytes = nullptr;
  uint32_t length = 0;
  if (configuration->GetMobileData(&length, &bytes) && bytes != nullptr && length != 0) data->Append(bytes, length);
  return !data->failed;
}

bool FillSyncServiceConfig(SyncServiceConfig* config, PostwickConfiguration* configuration) {
  if (config == nullptr || configuration == nullptr) return false;
  // A service that is not offered succeeds with both byte fields empty, so old values cannot stay
  // in a reused record.
  if (!configuration->OffersSynchronization()) {
    config->serviceValue.clear();
    config->tagA1Bytes.clear();
    return true;
  }
  config->serviceValue = ServiceValue(configuration, POSTWICK_SERVICE_VALUE_SYNC);
  const uint8_t* bytes = nullptr;
  uint32_t length = 0;
  config->tagA1Bytes.clear();
  if (configuration->GetTagA1Bytes(&length, &bytes)) CopyBytes(bytes, length, &config->tagA1Bytes);
  return true;
}

// With flags 0x05 and no desktop overrides, the bits under 0x0C are 0x04, so conflict is 2 and
// mode 1; the low two bits are 1, so direction bit A is 0 and bit B is 1.
bool FillCicalServiceConfig(CicalServiceConfig* config, PostwickConnector* connector, bool calendarOn,
                            bool useDesktopOverrides) {
  if (config == nullptr || connector == nullptr) return false;
  // 1.
  PostwickConfiguration* configuration = nullptr;
  if (connector->GetConfiguration(&configuration) != 0 || configuration == nullptr) return false;
  const uint8_t flags = configuration->GetCalendarFlags();
  // 2.
  DWORD conflict = 1;
  if (useDesktopOverrides) {
    DWORD stored = 0;
    // Without a stored setting conflict keeps 1, which gives mode 0.
    if (ReadDeviceSetting("OTAconflict", nullptr, &stored)) conflict = stored;
  } else if ((flags & 0x0C) == 0x0C) {
    conflict = 3;
  } else if ((flags & 0x0C) == 0x04) {
    conflict = 2;
  }
  config->mode = conflict == 2 ? 1 : 0;
  // 3.
  config->baseFlags = configuration->GetCalendarBaseFlags();
  config->kind3Flag = connector->GetKind() == POSTWICK_KIND_NOTES ? 1 : 0;
  config->serviceValue = ServiceValue(configuration, POSTWICK_SERVICE_VALUE_CALENDAR);
  // 4.
  if (!calendarOn) {
    // Mode, base flags and service value are already filled and stay so; just the switch and the
    // two direction bits go to 0.
    config->synchronizationOn = 0;
    config->directionBitA = 0;
    config->directionBitB = 0;
    return true;
  }
  // 5.
  config->synchronizationOn = 1;
  int direction = 0;  // 1: bit A off, 2: bit B off, 0: both bits on
  if (useDesktopOverrides) {
    DWORD mode = 2;
    // A missing setting or a value other than 0 and 1 leaves both directions on.
    if (ReadDeviceSetting("OTAsyncMode", nullptr, &mode)) {
      if (mode == 0) direction = 1;
      if (mode == 1) direction = 2;
    }
  } else {
    if ((flags & 3) == 1) direction = 1;
    if ((flags & 3) == 2) direction = 2;
  }
  // direction turns off at most one bit, so with the calendar on the two are never both 0.
  config->directionBitA = direction == 1 ? 0 : 1;
  config->directionBitB = direction == 2 ? 0 : 1;
  return true;
}

// Codes 2 and 3 become 2 and 1, codes 4 to 8 become one less, and the rest give 0.
// EncodeRoutingInfo encodes just kinds 1 to 3, so the kinds 4 to 7 that come from codes 5 to 8 get
// no routing bytes from it.
int MapRoutingKind(int networkCode) {
  switch (networkCode) {
    case 2:
      return 2;
    case 3:
      return 1;
    case 4:
      return 3;
    case 5:
      return 4;
    case 6:
      return 5;
    case 7:
      return 6;
    case 8:
      return 7;
    default:
      return 0;
  }
}
