#pragma once
// The flashing engine: takes an ARM device from its bootrom to a RAM loader
// and then reads, erases, writes, verifies and dumps its flash. It owns the
// model of the connected device and both protocol endpoints over one
// transport, and reports through one notifier. One caller thread drives it;
// only Abort may come from another thread.

#include <cstdint>
#include <memory>

#include "cfp/engine/BootromSession.h"
#include "cfp/engine/EngineEnvironment.h"
#include "cfp/engine/LoaderActionLog.h"
#include "cfp/engine/RadioModemLink.h"
#include "cfp/engine/VandrelRadioLink.h"
#include "cfp/images/osext/OSExtFileImage.h"
#include "cfp/model/metrics/Bootrom.h"
#include "cfp/model/CFP.h"
#include "cfp/model/metrics/DSPOS.h"
#include "cfp/model/hwversion/HardwareSpecifics.h"
#include "cfp/model/memory/MemoryMap.h"
#include "cfp/model/metrics/OS.h"
#include "cfp/ramloader/BootImageInterface.h"
#include "cfp/ramloader/UMPPartition.h"

namespace QOR_CFP {

class FileSystemImage;
class VandrelFileImage;
struct FlashImageView;

// Engine states.
enum EngineState : int {
  kStateIdle = 1,
  kStateBootromSelected = 2,
  kStateBootromNoImage = 3,
  kStateRamImageRunning = 4,
  kStateRamImageStarted = 5,
  kStateRamLoader = 6,
};

class CFP_Imp : public CFP {
 public:
  // Throws CIncompatibleRamImageLib or std::runtime_error (action-log copy).
  CFP_Imp(Transport* transport, Notifier* notifier, uint32_t typeFilter, HardwareStruct* table, uint32_t rowCount);
  ~CFP_Imp() override;

  Bootrom* GetBootrom() override { return &bootrom_; }
  DSPOS* GetDSPOS() override { return &dspos_; }
  HardwareSpecifics* GetHardwareSpecifics() override { return hardware_.get(); }
  OS* GetInstaller() override { return &installer_; }
  MemoryMap* GetMemoryMap() override { return &map_; }
  OS* GetOS() override { return &os_; }
  OSExt* GetOSExt() override { return &osext_; }
  bool HasRamImageLibrary() override;
  void Abort() override;
  int ConnectToBootrom(int timeoutMs, int pollIntervalMs, bool withPassword) override;
  int SelectRamImage(int ramImageType, int timeoutMs, int pollIntervalMs) override;
  int LoadRamImageFile(const char* fileName, int timeoutMs, int pollIntervalMs) override;
  int CheckRamImage(RamImageFileImage* image, int timeoutMs, int pollIntervalMs) override;
  int SelectDefaultRamImage(int timeoutMs, int pollIntervalMs, bool quick, bool skipCheck) override;
  int NukeDevice() override;
  int FreshnessSeal() override;
  int Disconnect() override;
  int ReadDeviceState(bool quick) override;
  int WipeDevice(bool wipeOS) override;
  int LoadFlashImageFile(const char* fileName, bool skipUnchanged, bool forceRadio, bool removeInstaller) override;
  int LoadFlashImage(PlantFileImage* imageSet, bool skipUnchanged, bool forceRadio) override;
  int LoadOSImage(OSFileImage* image) override;
  int LoadFSImage(FileSystemImage* image, bool skipUnchanged) override;
  int DumpFileSystem(FileSystemImage* image, bool inUseSectorsOnly) override;
  int GetVendorID(uint16_t* vendorId, bool* present) override;
  int SetActionLogSuffix(const char* text) override;
  int SetMapOption(bool flag) override;
  int HIS(bool enable, bool mode, uint32_t* value) override;
  int HashBootrom(uint8_t digest[20]) override;
  int SuperNuke() override;
  int NukeAppStore() override;
  int VerifyFlash(PlantFileImage* imageSet, bool skipBootromAndNV) override;
  int VerifyFSImage(FileSystemImage* image, uint32_t total, uint32_t* counter) override;
  int VerifyImage(FileImage* image, uint32_t total, uint32_t* counter) override;
  int SwitchToUSBMS(uint32_t* value, int mode) override;
  int FixMisc(const char* actionLogText) override;
  int RemoveInstaller() override;
  Vandrel* GetVandrel() override { return radio_ ? radio_->GetVandrel() : nullptr; }
  int WriteActionLog(const char* text) override;
  int DumpActionLog() override;
  int DumpDeviceInfo(int level) override;
  int DumpFlash(FileImage* image, bool raw, bool rangeCheck) override;
  int EraseRegion(const MemoryRegion& region, bool rangeCheck) override;
  int WriteRegions(FileImage* image, bool rangeCheck, bool skipUnchanged) override;
  void SetBootromFlag(uint8_t flag) override { bootrom_.SetFlag(flag); }
  int RemoveMCT() override;
  int VerifyImageRegions(FileImage* image, uint32_t total, uint32_t* counter, const uint8_t* extra,
                         uint32_t extraLength);

