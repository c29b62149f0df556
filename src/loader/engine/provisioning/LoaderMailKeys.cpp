// The mailbox's encryption keys for a device provisioned from it: a new
// pending key, and its promotion once the device took its service books.
// Key bytes are wiped after use and never logged.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cfp/crypto/engine/Tovrix.h"
#include "foundation/digest/Sha1Digest.h"
#include "loader/engine/Loader.h"
#include "logging/clogger/CLogger.h"
#include "platform/core/Wipe.h"
#include "postwick/PostwickAbi.h"
#include "servicebooks/settings/KeyNameId.h"

namespace {

constexpr const char* kComponent = "Loader";

// Puts each digit in front of the earlier ones: 10 gives "a" and 36 gives "10". The loop body runs
// before its test, so 0 gives "0" and not an empty text.
std::string Base36(uint32_t value) {
  static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string text;
  do {
    text.insert(text.begin(), digits[value % 36]);
    value /= 36;
  } while (value);
  return text;
}

// "0", the first four bytes of the UID's SHA-1 as a little-endian number in
// eight upper-case hex digits (when there is a UID), "+G+", the number.
std::string PendingKeyName(const char* uid, uint32_t number) {
  std::string name = "0";
  if (uid && *uid) {
    uint8_t digest[20] = {};
    Sha1WithPrefix(uid, std::strlen(uid), digest, sizeof(digest));
    // Built by shifts, so the name does not depend on the machine's byte order. A digest that
    // starts 01 02 03 04 gives 04030201, and with number 10 the name is "004030201+G+a".
    const uint32_t head = static_cast<uint32_t>(digest[0]) | static_cast<uint32_t>(digest[1]) << 8 |
                          static_cast<uint32_t>(digest[2]) << 16 | static_cast<uint32_t>(digest[3]) << 24;
    char hex[9];
    std::snprintf(hex, sizeof(hex), "%08X", head);
    name += hex;
  }
  return name + "+G+" + Base36(number);
}

}  // namespace

// Makes a random key and, when save is set, stores it in the mailbox as the pending key. The
// current key stays in use until promotePendingMailConfig replaces it. With save unset the new key
// is discarded, though step 2 may still clear key slots in the loaded configuration.
bool Loader::generateEncryptKey(PostwickConnector* connector, PostwickConfiguration* configuration,
                                int encryptionKind, uint32_t keyLength, bool save) {
  if (!connector || !configuration) return false;
  // 1. One binding, released on every way out.
  if (!TOVRIX::Initialize()) {
    LOG_PRINT(kComponent, 1, "generateEncryptKey: failed to initialize crypto lib.");
    return false;
  }
  // Declared after Initialize succeeded, so a failed start is not matched by an Uninitialize.
  struct Binding {
    ~Binding() { TOVRIX::Uninitialize(); }
  } binding;
  // As many random bytes as the key is long: a longer key must not end in
  // zeros.
  std::vector<uint8_t> key(keyLength);
  // Declared after the key and therefore destroyed before it, so the wipe reaches the bytes while
  // the vector still holds them.
  struct Wiped {
    std::vector<uint8_t>& bytes;
    ~Wiped() { platform::WipeBytes(bytes.data(), bytes.size()); }
  } wiped{key};
  if (keyLength != 0 && TOVRIX::GetRandomData(key.data(), keyLength) != 0) {
    LOG_PRINT(kComponent, 1, "generateEncryptKey: failed to generate encryption key.");
    return false;
  }
  // 2.
  const int32_t kind = encryptionKind == POSTWICK_ENCRYPTION_KIND_1 ? POSTWICK_ENCRYPTION_KIND_1
                                                                     : POSTWICK_ENCRYPTION_KIND_2;
  const bool validPending = parseKeyNameId(configuration->GetKey(kind, POSTWICK_KEY_PENDING), nullptr);
  uint32_t number = 0;
  const bool validCurrent = parseKeyNameId(configuration->GetKey(kind, POSTWICK_KEY_CURRENT), &number);
  const bool validPrevious = parseKeyNameId(configuration->GetKey(kind, POSTWICK_KEY_PREVIOUS), nullptr);
  // The pending key gets the current key's number plus one. Without a valid current key the first
  // kind starts at 1 and the second at 10, written "a" in the name.
  if (!validCurrent) number = kind == POSTWICK_ENCRYPTION_KIND_1 ? 0 : 9;
  // Adding one would wrap to 0 and start the numbering again.
  if (number == UINT32_MAX) {
    LOG_PRINT(kComponent, 1, "generateEncryptKey: the next key number does not fit in 32 bits.");
    return false;
  }
  // Without a valid current key, the current and previous slots are kept only if the pending key
  // is valid and the previous one is not.
  if (!validCurrent && (!validPending || validPrevious)) {
    configuration->ClearKey(kind, POSTWICK_KEY_CURRENT);
    configuration->ClearKey(kind, POSTWICK_KEY_PREVIOUS);
  }
  // 3.
  if (save) {
    const std::string name = PendingKeyName(configuration->GetMailServiceUID(), number + 1);
    bool saved = configuration->SetKey(kind, POSTWICK_KEY_PENDING, name.c_str(), key.data(), keyLength) == 0;
    // The connector's thread set-up encloses just the Save, and it is released only if it
    // succeeded. If SetKey fails, the mailbox is not touched.
    if (saved && connector->InitializeThread() == 0) {
      saved = configuration->Save() == 0;
      connector->UninitializeThread();
    } else {
      saved = false;
    }
    if (!saved) {
      LOG_PRINT(kComponent, 1, "generateEncryptKey: failed to save pending encryption key to mailbox.");
      return false;
    }
  }
  return true;
}

