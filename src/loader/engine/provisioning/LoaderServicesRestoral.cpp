// The services restoral and IT policy restoral steps after a load: the
// bytes from the mailbox, the RPC client, the invoking desktop program or
// the given texts, sent on the device's "Service Book" and "Device Options"
// protocols. Provisioning texts and packet bytes carry keys: they are never
// logged.

#include <algorithm>
#include <string>
#include <vector>

#include "backup/agent/DeviceAgentReader.h"
#include "foundation/ipc/InterProcessCommunication.h"
#include "foundation/ipc/SharedMemory.h"
#include "foundation/streams/StringTagPacket.h"
#include "foundation/text/HexText.h"
#include "foundation/text/ResourceInstance.h"
#include "foundation/text/WideToNarrow.h"
#include "loader/engine/Loader.h"
#include "loader/engine/LoaderTaskIds.h"
#include "loader/engine/provisioning/ProvisioningText.h"
#include "logging/clogger/CLogger.h"
#include "platform/core/Wipe.h"

namespace {

constexpr const char* kComponent = "Loader";
constexpr int kInjectionFailed = 4207;
constexpr int kServiceBookNotInjected = 6221;
constexpr int kPolicyNotInjected = 6238;
constexpr char kSectionBreak[] = "\r\n\r\n";
constexpr char kPolicyStatusName[] = "E35F5841-E15E-4a93-8589-77C63936B413";
constexpr uint32_t kPolicyStatusGuardMs = 5000;
constexpr size_t kDesktopErrorChars = 256;

std::string Text(int id) {
  std::string text;
  LoadResourceString(static_cast<UINT>(id), &text);
  return text;
}

// A conversion that yields no text gives an empty string, since building a std::string from null
// is not allowed.
std::string Narrow(const std::u16string& text) {
  WideToNarrow narrow(text.c_str(), false);
  return narrow.Text() ? std::string(narrow.Text()) : std::string();
}

// Wipes a byte vector when it goes.
struct WipedBytes {
  ~WipedBytes() { platform::WipeBytes(bytes.data(), bytes.size()); }
  std::vector<uint8_t> bytes;
};

}  // namespace

// True means the device answered with a status, which may still be a refusal. Only then is status
// written. sent stays -1 when the packet did not get as far as send, and otherwise holds what send
// returned.
bool Loader::SendProvisioningPacket(const char* protocol, const std::vector<uint8_t>& bytes, int32_t* sent,
                                    uint16_t* status) {
  uint8_t id = 0;
  *sent = -1;
  if (!deviceConnection || deviceConnection->get_protocol_id(protocol, &id) != 0 || id == 0) return false;
  *sent = deviceConnection->send(id, bytes.data(), static_cast<uint32_t>(bytes.size()));
  if (*sent != 0) return false;
  // Reads until a status packet arrives or the channel fails. Data packets that come before it are
  // dropped.
  for (;;) {
    managed_object_ptr<desktop_device_connection::IDesktopChannelPacket> packet;
    if (deviceConnection->recv(&packet) != 0 || !packet) return false;
    if (packet->is_status()) {
      *status = packet->status();
      return true;
    }
    // The last packet of a device message is answered with a zero reply before the next read;
    // without an answer sent there is no point in waiting for the status.
    if (packet->is_final() && deviceConnection->send_reply(0) != 0) return false;
  }
}

