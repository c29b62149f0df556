// The smaller device calls of the engine: disconnection, the mass-storage
// question, the desktop IPC channel, the mail-provisioning question and the
// security wipe operation.

#include <cctype>
#include <string>

#include "foundation/ipc/InterProcessCommunication.h"
#include "loader/engine/Loader.h"
#include "loader/engine/LoaderTaskIds.h"
#include "logging/clogger/CLogger.h"

namespace {

constexpr const char* kComponent = "Loader";
constexpr uint32_t kDesktopIpcBufferBytes = 10240;
constexpr int kStringErasing = 6388;
constexpr uint32_t kWipeSettleMs = 1000;
constexpr uint32_t kMtpState = 2;

bool EqualIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace

// Closes whichever connection is recorded and forgets what was learned about the device. It
// returns true even when there was nothing to close.
bool Loader::DisconnectDevice() {
  switch (connectionKind) {
    case kDesktopChannel:
      if (deviceConnection) deviceConnection->disconnect();
      break;
    case kJavaVm:
      if (javaProgrammer) javaProgrammer->Disconnect();
      break;
    case kBootrom:
      if (activeProgrammer) activeProgrammer->Disconnect();
      break;
    case kRadioModem:
      if (vandrelProgrammer) vandrelProgrammer->Disconnect();
      break;
    default:
      break;
  }
  connectionKind = kNotConnected;
  // These values describe the device just left; kept, they would be taken for facts about the next
  // one.
  deviceKeyText.clear();
  servicedByGathra = servicedByTamber = activeDwAccount = false;
  deviceActivated = activationRestorable = false;
  wevonPolicy = -1;
  return true;
}

// A failed query counts as not in MTP mode, so WaitForDeviceRestart simply keeps waiting.
bool Loader::IsDeviceInMtpMode(uint32_t pin) {
  uint32_t state = 0;
  return environment.getUsbMassStorageState(pin, &state) == 0 && state == kMtpState;
}

// Opens the channel once and reuses it on later calls. The desktopCommV2 string is preferred, with
// desktopComm used only when it is empty.
bool Loader::OpenDesktopIpc() {
  if (desktopIpc) return true;
  const std::string& connectString = desktopCommV2.empty() ? desktopComm : desktopCommV2;
  if (connectString.empty()) {
    LOG_PRINT(kComponent, 1, "No Desktop IPC connect string available");
    return false;
  }
  std::unique_ptr<InterProcessCommunication> channel =
      environment.seams.desktopIpc->createIPCSharedMemory(0, kDesktopIpcBufferBytes,
                                                          environment.desktopIpcAcknowledgementMs);
  if (!channel || !channel->Connect(connectString)) {
    // Released here, so a later call tries again.
    LOG_PRINT(kComponent, 1, "Desktop IPC connection init failed");
    return false;
  }
  LOG_PRINT(kComponent, 1, "Desktop IPC connection established");
  // Stored only after Connect has succeeded, so a non-null desktopIpc stands for a channel that
  // was connected.
  desktopIpc = std::move(channel);
  return true;
}

// The order of the tests decides: autoKeyGen answers yes by itself, then a service UID and
// mailProvisioningPossible are both required. An empty UID list sets no limit, while a filled one
// must contain the UID, in any letter case.
bool Loader::DeviceSupportsMailProvisioning() {
  if (autoKeyGen) return true;
  const std::string serviceUid = GetMailServiceUID();
  if (serviceUid.empty() || !mailProvisioningPossible) return false;
  if (tamberServiceUids.empty()) return true;
  for (const std::string& uid : tamberServiceUids)
    if (EqualIgnoringCase(uid, serviceUid)) return true;
  return false;
}

int Loader::SecurityWipe() { return Launch(lop_wipe, &Loader::doSecurityWipe, "Catastrophic error while security wiping"); }

int Loader::doSecurityWipe() {
  BeginTask(kTaskErase);
  OnProgressId(kStringErasing, 0, 1);
  LOG_PRINT(kComponent, 1, "Security Wiping Device");
  int result = 0;
  // A missing Java programmer is treated as a failed wipe and gives 2. The waits and EndTask below
  // still run, so the task is closed in both cases.
  if (!javaProgrammer || !javaProgrammer->ResetToFactory(CopyConnectParams())) {
    LOG_PRINT(kComponent, 1, "Error occurred during security wipe");
    result = 2;
  }
  clock.Sleep(kWipeSettleMs);
  OnProgressId(kStringErasing, 1, 1);
  clock.Sleep(kWipeSettleMs);
  EndTask(kTaskErase);
  return result;
}
