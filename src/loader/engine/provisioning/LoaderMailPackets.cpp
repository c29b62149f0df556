// The service-book and IT policy packets from the user's mailbox, each
// built on a connector thread of its own that the caller waits for.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "foundation/streams/ByteStream.h"
#include "device_connection/agent/DeviceAgentInfo.h"
#include "foundation/streams/DataBuffer.h"
#include "foundation/threads/SyncEvent.h"
#include "loader/engine/Loader.h"
#include "logging/clogger/CLogger.h"
#include "logging/crash/StructuredException.h"
#include "platform/com/Apartment.h"
#include "platform/core/Wipe.h"
#include "postwick/PostwickAbi.h"
#include "servicebooks/packets/ServiceBookPackets.h"
#include "servicebooks/policy/PolicyManager.h"
#include "servicebooks/settings/ServiceBookSettings.h"
#include "servicebooks/xml/QueryEngines.h"
#include "servicebooks/xml/SBBuilder.h"
#include "servicebooks/xml/ServiceBookDocument.h"

namespace {

constexpr const char* kComponent = "Loader";
constexpr uint32_t kWaitStepMs = 1000;
constexpr uint8_t kDeviceLevelItem = 16;

// The first byte of item 16 of the device's capability data (tag, 7-bit
// length, value records); 0 without it.
int DeviceLevel(const DataBuffer& capabilities) {
  ByteStream bytes(capabilities.data(), static_cast<int32_t>(capabilities.size()));
  bytes.Seek(0, 0);
  FormattedStream reader(bytes);
  uint8_t tag = 0;
  // Each record that is not wanted is skipped by its length. The bytes 05 02 AA BB 10 01 07 hold
  // tag 5 with two value bytes to pass over, then tag 16 with one byte, so the level is 7. A read
  // or seek that fails ends the search with 0.
  while (reader.ReadByte(tag)) {
    int32_t length = 0;
    if (!reader.ReadLength(length)) break;
    if (tag == kDeviceLevelItem) {
      uint8_t level = 0;
      return length > 0 && reader.ReadByte(level) ? level : 0;
    }
    if (!bytes.Seek(1, length)) break;
  }
  return 0;
}

// Logs off and gives the thread back when it goes.
class MailSessionScope {
 public:
  explicit MailSessionScope(PostwickConnector* connector) : connector_(connector) {}
  // Undoes the logon in reverse order: the session closes while the thread is still initialised.
  // Make one only after LogOnForPacket gave 0, since the destructor does not check whether a
  // session was opened.
  ~MailSessionScope() {
    connector_->Logoff();
    connector_->UninitializeThread();
  }

 private:
  PostwickConnector* connector_;
};

// The start every packet build shares: the connector's thread initialised
// and a session logged on. Gives 0, or the failure's code and its text.
int LogOnForPacket(PostwickConnector* connector, const char** failure) {
  if (!connector) {
    *failure = "no mail-server connector.";
    return 1;
  }
  if (connector->InitializeThread() != 0) {
    *failure = "InitializeThread failed.";
    return 1;
  }
  if (connector->Logon(nullptr, 0) != 0) {
    // No MailSessionScope exists yet at this point, so a failed logon has to give the thread back
    // here.
    connector->UninitializeThread();
    *failure = "Login failed.";
    return 2;
  }
  return 0;
}

// Shared by the caller and the connector thread through a shared_ptr, so it outlives whichever of
// them leaves first. The caller reads result and packet only after done is set.
struct MailThreadRecord {
  SyncEvent done{true, false};
  std::atomic<int> result{10};
  CBufferDynamic packet;
};

}  // namespace

// The list is swapped out under the lock and joined outside it, so a slow connector thread does
// not keep mailThreadsLock from RunOnMailThread. The call blocks until each thread taken from the
// list has returned.
void Loader::JoinMailThreads() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> hold(mailThreadsLock);
    threads.swap(mailThreads);
  }
  for (std::thread& thread : threads)
    if (thread.joinable()) thread.join();
}