// Replaces serviceBook only when the desktop returns a text. On failure the earlier text stays,
// and PerformServicesRestoral goes on to use it.
bool Loader::RequestDesktopServiceBook(const DataBuffer& capabilities, uint16_t coreAppVersion) {
  LOG_PRINT(kComponent, 1, "Retrieving service book data from Desktop IPC");
  bool sent = false;
  if (OpenDesktopIpc()) {
    LOG_PRINT(kComponent, 1, "Sending device data to Desktop");
    std::string caps;
    BytesToHex(&caps, capabilities.data(), capabilities.size());
    stringtagpacket request;
    request.setString("type", u"request_servicebook");
    // Hex digits are plain ASCII, so widening them one by one gives correct UTF-16.
    request.setString("deviceCaps", std::u16string(caps.begin(), caps.end()));
    request.setInt("verCoreApps", coreAppVersion);
    LOG_PRINT(kComponent, 1, "Requesting service book data from Desktop");
    sent = desktopIpc->Send(request);
  }
  stringtagpacket answer;
  if (sent) {
    LOG_PRINT(kComponent, 1, "Waiting for service book data");
    sent = desktopIpc->Receive(&answer, static_cast<int32_t>(environment.desktopServiceBookWaitMs));
  }
  if (!sent) {
    LOG_PRINT(kComponent, 1, "Failed to request service book data from Desktop");
    return false;
  }
  LOG_PRINT(kComponent, 1, "service book data received");
  std::u16string text;
  if (answer.getString("servicebook", &text)) {
    // The old text and the wide copy are both cleared, which leaves the provisioning text only in
    // serviceBook.
    platform::WipeString(serviceBook);
    serviceBook = Narrow(text);
    platform::WipeString(text);
    return true;
  }
  std::u16string error;
  answer.getString("error", &error);
  // At most 256 characters of the desktop's message go into the log, however long it is.
  std::string shown = Narrow(error.substr(0, kDesktopErrorChars));
  LOG_PRINT(kComponent, 1, "Desktop returned invalid service book data. Error: %s", shown.c_str());
  return false;
}

