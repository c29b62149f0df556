/*
 * Reads and writes a container of typed records, each going to or coming from one member image,
 * and builds the memory map for the set. Loading checks the head, walks the records through
 * ReadRecord and ends at a checksum record; a compressed body takes the same path through
 * ContainerInflater. Saving runs WriteRecords twice, first to count the bytes and then into memory
 * or deflate, so both passes must see the same members. The memory map comes from a hardware table
 * or, failing that, from the loaded bootrom.
 */
#include "cfp/images/factory/PlantFileImage.h"

#include <zlib.h>

#include <cstring>
#include <new>

#include "cfp/images/factory/ContainerInflater.h"
#include "cfp/images/factory/ContainerSink.h"
#include "cfp/model/hwversion/HWVersioning.h"
#include "cfp/model/metrics/LittleEndian.h"
#include "foundation/digest/Crc.h"

namespace QOR_CFP {

namespace {

// Largest body we agree to inflate: 1 GiB, and no more than deflate's best
// ratio (1032:1) allows for the stream we hold, so a forged size word cannot
// make us allocate.
bool PlausibleUncompressedSize(uint64_t size, uint64_t compressed) {
  // The lower limit of 8 keeps the caller's size - 8 from wrapping. For 1000 compressed bytes the
  // ratio allows up to 1033024.
  return size >= 8 && size <= (uint64_t(1) << 30) && size <= 1032 * compressed + 1024;
}

// One record: type, length field (data + 16), version, then the data in
// up to two pieces (a sub-header and the image bytes).
void PutRecord(ContainerSink& out, uint32_t type, uint32_t version, const uint8_t* head, uint32_t headLength,
               const uint8_t* body, uint32_t bodyLength) {
  out.Put32(type);
  // The field counts 4 more than the record occupies: 100 data bytes give 116, while header and
  // data take 112. Readers therefore advance by the field minus 4.
  out.Put32(headLength + bodyLength + 16);
  out.Put32(version);
  out.Put(head, headLength);
  out.Put(body, bodyLength);
}

void PutImage(ContainerSink& out, uint32_t type, uint32_t version, const FileImage& image) {
  PutRecord(out, type, version, nullptr, 0, image.GetData(), image.GetDataLength());
}

}  // namespace

PlantFileImage::PlantFileImage(std::unique_ptr<RadioImageReader> radioReader)
    : radioReader_(radioReader ? std::move(radioReader) : std::make_unique<NoRadioImageReader>()),
      hardware_(0, 0, nullptr, 0),
      memoryMap_(std::make_unique<MemoryMap>(&hardware_)) {}

PlantFileImage::~PlantFileImage() = default;

int PlantFileImage::LoadFile(const char* fileName) {
  // Cleared before reading so that a failed load leaves the set invalid, even though records ahead
  // of the failure have already filled their members.
  valid_ = false;
  ocamBitsSet_ = false;
  FileImage file;
  const int rc = file.LoadFile(fileName, true, 0);
  if (rc != 0) return rc;
  const int read = ReadContainer(file.GetData(), file.GetDataLength());
  valid_ = read == 0;
  return read;
}

int PlantFileImage::LoadFromMemory(const uint8_t* bytes, uint32_t length) {
  valid_ = false;
  ocamBitsSet_ = false;
  if (bytes == nullptr) return 2;
  const int read = ReadContainer(bytes, length);
  valid_ = read == 0;
  return read;
}

uint32_t PlantFileImage::GetDSPOSHardwareID() const {
  return dspos_.IsValid() ? dspos_.GetMetrics().GetHardwareID() : 0;
}

// An empty record is a success that clears the member, so data is not looked at when length is 0.
int PlantFileImage::CopyInto(FileImage& target, const uint8_t* data, uint32_t length) {
  if (length == 0) {
    target.FreeData();
    target.SetValid(false);
    return 0;
  }
  if (target.SetDataLength(length) != 0 || target.GetData() == nullptr) return 2;
  std::memcpy(target.GetData(), data, length);
  target.SetValid(true);
  return 0;
}

int PlantFileImage::SetTable(FileImage& member, const FileImage* table) {
  if (table == nullptr || table->GetDataLength() == 0) {
    member.FreeData();
    member.SetValid(false);
    return 0;
  }
  // A table that claims a length but has no data is refused before the member is touched.
  if (table->GetData() == nullptr) return 2;
  return CopyInto(member, table->GetData(), table->GetDataLength());
}

int PlantFileImage::AddUMPFile(const UMPFileImage* image, bool replace) {
  const int rc = ump_.Add(image, replace);
  // One successful add is enough to make the set valid, even if no container was loaded.
  if (rc == 0) valid_ = true;
  return rc;
}

int PlantFileImage::SetOCAMBits(const char* bits) {
  if (bits == nullptr) {
    ocamBitsSet_ = false;
    return 0;
  }
  // Copies a fixed number of bytes, not a string, so bits must point to at least sizeof ocamBits_
  // bytes.
  std::memcpy(ocamBits_, bits, sizeof ocamBits_);
  ocamBitsSet_ = true;
  return 0;
}

int PlantFileImage::LoadUMPRecord(const uint8_t* data, uint32_t length) {
  SignedUMPFileImage signedImage;
  // The signed form is tried first and the plain one only if that does not parse. Once the signed
  // form parses, the result of Add is final.
  if (signedImage.LoadFromMemory(data, length) == 0) return ump_.Add(&signedImage, true);
  UMPFileImage plain;
  const int rc = plain.LoadFromMemory(data, length);
  if (rc != 0) return rc;
  return ump_.Add(&plain, true);
}

// Hands one record's data to the member for its type. When owned is given it holds the same bytes
// as data, and the OS and file system images are offered that buffer itself; the other types load
// from data. Compressed and checksum records are dealt with by the calling loops and do not arrive
// here.
int PlantFileImage::ReadRecord(uint32_t type, const uint8_t* data, uint32_t length,
                               std::unique_ptr<uint8_t[]>* owned) {
  switch (type) {
    case kBootrom: return bootrom_.LoadFromMemory(data, length);
    case kOS: return owned ? os_.LoadFromBuffer(*owned, length) : os_.LoadFromMemory(data, length);
    case kDSPOS: return dspos_.LoadFromMemory(data, length);
    case kOSExt: return osext_.LoadFromMemory(data, length);
    case kFileSystem:
      return owned ? fs_.LoadDumpFromBuffer(*owned, length, false) : fs_.LoadDumpFromMemory(data, length, false);
    case kSwPartList: return swParts_.LoadFromMemory(data, length);
    case kQCNV: return qcnv_.LoadFromMemory(data, length);
    case kLabel: return label_.LoadFromMemory(data, length);
    case kApp: return app_.LoadFromMemory(data, length);
    case kLDR: return ldr_.LoadFromMemory(data, length);
    case kRadio: return CopyInto(radio_, data, length);
    case kImportTable: return CopyInto(importTable_, data, length);
    case kExportTable: return CopyInto(exportTable_, data, length);
    case kFailureTable: return CopyInto(failureTable_, data, length);
    case kUMP: return LoadUMPRecord(data, length);
    // Records of these two types are accepted and ignored; an unknown type stops the load with 26.
    case 0:
    case 0xFFFFFFFF: return 0;
    default: return 26;
  }
}

int PlantFileImage::ReadContainer(const uint8_t* bytes, uint32_t length) {
  if (bytes == nullptr) return 2;
  if (length < 8 || ReadLE32(bytes) != kMagic) return 16;
  if (ReadLE32(bytes + 4) > kLastVersion) return 10;

  // From here on offset never exceeds length, because each step is checked against the rest, so
  // length - offset cannot wrap. Running out of records without a checksum record ends in 16.
  uint32_t offset = 8;
  for (;;) {
    // A record header is three words; a shorter rest cannot hold one.
    if (length - offset < 12) return 16;
    const uint8_t* record = bytes + offset;
    const uint32_t type = ReadLE32(record);
    const uint32_t fieldLength = ReadLE32(record + 4);
    // The minimum of 16 keeps dataLength from wrapping and moves every step on by at least 12.
    // With 100 bytes left, a field of 104 just fits (12 header and 88 data bytes) and 105 is
    // refused.
    if (fieldLength < 16 || fieldLength > length || fieldLength - 4 > length - offset) return 16;
    const uint8_t* data = record + 12;
    const uint32_t dataLength = fieldLength - 16;

    if (type == kCompressed) {
      // Only a compressed body may open the records.
      if (offset != 8 || dataLength < 8) return 16;
      const uint32_t flags = ReadLE32(data);
      const uint32_t size = ReadLE32(data + 4);
      if ((flags & 1) == 0) return 16;
      // The stream follows the record and is not counted in its length field: with a field of 24
      // it starts at 8 + 24 - 4 = 28.
      const uint32_t streamStart = 8 + fieldLength - 4;
      const uint32_t streamLength = length - streamStart;
      if (!PlausibleUncompressedSize(size, streamLength)) return 16;
      return ReadCompressed(bytes, bytes + streamStart, streamLength, size);
    }

    if (type == kChecksum) {
      // The register without its final inversion, over everything before
      // this record.
      if (dataLength < 4) return 16;
      const uint32_t crc = UpdateCrc32(0xFFFFFFFF, bytes, offset);
      if (crc != ReadLE32(data)) return kChecksumMismatch;
      // The slot counts as filled only after the checksum has matched.
      if (app_.IsValid()) appSlotEmpty_ = false;
      return 0;
    }
    const int rc = ReadRecord(type, data, dataLength);
    // Members are filled as the records pass, before the checksum at the end can be compared.
    if (rc != 0) return rc;
    offset += fieldLength - 4;
  }
}

int PlantFileImage::ReadCompressed(const uint8_t* head, const uint8_t* stream, uint32_t streamLength,
                                   uint32_t size) {
  // size counts the whole unpacked container including its 8-byte head. The head lies uncompressed
  // in front of the stream, so the stream owes 8 bytes less and the CRC is started over the head
  // here.
  ContainerInflater in(stream, streamLength, size - 8);
  if (int rc = in.Start(); rc != 0) return rc;
  const int records = ReadInflatedRecords(in, UpdateCrc32(0xFFFFFFFF, head, 8), size);
  // A damaged stream outranks whatever its records said.
  const int rest = in.Finish();
  return rest != 0 ? rest : records;
}

int PlantFileImage::ReadInflatedRecords(ContainerInflater& in, uint32_t crc, uint32_t size) {
  // Counts positions in the unpacked container, not in the stream, so the bounds checks match
  // those of ReadContainer.
  uint32_t offset = 8;
  for (;;) {
    if (size - offset < 12) return 16;
    uint8_t header[12];
    if (int rc = in.Read(header, sizeof header); rc != 0) return rc;
    const uint32_t type = ReadLE32(header);
    const uint32_t fieldLength = ReadLE32(header + 4);
    if (fieldLength < 16 || fieldLength > size || fieldLength - 4 > size - offset) return 16;
    const uint32_t dataLength = fieldLength - 16;
    // No second compressed body inside the first.
    if (type == kCompressed) return 16;
    if (type == kChecksum) {
      if (dataLength < 4) return 16;
      uint8_t stored[4];
      if (int rc = in.Read(stored, sizeof stored); rc != 0) return rc;
      // crc does not yet include this record's header, which was read but is added only further
      // down, for other types.
      if (crc != ReadLE32(stored)) return kChecksumMismatch;
      if (app_.IsValid()) appSlotEmpty_ = false;
      return 0;
    }
    crc = UpdateCrc32(crc, header, sizeof header);
    if (type == 0 || type == 0xFFFFFFFF) {
      // Ignored data still has to pass through inflate and the CRC, but goes through a scratch
      // buffer instead of an allocation of its own.
      if (int rc = in.Skip(dataLength, crc); rc != 0) return rc;
    } else {
      // Inflated where the member can keep it.
      std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[dataLength == 0 ? 1 : dataLength]);
      if (!data) return 3;
      if (int rc = in.Read(data.get(), dataLength); rc != 0) return rc;
      crc = UpdateCrc32(crc, data.get(), dataLength);
      // The CRC is updated before this call because ReadRecord may give the buffer away to the
      // member.
      if (int rc = ReadRecord(type, data.get(), dataLength, &data); rc != 0) return rc;
    }
    offset += fieldLength - 4;
  }
}

