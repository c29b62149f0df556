#pragma once
// The factory image set: every image that goes into a device's flash in the
// factory, held together and stored as one container file (optionally with
// a zlib-compressed body).

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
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
#include "cfp/model/hwversion/HardwareSpecifics.h"
#include "cfp/model/memory/MemoryMap.h"

namespace QOR_CFP {

class ContainerSink;
class ContainerInflater;
class HWVersioning;
class Notifier;
class NVItemWriter;

class PlantFileImage {
 public:
  static constexpr uint32_t kMagic = 0x59AB797D;
  static constexpr uint32_t kFirstVersion = 0x10000;
  static constexpr uint32_t kLastVersion = 0x10008;
  static constexpr uint32_t kMaxBaseNameLength = 1000;

  // Results of the set beside the engine's common codes.
  static constexpr int kChecksumMismatch = 45;
  static constexpr int kQCNVNotForDevice = 49;
  static constexpr int kPartListFull = 62;
  static constexpr int kNoPartList = 63;
  static constexpr int kLabelsFull = 65;
  static constexpr int kPartAlreadyInSet = 103;
  static constexpr int kOSTakesNoLDR = 116;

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
  int SaveToFile(FILE* file, bool compress);
  // One file per member named from the base name; "all" joins the OS with
  // its LDR data and the UMP files into one file each.
  int SavePartFiles(const char* baseName, bool all);
  // SHA-1 digest files of the OS (with its LDR data), DSP OS, OS
  // extension, radio image and UMP files.
  int SaveDigestFiles(const char* baseName);
  // The version WriteContainer gives the present members.
  uint32_t GetContainerVersion(bool compress) const;

  // Each setter checks that the new image belongs with the members already
  // held; null makes the member absent. The signed kinds are not const:
  // checking a signature locates its records.
  int SetBootromImage(BootromFileImage* image, uint32_t size = 0);
  int SetOSImage(OSFileImage* image);
  int SetDSPOSImage(DSPOSFileImage* image);
  int SetOSExtImage(OSExtFileImage* image);
  int SetVandrelImage(const FileImage* image);
  int SetFSImage(const FileSystemImage* image);
  int SetQCNVImage(const QCNVFileImage* image);
  int SetAppImage(const AppFileImage* image);
  int SetLDRImage(const LDRFileImage* image);
  // Null name makes the list absent.
  int AddSwPartListEntry(const char* name);
  int RemoveSwPartListEntry(int index);
  // Null text makes the label image absent.
  int AddLabel(const char* text);
  int RemoveLabel(int index);
  int SetRegionsFromMap(const MemoryMap& map);
  // Takes every part of `other` this set does not hold yet.
  int Merge(PlantFileImage& other);
  void Dump(Notifier* notifier, int level);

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
  MemoryMap& GetMemoryMap() { return *memoryMap_; }
  const MemoryMap& GetMemoryMap() const { return *memoryMap_; }

  // The target device's flash, for the flash image builder: from the
  // description's table lines when it has them, else from the set's
  // bootrom; then the members' regions are set from it. 2 when neither
  // describes the device.
  int InitMemoryMap(const HWVersioning* versioning);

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
  // `owned`, when given, holds the data and may become a member's own.
  int ReadRecord(uint32_t type, const uint8_t* data, uint32_t length, std::unique_ptr<uint8_t[]>* owned = nullptr);
  // The records of a compressed body: `head` is the container's first 8
  // bytes, `size` the body's inflated size counted from byte 0.
  int ReadCompressed(const uint8_t* head, const uint8_t* stream, uint32_t streamLength, uint32_t size);
  int ReadInflatedRecords(ContainerInflater& in, uint32_t crc, uint32_t size);
  int LoadUMPRecord(const uint8_t* data, uint32_t length);
  // The whole container, checksum record included, into the sink; 0 or
  // the sink's failure.
  int WriteRecords(ContainerSink& out, uint32_t version, uint32_t radioVersion);
  static int SetTable(FileImage& member, const FileImage* table);
  // A member counts when it holds valid bytes.
  static bool Present(const FileImage& image) { return image.IsValid() && image.GetDataLength() != 0; }
  static int CopyInto(FileImage& target, const uint8_t* data, uint32_t length);
  // 0 when the radio image reads and lists the hardware id (whose low byte
  // must be 5), 72 when not, or the read's error.
  int CheckRadioFits(const uint8_t* radio, uint32_t length, uint32_t hardwareId) const;
  int SaveOSPartFile(const std::string& name, bool withLDR);

  std::unique_ptr<RadioImageReader> radioReader_;
  HardwareSpecifics hardware_;
  std::unique_ptr<MemoryMap> memoryMap_;  // never null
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

  uint32_t nvRecordCounter_ = 0;
  uint8_t radioDigest_[20] = {};
  bool radioDigestValid_ = false;
};

}  // namespace QOR_CFP