// Gives the code that body returned, or 10 when the thread did not start, body threw or the wait
// ran out. If the thread did not start or did not finish in time, bytes keeps its old contents.
int Loader::RunOnMailThread(const std::function<int(CBufferDynamic&)>& body, std::vector<uint8_t>* bytes) {
  auto record = std::make_shared<MailThreadRecord>();
  // The thread holds the record and the engine, whose destructor waits for
  // it; the caller may stop waiting.
  auto work = [record, body] {
    // COM is set up per thread, so the new thread needs its own call. The inner block makes sure
    // the translator and what body used are gone before CoUninitialize.
    win::CoInitializeEx(nullptr, win::COINIT_MULTITHREADED);
    {
      ScopedSeTranslator translator(TranslateStructuredException);
      // An exception that left the thread function would end the whole process, so whatever is
      // thrown becomes result 10.
      try {
        record->result.store(body(record->packet));
      } catch (...) {
        LOG_PRINT(kComponent, 1, "Catastrophic error while talking to the mail server");
        record->result.store(10);
      }
    }
    win::CoUninitialize();
    // Set comes last, when result and packet are final; the caller reads both without a lock once
    // the wait succeeds.
    record->done.Set();
  };
  std::thread thread;
  if (!environment.startThread(work, thread)) {
    LOG_PRINT(kComponent, 1, "Mail-server connector thread could not be started");
    return 10;
  }
  // A configured wait of 0 seconds counts as 1, so the loop below waits at least one step.
  const uint32_t limit = std::max<uint32_t>(environment.mailConnectorWaitSeconds, 1);
  for (uint32_t waited = 0; waited < limit; ++waited) {
    // One pass is one step of 1000 ms, so a limit of 30 allows about 30 seconds. A return other
    // than 1 counts as not done yet.
    if (record->done.Wait32(kWaitStepMs) != 1) continue;
    thread.join();
    const int result = record->result.load();
    if (bytes) {
      // The old bytes are cleared before assign, which may free their memory and leave key
      // material behind in it.
      platform::WipeBytes(bytes->data(), bytes->size());
      bytes->assign(record->packet.data, record->packet.data + record->packet.length);
    }
    // Clears the capacity rather than the length, to reach bytes past the end of the packet as
    // well.
    platform::WipeBytes(record->packet.data, record->packet.capacity);
    return result;
  }
  LOG_PRINT(kComponent, 1, "Mail-server connector did not answer within %u s", limit);
  // The late thread still uses this engine, so it is kept for JoinMailThreads instead of being
  // detached. Letting a joinable std::thread go out of scope would end the process.
  std::lock_guard<std::mutex> hold(mailThreadsLock);
  mailThreads.push_back(std::move(thread));
  return 10;
}

int Loader::BuildServiceBookPacketOnThread(const DataBuffer& capabilities, std::vector<uint8_t>* bytes) {
  // The lambda takes its own copy, because after a timeout the caller's buffer may be gone while
  // the thread still reads it.
  const DataBuffer data = capabilities;
  return RunOnMailThread(
      [this, data](CBufferDynamic& packet) {
        managed_object_ptr<desktop_device_connection::IDevice> device;
        // Without a connection rc becomes 1, so that case takes the same failure path as a refused
        // get_device.
        int32_t rc = deviceConnection ? deviceConnection->get_device(&device) : 1;
        if (rc != 0 || !device) {
          LOG_PRINT(kComponent, 1, "doInitializePostwickServicebookData: getdevice failed. %X",
                    static_cast<unsigned>(rc));
          return 10;
        }
        uint16_t version = 0;
        rc = device->core_app_version(&version);
        if (rc != 0) {
          LOG_PRINT(kComponent, 1, "doInitializePostwickServicebookData: core_app_version failed. %X",
                    static_cast<unsigned>(rc));
          return 10;
        }
        return ConstructServiceBookPacket(device->pin(), version, data.empty() ? nullptr : &data, &packet,
                                          mailConnector);
      },
      bytes);
}

// The PIN is read from the connected device on the connector thread. A result of 0 with empty
// bytes is possible and means that there is no policy packet to send.
int Loader::BuildPolicyPacketOnThread(std::vector<uint8_t>* bytes) {
  return RunOnMailThread(
      [this](CBufferDynamic& packet) {
        managed_object_ptr<desktop_device_connection::IDevice> device;
        const int32_t rc = deviceConnection ? deviceConnection->get_device(&device) : 1;
        if (rc != 0 || !device) {
          LOG_PRINT(kComponent, 1, "v: get device failed.");
          return 10;
        }
        return ConstructPolicyPacket(device->pin(), &packet, mailConnector);
      },
      bytes);
}