// Finds the lowest version that covers the members present. Each test lowers the version by a step
// only if the tests before it brought it down that far, so their order matters. Without UMP
// images, uncompressed and without an OS extension but with a DSP OS, it goes 0x10007, 0x10006,
// 0x10005 and stays there.
uint32_t PlantFileImage::GetContainerVersion(bool compress) const {
  uint32_t version = kLastVersion;
  if (ump_.GetCount() == 0) version = 0x10007;
  if (!compress && version == 0x10007) version = 0x10006;
  if (!Present(osext_) && version == 0x10006) version = 0x10005;
  if (!Present(dspos_) && version == 0x10005) version = 0x10004;
  if (!Present(app_) && !Present(importTable_) && !Present(exportTable_) && !Present(failureTable_) &&
      version == 0x10004)
    version = 0x10003;
  // Without a label the version drops from 0x10003 straight to 0x10001.
  if ((!Present(label_) && version == 0x10003) || version == 0x10002) version = 0x10001;
  if (!Present(qcnv_) && version == 0x10001) version = kFirstVersion;
  return version;
}

// Emits the head, the records of the present members in a fixed order, and the checksum record.
// Sink failures need no check in between, since Put does nothing after the first one and GetResult
// reports it at the end.
int PlantFileImage::WriteRecords(ContainerSink& out, uint32_t version, uint32_t radioVersion) {
  out.Put32(kMagic);
  out.Put32(version);
  if (Present(bootrom_)) PutImage(out, kBootrom, bootrom_.GetBootrom().GetVersion(), bootrom_);
  if (Present(os_)) PutImage(out, kOS, os_.GetOS().GetVersion(), os_);
  if (Present(dspos_)) PutImage(out, kDSPOS, dspos_.GetMetrics().GetVersion(), dspos_);
  if (Present(osext_)) PutImage(out, kOSExt, osext_.GetVersion(), osext_);
  if (Present(fs_)) {
    uint8_t header[FileSystemHeader::kStoredSize];
    // The stored header and the image bytes form one record, so its length field covers both.
    fs_.FileSystemHeader::Write(header);
    PutRecord(out, kFileSystem, FileSystemHeader::kVersion, header, sizeof header, fs_.GetData(),
              fs_.GetDataLength());
  }
  if (Present(swParts_)) PutImage(out, kSwPartList, 0, swParts_);
  if (Present(label_)) PutImage(out, kLabel, 0x10000, label_);
  if (Present(qcnv_)) {
    uint8_t header[QCNVFileImage::kHeaderSize];
    WriteLE32(header, QCNVFileImage::kMagic);
    WriteLE32(header + 4, QCNVFileImage::kFormatVersion);
    WriteLE32(header + 8, qcnv_.GetDataLength());
    WriteLE32(header + 12, qcnv_.GetDataVersion());
    PutRecord(out, kQCNV, qcnv_.GetDataVersion(), header, sizeof header, qcnv_.GetData(), qcnv_.GetDataLength());
  }
  if (Present(app_)) PutImage(out, kApp, app_.GetApp().GetVersion(), app_);
  if (Present(exportTable_)) PutImage(out, kExportTable, 0, exportTable_);
  if (Present(importTable_)) PutImage(out, kImportTable, 0, importTable_);
  if (Present(failureTable_)) PutImage(out, kFailureTable, 0, failureTable_);
  if (Present(radio_)) PutImage(out, kRadio, radioVersion, radio_);
  for (uint32_t i = 0; i < ump_.GetCount(); ++i) {
    const UMPFileImage* image = ump_.GetAt(i);
    // An unusable UMP image aborts the whole write; on the counting pass this happens before the
    // target is touched.
    if (image == nullptr || !image->IsValid()) return 2;
    PutImage(out, kUMP, image->GetFormatVersion(), *image);
  }
  if (Present(ldr_)) PutImage(out, kLDR, 1, ldr_);
  // The checksum covers everything before its own record.
  const uint32_t crc = out.GetCrc();
  out.Put32(kChecksum);
  // 16 plus the 4 data bytes of the CRC.
  out.Put32(20);
  out.Put32(0);
  out.Put32(crc);
  return out.GetResult();
}

