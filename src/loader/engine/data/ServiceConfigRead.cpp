/*
 * Finds out which mail and data services the device is registered for and leaves the answer in the
 * engine's flags and uid set. The read clears the earlier answer, moves to the desktop channel if
 * needed, and picks its source by core application version: the agent's records from version 4,
 * the Service Book database below that or when an agent entry lacks a needed field. Both sources
 * feed the same flags, from which the last steps draw their conclusions. Once the channel is open,
 * each return goes through the finish lambda, which puts the previous connection state back.
 */
#include "loader/engine/data/ServiceConfigRead.h"

#include <strings.h>

#include <cstring>
#include <set>
#include <string>

#include "backup/agent/DeviceAgentReader.h"
#include "backup/driver/BackupRestoreDriver.h"
#include "foundation/streams/ByteStream.h"
#include "foundation/streams/FormattedStream.h"
#include "foundation/text/WideToNarrow.h"
#include "loader/engine/Loader.h"
#include "loader/engine/data/DevicePasswordForwarder.h"
#include "logging/clogger/CLogger.h"

namespace {

constexpr const char kComponent[] = "Loader";
constexpr int kRetrievingServiceConfiguration = 6316;
constexpr uint32_t kIntelConnectMs = 180000;
constexpr uint32_t kConnectMs = 30000;
constexpr uint32_t kRestoreStateMs = 15000;
constexpr int kFamilySerial = 1;
constexpr size_t kFieldTextBytes = 1023;
constexpr uint8_t kPolicyWebService = 46;

// Agent record kinds: service books, device properties, hardware.
const std::set<uint32_t> kAgentKinds = {0x06000000, 0x07000000, 0x03000000};

const char* const kMailContentIds[] = {"CMIME", "CICAL", "SYNC", "IPPP", "ALP"};

// The whole id must match, in any letter case: "cmime" counts, "CMIME2" does not.
bool IsMailContentId(const std::string& cid) {
  for (const char* id : kMailContentIds)
    if (strcasecmp(cid.c_str(), id) == 0) return true;
  return false;
}

// A null conversion result becomes an empty string, because a std::string must not be built from a
// null pointer.
std::string Narrow(const std::u16string& text) {
  WideToNarrow narrow(text.c_str(), false);
  return narrow.Text() ? narrow.Text() : "";
}

bool IsProvisioning(const std::string& name, const std::string& cid) {
  return name == "provisioning" && cid == "provisioning";
}

// The IT policy's web-service byte: the first byte of tag 46, -1 without
// it. A record running past the blob ends the parse; what came before
// stays.
int WebServicePolicy(const DataBuffer& blob) {
  int policy = -1;
  if (blob.empty()) return policy;
  ByteStream bytes(blob.data(), static_cast<int32_t>(blob.size()));
  bytes.Seek(0, 0);
  FormattedStream reader(bytes);
  uint8_t tag = 0;
  while (reader.ReadByte(tag)) {
    int32_t length = 0;
    if (!reader.ReadLength(length)) break;
    std::string value(static_cast<size_t>(length), '\0');
    if (length > 0 && !reader.ReadBytes(value.data(), length)) break;
    // The byte is read as unsigned, so 0xFF gives 255 and stays apart from the -1 for no policy.
    // An empty record of this tag is passed over, and of several non-empty ones the first counts.
    if (tag == kPolicyWebService && policy == -1 && length > 0) policy = static_cast<uint8_t>(value[0]);
  }
  return policy;
}

// A text field of a "Service Book" record, without its terminator; a
// longer one is cut to the room the device's own reader gives it.
std::string FieldText(const DatabaseRecordField& field) {
  size_t length = static_cast<size_t>(field.length);
  const char* bytes = reinterpret_cast<const char*>(field.data);
  while (length && bytes[length - 1] == '\0') --length;
  // The text also ends at the first zero byte inside the field, so "AB\0CD" gives "AB".
  size_t end = 0;
  while (end < length && bytes[end] != '\0') ++end;
  if (end > kFieldTextBytes) {
    LOG_PRINT(kComponent, 10, "Service book field of type %u is %u bytes long; the first %u are used", field.type,
              static_cast<unsigned>(end), static_cast<unsigned>(kFieldTextBytes));
    end = kFieldTextBytes;
  }
  return std::string(bytes, end);
}

// Reads a little-endian word byte by byte, which needs no alignment: 02 00 00 00 gives 2. The
// field must hold at least four bytes, so callers check the length first.
uint32_t FieldWord(const DatabaseRecordField& field) {
  const uint8_t* b = field.data;
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
         static_cast<uint32_t>(b[3]) << 24;
}

}  // namespace

LoaderServiceConfigReader::LoaderServiceConfigReader(std::shared_ptr<EngineStepCalls> calls)
    : calls_(std::move(calls)) {}