// Runs wholly on the calling thread, which it initialises for the connector. Gives 0 with the
// packet filled, 1 or 2 from the logon, 3 for a missing mailbox object, device record or PIN, 7
// when the server forbids injection, 9 for a PIN mismatch and 10 for other failures. It also
// updates newKeyPending, mailServerPin and serviceBookInjectionAllowed on the engine.
int Loader::ConstructServiceBookPacket(uint32_t pin, uint32_t coreAppVersion, const DataBuffer* capabilities,
                                       CBufferDynamic* packet, PostwickConnector* connector) {
  auto fail = [](const char* text, int code) {
    LOG_PRINT(kComponent, 1, "ConstructServiceBookPacket: %s", text);
    return code;
  };
  // 1.
  const char* failure = nullptr;
  if (int code = LogOnForPacket(connector, &failure)) return fail(failure, code);
  // From here on each return logs off and releases the thread. The failed logon above returns
  // before the scope exists.
  MailSessionScope session(connector);
  // 2.
  PostwickDirectives* directives = nullptr;
  if (connector->GetDirectives(&directives) != 0 || !directives) return fail("GetDirectives failed.", 3);
  if (directives->Load() != 0) return fail("Load Directives failed.", 10);
  // Both directives must be granted. The refusal is also kept in serviceBookInjectionAllowed, so
  // the engine knows of it after this call.
  if (!directives->GetDirective(POSTWICK_DIRECTIVE_SERVICE_BOOKS) ||
      !directives->GetDirective(POSTWICK_DIRECTIVE_INJECTION)) {
    serviceBookInjectionAllowed = false;
    return fail("Service book injection disabled by Mail Server.", 7);
  }
  // 3.
  PostwickConfiguration* configuration = nullptr;
  if (connector->GetConfiguration(&configuration) != 0 || !configuration) return fail("GetConfiguration failed.", 3);
  if (configuration->Load() != 0) return fail("Load Configuration failed.", 10);
  // 4.
  int deviceType = 0;
  if (autoKeyGen) {
    managed_object_ptr<desktop_device_connection::IDevice> device;
    const int32_t got = deviceConnection ? deviceConnection->get_device(&device) : 1;
    if (got != 0 || !device) return fail("get device failed.", 10);
    // The type comes from the connected device here, because the mailbox may have no record of it
    // yet. If no new key is pending, step 5 replaces it with the record's type.
    deviceType = MapDeviceNetworkType(static_cast<int>(device->network_type()));
    PostwickDevice* record = configuration->GetDevice();
    uint32_t recordPin = 0;
    // A new key is due when the mailbox has no record, no usable PIN or the PIN of another device.
    // With 0x2100000A connected and 0x2100000B on record the flag is true, which skips the
    // mismatch check of step 5 and leads to step 7.
    newKeyPending = !record || !record->GetPin(&recordPin) || recordPin == 0 || recordPin != pin;
    // Offline the flag is dropped, so step 5 decides by the record: a matching device still gets
    // its packet, another one ends with 3 or 9.
    if (!connector->IsConnected()) {
      newKeyPending = false;
      LOG_PRINT(kComponent, 10,
                "ConstructServiceBookPacket: no connection to the mail server. Can't provision new device.");
    }
  }
  // 5.
  if (!newKeyPending) {
    PostwickDevice* record = configuration->GetDevice();
    if (!record) return fail("No valid device found.", 3);
    uint32_t recordPin = 0;
    if (!record->GetPin(&recordPin) || recordPin == 0) return fail("No valid device found. PIN=0.", 3);
    // Stored before the comparison, so that PerformServicesRestoral can compare the mailbox's PIN
    // with the device's even when this returns 9.
    mailServerPin = recordPin;
    if (recordPin != pin) {
      LOG_PRINT(kComponent, 1, "ConstructServiceBookPacket: PIN mismatch. Connected: %X Postwick: %X.", pin, recordPin);
      return 9;
    }
    deviceType = record->GetDeviceType();
  }
  // 6.
  int32_t kind = 0;
  uint32_t keyLength = 0;
  configuration->GetEncryptionKind(&kind, &keyLength);
  int useStream = 0, streamVersion = 0;
  if (capabilities && !capabilities->empty()) {
    const int level = DeviceLevel(*capabilities);
    // The data is saved to the mailbox whatever its level. Only a level other than 0 can select
    // the stream format; otherwise useStream stays 0 and packetVersion decides the form.
    configuration->SetCapabilityData(capabilities->data(), static_cast<uint32_t>(capabilities->size()));
    configuration->Save();
    if (level != 0) SelectProvisioningStreamFormat(level, &useStream, &streamVersion);
  } else if (coreAppVersion != 0) {
    // The device answered with a version but no capability data, so data kept from earlier is
    // removed. With neither of the two the stored data is left alone.
    configuration->ClearCapabilityData();
    configuration->Save();
  }
  const int packetVersion = SelectServiceBookPacketVersion(coreAppVersion);
  // 7.
  if (autoKeyGen && newKeyPending) {
    // The key is made before step 8, where FillServiceBookConfig is given newKeyPending together
    // with the kind and length read here.
    LOG_PRINT(kComponent, 20, "ConstructServiceBookPacket: generate new encryption key.");
    configuration->GetEncryptionKind(&kind, &keyLength);
    if (!generateEncryptKey(connector, configuration, kind, keyLength, true))
      return fail("failed to generate encryption key.", 10);
  }
  // 8.
  ServiceBookConfig server;
  CmimeServiceConfig mail;
  if (!FillServiceBookConfig(&server, connector, configuration, MapRoutingKind(deviceType), newKeyPending, kind,
                             static_cast<int>(keyLength), true) ||
      !FillCmimeServiceConfig(&mail, configuration, nullptr))
    return fail("service book settings could not be read from the mailbox.", 10);
  // The packet is for the connected device, also when the mailbox still
  // names another one.
  server.devicePin = pin;
  const char* configuredSource = configuration->GetSourceName();
  const std::string source = configuredSource && *configuredSource ? configuredSource : "Desktop";
  // 9.
  SyncServiceConfig sync;
  CicalServiceConfig calendar;
  CBufferDynamic alp, mobile;
  // Only the stream and version 2 forms need these settings. The single-service form uses mail
  // alone, so a failure to read the others cannot stop it.
  if (useStream || packetVersion == 2) {
    if (!FillSyncServiceConfig(&sync, configuration) || !FillAlpData(&alp, configuration) ||
        !FillMobileData(&mobile, configuration) ||
        !FillCicalServiceConfig(&calendar, connector, configuration->GetCalendarFlags() != 0, false))
      return fail("service settings could not be read from the mailbox.", 10);
  }
  bool built = false;
  if (useStream) {
    // a.
    const char* versionText = configuration->GetServerVersion();
    XMLServiceBook::SetMSXMLVersion(3);
    ByteStream xmlBooks;
    std::vector<std::string> generated;
    {
      auto store = std::make_unique<XMLServiceBook::MSQueryEngine>(connector, XMLServiceBook::MSQueryEngine::kMessageStore);
      auto capabilitiesEngine =
          std::make_unique<XMLServiceBook::MSQueryEngine>(connector, XMLServiceBook::MSQueryEngine::kServerCapabilities);
      XMLServiceBook::QueryFactory& factory = XMLServiceBook::QueryFactory::Instance();
      // The factory is a shared instance, so a template from an earlier build is cleared first.
      // SetTemplateSource must take the raw pointer before the move below, after which store is
      // null.
      factory.ClearDataTemplate();
      factory.SetTemplateSource(store.get());
      factory.AddQueryEngine(std::move(store));
      factory.AddQueryEngine(std::move(capabilitiesEngine));
      const int32_t connectorKind = connector->GetKind();
      const std::string mailStore = connectorKind == kMailConnectorMapi    ? "exchange"
                                    : connectorKind == kMailConnectorNotes ? "notes"
                                                                           : "";
      XMLServiceBook::SBBuilder builder(configuration->GetUserId(), 0, versionText ? versionText : "", mailStore);
      builder.BuildServiceBooks(&xmlBooks, &generated, nullptr, nullptr);
      // The engines point at this connector; none outlives the build.
      factory.Reset();
    }
    // These are the books the XML builder has already made; the stream builder gets them as its
    // skip set so that they are not written twice.
    const CidSet skip(generated.begin(), generated.end());
    ByteStream streams[2];
    ByteStream joined;
    // The chain stops at the first part that fails. Device info goes first and the service books
    // second, and they are joined only when both were built.
    built = BuildDeviceInfoStream(server, true, &streams[0]) &&
            BuildServiceBookStream(streamVersion, source, server, &mail, &alp, &calendar, &sync, &mobile, true, true,
                                   &streams[1], &xmlBooks, &skip) &&
            JoinProvisioningStreams(2, streams, &joined);
    if (built) packet->Append(joined.Data(), static_cast<uint32_t>(joined.Length()));
  } else if (packetVersion == 2) {
    // b.
    built = BuildMultiServicePacket(packet, source, server, &mail, &alp, nullptr, &sync, &mobile, true, nullptr);
  } else {
    // c.
    CBufferDynamic appData;
    built = BuildCmimeAppData(&appData, 1, mail) && BuildSingleServicePacket(packet, 1, 0, source, server, &appData);
    // Cleared whether or not the packet was built, since appData holds a second copy of the mail
    // settings.
    platform::WipeBytes(appData.data, appData.capacity);
  }
  // built is set before the Append in branch a, so packet->failed is what shows that the packet
  // could not take the bytes.
  if (!built || packet->failed) return fail("service book packet could not be built.", 10);
  return 0;
}

