/*
 * Drives one device through a connection whose progress is held in state_, which most calls test
 * before sending anything. ConnectToBootrom reads the bootrom's metrics and selects a library row;
 * the image selections then check, upload and start a RAM image, shake hands with it and let
 * ReadDeviceState fill the memory map and OS models. The commands at the end need that RAM loader
 * running, and some write an action-log entry first. A failing step returns its code at once and
 * leaves state_ at the last stage reached, so Disconnect knows which endpoint to tell.
 */
#include "cfp/engine/CFP_Imp.h"

#include <cstdarg>
#include <cstdio>
#include <new>

#include "cfp/images/os/RamImageFileImage.h"
#include "cfp/images/signed/RAMBootImage.h"
#include "cfp/model/Notifier.h"
#include "cfp/model/metrics/RamImageMetrics.h"
#include "cfp/model/ResultCodes.h"
#include "cfp/transport/Transport.h"

namespace QOR_CFP {

// Answers null only when the engine object itself cannot be allocated; exceptions from the
// constructor still pass through to the caller.
CFP* CreateCFP(Transport* transport, Notifier* notifier, uint32_t typeFilter, HardwareStruct* table,
               uint32_t rowCount) {
  return new (std::nothrow) CFP_Imp(transport, notifier, typeFilter, table, rowCount);
}

// The map and the RAM loader keep raw pointers to the members built before them, so the
// declaration order in the class (hardware_, bootrom_, map_, ramLoader_) must stay.
CFP_Imp::CFP_Imp(Transport* transport, Notifier* notifier, uint32_t typeFilter, HardwareStruct* table,
                 uint32_t rowCount)
    : notifier_(notifier),
      transport_(transport),
      typeFilter_(typeFilter),
      table_(table),
      rowCount_(rowCount),
      hardware_(std::make_unique<HardwareSpecifics>(static_cast<uint32_t>(transport->Kind()), typeFilter, table,
                                                    rowCount)),
      map_(hardware_.get()),
      bootromEndpoint_(transport, notifier),
      ramLoader_(&map_, hardware_.get(), transport, notifier) {
  ramLoader_.SetBootrom(&bootrom_);
}

// A device still in its bootrom or RAM loader is told to exit while both endpoints are alive; the
// exit's result is dropped.
CFP_Imp::~CFP_Imp() {
  Disconnect();
  radio_.reset();
}

void CFP_Imp::Log(int level, const char* text) { notifier_->Log(level, text); }

// Text beyond 1023 characters is cut off, since vsnprintf keeps the last byte for the terminator.
void CFP_Imp::Logf(int level, const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  notifier_->Log(level, line);
}

bool CFP_Imp::HasRamImageLibrary() { return hardware_->CountRows() != 0; }

// May run while another thread is inside a call. It touches no state_; the interrupted call
// returns through its own error path.
void CFP_Imp::Abort() {
  Log(kLogWarning, "CFP_Imp::Abort() called");
  if (radio_) radio_->Abort();
  transport_->Abort();
}

// ------------------------------------------------------------ connection

int CFP_Imp::ConnectToBootrom(int timeoutMs, int pollIntervalMs, bool withPassword) {
  // Any earlier session is closed first, and the pause gives the device a second before the new
  // connection attempt.
  if (state_ != kStateIdle) {
    Disconnect();
    environment_.sleepMs(1000);
  }
  int rc = bootromEndpoint_.Connect(timeoutMs, pollIntervalMs, withPassword, 3);
  if (rc != kOk) return rc;
  // Set before the metrics are read, so that if a later step fails Disconnect still sends the
  // bootrom an exit.
  state_ = kStateBootromNoImage;
  uint8_t metrics[1024] = {};
  rc = bootromEndpoint_.RetrieveBootromMetrics(metrics, sizeof metrics);
  if (rc != kOk) return rc;
  rc = bootrom_.SetMetrics(metrics, sizeof metrics);
  if (rc != kOk) return rc;
  // A hardware id without a library row ends here with the selection's 8.
  rc = map_.InitFromBootrom(bootrom_, true);
  if (rc != kOk) return rc;
  if (!hardware_->HasRamImage()) return kFailed;
  state_ = kStateBootromSelected;
  return kOk;
}

// Makes every check before the first byte is uploaded, so a rejected image leaves state_ as it
// was. The local image object serves the checks only; the upload sends the caller's own bytes.
int CFP_Imp::StartRamImage(const uint8_t* data, uint32_t length, uint32_t loadAddress) {
  const MemoryRegion region(loadAddress, length, false);
  RAMBootImage image(region);
  int rc = image.SetDataLength(length);
  if (rc != kOk) {
    Log(kLogError, "Error when setting data length on ramimage image.");
    return rc;
  }
  rc = image.LoadFromBuffer(data);
  if (rc != kOk) {
    Log(kLogError, "Error when loading ramimage image.");
    return rc;
  }
  const bool secure = bootrom_.IsSecurityEnabled();
  // Only a device with security enabled needs a valid signature, and it also refuses a library row
  // marked insecure even when the signature verifies. Other devices go straight to the range
  // check.
  if (secure) {
    rc = image.VerifySignature(4, false);
    if (rc != kOk) return rc;
    if (hardware_->IsInsecureImage()) {
      Log(kLogError,
          "Attempted to load a signed insecure ramimage on a secure device. Insecure SIGNED ramimages should not "
          "exist! Throw stuff at SCM.");
      return kRamImageRejected;
    }
  }
  char message[256] = {};
  // The map fills message with the reason for a refusal, which is then logged as it stands.
  rc = map_.ValidateRAMRange(region, message, sizeof message);
  if (rc != kOk) {
    Log(kLogError, message);
    return rc;
  }
  rc = bootromEndpoint_.UploadRamImage(data, region, secure);
  if (rc != kOk) return rc;
  state_ = kStateRamImageStarted;
  return kOk;
}

// Any earlier link is dropped first, so a failed or skipped attach leaves radio_ null. A
// tunnel-capable row gets a link with this engine behind it, a type 8 row without tunnel gets one
// with a null engine, and other rows get none and still answer kOk. A null factory turns radio
// support off.
int CFP_Imp::AttachRadioModem() {
  radio_.reset();
  if (radioFactory_ == nullptr) return kOk;
  const bool tunnel = hardware_->SupportsTunnel();
  if (!tunnel && hardware_->GetSelectedType() != 8) return kOk;
  // A radio loader on its own channel runs no RAM loader that could keep
  // the device's action log, so its radio load writes no entry.
  radio_ = radioFactory_(tunnel ? this : nullptr, transport_, notifier_, tunnel);
  return radio_ ? kOk : kOutOfMemory;
}

// Moves state_ from started to running to RAM loader. The last step must precede ReadDeviceState,
// which refuses any other state. Images that return early stay in the running state, where the
// RAM-loader commands answer kWrongState.
int CFP_Imp::RunSelectedImage(const uint8_t* data, uint32_t length, uint32_t loadAddress, uint32_t type,
                              bool quick) {
  int rc = StartRamImage(data, length, loadAddress);
  if (rc != kOk) return rc;
  state_ = kStateRamImageRunning;
  rc = AttachRadioModem();
  if (rc != kOk) return rc;
  // Images without a RAM-loader protocol: radio-only loaders and the like.
  if (type == 6 || type == 7 || type == 9 || (type == 8 && !hardware_->SupportsTunnel())) return kOk;
  rc = ramLoader_.Handshake(type);
  if (rc != kOk) return rc;
  state_ = kStateRamLoader;
  return ReadDeviceState(quick);
}

int CFP_Imp::ConnectForRamImage(int timeoutMs, int pollIntervalMs) {
  if (state_ != kStateBootromSelected) {
    const int rc = ConnectToBootrom(timeoutMs, pollIntervalMs, true);
    if (rc != kOk) return rc;
  }
  return hardware_->HasRamImage() ? kOk : kFailed;
}

// Runs the row that the bootrom's hardware id selected during connection, reusing a bootrom
// session that is already selected.
int CFP_Imp::SelectDefaultRamImage(int timeoutMs, int pollIntervalMs, bool quick, bool skipCheck) {
  if (const int rc = ConnectForRamImage(timeoutMs, pollIntervalMs); rc != kOk) return rc;
  const uint8_t* data = nullptr;
  uint32_t length = 0, loadAddress = 0;
  RamImageLoader* image = nullptr;
  int rc = hardware_->GetSelectedImage(&data, &length, &loadAddress, &image);
  if (rc != kOk) {
    Log(kLogError, hardware_->GetSelectedType() == 3
                       ? "Unable to get default ram image. Only found the EMPTY image. You need to add this platform "
                         "to the library you are using."
                       : "Unable to get default ram image.");
    return rc;
  }
  // The compatibility check compares the image's own metrics with the bootrom's, so it is skipped
  // when the library supplies no loader object to read them from.
  if (!skipCheck && image != nullptr) {
    rc = bootrom_.CheckRamImage(image->GetRamImageMetrics(), &map_.GetTable(), notifier_);
    if (rc != kOk) return rc;
  }
  return RunSelectedImage(data, length, loadAddress, hardware_->GetSelectedType(), quick);
}

// Unlike the default selection, this makes no metrics check against the bootrom before the start,
// and it always does the full device read.
int CFP_Imp::SelectRamImage(int ramImageType, int timeoutMs, int pollIntervalMs) {
  if (const int rc = ConnectForRamImage(timeoutMs, pollIntervalMs); rc != kOk) return rc;
  const uint8_t* data = nullptr;
  uint32_t length = 0, loadAddress = 0;
  const int rc = hardware_->SelectImage(static_cast<uint32_t>(ramImageType), &data, &length, &loadAddress);
  if (rc != kOk) {
    Logf(kLogError, "Unable to retrieve specified ram image type ( %i ) from library.", ramImageType);
    return rc;
  }
  // The library keeps the last Select's row as the selected one; the image
  // handed out is of the type asked for, so that type decides the handshake.
  return RunSelectedImage(data, length, loadAddress, static_cast<uint32_t>(ramImageType), false);
}

// Loads the file and checks it against the connected bootrom; the image is neither uploaded nor
// started here.
int CFP_Imp::LoadRamImageFile(const char* fileName, int timeoutMs, int pollIntervalMs) {
  if (fileName == nullptr) {
    Log(kLogError, "Ramimage filename is null.");
    return kBadArgument;
  }
  RamImageFileImage image;
  const int rc = image.LoadFile(fileName);
  if (rc != kOk) {
    Log(kLogError, "Unable to load ramimage data from disk.");
    return rc;
  }
  return CheckRamImage(&image, timeoutMs, pollIntervalMs);
}

// Connects only when no bootrom is selected yet, and leaves it selected afterwards, so an image
// selection can follow without a new connection.
int CFP_Imp::CheckRamImage(RamImageFileImage* image, int timeoutMs, int pollIntervalMs) {
  if (image == nullptr) return kBadArgument;
  if (state_ != kStateBootromSelected) {
    const int rc = ConnectToBootrom(timeoutMs, pollIntervalMs, true);
    if (rc != kOk) return rc;
  }
  // RAM-image metrics carry no hardware id of their own: the RAM-image check
  // compares them with the bootrom (hardware id, HWV requirements).
  return bootrom_.CheckRamImage(&image->GetMetrics(), &map_.GetTable(), notifier_);
}

// Over USB the command needs an idle engine, while other transports need a selected bootrom.
// Success returns the engine to idle; a failure keeps the state, so the call can be repeated.
int CFP_Imp::NukeDevice() {
  if (transport_->Kind() == kTransportUsb) {
    if (state_ != kStateIdle) return kNukeWrongState;
  } else if (state_ != kStateBootromSelected) {
    return kWrongState;
  }
  const int rc = bootromEndpoint_.NukeDevice();
  if (rc == kOk) state_ = kStateIdle;
  return rc;
}

// The seal goes through whichever endpoint is active. Once it is sent the engine counts as idle
// whatever the answer, so further work needs a new connection.
int CFP_Imp::FreshnessSeal() {
  if (hardware_->HasOption(1)) return kUnsupportedCommand;
  int rc;
  if (state_ == kStateBootromSelected) {
    rc = bootromEndpoint_.FreshnessSeal();
  } else if (state_ == kStateRamLoader) {
    rc = ramLoader_.FreshnessSeal();
  } else {
    return kWrongState;
  }
  state_ = kStateIdle;
  return rc;
}

// Only a bootrom or a RAM loader with a finished handshake gets an exit command; an image that is
// merely started or running is sent nothing. The engine becomes idle even when the exit fails, and
// the caller gets that failure code.
int CFP_Imp::Disconnect() {
  int rc = kOk;
  switch (state_) {
    case kStateBootromSelected:
    case kStateBootromNoImage:
      rc = bootromEndpoint_.Exit();
      break;
    case kStateRamLoader:
      rc = ramLoader_.Exit();
      break;
    case kStateIdle:
    case kStateRamImageRunning:
    case kStateRamImageStarted:
      break;
    default:
      rc = kFailed;
  }
  state_ = kStateIdle;
  return rc;
}

// ---------------------------------------------------------- device state

int CFP_Imp::ReadDeviceState(bool quick) {
  if (state_ != kStateRamLoader) return kWrongState;
  uint8_t buffer[1024];
  size_t copied = 0;
  int rc = ramLoader_.GetMemCfgTable(buffer, sizeof buffer, &copied);
  if (rc != kOk) return rc;
  rc = map_.LoadMCT(buffer, static_cast<uint32_t>(copied), bootrom_.GetHardwareID(), map_.GetFlashInfo());
  if (rc != kOk) return rc;
  // Rows with option 16 skip the action log and rows with option 128 skip the id override; for the
  // others a failure of either ends the read.
  if (!hardware_->HasOption(16)) {
    rc = ReadActionLog();
    if (rc != kOk) return rc;
  }
  if (!hardware_->HasOption(128)) {
    uint32_t mask = 0, id = 0;
    // The endpoint hands the override to the bootrom model.
    rc = ramLoader_.GetHardwareIdOverride(&mask, &id);
    if (rc != kOk) return rc;
  }
  // Cleared even for a quick read, which then leaves both without metrics rather than showing
  // those of an earlier device.
  os_.Reset();
  installer_.Reset();
  if (!quick) {
    rc = ramLoader_.GetInstallerMetrics(buffer, sizeof buffer, &copied);
    if (rc == kOk) rc = installer_.SetMetrics(buffer, OS::kOwnLength, nullptr, copied);
    if (rc != kOk) return rc;
    rc = ramLoader_.GetDSPOSMetrics(buffer, sizeof buffer, &copied);
    if (rc != kOk) return rc;
    // A reply over 124 bytes passes its length less 124, a shorter one its full length. The kernel
    // part starts at byte 44: with 300 bytes copied, the first call gets 176 and the kernel call
    // gets 256. A reply of 44 bytes or fewer has no kernel part.
    rc = dspos_.SetMetrics(buffer, static_cast<uint32_t>(copied > 124 ? copied - 124 : copied), copied);
    if (rc != kOk) return rc;
    if (copied > 44) {
      rc = dspos_.SetKernelMetrics(buffer + 44, static_cast<uint32_t>(copied - 44), copied - 44);
      if (rc != kOk) return rc;
    }
    rc = ramLoader_.GetMetrics(buffer, sizeof buffer, &copied);
    if (rc == kOk) rc = os_.SetMetrics(buffer, OS::kOwnLength, nullptr, copied);
    if (rc != kOk) return rc;
    if (os_.HasMetrics() && os_.IsPresent()) {
      // Each further query needs a minimum metrics version as well as its own sign in the metrics.
      // Version 0x30004, for example, can lead to app and kernel queries but not to GetSVN, which
      // needs more than 0x30005.
      const uint32_t version = os_.GetMetricsVersion();
      if (version > 0x20000 && os_.GetAppStart() != 0) {
        rc = ramLoader_.GetAppMetrics(buffer, sizeof buffer, &copied);
        if (rc == kOk) rc = os_.SetAppMetrics(buffer, static_cast<uint32_t>(copied), copied);
        if (rc != kOk) return rc;
      }
      if (version > 0x30005 && os_.HasSVNumber()) {
        rc = ramLoader_.GetSVN(buffer, sizeof buffer, &copied);
        if (rc != kOk) return rc;
        // An empty reply is accepted and leaves the number unset.
        if (copied > 0) os_.SetSVNumber(buffer[0]);
      }
      if (version > 0x30002 && os_.HasKernelMetrics()) {
        rc = ramLoader_.GetKernelMetrics(buffer, sizeof buffer, &copied);
        if (rc == kOk) rc = os_.SetKernelMetrics(buffer, OS::kOwnLength, copied);
        if (rc != kOk) return rc;
      }
    }
  }
  const int mapped = map_.SetOS(os_);
  MemoryRegion ump;
  // Without a UMP region in the map there are no partitions to list, and the result of SetOS is
  // the answer.
  if (map_.GetUMPRegion(ump) != kOk) return mapped;
  umps_.Clear();
  uint32_t count = 0;
  // Partition details are optional from here on: a failed query logs a warning and the read still
  // succeeds, keeping the records already added. Only a failing Add is returned as an error.
  if (ramLoader_.GetNumUmps(&count) != kOk) {
    Log(kLogWarning, "Warning: Could not retrieve the number of UMPs. Skipping remaining UMP partition initialization.");
    return kOk;
  }
  for (uint32_t i = 0; i < count; ++i) {
    UMPPartition record;
    const int info = ramLoader_.GetUmpInfo(i, &record);
    if (info != kOk) {
      // The endpoint fills the record from the reply; a fill failure comes back from it too.
      Log(kLogWarning, info == kUMPHeaderTooOld || info == kBadArgument
                           ? "Warning: Could not set UMP info. Skipping remaining UMP partition initialization."
                           : "Warning: Could not retrieve UMP info. Skipping remaining UMP partition initialization.");
      return kOk;
    }
    rc = umps_.Add(record);
    if (rc != kOk) return rc;
  }
  return kOk;
}

// ------------------------------------------------- short RAM-loader calls

int CFP_Imp::GetVendorID(uint16_t* vendorId, bool* present) {
  if (state_ != kStateRamLoader) return kWrongState;
  return ramLoader_.VendorId(present, vendorId);
}

// Changes the map alone, so it needs no connection and cannot fail.
int CFP_Imp::SetMapOption(bool flag) {
  map_.SetMapOption(flag);
  return kOk;
}

// The three requests are 0 for disable, 1 for enable with mode set and 2 for enable without it.
// Option 8 refuses every call without mode, a disable included. The log entry comes first, so if
// it fails no command is sent.
int CFP_Imp::HIS(bool enable, bool mode, uint32_t* value) {
  if (state_ != kStateRamLoader) return kWrongState;
  if (!mode && hardware_->HasOption(8)) return kUnsupportedCommand;
  int rc = WriteActionLog("HIS");
  if (rc != kOk) return rc;
  return ramLoader_.His(!enable ? 0 : (mode ? 1 : 2), value);
}

int CFP_Imp::HashBootrom(uint8_t digest[20]) {
  if (state_ != kStateRamLoader) return kWrongState;
  const int rc = WriteActionLog("HBR");
  if (rc != kOk) return rc;
  return ramLoader_.HashBootrom(digest);
}

// Logged before the switch is requested; a failed entry stops the call with the device still in
// its present mode.
int CFP_Imp::SwitchToUSBMS(uint32_t* value, int mode) {
  if (state_ != kStateRamLoader) return kWrongState;
  const int rc = WriteActionLog("MS");
  if (rc != kOk) return rc;
  return ramLoader_.Usbms(static_cast<uint32_t>(mode), value);
}

int CFP_Imp::FixMisc(const char* actionLogText) {
  if (state_ != kStateRamLoader) return kWrongState;
  int rc = WriteActionLog(actionLogText);
  if (rc != kOk) return rc;
  rc = ramLoader_.FixMisc();
  const char* outcome = rc == kOk                 ? "FixMisc: successful"
                        : rc == kFailed           ? "FixMisc: failed"
                        : rc == kNoValidResponse ? "FixMisc: exceed communcation retries"
                                                  : "FixMisc: unexpected transport error";
  // This second entry records the outcome. Its own result is ignored so that the caller gets the
  // code of the fix itself.
  WriteActionLog(outcome);
  return rc;
}

// Wipes the radio first, while the RAM loader is still there to carry the tunnel. Failing to wipe
// it does not stop the RAM loader's own nuke, whose code is the only one returned.
int CFP_Imp::SuperNuke() {
  if (state_ != kStateRamLoader) return kWrongState;
  if (radio_) {
    int last = kOk;
    bool wiped = false;
    for (int attempt = 0; attempt < 3 && !wiped; ++attempt) {
      // Each attempt opens the tunnel anew, and a failed connection uses up one of the three. If
      // the tunnel fails once and the erase fails once, the third attempt is the last.
      last = radio_->ConnectTunnel(10000, 14000, 19200, true);
      if (last != kOk) continue;
      last = radio_->EraseAll();
      if (last == kOk) {
        wiped = true;
      } else {
        Logf(kLogWarning, "Vandrel wipe failed with error: %i. Retrying.", last);
      }
    }
    if (!wiped) Logf(kLogError, "Vandrel wipe failed after 3 attempts with error: %i.", last);
  }
  return ramLoader_.SuperNuke();
}

int CFP_Imp::NukeAppStore() {
  if (state_ != kStateRamLoader) return kWrongState;
  const int rc = WriteLal("EAS");
  if (rc != kOk) return rc;
  return ramLoader_.AppstoreNuke();
}

int CFP_Imp::RemoveInstaller() {
  if (state_ != kStateRamLoader) return kWrongState;
  return ramLoader_.RemoveInstaller();
}

// A row with option 4 answers kOk without sending anything, so callers need not test for it
// themselves.
int CFP_Imp::AddOSExtensionPartition() {
  if (state_ != kStateRamLoader) return kWrongState;
  if (hardware_->HasOption(4)) return kOk;
  return ramLoader_.AddOSExtended();
}

}  // namespace QOR_CFP