int PlantFileImage::WriteContainer(FileImage& target, bool compress) {
  const uint32_t version = GetContainerVersion(compress);
  // The radio record carries the radio image's own version, so the bytes
  // must read as one before anything is written.
  uint32_t radioVersion = 0;
  if (Present(radio_)) {
    if (int rc = radioReader_->Read(radio_.GetData(), radio_.GetDataLength()); rc != 0) return rc;
    radioVersion = radioReader_->GetVersion();
  }
  CountingSink counter;
  // The exact size is needed in advance: for the target's length or deflate's output bound, and
  // for the size word of a compressed container.
  if (int rc = WriteRecords(counter, version, radioVersion); rc != 0) return rc;
  const uint64_t size = counter.GetCount();
  if (size > 0xFFFFFFFFu - 64) return 2;

  if (!compress) {
    if (int rc = target.SetDataLength(static_cast<uint32_t>(size)); rc != 0) return rc;
    if (!target.IsValid() || target.GetData() == nullptr) return 2;
    MemorySink sink(target.GetData(), size);
    return WriteRecords(sink, version, radioVersion);
  }
  // The stream holds the container from byte 8 on.
  DeflateSink sink(size, 8);
  if (int rc = WriteRecords(sink, version, radioVersion); rc != 0) return rc;
  if (int rc = sink.Finish(); rc != 0) return rc;
  const uint64_t packedLength = sink.GetOutputLength();
  if (packedLength > 0xFFFFFFFFu - 28) return 2;
  // The 28 bytes are the 8-byte head, a 12-byte record header and two data words. A stream of 600
  // bytes gives a target of 628.
  if (int rc = target.SetDataLength(static_cast<uint32_t>(packedLength + 28)); rc != 0) return rc;
  uint8_t* data = target.GetData();
  if (!target.IsValid() || data == nullptr) return 2;
  WriteLE32(data, kMagic);
  WriteLE32(data + 4, version);
  WriteLE32(data + 8, kCompressed);
  // 16 plus 8 data bytes: the flags word, whose bit 0 ReadContainer requires, and the unpacked
  // size.
  WriteLE32(data + 12, 24);
  WriteLE32(data + 16, 1);
  WriteLE32(data + 20, 1);
  WriteLE32(data + 24, static_cast<uint32_t>(size));
  std::memcpy(data + 28, sink.GetOutput(), packedLength);
  return 0;
}