// Takes the packet from the mailbox when mail provisioning is enabled. Otherwise it takes a text
// from the front end, the desktop program or the options, where a later source replaces an earlier
// one. Gives 0 only when the device accepted the packet with status 0; otherwise 4207, with a
// warning added.
int Loader::PerformServicesRestoral(OperationResult& result) {
  LOG_PRINT(kComponent, 1, "Performing services restoral operations");
  BeginTask(kTaskUpdateServices);
  bool delivered = false;
  if (connectionKind == kDesktopChannel && deviceConnection) {
    // 2.
    DataBuffer capabilities;
    {
      LoaderDeviceAgent agent(deviceConnection);
      const int read = agent.get_device_property_blob(&capabilities);
      if (read == 2) {
        LOG_PRINT(kComponent, 1, "Device capabilities not avaliable.");
      } else if (read != 0) {
        LOG_PRINT(kComponent, 1, "Error retrieving device capabilities. Error: %X", static_cast<unsigned>(read));
      }
      // After a failed read the blob is emptied, so the sources below see no data rather than part
      // of it.
      if (read != 0) capabilities = DataBuffer();
    }
    desktop_device_connection::IDevice* device = nullptr;
    const int32_t got = deviceConnection->get_device(&device);
    if (got != 0 || !device) LOG_PRINT(kComponent, 1, "Device retrieval failed. Result: %X", static_cast<unsigned>(got));
    uint16_t coreAppVersion = 0;
    if (device) {
      const int32_t version = device->core_app_version(&coreAppVersion);
      if (version != 0) {
        LOG_PRINT(kComponent, 1, "Device core app version retrieval failed. Result: %X",
                  static_cast<unsigned>(version));
        coreAppVersion = 0;
      }
    }
    // Without a device object the PIN of the connect parameters stands in, and the network type is
    // 0. The values are copied out here because the reference is released next.
    const uint32_t devicePin = device ? device->pin() : CopyConnectParams().pin;
    const int networkType = device ? static_cast<int>(device->network_type()) : 0;
    if (device) device->Release();

    // 3.
    uint8_t protocol = 0;
    // A protocol id of 0 counts as not supported, the same as a failed lookup. Nothing is sent
    // then and the step ends with the warning.
    if (deviceConnection->get_protocol_id("Service Book", &protocol) == 0 && protocol != 0) {
      WipedBytes bytes;
      // 4.
      if (IsMailProvisioningEnabled()) {
        LOG_PRINT(kComponent, 1, "Retrieving device provisioning data from Postwick");
        const int built = BuildServiceBookPacketOnThread(capabilities, &bytes.bytes);
        if (built != 0)
          LOG_PRINT(kComponent, 1, "Failed to initialize Postwick Servicebook data. Error: %X",
                    static_cast<unsigned>(built));
      } else {
        // The front end is asked here with the device's capabilities and core version, which
        // IsProvisionRequested did not have when it asked.
        if (invocationMode == 7 || invocationMode == 8) {
          LOG_PRINT(kComponent, 1, "Retrieving device provisioning data from RPC client");
          LoaderProvisionOptions options;
          bool answered = false;
          WithSink([&](LoaderSink& front) {
            answered = front.GetProvisionOptions(devicePin, coreAppVersion, capabilities.data(),
                                                 static_cast<uint32_t>(capabilities.size()), autoKeyGen, &options);
          });
          if (answered) {
            // An empty policy text leaves the earlier policy in place, while the service book text
            // is replaced even by an empty one.
            if (!options.policyText.empty()) {
              platform::WipeString(policy);
              policy = options.policyText;
            }
            platform::WipeString(serviceBook);
            serviceBook = options.serviceBookText;
            mailServerPin = options.mailServerPin;
            newKeyPending = options.usePendingKey;
          }
          if (!answered || (options.mailServerPin != devicePin && !autoKeyGen))
            LOG_PRINT(kComponent, 1, "Error retrieving device provisioning data from RPC client.");
          options.Wipe();
        }
        // mailServerPin may have just come from the front end's answer, so this check has to
        // follow it. The desktop is asked only when that PIN is the connected device's.
        if (!desktopComm.empty() && devicePin == mailServerPin) RequestDesktopServiceBook(capabilities, coreAppVersion);
        if (!serviceBook.empty()) {
          uint32_t textPin = 0;
          // The PIN inside the text takes over as mailServerPin. A text for 0x2100000B on device
          // 0x2100000A is therefore held back by step 5, unless autoKeyGen is set.
          if (DecodeProvisioningText(serviceBook, &textPin, &bytes.bytes))
            mailServerPin = textPin;
          else
            LOG_PRINT(kComponent, 1, "Service book text is not hexadecimal; nothing is sent");
        }
      }
      // 5.
      if ((devicePin == mailServerPin || autoKeyGen) && !bytes.bytes.empty()) {
        // autoKeyGen lets a packet through although the PINs differ, because the mailbox may still
        // name the old device while a new key is pending.
        LOG_PRINT(kComponent, 1, "Sending service book data to device");
        // Starts as a value other than 0, so that only the device's own answer can count as
        // success.
        uint16_t status = 0xFFFF;
        int32_t sent = 0;
        const bool answered = SendProvisioningPacket("Service Book", bytes.bytes, &sent, &status);
        LOG_PRINT(kComponent, 1, "Service book injection result code = %d", sent);
        if (answered) {
          if (status != 0) {
            LOG_PRINT(kComponent, 1, "Service book injection refused by the device. Status: %u",
                      static_cast<unsigned>(status));
          } else {
            // The pending key becomes the current one only after the device has accepted the books
            // that carry it. In modes 7 and 8 the front end does this; if it was not reached, or
            // in another mode, the engine does it itself.
            bool promoted = false;
            if (invocationMode == 7 || invocationMode == 8) {
              const int deviceType = MapDeviceNetworkType(networkType);
              promoted = WithSink([&](LoaderSink& front) { front.PromotePendingKey(deviceType, devicePin); });
            }
            if (!promoted) promotePendingMailConfig();
            delivered = true;
          }
        }
      }
    }
  }
  // 6.
  int code = 0;
  if (!delivered) {
    // Every failure above ends here, whether in the connection, the protocol, the data, the
    // sending or the device's status.
    warningsText += Text(kServiceBookNotInjected);
    warningsText += kSectionBreak;
    code = kInjectionFailed;
    result.AddCode(code);
  }
  // 7.
  EndTask(kTaskUpdateServices);
  return code;
}