int LoaderServiceConfigReader::doReadServiceConfig(Loader& engine) {
  // 1.
  engine.deviceKeyText.clear();
  // Cleared first so that nothing from an earlier read survives an early return.
  // mailProvisioningPossible and webServiceAllowed are not reset here; they change only where a
  // step below sets them.
  engine.servicedByTamber = engine.servicedByGathra = engine.activeDwAccount = engine.deviceActivated = false;
  engine.wevonPolicy = -1;
  engine.tamberServiceUids.clear();
  if (engine.deviceConfig.HardwareIdLowByteIs8()) {
    // This hardware is settled without touching the connection, so there is no state to restore
    // and no progress to finish.
    engine.mailProvisioningPossible = false;
    return 0;
  }

  // 2.
  int previousState = -1;
  if (engine.connectionKind != Loader::kDesktopChannel) {
    LOG_PRINT(kComponent, 1, "Connecting to the device to read current service configuration.");
    // Remembered only when this read does the switching; -1 tells finish to leave the connection
    // alone.
    previousState = engine.connectionKind;
    const uint32_t wait = engine.deviceFamily == kFamilySerial ? kIntelConnectMs : kConnectMs;
    const int rc = calls_->SwitchConnectState(engine, Loader::kDesktopChannel, wait);
    if (rc != 0) {
      LOG_PRINT(kComponent, 1, "Device connection failed. Result: %X", rc);
      engine.OnProgressId(kRetrievingServiceConfiguration, 100, 100);
      // Returns without finish because the switch did not happen. The closing progress notice is
      // therefore sent by hand above.
      return 2;
    }
  }

  // 8, also for the early returns: the state the read found comes back.
  auto finish = [&](int result) {
    if (previousState >= 0) {
      const int rc = calls_->SwitchConnectState(engine, previousState, kRestoreStateMs);
      if (rc != 0) {
        LOG_PRINT(kComponent, 1, "Failed to restore to connection state %i. Result: %X", previousState, rc);
        // A failed restore replaces whatever the read answered, so even a successful read or a 2
        // comes back as 5.
        result = 5;
      }
    }
    engine.OnProgressId(kRetrievingServiceConfiguration, 100, 100);
    return result;
  };

  // 3.
  desktop_device_connection::IDesktopChannelConnection* connection = engine.deviceConnection;
  managed_object_ptr<desktop_device_connection::IDevice> device;
  // Without a connection rc becomes 1, which takes the same failure path as a refused call. The
  // device object is not used further down; obtaining it is the check.
  int32_t rc = connection ? connection->get_device(&device) : 1;
  if (rc != 0 || !device) {
    LOG_PRINT(kComponent, 1, "Device retrieval failed. Result: %X", rc);
    return finish(2);
  }
  uint16_t coreVersion = 0;
  rc = connection->get_core_app_version(&coreVersion);
  if (rc != 0) {
    LOG_PRINT(kComponent, 1, "Device core app version retrieval failed. Result: %X", rc);
    return finish(2);
  }

  LoaderSink5* level4 = static_cast<LoaderSink5*>(engine.SinkInterface(4));
  // A null sink gives the value 0, which the forwarder ignores, so the driver calls below need no
  // check of their own.
  const uintptr_t forwarderValue = DevicePasswordForwarderValue(level4);
  loader_backup_restore driver(nullptr);
  driver.set(&engine);
  driver.set_connection(connection);

  bool unencryptedSeen = false;
  auto addTamber = [&](const std::string& uid) {
    // The uid and the flag are set together, so within this read the flag implies at least one
    // collected uid.
    engine.tamberServiceUids.insert(uid);
    engine.servicedByTamber = true;
  };

  // 4.
  bool useServiceBook = ((coreVersion >> 8) & 0xFF) < 4;
  // The high byte of the core version decides: 0x0405 gives 4 and uses the agent, 0x0307 gives 3
  // and goes straight to the Service Book database.
  if (!useServiceBook) {
    LOG_PRINT(kComponent, 1, "Reading service book information from Dozevedi Vudav DB");
    DeviceAgentInfo info;
    LoaderDeviceAgent agent(connection);
    if (agent.read_device_info(&info, kAgentKinds) != 0) {
      LOG_PRINT(kComponent, 1, "Error reading service book information from Dozevedi Vudav DB");
    } else {
      engine.deviceKeyText = info.hardware.text16;
      for (const ServiceBookEntry& entry : info.service_books) {
        const std::string name = Narrow(entry.name);
        const std::string cid = Narrow(entry.service_type);
        if (!IsMailContentId(cid)) {
          // The provisioning entry is not a mail service, so it only marks the account and skips
          // the checks below.
          if (IsProvisioning(name, cid)) engine.activeDwAccount = true;
          continue;
        }
        const std::string uid = Narrow(entry.identifier);
        if (!(entry.present & kServiceBookHas6)) {
          LOG_PRINT(kComponent, 1, "Dozevedi Vudav DB does not contain updated service book information.");
          // One mail entry without this field sends the whole read on to the Service Book
          // database. Leaving the loop does not undo what earlier entries set; their uids and
          // flags stay and the database adds to them.
          useServiceBook = true;
          break;
        }
        if (entry.present & kServiceBookHasSsid) {
          // Only the low 16 bits choose the case: 0x00010005 is handled as 5 and its uid is
          // collected. Case 0 says nothing by itself, so the entry's name has to settle it.
          switch (entry.ssid & 0xFFFF) {
            case 0:
              if (strcasecmp(name.c_str(), "Gathra") == 0) engine.servicedByGathra = true;
              break;
            case 1: case 5: case 6: case 7:
              addTamber(uid);
              break;
            case 2:
              unencryptedSeen = true;
              break;
            case 4:
              engine.servicedByGathra = true;
              break;
            default:
              LOG_PRINT(kComponent, 1, "Unknown service book \"%s\" SSID: 0x%X.", name.c_str(),
                        static_cast<unsigned>(entry.ssid));
              break;
          }
        } else if (entry.value6 == 2 && uid.find('@') == std::string::npos) {
          // Entries without an SSID are judged by value6 instead. A 2 counts only when the uid has
          // no '@'; with one, the entry sets nothing.
          addTamber(uid);
        } else if (entry.value6 == 1) {
          unencryptedSeen = true;
        }
      }
      engine.wevonPolicy = WebServicePolicy(info.hardware.blob10);
    }
    // Probed even when the agent read failed or the database is still to be read. Devices below
    // version 4 skip this and keep deviceActivated false.
    engine.deviceActivated = driver.probe_secure_data(ForwardDevicePasswordEvent, forwarderValue);
  }

  // 5.
  if (useServiceBook) {
    LOG_PRINT(kComponent, 1, "Reading service book information from Service Book DB");
    engine.OnProgressId(kRetrievingServiceConfiguration, 0, 100);
    managed_object_ptr<IDeviceDatabase> database;
    if (!driver.get_device_database("Service Book", &database, ForwardDevicePasswordEvent, forwarderValue) ||
        !database) {
      LOG_PRINT(kComponent, 1, "Error reading service book information from Service Book DB");
      return finish(2);
    }
    // An empty database is a success, but it ends the read before steps 6 and 7, so the flags
    // those steps set keep their values.
    if (database->get_record_count() == 0) return finish(0);
    managed_object_ptr<IDatabaseRecords> records;
    if (database->get_records(&records) && records) {
      for (DatabaseRecordsIterator at = records->begin(), end = records->end(); at != end; ++at) {
        DatabaseRecord* record = at.current();
        if (!record) continue;
        std::string name, uid, cid;
        // These defaults hold when field 11 or 250 is absent or not four bytes long: such a record
        // counts as encrypted and valid. The variables live inside the loop so that nothing
        // carries over from the record before.
        bool encrypted = true, valid = true;
        for (DatabaseRecordField* field = record->find_first_field(255); field;
             field = record->find_next_field(255)) {
          // FieldText and FieldWord read the data without a null check, so empty fields must be
          // dropped here.
          if (!field->data || field->length <= 0) continue;
          switch (field->type) {
            case 3: name = FieldText(*field); break;
            case 6: uid = FieldText(*field); break;
            case 8: cid = FieldText(*field); break;
            case 11:
              if (field->length == 4) encrypted = FieldWord(*field) == 2;
              break;
            case 250:
              if (field->length == 4) valid = FieldWord(*field) == 0;
              break;
            default:
              break;
          }
        }
        if (IsMailContentId(cid)) {
          if (!valid) continue;
          // An encrypted record whose uid contains '@' matches neither branch and is ignored, as
          // in the agent's value6 case. A record without a uid also leaves no trace.
          if (encrypted && !uid.empty() && uid.find('@') == std::string::npos) {
            addTamber(uid);
          } else if (!encrypted && !uid.empty()) {
            unencryptedSeen = true;
          }
        }
        if (valid && IsProvisioning(name, cid)) engine.activeDwAccount = true;
      }
    }
  }

  // 6.
  if (engine.tamberServiceUids.empty() && unencryptedSeen) {
    LOG_PRINT(kComponent, 1,
              "doReadServiceConfig: no valid encrypted services found -> only unencrypted services found.");
    engine.mailProvisioningPossible = false;
  }

  // 7.
  uint32_t hardware = 0, vendor = 0;
  // Both parameters must be readable, though only the vendor enters the decision; otherwise the
  // flag keeps its value. Vendor 0 allows the web service outright, while any other vendor needs
  // the provisioning account found above.
  if (engine.deviceConfig.GetParameter(DeviceConfig::kHardwareID, &hardware) &&
      engine.deviceConfig.GetParameter(DeviceConfig::kVendorID, &vendor))
    engine.webServiceAllowed = vendor == 0 || engine.activeDwAccount;

  return finish(0);
}
