// Factory flash images of a set: every member at the place the device's
// memory configuration table gives it, inside raw per-chip images, with the
// structures a factory-fresh device expects around them (application store
// headers, branding marker, NV area with its default items, the managed-NAND
// header, OCAM bits); and the OTP block of raw NAND images.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "cfp/images/factory/NVItemWriter.h"
#include "cfp/images/factory/PlantFileImage.h"
#include "cfp/images/factory/SafeOutputName.h"
#include "cfp/model/memory/FlashChipTables.h"
#include "cfp/model/hwversion/HWVersioning.h"
#include "cfp/model/metrics/LittleEndian.h"
#include "cfp/model/memory/MemoryConfigTable.h"
#include "cfp/model/memory/MemoryMap.h"
#include "cfp/model/Notifier.h"
#include "cfp/model/ResultCodes.h"

namespace QOR_CFP {

namespace {

constexpr uint32_t kAppStoreMagic = 0xB033076Au;
constexpr uint32_t kBrandingMarker = 0x8A8B8C8Du;
constexpr uint32_t kMMCMagic = 0xAA55EC44u;
constexpr uint64_t kManagedChipLimit = 0x10000000u;
// Chips of exactly this size get 64 more bytes after their contents, room for 32 OCAM words of two
// bytes each.
constexpr uint64_t kOCAMChipSize = 0x400000u;
constexpr uint32_t kOCAMBytes = 64;
constexpr uint32_t kOTPPages = 50;
// Used unless the table has an MCT_NAND_CFG entry of type 2.
constexpr uint32_t kDefaultBootOffset = 0x100000u;
// Offsets in the managed-NAND header: 512 bytes of values here, and their masks directly after.
constexpr uint32_t kExtCsd = 512;
constexpr uint32_t kExtCsdMask = 1024;
constexpr uint32_t kSwPartTableRoom = 276;
// The result of a run that wrote its files but found no chip for a present member.
constexpr uint32_t kNotPlaced = 90;

// Offsets count bytes within an entry. The range entries used here keep their first unit at 4 and
// their last, inclusive, at 8; the NOR NV entry has them at 8 and 12.
uint32_t Word(const uint8_t* entry, unsigned offset) { return MemoryConfigTable::EntryWord(entry, offset); }
// The configuration type of an MCT_NAND_CFG entry.
uint32_t ConfigType(const uint8_t* entry) { return Word(entry, 0) >> 16; }

// Used by the builder and the free functions. Methods of PlantFileImage find the class's own
// Present first, which does not look at the data pointer.
bool Present(const FileImage& image) { return image.IsValid() && image.GetDataLength() != 0 && image.GetData(); }

void Say(Notifier* notifier, const char* text) {
  // Null text prints nothing, so a caller of Put can pass null to fail without a message.
  if (notifier != nullptr && text != nullptr) notifier->Print("%s\n", text);
}

// Bootroms whose boot code does not check the NOR NV record header.
bool SkipsNVHeaderChecksum(uint32_t id) {
  static constexpr uint32_t kIds[] = {
      0x101,       0x104,       0x404,       0x505,       0xC08,       0x4000404,   0x4000505,
      0x4000904,   0x4000905,   0x4000906,   0x4000B06,   0x1C000504,  0x1C000505,  0x1C000506,
      0x80000103,  0x80000303,  0x80000403,  0x80000503,  0x84000903,  0x84000907,  0x84000B03,
      0x90000503,  0x94000403,  0x94000503,  0x94000903,  0x95000803,  0x97000503,  0x9C000503};
  return std::find(std::begin(kIds), std::end(kIds), id) != std::end(kIds);
}

// Gives 3 for 0x94000903, 0 for the listed ids and 2 for the rest. WriteDefaultNVItems leaves the
// item out when the value is 0.
uint32_t Item2019Value(uint32_t id) {
  static constexpr uint32_t kWithout[] = {0x80000103, 0x80000403, 0x80000303, 0x80000503,
                                          0x84000503, 0x94000403, 0x94000503, 0x90000503};
  const bool listed = std::find(std::begin(kWithout), std::end(kWithout), id) != std::end(kWithout);
  return (listed ? 0 : 2) + (id == 0x94000903u ? 1 : 0);
}

// Sum of the halfwords at 0, 2, 4, 6, then floor((n - 12) / 2) halfwords
// from 8, and an odd last byte as that byte + 0xFF00.
uint32_t AppStoreChecksum(const uint8_t* copy, uint64_t n) {
  uint32_t sum = 0;
  for (unsigned at = 0; at < 8; at += 2) sum += ReadLE16(copy + at);
  // The length must be at least 12, or the subtraction wraps; PlaceAppStore refuses shorter
  // copies. For n = 17 there are two halfwords, at 8 and 10, and the odd byte at 12 is added as
  // 0xFF00 plus its value.
  const uint64_t words = (n - 12) / 2;
  for (uint64_t i = 0; i < words; ++i) sum += ReadLE16(copy + 8 + 2 * i);
  if ((n - 12) % 2 != 0) sum += copy[8 + 2 * words] + 0xFF00u;
  return sum;
}

// The EXT_CSD values of a managed-NAND device and their masks.
class ExtCsd {
 public:
  explicit ExtCsd(uint8_t* header) : header_(header) {}
  // Value and mask go in together. The values given below lie within the bits that are clear in
  // their masks: 0x48 goes with 0x87, and a lone bit 0 with 0xFE.
  void Set(uint32_t index, uint8_t value, uint8_t mask) {
    header_[kExtCsd + index] = value;
    header_[kExtCsdMask + index] = mask;
  }