// The shared memory is made on first use and kept in policyStatusMemory, because a named block
// disappears once its last handle closes and another process would find nothing to read.
void Loader::PublishPolicyStatus(uint16_t status) {
  if (!policyStatusMemory) {
    auto memory = std::make_unique<CSharedMemory>();
    if (!memory->Create(sizeof(uint16_t), kPolicyStatusName, nullptr, 0)) {
      LOG_PRINT(kComponent, 1, "IT policy status not published: the shared memory could not be made");
      return;
    }
    policyStatusMemory = std::move(memory);
  }
  // Waits up to 5000 ms for the guard. If it stays taken, the status is logged as not published
  // and the policy step goes on.
  if (!policyStatusMemory->Lock(kPolicyStatusGuardMs)) {
    LOG_PRINT(kComponent, 1, "IT policy status not published: the shared memory guard was not free");
    return;
  }
  // Written low byte first, so a status of 0x0102 is stored as 02 01.
  const uint8_t bytes[2] = {static_cast<uint8_t>(status & 0xFF), static_cast<uint8_t>(status >> 8)};
  policyStatusMemory->Write(bytes, sizeof(bytes), nullptr, 0);
  policyStatusMemory->Unlock();
}

// Gives 4207 only when there is no desktop channel. Later failures are logged or passed over and
// leave the code at 0, so the result does not tell whether a policy was applied; the device's
// status goes out through PublishPolicyStatus and the front end.
int Loader::PerformPolicyRestoral(OperationResult& result) {
  LOG_PRINT(kComponent, 1, "Performing IT policies restoral operations");
  BeginTask(kTaskUpdatePolicy);
  int code = 0;
  if (connectionKind != kDesktopChannel || !deviceConnection) {
    warningsText += Text(kPolicyNotInjected);
    warningsText += kSectionBreak;
    code = kInjectionFailed;
    result.AddCode(code);
  } else {
    desktop_device_connection::IDevice* device = nullptr;
    const int32_t got = deviceConnection->get_device(&device);
    if (got != 0 || !device) {
      LOG_PRINT(kComponent, 1, "Device retrieval failed. Result: %X", static_cast<unsigned>(got));
    } else {
      const uint32_t devicePin = device->pin();
      // Only the PIN is needed from the device object, so its reference is given back before the
      // sending starts.
      device->Release();
      LOG_PRINT(kComponent, 1, "Performing IT Policy injection");
      uint8_t protocol = 0;
      if (deviceConnection->get_protocol_id("Device Options", &protocol) == 0 && protocol != 0) {
        WipedBytes bytes;
        // A given policy text goes before the mailbox, even when mail provisioning is enabled. It
        // is used only if it decodes and names the connected device; if not, bytes stays empty and
        // nothing is sent.
        if (!IsMailProvisioningEnabled() || !policy.empty()) {
          uint32_t textPin = 0;
          WipedBytes decoded;
          if (DecodeProvisioningText(policy, &textPin, &decoded.bytes) && textPin == devicePin)
            bytes.bytes.swap(decoded.bytes);
        } else {
          LOG_PRINT(kComponent, 1, "Performing IT Policy Postwick injection");
          const int built = BuildPolicyPacketOnThread(&bytes.bytes);
          if (built != 0)
            LOG_PRINT(kComponent, 1, "Failed to initialize Postwick Policy data. Error: %X",
                      static_cast<unsigned>(built));
        }
        uint16_t status = 0;
        int32_t sent = 0;
        // status counts only when SendProvisioningPacket gave true, so nothing is reported for a
        // packet the device did not answer.
        if (!bytes.bytes.empty() && SendProvisioningPacket("Device Options", bytes.bytes, &sent, &status)) {
          // The shared status is published only for a given policy text, not for a packet built
          // from the mailbox. The front end in modes 7 and 8 is told in both cases.
          if (!policy.empty()) PublishPolicyStatus(status);
          if (invocationMode == 7 || invocationMode == 8)
            WithSink([&](LoaderSink& front) { front.SetProvisionStatus(status); });
        }
      }
    }
  }
  EndTask(kTaskUpdatePolicy);
  return code;
}