// Uses the same codes as ConstructServiceBookPacket for the logon, the record and the PIN, but has
// no path for a new key: the mailbox must already name the connected device. No policy, or one
// that could not be read whole, gives 0 and an empty packet.
int Loader::ConstructPolicyPacket(uint32_t pin, CBufferDynamic* packet, PostwickConnector* connector) {
  auto fail = [](const char* text, int code) {
    LOG_PRINT(kComponent, 1, "ConstructPolicyPacket: %s", text);
    return code;
  };
  const char* failure = nullptr;
  if (int code = LogOnForPacket(connector, &failure)) return fail(failure, code);
  MailSessionScope session(connector);
  PostwickConfiguration* configuration = nullptr;
  if (connector->GetConfiguration(&configuration) != 0 || !configuration) return fail("GetConfiguration failed.", 3);
  if (configuration->Load() != 0) return fail("Load Configuration failed.", 10);
  PostwickDevice* record = configuration->GetDevice();
  if (!record) return fail("No valid device found.", 3);
  uint32_t recordPin = 0;
  if (!record->GetPin(&recordPin) || recordPin == 0) return fail("No valid device found. PIN=0.", 3);
  mailServerPin = recordPin;
  if (recordPin != pin) {
    LOG_PRINT(kComponent, 1, "ConstructPolicyPacket: PIN mismatch. Connected: %X Postwick: %X.", pin, recordPin);
    return 9;
  }
  CPolicyManager policyStore;
  policyStore.Initialize(connector, "", registryRoot.c_str());
  policyStore.Reload();
  uint32_t length = 0, number = 0;
  // The call without a buffer only asks for the length. The second call fills a buffer of just
  // that size and reports how much it wrote.
  policyStore.GetDevicePolicyPacket(nullptr, 0, &length, &number);
  if (length == 0) return 0;
  std::vector<uint8_t> devicePacket(length);
  uint32_t fetched = 0;
  policyStore.GetDevicePolicyPacket(devicePacket.data(), length, &fetched, &number);
  // A copy of another length than announced is not wrapped, so a cut-off policy does not reach the
  // device.
  if (fetched == length) {
    ByteStream stream;
    if (BuildPolicyStream(devicePacket.data(), length, number, &stream))
      packet->Append(stream.Data(), static_cast<uint32_t>(stream.Length()));
  }
  platform::WipeBytes(devicePacket.data(), devicePacket.size());
  return 0;
}