  // The radio-modem loader behind the RAM loader, or null.
  RadioModemLink* GetRadioModem() { return radio_.get(); }
  int GetState() const { return state_; }
  const UMPPartitionList& GetUMPPartitions() const { return umps_; }
  const LoaderActionLog& GetActionLog() const { return actionLog_; }

  // Clock, time zone and pauses; the protocol waits are the endpoints'.
  void SetEnvironment(EngineEnvironment environment) { environment_ = std::move(environment); }
  void SetRadioModemFactory(RadioModemFactory factory) { radioFactory_ = factory; }
  BootromInterface& GetBootromInterface() { return bootromEndpoint_.Endpoint(); }
  BootImageInterface& GetBootImageInterface() { return ramLoader_; }

 private:
  // Connects unless a RAM image is already selected; 2 without one.
  int ConnectForRamImage(int timeoutMs, int pollIntervalMs);
  int StartRamImage(const uint8_t* data, uint32_t length, uint32_t loadAddress);
  int AttachRadioModem();
  // Steps 5 to 9 of both RAM-image selections.
  int RunSelectedImage(const uint8_t* data, uint32_t length, uint32_t loadAddress, uint32_t type, bool quick);
  int ReadActionLog();
  int WriteLal(const char* text);
  int AddOSExtensionPartition();
  void Logf(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void Log(int level, const char* text);

  // Flash operations.
  int EraseRegions(const MemoryRegion* regions, size_t count, uint64_t total);
  int WriteImage(FileImage& image, bool skipUnchanged, bool preErased = false);
  int DeltaErase(const FileSystemImage& image);
  int DeltaZero(const FileSystemImage& image, bool skipUnchanged);
  // The file-system delta sectors from the last, as regions to erase.
  int DeltaRegions(const FileSystemImage& image, std::vector<MemoryRegion>& regions, uint64_t* total);
  int ClearFSDelta(const FileSystemImage& image, bool skipUnchanged);
  // Places a file-system image (or its sector-size upgrade) in the map.
  int PlaceFSImage(FileSystemImage& proxy, std::unique_ptr<FileSystemImage>& upgraded, FileSystemImage** placed,
                   const char* upgradeFailure);
  int TailErase(const OSFileImage& image, const MemoryRegion& osRegion);
  int VerifyRegions(const uint8_t* data, uint32_t length, const std::vector<MemoryRegion>& regions,
                    bool blockAddressed, uint32_t total, uint32_t* counter, const uint8_t* extra,
                    uint32_t extraLength);
  // Loading a set: the radio decision and the radio load.
  int DecideRadio(const VandrelFileImage& radio, bool force, bool* load);
  int LoadRadio(const VandrelFileImage& radio, bool force);

  int state_ = kStateIdle;
  Notifier* notifier_;
  Transport* transport_;
  uint32_t typeFilter_;
  HardwareStruct* table_;
  uint32_t rowCount_;
  std::unique_ptr<HardwareSpecifics> hardware_;
  Bootrom bootrom_;
  DSPOS dspos_;
  OS installer_;
  OS os_;
  OSExt osext_;
  MemoryMap map_;
  UMPPartitionList umps_;
  BootromSession bootromEndpoint_;
  BootImageInterface ramLoader_;
  LoaderActionLog actionLog_;
  EngineEnvironment environment_ = EngineEnvironment::System();
  RadioModemFactory radioFactory_ = &MakeVandrelRadioLink;
  std::unique_ptr<RadioModemLink> radio_;
};

}  // namespace QOR_CFP
