#pragma once
// The factory image set: every image that goes into a device's flash in the
// factory, held together and stored as one container file (optionally with
// a zlib-compressed body).

#include <cstdint>
#include <memory>
#include <vector>

#include "cfp/images/FileImage.h"
#include "cfp/images/factory/RadioImageReader.h"
#include "cfp/images/fs/FileSystemImage.h"
#include "cfp/images/os/OSFileImage.h"
#include "cfp/images/osext/DSPOSFileImage.h"
#include "cfp/images/osext/OSExtFileImage.h"
#include "cfp/images/small/AppFileImage.h"
#include "cfp/images/small/BootromFileImage.h"
#include "cfp/images/small/LDRFileImage.h"
#include "cfp/images/small/LabelFileImage.h"
#include "cfp/images/small/QCNVFileImage.h"
#include "cfp/images/small/SwPartListFileImage.h"
#include "cfp/images/ump/UMPFileImage.h"

namespace QOR_CFP {

class HardwareSpecifics;
class HWVersioning;
class MemoryMap;
class Notifier;
class NVItemWriter;

class PlantFileImage {
 public:
  static constexpr uint32_t kMagic = 0x59AB797D;
  static constexpr uint32_t kFirstVersion = 0x10000;
  static constexpr uint32_t kLastVersion = 0x10008;

  enum RecordType : uint32_t {
    kBootrom = 1,
    kOS = 2,
    kFileSystem = 3,
    kRadio = 4,
    kSwPartList = 5,
    kChecksum = 6,
    kQCNV = 7,
    kLabel = 9,
    kApp = 10,
    kImportTable = 11,
    kExportTable = 12,
    kFailureTable = 13,
    kDSPOS = 14,
    kOSExt = 15,
    kCompressed = 16,
    kUMP = 17,
    kLDR = 18,
  };

  // The radio reader is the set's way into radio images; null keeps the
  // built-in one that knows none.
  explicit PlantFileImage(std::unique_ptr<RadioImageReader> radioReader = nullptr);
  virtual ~PlantFileImage();
  PlantFileImage(const PlantFileImage&) = delete;
  PlantFileImage& operator=(const PlantFileImage&) = delete;

  int LoadFile(const char* fileName);
  int LoadFromMemory(const uint8_t* bytes, uint32_t length);
  int ReadContainer(const uint8_t* bytes, uint32_t length);
  int WriteContainer(FileImage& target, bool compress);
  // The container (compressed or not) as a new file.
  int SaveFile(const char* fileName, bool compress);
  // The version WriteContainer gives the present members.
  uint32_t GetContainerVersion(bool compress) const;

  // Null makes the table absent.
  int SetImportTable(const FileImage* table) { return SetTable(importTable_, table); }
  int SetExportTable(const FileImage* table) { return SetTable(exportTable_, table); }
  int SetFailureTable(const FileImage* table) { return SetTable(failureTable_, table); }
  int AddUMPFile(const UMPFileImage* image, bool replace);
  int RemoveUMPFile(const uint8_t* name) { return ump_.Remove(name); }
  // 32 characters "0", "1" or other; null clears them.
  int SetOCAMBits(const char* bits);
  const char* GetOCAMBits() const { return ocamBitsSet_ ? ocamBits_ : nullptr; }
  void SetOSSplitAllowed(bool allowed) { osSplitAllowed_ = allowed; }
  bool IsOSSplitAllowed() const { return osSplitAllowed_; }

  bool IsValid() const { return valid_; }
  bool IsApplicationSlotEmpty() const { return appSlotEmpty_; }
  bool AreOCAMBitsSet() const { return ocamBitsSet_; }
  uint32_t GetUMPFileCount() const { return ump_.GetCount(); }
  UMPFileImage* FindUMPFile(const char* name) const { return ump_.Find(name); }
  uint32_t GetDSPOSHardwareID() const;