 private:
  uint8_t* header_;
};

int MakeMMCHeader(uint8_t* header, const MemoryConfigTable& table, uint32_t blockSize, Notifier* notifier) {
  // The 0xFF fill comes first because it also sets the masks: indexes that are never Set keep mask
  // 0xFF, while their values become 0 through the second memset.
  std::memset(header, 0xFF, PlantFileImage::GetMMCHeaderSize());
  WriteLE32(header, kMMCMagic);
  std::memset(header + kExtCsd, 0x00, 512);
  const uint8_t* misc = nullptr;
  // The search takes the first entry of type 1. FindEntry continues after the entry it is given,
  // which is how the loop walks through the entries of one kind.
  for (const uint8_t* e = table.FindEntry(MCT_NAND_CFG); e != nullptr; e = table.FindEntry(MCT_NAND_CFG, e))
    if (ConfigType(e) == 1) {
      misc = e;
      break;
    }
  if (misc == nullptr) {
    Say(notifier, "NAND CFG MISC information MCT entry is missing");
    return kRegionNotFound;
  }
  // Miscellaneous information: first word's bytes are the layout version,
  // the fill byte, the enhanced-unit shift and the flags.
  const uint32_t info = Word(misc, 4);
  const uint32_t shift = (info >> 16) & 0xFF;
  const uint32_t flags = info >> 24;
  ExtCsd csd(header);
  if (const uint8_t* enhanced = table.FindEntry(MCT_ENHANCED_NAND)) {
    const uint8_t* boot = table.FindEntry(MCT_BOOTROM_NAND);
    if (boot == nullptr) {
      Say(notifier, "Bootrom region MCT entry is missing");
      return kRegionNotFound;
    }
    // Ranges are inclusive, hence the + 1: boot blocks 0 to 3 make 4. The signed 64-bit arithmetic
    // keeps an enhanced range that starts before that count from wrapping; its start becomes
    // address 0.
    const int64_t bootBlocks = int64_t{Word(boot, 8)} - Word(boot, 4) + 1;
    const int64_t start = (int64_t{Word(enhanced, 4)} - bootBlocks) * blockSize;
    // The address counts 512-byte units. With 4 boot blocks of 0x20000 bytes and an enhanced range
    // from block 20, the start is 16 * 0x20000 = 0x200000, so the address is 0x1000 and goes out
    // low byte first.
    const uint64_t address = start < 0 ? 0 : static_cast<uint64_t>(start) / 512;
    for (int i = 0; i < 4; ++i) csd.Set(136 + i, static_cast<uint8_t>(address >> (8 * i)), 0);
    // A shift of 63 or more gives unit 0, which avoids an undefined shift and is reported as
    // misaligned below.
    const uint64_t unit = shift < 63 ? uint64_t{1} << shift : 0;
    const int64_t blocks = int64_t{Word(enhanced, 8)} - Word(enhanced, 4) + 1;
    const uint64_t multiple = unit == 0 || blocks <= 0 ? 0 : uint64_t{blockSize} * static_cast<uint64_t>(blocks) / unit;
    for (int i = 0; i < 3; ++i) csd.Set(140 + i, static_cast<uint8_t>(multiple >> (8 * i)), 0);
    // Multiplying back shows whether the division lost anything. With 0x20000-byte blocks and a 4
    // MiB unit, 32 blocks give multiple 1 and come back as 32. 33 blocks also give 1, come back as
    // 32, and are refused. The bytes set above stay in the buffer in that case.
    if (blockSize == 0 || blocks <= 0 || unit == 0 || unit * multiple / blockSize != static_cast<uint64_t>(blocks)) {
      Say(notifier, "Enhanced region MCT entry is misaligned");
      return kRegionNotFound;
    }
    csd.Set(155, 1, 0xFE);  // PARTITION_SETTING_COMPLETED
    csd.Set(156, 1, 0xFE);  // PARTITIONS_ATTRIBUTE
  }
  if ((flags & 1) != 0) csd.Set(134, 1, 0xFE);  // SEC_BAD_BLK_MGMNT
  csd.Set(177, 6, 0);                            // BOOT_BUS_WIDTH
  csd.Set(179, 0x48, 0x87);                      // PARTITION_CONFIG
  // The flag is bit 1 of the top byte and counts from layout version 2 on; in older layouts it is
  // ignored.
  if ((info & 0xFF) >= 2 && (info & (1u << 25)) != 0) csd.Set(167, 1, 0xE0);  // WR_REL_SET
  return kOk;
}

}  // namespace

// One run of PlantFileImage::BuildFlashImages.
class PlantFlashImageBuilder {
 public:
  PlantFlashImageBuilder(PlantFileImage& set, const HWVersioning& versioning, Notifier* notifier)
      : set_(set), hwv_(versioning), notifier_(notifier) {}

  // Works through the chips in order of number and sub-number. The flags of what is placed last
  // for the whole run, while the chip fields are set anew by BuildChip.
  int Run(const char* baseName, bool plainImage, bool spareInterleaved);

 private:
  // Chips that share a number go one after the other into a single output image, ordered by sub;
  // index is the chip's place in the memory map.
  struct ChipRef {
    uint32_t number;
    uint32_t sub;
    int index;
  };
  struct StoreCopy {
    uint32_t start;
    uint32_t length;  // map units
    bool done;
  };

  int ReadManagedConfig();
  void FindStoreCopies();
  int BuildChip(const ChipRef& chip, FileImage& numberImage, uint64_t& position, bool first);
  // Runs once per chip. Each placing method leaves a part alone when its range is not in the
  // current chip, so a later chip can still take it.
  int PlaceParts();
  // The offset in the chip image of a range in map units, when the range
  // lies in this chip.
  bool Locate(uint32_t start, uint32_t end, bool bootrom, uint64_t* offset) const;
  // Map units are blocks on NAND and bytes on NOR.
  uint64_t Bytes(uint64_t units) const { return nand_ ? units * blockSize_ : units; }
  int Put(uint64_t offset, const uint8_t* data, uint64_t length, const char* tooSmall);
  int PlaceImage(const FileImage& image, const FileImage* follower, bool bootrom, const char* tooSmall, bool& placed);
  int PlaceOS();
  int PlaceAppStore();
  int PlaceBranding();
  int PlaceNVArea();
  int PlaceSwPartList();
  int PlaceFileSystem();
  int Finish(FileImage& image, uint32_t number, bool last);
  std::string FileName(uint32_t number) const;

  PlantFileImage& set_;
  const HWVersioning& hwv_;
  Notifier* notifier_;
  const MemoryMap* map_ = nullptr;
  std::string base_;
  bool plain_ = false;
  bool interleave_ = false;
  bool nand_ = false;
  bool managed_ = false;
  uint32_t blockSize_ = 0;
  uint32_t pageSize_ = 0;
  uint64_t configBlock_ = 0;  // managed NAND: the unit images are sized in
  uint8_t fill_ = 0xFF;
  // What the other parts are moved by on managed NAND, so that they follow the boot area; the
  // bootrom itself is not moved. It stays 0 elsewhere.
  uint64_t bootOffset_ = 0;
  std::vector<StoreCopy> storeCopies_;

