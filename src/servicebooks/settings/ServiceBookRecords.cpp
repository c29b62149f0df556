/*
 * Wipes a settings record's key bytes and key name, on request and on destruction.
 */
#include "servicebooks/settings/ServiceBookRecords.h"

#include "platform/core/Wipe.h"

ServiceBookConfig::~ServiceBookConfig() { ClearKey(); }

void ServiceBookConfig::ClearKey() {
  platform::WipeBytes(keyBytes.data(), keyBytes.capacity());
  keyBytes.clear();
  platform::WipeString(keyName);
  keyType = 0;
}