  const BootromFileImage& GetBootromImage() const { return bootrom_; }
  const OSFileImage& GetOSImage() const { return os_; }
  const DSPOSFileImage& GetDSPOSImage() const { return dspos_; }
  const OSExtFileImage& GetOSExtImage() const { return osext_; }
  const FileSystemImage& GetFSImage() const { return fs_; }
  const SwPartListFileImage& GetSwPartList() const { return swParts_; }
  const LabelFileImage& GetLabelImage() const { return label_; }
  const QCNVFileImage& GetQCNVImage() const { return qcnv_; }
  const AppFileImage& GetAppImage() const { return app_; }
  const LDRFileImage& GetLDRImage() const { return ldr_; }
  const FileImage& GetRadioImage() const { return radio_; }
  const FileImage& GetImportTable() const { return importTable_; }
  const FileImage& GetExportTable() const { return exportTable_; }
  const FileImage& GetFailureTable() const { return failureTable_; }
  const UMPFilePartition& GetUMPPartition() const { return ump_; }
  RadioImageReader& GetRadioReader() const { return *radioReader_; }

  // The target device's flash, for the flash image builder: from the
  // description's table lines when it has them, else from the set's
  // bootrom; then the members' regions are set from it. 2 when neither
  // describes the device.
  int InitMemoryMap(const HWVersioning* versioning);
  // The present members' regions, in the map's units; the first failure.
  int SetRegionsFromMap(const MemoryMap& map);
  // Null until InitMemoryMap made it.
  const MemoryMap* GetMemoryMap() const { return memoryMap_.get(); }

  // Factory flash images (PlantFlashImages.cpp): one raw image per flash
  // chip number named after the base name, plus the radio's flash file.
  int BuildFlashImages(const char* baseName, const HWVersioning& versioning, bool plainImage, bool spareInterleaved,
                       Notifier* notifier);
  // Appends a one-time-programmable block to a raw NAND image file and
  // marks it in place.
  int AppendOTPBlock(const char* fileName, const HWVersioning& versioning, Notifier* notifier);
  uint32_t GetOTPBlockSize() const;
  static constexpr uint32_t GetMMCHeaderSize() { return 0x100000; }
  // The managed-NAND header of GetMMCHeaderSize bytes.
  int BuildMMCHeader(uint8_t* buffer, const HWVersioning* versioning, Notifier* notifier);
  // The default NV items in the form the device's flash takes; *size is
  // the room on entry and the bytes used on return.
  int WriteNVItems(uint8_t* area, uint32_t* size);

 private:
  friend class PlantFlashImageBuilder;

  int WriteDefaultNVItems(NVItemWriter& writer) const;
  int EnsureMemoryMap(const HWVersioning* versioning);
  int ReadRecord(uint32_t type, const uint8_t* data, uint32_t length);
  int LoadUMPRecord(const uint8_t* data, uint32_t length);
  int WriteRecords(std::vector<uint8_t>& out);
  static int SetTable(FileImage& member, const FileImage* table);
  static int CopyInto(FileImage& target, const uint8_t* data, uint32_t length);

  std::unique_ptr<RadioImageReader> radioReader_;
  BootromFileImage bootrom_;
  OSFileImage os_;
  DSPOSFileImage dspos_;
  FileSystemImage fs_;
  SwPartListFileImage swParts_;
  LabelFileImage label_;
  QCNVFileImage qcnv_;
  AppFileImage app_;
  OSExtFileImage osext_;
  char ocamBits_[32] = {};
  bool ocamBitsSet_ = false;
  FileImage radio_;
  FileImage importTable_;
  FileImage exportTable_;
  FileImage failureTable_;
  UMPFilePartition ump_;
  LDRFileImage ldr_;
  bool valid_ = false;
  bool appSlotEmpty_ = true;
  bool osSplitAllowed_ = false;

  std::unique_ptr<HardwareSpecifics> hardware_;
  std::unique_ptr<MemoryMap> memoryMap_;
  uint32_t nvRecordCounter_ = 0;
  uint8_t radioDigest_[20] = {};
  bool radioDigestValid_ = false;
};

}  // namespace QOR_CFP