  // The chip being built.
  uint32_t number_ = 0;
  uint32_t sub_ = 0;
  uint8_t* chip_ = nullptr;
  uint64_t content_ = 0;  // the chip's bytes, without the OCAM words
  // Set when a managed chip is larger than the builder writes, so content_ ends before the real
  // chip does.
  bool cut_ = false;
  // Writes straight into chip_, so it must be gone before that buffer is. It is set only while the
  // chip that holds the NV area is being filled.
  std::unique_ptr<NVItemWriter> nv_;

  // These flags keep a part from being written twice, and Run checks them at the end to find
  // members that got no place.
  bool bootromPlaced_ = false;
  bool osPlaced_ = false;
  bool osHead_ = false;
  bool osTail_ = false;
  bool dsposPlaced_ = false;
  bool osextPlaced_ = false;
  bool qcnvPlaced_ = false;
  bool partsPlaced_ = false;
  bool nvPlaced_ = false;
  std::vector<bool> fsPlaced_;
};

bool PlantFlashImageBuilder::Locate(uint32_t start, uint32_t end, bool bootrom, uint64_t* offset) const {
  // GetChipRange gets both ends through pointers and replaces them with positions inside the chip,
  // so it works on copies. A reversed range counts as not found.
  uint32_t first = start;
  uint32_t last = end;
  if (end < start || !map_->GetChipRange(number_, sub_, &first, &last)) return false;
  *offset = Bytes(first) + (nand_ && !bootrom ? bootOffset_ : 0);
  return true;
}

int PlantFlashImageBuilder::Put(uint64_t offset, const uint8_t* data, uint64_t length, const char* tooSmall) {
  // Also checked for chips that were not cut: a layout that reaches past
  // the chip must not write past its image.
  if (offset > content_ || length > content_ - offset) {
    Say(notifier_, tooSmall);
    return kFailed;
  }
  // Subtracting in the check above instead of adding keeps a huge length from wrapping past it.
  if (length != 0) std::memcpy(chip_ + offset, data, length);
  return kOk;
}

int PlantFlashImageBuilder::PlaceImage(const FileImage& image, const FileImage* follower, bool bootrom,
                                       const char* tooSmall, bool& placed) {
  // A part that is done, absent, without a region or in another chip is no error here: the method
  // returns kOk and leaves placed as it is. Run reports what is still unplaced after the last
  // chip.
  if (placed || !Present(image)) return kOk;
  MemoryRegion region;
  uint64_t offset = 0;
  if (image.GetRegion(0, region) != kOk || !region.IsValid() ||
      !Locate(region.GetStart(), region.GetEnd(), bootrom, &offset))
    return kOk;
  if (int rc = Put(offset, image.GetData(), image.GetDataLength(), tooSmall); rc != kOk) return rc;
  // The follower starts at the first byte after the image, not at a block or region boundary. If
  // it doesn't fit, the call fails and the image does not count as placed.
  if (follower != nullptr && Present(*follower))
    if (int rc = Put(offset + image.GetDataLength(), follower->GetData(), follower->GetDataLength(), tooSmall);
        rc != kOk)
      return rc;
  placed = true;
  return kOk;
}

int PlantFlashImageBuilder::PlaceOS() {
  const OSFileImage& os = set_.os_;
  const LDRFileImage& ldr = set_.ldr_;
  static const char kTooSmall[] = "Image size too small for OS";
  // The usual case is an OS that fits in one chip, with its LDR data behind it. The split is tried
  // only if that places nothing.
  if (int rc = PlaceImage(os, &ldr, false, kTooSmall, osPlaced_); rc != kOk || osPlaced_) return rc;
  // Across two NOR chips, only when the set allows it.
  MemoryRegion region;
  if (!Present(os) || nand_ || !set_.osSplitAllowed_ || os.GetRegion(0, region) != kOk || !region.IsValid())
    return kOk;
  const uint64_t length = os.GetDataLength();
  uint64_t offset = 0;
  // A one-unit range asks whether this chip holds the start of the OS. Take a region 0x300000 to
  // 0x4FFFFF over two 4 MiB chips and an OS of 0x200000 bytes: the offset is 0x300000 and the head
  // is the first 0x100000 bytes.
  if (!osHead_ && Locate(region.GetStart(), region.GetStart(), false, &offset)) {
    if (cut_ || offset >= content_) {
      Say(notifier_, kTooSmall);
      return kFailed;
    }
    const uint64_t head = std::min(content_ - offset, length);
    std::memcpy(chip_ + offset, os.GetData(), head);
    osHead_ = true;
  } else if (!osTail_ && Locate(region.GetEnd(), region.GetEnd(), false, &offset)) {
    // The region's end is inclusive, so its offset plus one is the number of bytes in this chip.
    // In the same example it is 0xFFFFF, and the last 0x100000 bytes of the OS go to the start of
    // the second chip, with the LDR data behind them.
    const uint64_t tail = offset + 1;
    if (tail > content_ || tail > length) {
      Say(notifier_, kTooSmall);
      return kFailed;
    }
    std::memcpy(chip_, os.GetData() + (length - tail), tail);
    if (Present(ldr))
      if (int rc = Put(tail, ldr.GetData(), ldr.GetDataLength(), kTooSmall); rc != kOk) return rc;
    osTail_ = true;
  }
  // Both halves are needed. With just one of them written, Run ends with kNotPlaced.
  osPlaced_ = osHead_ && osTail_;
  return kOk;
}

void PlantFlashImageBuilder::FindStoreCopies() {
  const MemoryConfigTable& table = map_->GetTable();
  const uint8_t* first = table.FindEntry(MCT_APPSTORE);
  // Without an entry the list stays empty and PlaceAppStore does nothing. The same holds for
  // entries that fail the checks below.
  if (first == nullptr) return;
  const uint8_t* second = table.FindEntry(MCT_APPSTORE, first);
  const uint32_t start = Word(first, 4);
  const uint32_t end = Word(first, 8);
  if (end < start) return;
  const uint64_t size = uint64_t{end} - start + 1;
  if (second != nullptr) {
    const uint32_t start2 = Word(second, 4);
    const uint32_t end2 = Word(second, 8);
    // Two entries describe the two copies only if they are equally long and start at different,
    // non-zero places.
    if (end2 < start2 || uint64_t{end2} - start2 + 1 != size || start == 0 || start2 == 0 || start == start2) return;
    storeCopies_ = {{start, static_cast<uint32_t>(size), false}, {start2, static_cast<uint32_t>(size), false}};
    return;
  }
  const uint32_t alignment = Word(first, 12);
  if (alignment == 0 || size < 2 * uint64_t{alignment} || start == 0) return;
  // One entry is cut into two equal copies, each a multiple of the alignment. With 10 units and
  // alignment 4, each copy gets 10 / 2 / 4 * 4 = 4 units, and the last 2 belong to neither. The
  // size check above makes sure that half is not 0.
  const uint64_t half = size / 2 / alignment * alignment;
  storeCopies_ = {{start, static_cast<uint32_t>(half), false},
                  {static_cast<uint32_t>(start + half), static_cast<uint32_t>(half), false}};
}

int PlantFlashImageBuilder::PlaceAppStore() {
  static const char kTooSmall[] = "Image size too small for appstore";
  for (size_t i = 0; i < storeCopies_.size(); ++i) {
    StoreCopy& copy = storeCopies_[i];
    uint64_t offset = 0;
    if (copy.done || !Locate(copy.start, copy.start + copy.length - 1, false, &offset)) continue;
    const uint64_t n = Bytes(copy.length);
    // The header takes 12 bytes, and AppStoreChecksum needs at least that many.
    if (n < 12) return kBadArgument;
    if (offset > content_ || n > content_ - offset) {
      Say(notifier_, kTooSmall);
      return kFailed;
    }
    uint8_t* at = chip_ + offset;
    WriteLE32(at, kAppStoreMagic);
    // The first copy gets 1 and the second 0, by their order in the list and not by the chip they
    // are in.
    WriteLE32(at + 4, i == 0 ? 1 : 0);
    // The sum covers the two words just written, so they must come first. It also reads the bytes
    // at 8 while they still hold the fill value, because the result is stored after it has been
    // computed.
    WriteLE32(at + 8, AppStoreChecksum(at, n));
    copy.done = true;
  }
  return kOk;
}

int PlantFlashImageBuilder::PlaceBranding() {
  const uint8_t* entry = map_->GetTable().FindEntry(MCT_BRANDING);
  uint64_t offset = 0;
  // Just the first unit of the entry is looked up, as the marker takes four bytes at its start.
  if (entry == nullptr || !Locate(Word(entry, 4), Word(entry, 4), false, &offset)) return kOk;
  uint8_t marker[4];
  WriteLE32(marker, kBrandingMarker);
  return Put(offset, marker, 4, "Image size too small for branding");
}

int PlantFlashImageBuilder::PlaceNVArea() {
  if (nvPlaced_) return kOk;
  const MemoryConfigTable& table = map_->GetTable();
  const uint8_t* entry = table.FindEntry(nand_ ? MCT_OS_NV_NAND : MCT_OS_NV);
  if (entry == nullptr) return kOk;
  const unsigned at = nand_ ? 4 : 8;  // NOR entries hold the sector size first
  const uint32_t start = Word(entry, at);
  const uint32_t end = Word(entry, at + 4);
  uint64_t offset = 0;
  if (!Locate(start, end, false, &offset)) return kOk;
  const uint64_t bytes = Bytes(uint64_t{end} - start + 1);
  if (offset > content_ || bytes > content_ - offset) return kFailed;
  uint8_t* area = chip_ + offset;
  const Bootrom& bootrom = set_.bootrom_.GetBootrom();
  NVRecordForm form = NVRecordForm::kNor;
  if (nand_) {
    form = (bootrom.GetSupportedOptions() & 8) != 0 ? NVRecordForm::kNandPaged : NVRecordForm::kNandBlocked;
    if (form == NVRecordForm::kNandBlocked) {
      // Blocked records need a header in each block of the area, numbered from 0, before the first
      // item goes in. The counter then starts at 1 instead of the 0 set by Run.
      for (uint32_t block = 0; block <= end - start; ++block)
        NVItemWriter::WriteBlockHeader(area + uint64_t{block} * blockSize_, block);
      set_.nvRecordCounter_ = 1;
    }
  }
  const uint32_t pagesPerBlock = pageSize_ == 0 ? 0 : blockSize_ / pageSize_;
  // The writer gets the address of the set's counter, so numbering goes on in the set after this
  // writer is gone.
  nv_ = std::make_unique<NVItemWriter>(area, bytes, form, pageSize_, pagesPerBlock, &set_.nvRecordCounter_);
  nv_->SetZeroHeaderChecksum(SkipsNVHeaderChecksum(bootrom.GetHardwareID()));
  nvPlaced_ = true;
  // The default items need the bootrom's hardware id. A map with an NV area in one of the chips
  // therefore makes the build fail when the set has no bootrom.
  return set_.WriteDefaultNVItems(*nv_);
}

int PlantFlashImageBuilder::PlaceSwPartList() {
  const SwPartListFileImage& parts = set_.swParts_;
  // Waits for the NV area, since the list may have to become an item in it. PlaceParts calls
  // PlaceNVArea first for this reason.
  if (partsPlaced_ || !Present(parts) || !nvPlaced_) return kOk;
  MemoryRegion region;
  uint64_t offset = 0;
  if (parts.GetRegion(0, region) != kOk || !region.IsValid() ||
      !Locate(region.GetStart(), region.GetEnd(), false, &offset))
    return kOk;
  // At least 276 bytes, even for a shorter list, to match the room of the table buffer that is
  // handed over with it.
  std::vector<uint8_t> whole(std::max<uint32_t>(parts.GetDataLength(), kSwPartTableRoom));
  uint8_t table[kSwPartTableRoom];
  uint32_t tableLength = 0;
  if (int rc = parts.GetRegionContent(0, whole.data(), static_cast<uint32_t>(whole.size()), table, &tableLength);
      rc != kOk)
    return rc;
  // A list that yields a table is stored as item 0x2029; otherwise its bytes go to its own region.
  if (tableLength != 0) {
    // The part table becomes an NV item of the area written in this chip.
    if (!nv_) return kOk;
    if (int rc = nv_->Add(0x2029, table, tableLength); rc != kOk) return rc;
  } else if (int rc = Put(offset, whole.data(), parts.GetDataLength(), nullptr); rc != kOk) {
    return rc;
  }
  partsPlaced_ = true;
  return kOk;
}

int PlantFlashImageBuilder::PlaceFileSystem() {
  const FileSystemImage& fs = set_.fs_;
  if (!Present(fs)) return kOk;
  // The image's data is one run of bytes shared out over its regions in order. The offset moves on
  // for regions in other chips too, so each chip finds the right part. With NOR regions of 0x40
  // and 0x20 bytes and 0x50 bytes of data, the second region starts at 0x40 and gets the 0x10
  // bytes left.
  uint64_t dataOffset = 0;
  for (uint32_t i = 0; i < fs.GetRegionCount() && i < fsPlaced_.size(); ++i) {
    MemoryRegion region;
    if (fs.GetRegion(i, region) != kOk) continue;
    const uint64_t regionBytes = region.IsValid() ? Bytes(region.GetLength()) : 0;
    const uint64_t from = dataOffset;
    dataOffset += regionBytes;
    if (fsPlaced_[i]) continue;
    if (!region.IsValid() || from >= fs.GetDataLength()) {
      fsPlaced_[i] = true;  // nothing of the data goes there
      continue;
    }
    uint64_t offset = 0;
    if (!Locate(region.GetStart(), region.GetEnd(), false, &offset)) continue;
    const uint64_t length = std::min<uint64_t>(regionBytes, fs.GetDataLength() - from);
    if (int rc = Put(offset, fs.GetData() + from, length, "Image size too small for FS"); rc != kOk) return rc;
    fsPlaced_[i] = true;
  }
  return kOk;
}

int PlantFlashImageBuilder::PlaceParts() {
  // The store headers go first, so their checksums are taken over a chip that holds nothing but
  // the fill. The chain stops at the first failure, and the later calls are skipped.
  int rc = PlaceAppStore();
  if (rc == kOk) rc = PlaceBranding();
  if (rc == kOk) rc = PlaceImage(set_.bootrom_, nullptr, true, "Image size too small for bootrom", bootromPlaced_);
  if (rc == kOk) rc = PlaceOS();
  if (rc == kOk) rc = PlaceImage(set_.dspos_, nullptr, false, "Image size too small for DSPOS", dsposPlaced_);
  if (rc == kOk) rc = PlaceImage(set_.osext_, nullptr, false, "Image size too small for OSExt", osextPlaced_);
  if (rc == kOk) rc = PlaceNVArea();
  if (rc == kOk) rc = PlaceSwPartList();
  if (rc == kOk) rc = PlaceImage(set_.qcnv_, nullptr, false, "Image size too small for QC NV", qcnvPlaced_);
  if (rc == kOk) rc = PlaceFileSystem();
  return rc;
}

int PlantFlashImageBuilder::ReadManagedConfig() {
  const MemoryConfigTable& table = map_->GetTable();
  // The map's block size stands unless a type 0 entry gives another one.
  configBlock_ = blockSize_;
  uint64_t bootOffset = kDefaultBootOffset;
  for (const uint8_t* e = table.FindEntry(MCT_NAND_CFG); e != nullptr; e = table.FindEntry(MCT_NAND_CFG, e)) {
    switch (ConfigType(e)) {
      case 0: configBlock_ = Word(e, 8); break;
      case 1: fill_ = static_cast<uint8_t>(Word(e, 4) >> 8); break;
      case 2: bootOffset = Word(e, 4); break;
      default:
        if (notifier_ != nullptr)
          notifier_->Print("Unknown MCT_NAND_CFG type encountered, 0x%x\n", static_cast<unsigned>(ConfigType(e)));
        break;
    }
  }
  const uint8_t* boot = table.FindEntry(MCT_BOOTROM_NAND);
  if (boot == nullptr) {
    Say(notifier_, "Missing MCT_BOOTROM_NAND entry");
    return kRegionNotFound;
  }
  const uint64_t bootBytes = (uint64_t{Word(boot, 8)} - Word(boot, 4) + 1) * configBlock_;
  // Also refuses a reversed boot range, whose wrapped byte count above is then of no use, and a
  // boot area that reaches past the boot offset, which would make the next subtraction wrap.
  if (configBlock_ == 0 || Word(boot, 8) < Word(boot, 4) || bootBytes > bootOffset) return kFailed;
  // With boot blocks 0 to 3 of 0x20000 bytes and boot offset 0x100000, the shift is 0x100000 -
  // 0x80000 = 0x80000. Block 4 then lands at 4 * 0x20000 + 0x80000 = 0x100000, right at the boot
  // offset.
  bootOffset_ = bootOffset - bootBytes;
  return kOk;
}

std::string PlantFlashImageBuilder::FileName(uint32_t number) const {
  const char* program = hwv_.GetPrgName(number);
  // The program name comes from the device description and becomes part of a path, so it goes
  // through MakeSafeOutputName. Without one, the chip number is used.
  return base_ + "-" + (program != nullptr ? MakeSafeOutputName(program) : std::to_string(number));
}

int PlantFlashImageBuilder::Finish(FileImage& image, uint32_t number, bool last) {
  const uint8_t* data = image.GetData();
  const uint32_t length = image.GetDataLength();
  // An image of nothing but 0xFF is erased flash and gets no file.
  if (std::all_of(data, data + length, [](uint8_t b) { return b == 0xFF; })) return kOk;
  const std::string name = FileName(number);
  // The NAND and managed forms below apply to the image of the last chip number; earlier ones are
  // saved as they are.
  if (!last) return image.SaveFile(name.c_str(), false);
  if (nand_ && !managed_ && !plain_) {
    image.SetSpareInterleaved(interleave_);
    return image.SaveNandImageFile(name.c_str(), false, &hwv_, notifier_);
  }
  if (managed_) {
    // Up to the block that holds the last byte other than the fill byte.
    const uint32_t header = PlantFileImage::GetMMCHeaderSize();
    uint32_t end = length;
    while (end > 0 && data[end - 1] == fill_) --end;
    uint64_t keep = header;
    // Rounds up to whole blocks counted from the end of the header. With 0x20000-byte blocks and a
    // last used byte at 0x130000, end is 0x130001, the part after the header is 0x30001 bytes or 2
    // blocks, and 0x140000 bytes are kept.
    if (end > header) keep += (uint64_t{end} - header + configBlock_ - 1) / configBlock_ * configBlock_;
    image.Truncate(static_cast<uint32_t>(std::min<uint64_t>(keep, length)));
  }
  return image.SaveFile(name.c_str(), false);
}

int PlantFlashImageBuilder::BuildChip(const ChipRef& ref, FileImage& numberImage, uint64_t& position, bool first) {
  uint64_t start = 0;
  uint64_t end = 0;
  if (int rc = map_->GetFlashChipBase(ref.index, &start); rc != kOk) return rc;
  if (int rc = map_->GetFlashChipEnd(ref.index, &end); rc != kOk) return rc;
  if (end < start) return kFailed;
  cut_ = managed_ && end - start > kManagedChipLimit;
  // The chip's end is inclusive. A part that lies beyond the cut fails in Put with its "too small"
  // message.
  if (cut_) end = start + kManagedChipLimit - 1;
  number_ = ref.number;
  sub_ = ref.sub;
  content_ = end - start + 1;
  const bool ocam = set_.ocamBitsSet_ && content_ == kOCAMChipSize;
  const uint64_t chipLength = content_ + (ocam ? kOCAMBytes : 0);
  std::unique_ptr<uint8_t[]> chip(new (std::nothrow) uint8_t[chipLength]);
  if (!chip) {
    Say(notifier_, "Failed to allocate memory for operation");
    return kOutOfMemory;
  }
  // Unused space has to look erased, and PlaceAppStore sums these bytes, so the fill must come
  // before PlaceParts.
  std::memset(chip.get(), managed_ ? fill_ : 0xFF, chipLength);
  chip_ = chip.get();
  // Dropped before and after the parts are placed: no writer from an earlier chip may be used for
  // this one, and none may outlive the local buffer.
  nv_.reset();
  const int placed = PlaceParts();
  nv_.reset();
  if (placed != kOk) return placed;

  // Position 0 means that this is the first chip of its number, so the header is written once per
  // output image. The buffer has room for it because Run counts the header in the needed size.
  if (managed_ && position == 0) {
    const int rc = set_.BuildMMCHeader(numberImage.GetData(), &hwv_, notifier_);
    if (rc != kOk) {
      Say(notifier_, "Failed to generate MMC flash header");
      return rc;
    }
    position = PlantFileImage::GetMMCHeaderSize();
  }
  // The bits are written for the first chip of the whole run. Other 4 MiB chips also get the 64
  // extra bytes, but these keep the fill value.
  if (first && set_.ocamBitsSet_) {
    if (cut_) {
      Say(notifier_, "Failed to insert OCAM bits");
      return kFailed;
    }
    // Only a 4 MiB chip has room for them after its contents.
    if (ocam)
      for (uint32_t i = 0; i < kOCAMBytes / 2; ++i) {
        const char bit = set_.ocamBits_[i];
        // Each character becomes one 16-bit word: "0" gives 0xFFFD, "1" gives 0xFFFE, and anything
        // else leaves the word at 0xFFFF.
        WriteLE16(chip_ + content_ + 2 * i, bit == '0' ? 0xFFFD : bit == '1' ? 0xFFFE : 0xFFFF);
      }
  }
  if (position + chipLength > numberImage.GetDataLength()) return kFailed;
  std::memcpy(numberImage.GetData() + position, chip_, chipLength);
  position += chipLength;
  chip_ = nullptr;
  return kOk;
}

int PlantFlashImageBuilder::Run(const char* baseName, bool plainImage, bool spareInterleaved) {
  if (baseName == nullptr) return kFailed;
  base_ = baseName;
  interleave_ = spareInterleaved;
  // The map must describe the device before its kind, block size and page size are read below.
  if (int rc = set_.EnsureMemoryMap(&hwv_); rc != kOk) return rc;
  map_ = &set_.GetMemoryMap();
  nand_ = map_->IsNAND();
  const FlashDescriptor* info = map_->GetFlashInfo();
  managed_ = nand_ && info != nullptr && info->kind == kFlashNandExplicit;
  // Managed NAND images are written without spare data, whatever the caller asked for.
  plain_ = plainImage || managed_;
  blockSize_ = nand_ ? map_->GetSectorSize(0) : 0;
  pageSize_ = map_->GetPageSize();
  // On NAND, offsets are block numbers times this size; with 0 they would all fall together.
  if (nand_ && blockSize_ == 0) return kFlashInfoUnusable;
  if (managed_)
    if (int rc = ReadManagedConfig(); rc != kOk) return rc;

  set_.radioDigestValid_ = false;
  RadioImageReader& radio = set_.GetRadioReader();
  const bool hasRadio = Present(set_.radio_);
  if (hasRadio) {
    if (int rc = radio.Read(set_.radio_.GetData(), set_.radio_.GetDataLength()); rc != kOk) return rc;
    // WriteDefaultNVItems stores this digest as an item, so it must be ready before the first chip
    // is built. A radio image that gives no digest just leaves the item out.
    set_.radioDigestValid_ = radio.GetDigest(set_.radioDigest_) == kOk;
  }
  set_.nvRecordCounter_ = 0;
  FindStoreCopies();
  // One flag per region. Without a file system the list is empty, and the check at the end then
  // counts it as placed.
  fsPlaced_.assign(Present(set_.fs_) ? set_.fs_.GetRegionCount() : 0, false);

  std::vector<ChipRef> chips;
  const int count = map_->GetMCTFlashChipCount();
  for (int i = 0; i < count; ++i) {
    ChipRef ref{0, 0, i};
    if (map_->GetFlashChipNumber(i, &ref.number, &ref.sub) == kOk) chips.push_back(ref);
  }
  // The loop below expects chips with the same number next to each other. The stable sort keeps
  // the map's order for chips that are equal in both keys.
  std::stable_sort(chips.begin(), chips.end(), [](const ChipRef& a, const ChipRef& b) {
    return a.number != b.number ? a.number < b.number : a.sub < b.sub;
  });

  uint32_t lastNumber = 0;
  for (size_t i = 0; i < chips.size();) {
    const uint32_t number = chips[i].number;
    size_t next = i;
    uint64_t needed = managed_ ? PlantFileImage::GetMMCHeaderSize() : 0;
    for (; next < chips.size() && chips[next].number == number; ++next) {
      uint64_t start = 0;
      uint64_t end = 0;
      if (map_->GetFlashChipBase(chips[next].index, &start) != kOk ||
          map_->GetFlashChipEnd(chips[next].index, &end) != kOk || end < start)
        return kFailed;
      uint64_t bytes = end - start + 1;
      if (managed_ && bytes > kManagedChipLimit) bytes = kManagedChipLimit;
      // Must count a chip the way BuildChip writes it, OCAM words included, or the copy into the
      // number's image would not fit.
      needed += bytes + (set_.ocamBitsSet_ && bytes == kOCAMChipSize ? kOCAMBytes : 0);
    }
    uint64_t size = map_->GetFlashChipSize(number);
    if (managed_)
      size = size > kManagedChipLimit ? kManagedChipLimit + PlantFileImage::GetMMCHeaderSize()
                                      : (size + configBlock_ + 0xFFFFF) / configBlock_ * configBlock_;
    size = std::max(size, needed);
    FileImage numberImage;
    // Image lengths are 32-bit, so a larger size is refused before the cast could cut it.
    if (size > UINT32_MAX || numberImage.SetDataLength(static_cast<uint32_t>(size)) != kOk ||
        numberImage.GetData() == nullptr) {
      Say(notifier_, "Failed to allocate memory for operation");
      return kOutOfMemory;
    }
    if (managed_) std::memset(numberImage.GetData(), fill_, size);
    uint64_t position = 0;
    for (size_t c = i; c < next; ++c)
      if (int rc = BuildChip(chips[c], numberImage, position, c == 0); rc != kOk) return rc;
    if (int rc = Finish(numberImage, number, next == chips.size()); rc != kOk) return rc;
    lastNumber = number;
    i = next;
  }

  if (hasRadio) {
    // The description's radio name is used only if it also names the last chip written; otherwise
    // the first 24 characters of the radio image's own name are taken.
    const char* entry = hwv_.GetPrgName(lastNumber) != nullptr ? hwv_.GetVandrelPrgName() : nullptr;
    const std::string own = radio.GetName().substr(0, 24);
    const std::string name = base_ + "-" + MakeSafeOutputName(entry != nullptr ? std::string(entry) : own);
    if (int rc = radio.WriteFlashFile(name.c_str()); rc != kOk) return rc;
  }

  const bool fsPlaced = std::all_of(fsPlaced_.begin(), fsPlaced_.end(), [](bool placed) { return placed; });
  // Checked after the files are written, so kNotPlaced means the images are there but lack at
  // least one member. Application store copies that found no chip are not counted.
  if ((Present(set_.bootrom_) && !bootromPlaced_) || (Present(set_.os_) && !osPlaced_) ||
      (Present(set_.dspos_) && !dsposPlaced_) || (Present(set_.osext_) && !osextPlaced_) ||
      (Present(set_.qcnv_) && !qcnvPlaced_) || (Present(set_.swParts_) && !partsPlaced_) || !fsPlaced)
    return kNotPlaced;
  return kOk;
}

// --- PlantFileImage ----------------------------------------------------------

int PlantFileImage::BuildFlashImages(const char* baseName, const HWVersioning& versioning, bool plainImage,
                                     bool spareInterleaved, Notifier* notifier) {
  PlantFlashImageBuilder builder(*this, versioning, notifier);
  return builder.Run(baseName, plainImage, spareInterleaved);
}

int PlantFileImage::BuildMMCHeader(uint8_t* buffer, const HWVersioning* versioning, Notifier* notifier) {
  // The buffer has to hold GetMMCHeaderSize bytes, because the header is filled over its whole
  // length.
  if (buffer == nullptr || versioning == nullptr) return kFailed;
  if (int rc = EnsureMemoryMap(versioning); rc != kOk) return rc;
  return MakeMMCHeader(buffer, memoryMap_->GetTable(), memoryMap_->GetSectorSize(0), notifier);
}

uint32_t PlantFileImage::GetOTPBlockSize() const {
  // With 2048-byte pages this is 102400 bytes. A page size of 0 gives 0, which AppendOTPBlock
  // refuses.
  return kOTPPages * memoryMap_->GetPageSize();
}

int PlantFileImage::WriteDefaultNVItems(NVItemWriter& writer) const {
  if (!Present(bootrom_)) return kFailed;
  const uint32_t id = bootrom_.GetBootrom().GetHardwareID();
  // Shared by the items below, the largest of which takes all 128 bytes. The fill and word helpers
  // return the length they wrote, so they can stand as an argument of add: the bytes are in place
  // before the writer reads them.
  uint8_t item[128];
  auto add = [&](uint16_t itemId, uint32_t length) { return writer.Add(itemId, item, length); };
  auto fill = [&](uint8_t value, uint32_t length) {
    std::memset(item, value, length);
    return length;
  };
  auto word = [&](uint32_t value) {
    WriteLE32(item, value);
    return 4u;
  };
  int rc = add(0x2002, fill(0xFF, 4));
  if (rc == kOk) {
    fill(0x00, 16);
    item[0] = 0xFF;
    rc = add(0x200B, 16);
  }
  if (rc == kOk) {
    // The value is 1 for just one pairing, hardware id 0x4000905 with an OS of version 1, and 0
    // otherwise, also when there is no OS.
    const bool first = id == 0x4000905u && Present(os_) && os_.GetOS().GetVersion() == 1;
    rc = add(0x2016, word(first ? 1 : 0));
  }
  if (rc == kOk) {
    fill(0x00, 16);
    item[0] = 0xFF;
    rc = add(0x200C, 16);
  }
  if (rc == kOk) {
    fill(0x00, 16);
    item[1] = 0x01;  // 16-bit 0x0100
    rc = add(0x2003, 16);
  }
  for (uint16_t itemId : {0x2004, 0x2005, 0x2006})
    if (rc == kOk) rc = add(itemId, fill(0xFF, 4));
  if (rc == kOk) {
    fill(0x00, 96);
    item[0] = 0x9C;
    item[2] = 0x1F;
    rc = add(0x2008, 96);
  }
  if (rc == kOk) rc = add(0x2007, fill(0x00, 32));
  if (rc == kOk) rc = add(0x2009, fill(0xFF, 64));
  if (rc == kOk) rc = add(0x200A, fill(0xFF, 128));
  if (rc == kOk && Item2019Value(id) != 0) rc = add(0x2019, word(Item2019Value(id)));
  if (rc == kOk) rc = add(0x2056, word(0x03090077));
  // The digest is the one BuildFlashImages took from the radio image.
  if (rc == kOk && radioDigestValid_) {
    std::memcpy(item, radioDigest_, sizeof radioDigest_);
    rc = add(0x2815, sizeof radioDigest_);
  }
  if (rc == kOk) rc = add(0x2001, word(0x00030006));
  return rc;
}

int PlantFileImage::WriteNVItems(uint8_t* area, uint32_t* size) {
  // The bootrom gives both the record form and the hardware id, so nothing can be written without
  // it.
  if (area == nullptr || size == nullptr || !Present(bootrom_)) return kFailed;
  const Bootrom& bootrom = bootrom_.GetBootrom();
  NVRecordForm form = NVRecordForm::kNor;
  uint32_t pageSize = 0;
  uint32_t pagesPerBlock = 0;
  // The map is used as it stands and must describe the device already. Option bit 8 chooses
  // between the NAND forms, as in PlaceNVArea.
  if (memoryMap_->IsNAND()) {
    form = (bootrom.GetSupportedOptions() & 8) != 0 ? NVRecordForm::kNandPaged : NVRecordForm::kNandBlocked;
    pageSize = memoryMap_->GetPageSize();
    pagesPerBlock = pageSize == 0 ? 0 : memoryMap_->GetBlockSize() / pageSize;
  }
  NVItemWriter writer(area, *size, form, pageSize, pagesPerBlock, &nvRecordCounter_);
  writer.SetZeroHeaderChecksum(SkipsNVHeaderChecksum(bootrom.GetHardwareID()));
  const int rc = WriteDefaultNVItems(writer);
  *size = static_cast<uint32_t>(writer.GetUsed());
  return rc;
}

int PlantFileImage::AppendOTPBlock(const char* fileName, const HWVersioning& versioning, Notifier* notifier) {
  if (fileName == nullptr) return kFailed;
  if (int rc = EnsureMemoryMap(&versioning); rc != kOk) return rc;
  const bool secure = bootrom_.GetBootrom().IsSecure();
  const uint16_t marker = secure ? 0xFFF0 : 0xFFFF;
  FileImage otp;
  const uint32_t size = GetOTPBlockSize();
  if (size == 0) return kFlashInfoUnusable;
  if (otp.SetDataLength(size) != kOk || otp.GetData() == nullptr) return kOutOfMemory;
  // A secure device's block starts out as zeros, any other as erased flash.
  std::memset(otp.GetData(), secure ? 0x00 : 0xFF, size);
  if (notifier != nullptr) notifier->Log(kLogProgress, "Appending OTP block to existing image");

  FILE* file = std::fopen(fileName, "rb");
  if (file == nullptr) {
    if (notifier != nullptr) notifier->Log(kLogError, "Could not open image file to get size");
    return kOpenFailed;
  }
  const bool sized = std::fseek(file, 0, SEEK_END) == 0;
  // The size before the append is where the new block will start, so it has to be taken now; the
  // marker's offset is counted from it.
  const off_t fileSize = sized ? ftello(file) : -1;
  std::fclose(file);
  if (fileSize < 0) return kSeekFailed;

  if (int rc = otp.SaveNandImageFile(fileName, true, &versioning, notifier); rc != kOk) {
    if (notifier != nullptr) notifier->Log(kLogError, "Error while appending OTP block");
    return rc;
  }
  // This mode keeps the contents and lets the marker be written in the middle; an append mode
  // would put it at the end.
  file = std::fopen(fileName, "r+b");
  if (file == nullptr) {
    if (notifier != nullptr) notifier->Log(kLogError, "Could not open image file to modify OTP block");
    return kOpenFailed;
  }
  const NandFlashChip* row = FindNandFlashChip(versioning.GetBootFlashID());
  uint64_t offset = 0;
  if (row != nullptr && row->sectorsPerPage != 0) {
    const uint64_t s = static_cast<uint64_t>(fileSize);
    const uint64_t page = row->pageSize;
    const uint64_t k = row->sectorsPerPage;
    const uint64_t x = row->sparePerSector;
    const uint64_t g = row->otpPage;
    const uint64_t sector = row->otpSector;
    // Pages in the file are data followed by spare. With 2048-byte pages, 4 sectors, 16 spare
    // bytes per sector, page 1, sector 2 and word 3, a spare word lies at s + 4096 + 6 * 16 + 6 =
    // s + 4198. As a data word it would lie at s + 1024 + 2112 + 6 = s + 3142.
    if (row->HasOTPSpareWord())
      offset = s + (g + 1) * page + (g * k + sector) * x + 2 * uint64_t{row->otpSpareWord};
    else if (row->HasOTPDataWord())
      offset = s + page / k * sector + (page + k * x) * g + 2 * uint64_t{row->otpDataWord};
    else
      row = nullptr;
  } else {
    row = nullptr;
  }
  // Covers a chip that is not in the table, has no sectors or names neither kind of OTP word. The
  // block has been appended by then, but no marker is written.
  if (row == nullptr) {
    std::fclose(file);
    return kFlashInfoUnusable;
  }
  uint8_t bytes[2];
  WriteLE16(bytes, marker);
  const bool written = fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0 && std::fwrite(bytes, 1, 2, file) == 2;
  // Buffered bytes may reach the disk only when the file is closed, so a failed close counts as a
  // failed write.
  const bool closed = std::fclose(file) == 0;
  return written && closed ? kOk : kShortWrite;
}

}  // namespace QOR_CFP