// Returns 0 when there is no key to promote or the promotion was saved, 1 without a device,
// connector or thread set-up, 2 for a failed log-on, 3 for a missing configuration or device
// record, and 10 when loading or saving fails.
int Loader::promotePendingMailConfig() {
  if (!autoKeyGen || !newKeyPending) return 0;
  managed_object_ptr<desktop_device_connection::IDevice> device;
  const int32_t got = deviceConnection ? deviceConnection->get_device(&device) : 1;
  if (got != 0 || !device) {
    LOG_PRINT(kComponent, 1, "Device retrieval failed. Result: %X", static_cast<unsigned>(got));
    return 1;
  }
  PostwickConnector* connector = mailConnector;
  if (!connector) return 1;
  if (connector->InitializeThread() != 0) {
    LOG_PRINT(kComponent, 1, "promotePendingMailConfig: InitializeThread failed.");
    return 1;
  }
  // The two helpers undo the steps in reverse: done releases the thread, and loggedOff logs off
  // first. A return after the log-on must go through loggedOff.
  auto done = [connector](int code) {
    connector->UninitializeThread();
    return code;
  };
  if (connector->Logon(nullptr, 0) != 0) {
    LOG_PRINT(kComponent, 1, "promotePendingMailConfig: Login failed.");
    return done(2);
  }
  auto loggedOff = [&](int code) {
    connector->Logoff();
    return done(code);
  };
  PostwickConfiguration* configuration = nullptr;
  if (connector->GetConfiguration(&configuration) != 0 || !configuration) {
    LOG_PRINT(kComponent, 1, "promotePendingMailConfig: GetConfiguration failed.");
    return loggedOff(3);
  }
  if (configuration->Load() != 0) {
    LOG_PRINT(kComponent, 1, "promotePendingMailConfig: Load Configuration failed.");
    return loggedOff(10);
  }
  PostwickDevice* record = configuration->GetDevice();
  if (!record) {
    LOG_PRINT(kComponent, 1, "promotePendingMailConfig: No valid device found.");
    return loggedOff(3);
  }
  // The record takes type and PIN from the connected device before the Save below, so they are
  // stored together with the promoted key.
  record->SetDeviceType(MapDeviceNetworkType(static_cast<int>(device->network_type())));
  record->SetPin(device->pin());
  int32_t kind = 0;
  uint32_t keyLength = 0;
  configuration->GetEncryptionKind(&kind, &keyLength);
  kind = kind == POSTWICK_ENCRYPTION_KIND_1 ? POSTWICK_ENCRYPTION_KIND_1 : POSTWICK_ENCRYPTION_KIND_2;
  // A failed promotion skips the Save, so the half-changed configuration is not written to the
  // mailbox.
  if (configuration->PromotePendingKey(kind) != 0 || configuration->Save() != 0) {
    LOG_PRINT(kComponent, 1, "promotePendingMailConfig: failed to save the promoted key to the mailbox.");
    return loggedOff(10);
  }
  // Cleared only after the Save, so a failed attempt can be repeated and a successful one is not
  // run twice.
  newKeyPending = false;
  return loggedOff(0);
}