int PlantFileImage::SaveFile(const char* fileName, bool compress) {
  if (fileName == nullptr) return 2;
  FileImage container;
  // The container is complete in memory before the file name is used, so a failed assembly does
  // not touch the file.
  if (int rc = WriteContainer(container, compress); rc != 0) return rc;
  return container.SaveFile(fileName, false);
}

int PlantFileImage::SaveToFile(FILE* file, bool compress) {
  if (file == nullptr) return 2;
  FileImage container;
  if (int rc = WriteContainer(container, compress); rc != 0) return rc;
  return container.SaveToFile(file);
}

// Prefers the table built from versioning and falls back to the bootrom's metrics when there is
// none; with neither it answers 2 and leaves the current map alone.
int PlantFileImage::InitMemoryMap(const HWVersioning* versioning) {
  uint32_t words = 0;
  std::unique_ptr<uint32_t[]> table;
  if (versioning != nullptr && versioning->IsValid()) table = versioning->BuildMCT(&words);
  const bool fromBootrom = !table && bootrom_.IsValid() && bootrom_.GetBootrom().HasMetrics();
  if (!table && !fromBootrom) return 2;
  // A fresh map each time (a map keeps what an earlier load told it); the
  // set holds an empty one until the new one is complete.
  memoryMap_ = std::make_unique<MemoryMap>(&hardware_);
  auto map = std::make_unique<MemoryMap>(&hardware_);
  // LoadMCT takes the table's length in bytes, hence four times the word count.
  const int rc = table ? map->LoadMCT(table.get(), words * 4, versioning->GetHardwareID(),
                                      versioning->GetFlashDescriptors())
                       : map->InitFromBootrom(bootrom_.GetBootrom(), true);
  if (rc != 0) return rc;
  // Kept only with the regions set from it, so a later build never works
  // on regions of another map.
  if (int regions = SetRegionsFromMap(*map); regions != 0) return regions;
  // Moving the pointer leaves the map at its address, so references the regions may hold into it
  // stay good.
  memoryMap_ = std::move(map);
  return 0;
}

int PlantFileImage::EnsureMemoryMap(const HWVersioning* versioning) {
  // A map that already has flash information is kept, and versioning is then not consulted.
  if (memoryMap_->HasFlashInfo()) return 0;
  const int rc = InitMemoryMap(versioning);
  if (rc != 0) return rc;
  // Building can succeed and still give no flash information, which is reported as 9.
  return memoryMap_->HasFlashInfo() ? 0 : 9;
}

}  // namespace QOR_CFP
