#pragma once
// The flashing engine as its users see it: an abstract class made only by
// the engine's factory, reporting only through a Notifier. Operations are
// listed in their fixed slot order; results are the codes of ResultCodes.h.

#include <cstdint>

namespace QOR_CFP {

class Bootrom;
class DSPOS;
class FileImage;
class FileSystemImage;
class HardwareSpecifics;
class MemoryMap;
class MemoryRegion;
class Notifier;
class OS;
class OSExt;
class OSFileImage;
class PlantFileImage;
class RamImageFileImage;
class Transport;
class Vandrel;
struct HardwareStruct;

// The engine version, 3.9.0.119; the same four numbers go into every
// action-log entry.
constexpr uint32_t kCFPVersion = 0x03090077;
uint32_t GetCFPVersion();

class CFP {
 public:
  virtual ~CFP();

  // Model objects of the connected device; they stay owned by the engine.
  virtual Bootrom* GetBootrom() = 0;
  virtual DSPOS* GetDSPOS() = 0;
  virtual HardwareSpecifics* GetHardwareSpecifics() = 0;
  virtual OS* GetInstaller() = 0;
  virtual MemoryMap* GetMemoryMap() = 0;
  virtual OS* GetOS() = 0;
  virtual OSExt* GetOSExt() = 0;
  virtual bool HasRamImageLibrary() = 0;
  // May come from any thread: the running operation fails as soon as it can.
  virtual void Abort() = 0;
  virtual int ConnectToBootrom(int timeoutMs, int pollIntervalMs, bool withPassword) = 0;
  virtual int SelectRamImage(int ramImageType, int timeoutMs, int pollIntervalMs) = 0;
  virtual int LoadRamImageFile(const char* fileName, int timeoutMs, int pollIntervalMs) = 0;
  virtual int CheckRamImage(RamImageFileImage* image, int timeoutMs, int pollIntervalMs) = 0;
  virtual int SelectDefaultRamImage(int timeoutMs, int pollIntervalMs, bool quick, bool skipCheck) = 0;
  virtual int NukeDevice() = 0;
  virtual int FreshnessSeal() = 0;
  virtual int Disconnect() = 0;
  virtual int ReadDeviceState(bool quick) = 0;
  virtual int WipeDevice(bool wipeOS) = 0;
  virtual int LoadFlashImageFile(const char* fileName, bool skipUnchanged, bool forceRadio,
                                 bool removeInstaller) = 0;
  virtual int LoadFlashImage(PlantFileImage* imageSet, bool skipUnchanged, bool forceRadio) = 0;
  virtual int LoadOSImage(OSFileImage* image) = 0;
  virtual int LoadFSImage(FileSystemImage* image, bool skipUnchanged) = 0;
  virtual int DumpFileSystem(FileSystemImage* image, bool inUseSectorsOnly) = 0;
  virtual int GetVendorID(uint16_t* vendorId, bool* present) = 0;
  virtual int SetActionLogSuffix(const char* text) = 0;
  virtual int SetMapOption(bool flag) = 0;
  virtual int HIS(bool enable, bool mode, uint32_t* value) = 0;
  virtual int HashBootrom(uint8_t digest[20]) = 0;
  virtual int SuperNuke() = 0;
  virtual int NukeAppStore() = 0;
  // skipBootromAndNV leaves out the bootrom and QC NV parts.
  virtual int VerifyFlash(PlantFileImage* imageSet, bool skipBootromAndNV) = 0;
  virtual int VerifyFSImage(FileSystemImage* image, uint32_t total, uint32_t* counter) = 0;
  virtual int VerifyImage(FileImage* image, uint32_t total, uint32_t* counter) = 0;
  virtual int SwitchToUSBMS(uint32_t* value, int mode) = 0;
  virtual int FixMisc(const char* actionLogText) = 0;
  virtual int RemoveInstaller() = 0;
  // The radio-modem loader, or null.
  virtual Vandrel* GetVandrel() = 0;
  virtual int WriteActionLog(const char* text) = 0;
  virtual int DumpActionLog() = 0;
  virtual int DumpDeviceInfo(int level) = 0;
  virtual int DumpFlash(FileImage* image, bool raw, bool rangeCheck) = 0;
  virtual int EraseRegion(const MemoryRegion& region, bool rangeCheck) = 0;
  virtual int WriteRegions(FileImage* image, bool rangeCheck, bool skipUnchanged) = 0;
  // Kept in the bootrom model; no engine operation reads it.
  virtual void SetBootromFlag(uint8_t flag) = 0;
  virtual int RemoveMCT() = 0;
};

// The engine over a transport and a notifier that outlive it. typeFilter
// restricts the RAM-image rows considered (0: all); a null table with 0 rows
// means the built-in library. Null when memory runs out; throws when the
// library is not usable or the action-log copy cannot be allocated.
CFP* CreateCFP(Transport* transport, Notifier* notifier, uint32_t typeFilter, HardwareStruct* table,
               uint32_t rowCount);

}  // namespace QOR_CFP
