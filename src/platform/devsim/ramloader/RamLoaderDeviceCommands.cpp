// The RAM loader's device commands: metrics, action log, identity values,
// the bootrom hash, nukes, the table's partition commands and the UMP
// files of the UMP region.

#include <openssl/sha.h>

#include <algorithm>
#include <cstring>

#include "platform/devsim/device/DeviceFolder.h"
#include "platform/devsim/ramloader/RamLoaderPersonality.h"
#include "platform/devsim/ramloader/DeviceActionLog.h"
#include "platform/devsim/ramloader/DeviceFlash.h"
#include "platform/devsim/ramloader/RamLoaderWire.h"

namespace devsim {

using namespace ramloader;

namespace {

constexpr uint32_t kUmpMagic = 0x5770A1A9u;
// Reaches just past the last word the walk reads, the one at offset 48.
constexpr size_t kUmpHeader = 52;
// Room a new OS extension takes from the top of the file system.
constexpr uint32_t kOsExtendedSize = 0x100000;
// Fixed size of the text field in an append request; shorter text is ended by a zero byte.
constexpr size_t kLalEntry = 128;

// APPSTORE_NUKE and SUPER_NUKE answers.
constexpr uint32_t kNukeDone = 6;
constexpr uint32_t kAppstoreMissing = 9;
constexpr uint32_t kSuperNukeNoTable = 8;

// Partition numbers of RESIZE_MCT_PARTITION.
enum Partition : uint32_t { kPartitionOs = 0, kPartitionUmp = 1, kPartitionFs = 2 };

// UMP store statuses.
constexpr uint32_t kUmpOk = 0, kUmpNoStore = 1, kUmpIndexOutOfRange = 2;

// Keeps at most the first 1024 bytes of the file's header, which UmpInfo copies into its reply.
struct UmpFile {
  uint32_t offset = 0;  // bytes from the region's start
  uint32_t size = 0;
  std::vector<uint8_t> header;
};

// The UMP files one after another from the region's start, each at a
// multiple of 4 bytes, up to the first that is not one.
std::vector<UmpFile> WalkUmpFiles(const FlashStore& flash, uint32_t address, uint32_t length) {
  std::vector<UmpFile> files;
  // The position is 64 bits wide so that adding a file's size cannot wrap around and restart the
  // walk.
  for (uint64_t at = 0; at + kUmpHeader <= length;) {
    uint8_t h[kUmpHeader];
    if (!flash.Read(address + static_cast<uint32_t>(at), kUmpHeader, h)) break;
    const uint32_t version = Word(h + 4), headerLength = Word(h + 8), elf = Word(h + 12);
    // The first four words must belong to the header, hence the minimum of 16. It also keeps the
    // size above zero, so each round moves forward.
    if (Word(h) != kUmpMagic || version >> 16 != 1 || headerLength < 16) break;
    // From minor version 2 the word at 48 gives the trailer's length, with 4 as the minimum;
    // version 0x00010001 has 4 whatever that word holds.
    const uint32_t trailer = (version & 0xFFFF) >= 2 ? std::max<uint32_t>(Word(h + 48), 4) : 4;
    const uint64_t size = uint64_t{headerLength} + elf + trailer;
    // A file that claims to run past the region ends the walk and is not counted.
    if (at + size > length) break;
    UmpFile file;
    file.offset = static_cast<uint32_t>(at);
    file.size = static_cast<uint32_t>(size);
    file.header.resize(std::min<uint32_t>(headerLength, 1024));
    flash.Read(address + static_cast<uint32_t>(at), static_cast<uint32_t>(file.header.size()), file.header.data());
    files.push_back(std::move(file));
    // Rounds up to a multiple of 4: a file of 1105 bytes at offset 0 puts the next one at 1108.
    at = (at + size + 3) / 4 * 4;
  }
  return files;
}

}  // namespace

// Lets a file in the device folder override a default block. A file that exists is returned at its
// own length, cut to what a reply can carry but not padded to defaultSize.
std::vector<uint8_t> RamLoaderDevice::FileBlock(const char* name, size_t defaultSize, uint8_t defaultByte) const {
  std::string bytes;
  if (ReadWholeFile(setup_.folder / name, &bytes))
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), kMaxReplyPayload)));
  return Bytes(defaultSize, defaultByte);
}

// A missing table, a table without an OS start and an OS without metrics all end in the same
// zeroed record.
std::vector<uint8_t> RamLoaderDevice::OsMetrics() const {
  const auto table = device_->Table();
  const auto os = table ? table->OsStart() : std::nullopt;
  std::optional<Bytes> metrics = os ? device_->OsMetricsAt(*os) : std::nullopt;
  // No OS: a record of version 0.
  return metrics ? *metrics : Bytes(128, 0);
}

std::vector<uint8_t> RamLoaderDevice::KernelMetrics() const {
  const auto table = device_->Table();
  const auto os = table ? table->OsStart() : std::nullopt;
  std::optional<Bytes> metrics = os ? device_->KernelMetricsAt(*os) : std::nullopt;
  return metrics ? *metrics : FileBlock("kernel-metrics.bin", 124);
}

// The first word picks the action: 0 reads the log, 1 appends one entry, and other values are
// refused.
std::vector<uint8_t> RamLoaderDevice::ActionLog(const uint8_t* p, size_t n) {
  if (n < 4) return Refused(kReasonBadRequest);
  const uint32_t mode = Word(p);
  if (mode == 1) {
    if (n < 4 + kLalEntry) return Refused(kReasonBadRequest);
    const char* text = reinterpret_cast<const char*>(p + 4);
    // strnlen is needed because text that fills all 128 bytes has no terminator.
    if (!AppendActionLog(setup_.folder, std::string(text, strnlen(text, kLalEntry)))) return Refused(kReasonFailed);
    return Reply(kReplyLal, Words({0}));
  }
  if (mode != 0) return Refused(kReasonBadRequest);
  Bytes log = ReadActionLog(setup_.folder);
  // Four bytes stay free for the length word in front. A longer log loses its tail, and the length
  // sent is that of the shortened log.
  log.resize(std::min(log.size(), kMaxReplyPayload - 4));
  Bytes payload = Words({static_cast<uint32_t>(log.size())});
  payload.insert(payload.end(), log.begin(), log.end());
  return Reply(kReplyLal, payload);
}

// The mode indexes three values, so it is checked against 2 before use; the reply repeats it ahead
// of the value.
std::vector<uint8_t> RamLoaderDevice::ModeValue(uint8_t reply, const std::array<uint32_t, 3>& values,
                                                const uint8_t* p, size_t n) const {
  if (n < 4 || Word(p) > 2) return Refused(kReasonBadRequest);
  const uint32_t mode = Word(p);
  return Reply(reply, Words({mode, values[mode]}));
}

std::vector<uint8_t> RamLoaderDevice::HashBootrom() const {
  const Bytes boot = device_->BootRegion();
  uint8_t digest[SHA_DIGEST_LENGTH];
  SHA1(boot.data(), boot.size(), digest);
  return Reply(kReplyHashBootrom, Bytes(digest, digest + sizeof digest));
}

// Erases the partition's contents but keeps its table entry, so a second call finds the store
// again and answers the same.
std::vector<uint8_t> RamLoaderDevice::AppstoreNuke() {
  const auto table = device_->Table();
  const MctEntry* store = table ? table->Find(kMctAppStore) : nullptr;
  if (!store) return Reply(kReplyAppstoreNuke, Words({kAppstoreMissing}));
  // Word takes a byte offset into the entry: the first value after the 4-byte head is at 4, the
  // next at 8. Here they are the two ends of the range.
  if (!device_->EraseRange({store->Word(4), store->Word(8)}, kAppstoreNuke)) return Refused(kReasonFailed);
  return Reply(kReplyAppstoreNuke, Words({kNukeDone}));
}

// A device without a table gets an ordinary reply with its own code; Refused is kept for an erase
// that fails.
std::vector<uint8_t> RamLoaderDevice::SuperNuke() {
  if (!device_->Table()) return Reply(kReplySuperNuke, Words({kSuperNukeNoTable}));
  if (!device_->ErasePartitions(kSuperNuke)) return Refused(kReasonFailed);
  return Reply(kReplySuperNuke, Words({kNukeDone}));
}

// The erase comes first because it needs the range from the entry, and because a failed erase then
// leaves the saved table still naming the partition.
std::vector<uint8_t> RamLoaderDevice::RemoveInstaller() {
  auto table = device_->Table();
  const uint8_t type = table && table->IsNand() ? kMctInstallerNand : kMctInstaller;
  const MctEntry* installer = table ? table->Find(type) : nullptr;
  // Nothing to remove: 1.
  if (!installer) return Reply(kReplyInstallerRemoved, {1});
  if (!device_->EraseRange({installer->Word(4), installer->Word(8)}, kRemoveInstaller)) return Refused(kReasonFailed);
  // `installer` points into the table's entries and must not be used after this.
  table->Remove(type);
  std::error_code ec;
  // The error code overload keeps a missing metrics file from throwing; the result is ignored.
  std::filesystem::remove(setup_.folder / "installer-metrics.bin", ec);
  if (!device_->SaveTable(*table)) return Refused(kReasonFailed);
  return Reply(kReplyInstallerRemoved, {0});
}

std::vector<uint8_t> RamLoaderDevice::AddOsExtended() {
  auto table = device_->Table();
  // The OS extension is a NOR partition.
  if (!table || table->IsNand()) return Refused(kReasonNewerCommand);
  // An extension that is already there counts as success, so the command can be repeated without
  // taking a second piece of the file system.
  if (table->Find(kMctOsExtended)) return Reply(kReplyAddOsExtended, Words({1}));
  // It takes the top of the file system.
  MctEntry* fs = table->Find(kMctFsDynamic);
  // Byte offset of the word that holds the file system's end: 8 in the dynamic entries, 12 in the
  // fixed one, whose start is at 8.
  size_t endAt = 8;
  if (!fs) fs = table->Find(kMctFsDynamicMinStart);
  if (!fs) fs = table->Find(kMctFsFixed), endAt = 12;
  if (!fs) return Refused(kReasonFailed);
  const uint32_t end = fs->Word(endAt);
  // A dynamic entry's start is not used here; the OS start serves as the lower limit, or 0 when
  // the table has none.
  const uint32_t bottom = fs->type == kMctFsFixed ? fs->Word(8) : table->OsStart().value_or(0);
  if (end < bottom + kOsExtendedSize) return Refused(kReasonFailed);
  // Must come before the push_back below, which may move the entries and leave `fs` dangling. On
  // the one-chip NOR preset the end drops from 0x017CFFFF to 0x016CFFFF, and the extension takes
  // 0x016D0000 to 0x017CFFFF.
  fs->SetWord(endAt, end - kOsExtendedSize);
  table->entries.push_back(MctEntry::Make(kMctOsExtended, 12, {end - kOsExtendedSize + 1, end}));
  if (!device_->SaveTable(*table)) return Refused(kReasonFailed);
  return Reply(kReplyAddOsExtended, Words({1}));
}

// Replaces a NAND table's OS and file-system entries with fixed OS, UMP and file-system ones. A
// table that already has the layout is left alone and answered with 1; one that cannot be
// converted gets 0 and is not saved.
std::vector<uint8_t> RamLoaderDevice::UpgradeMct() {
  auto table = device_->Table();
  if (!table || !table->IsNand()) return Reply(kReplyUpgradeMct, {0});
  if (table->HasUmpLayout()) return Reply(kReplyUpgradeMct, {1});
  const MctEntry* osEntry = table->Find(kMctOsFixedNand);
  if (!osEntry) osEntry = table->Find(kMctOsDynamicNand);
  // The file system's last block, fixed or dynamic.
  const MctEntry* fsFixed = table->Find(kMctFsFixedNand);
  const MctEntry* fsDynamic = table->Find(kMctFsDynamicNand);
  if (!osEntry || (!fsFixed && !fsDynamic)) return Reply(kReplyUpgradeMct, {0});
  // The last block sits at 8 in a fixed entry, after the first block, but at 4 in a dynamic one,
  // which holds nothing else.
  const uint32_t fsLast = fsFixed ? fsFixed->Word(8) : fsDynamic->Word(4);
  const uint32_t blockSize = flash_.Geometry().blockSize;
  const uint32_t osFirst = osEntry->Word(4);
  // The OS keeps the blocks its image fills (one at least), the UMP
  // partition gets one block and the file system the rest.
  const uint32_t osBlocks = std::max<uint32_t>(1, (device_->OsSizeAt(osFirst) + blockSize - 1) / blockSize);
  const uint64_t umpBlock = uint64_t{osFirst} + osBlocks;
  // Leaves the file system at least one block.
  if (umpBlock + 1 > fsLast) return Reply(kReplyUpgradeMct, {0});
  // The values needed from the old entries were copied above, since removing entries invalidates
  // the pointers to them.
  for (uint8_t type : {kMctOsDynamicNand, kMctFsDynamicNand, kMctOsFixedNand, kMctFsFixedNand, kMctUmpFixedNand})
    table->Remove(type);
  const uint32_t ump = static_cast<uint32_t>(umpBlock);
  table->entries.push_back(MctEntry::Make(kMctOsFixedNand, 12, {osFirst, ump - 1}));
  table->entries.push_back(MctEntry::Make(kMctUmpFixedNand, 12, {ump, ump}));
  table->entries.push_back(MctEntry::Make(kMctFsFixedNand, 12, {ump + 1, fsLast}));
  // Raises the version when it is too low, and keeps one that is already higher.
  table->version = std::max(table->version, kMctResizableVersion);
  if (!device_->SaveTable(*table)) return Refused(kReasonFailed);
  return Reply(kReplyUpgradeMct, {1});
}

// Payload: partition number, then the wanted size in bytes. Just the table changes; no flash is
// erased or copied here, so data does not follow a partition that moves.
std::vector<uint8_t> RamLoaderDevice::ResizeMct(const uint8_t* p, size_t n) {
  if (n < 8) return Refused(kReasonBadRequest);
  const uint32_t partition = Word(p), bytes = Word(p + 4);
  auto table = device_->Table();
  if (!table || !table->HasUmpLayout()) return Reply(kReplyResizeMct, {0});
  MctEntry* os = table->Find(kMctOsFixedNand);
  MctEntry* ump = table->Find(kMctUmpFixedNand);
  MctEntry* fs = table->Find(kMctFsFixedNand);
  const uint32_t blockSize = flash_.Geometry().blockSize;
  // Rounds up to whole blocks, in 64 bits so that a size near 4 GiB does not wrap.
  const uint64_t blocks = (uint64_t{bytes} + blockSize - 1) / blockSize;
  // The OS start and the file system's end stay; what follows a resized
  // partition moves, keeping its size, and the file system takes the rest.
  uint64_t osLast = os->Word(8), umpFirst = ump->Word(4), umpLast = ump->Word(8), fsFirst = fs->Word(4);
  const uint64_t osFirst = os->Word(4), fsLast = fs->Word(8), umpBlocks = umpLast - umpFirst + 1;
  // Zero blocks would put a partition's last block before its first.
  if (blocks == 0) return Reply(kReplyResizeMct, {0});
  switch (partition) {
    case kPartitionOs:
      // On the nand-ump preset, 0x1100000 bytes are 136 blocks: the OS becomes 8-143, the UMP
      // partition keeps its 8 blocks at 144-151, and the file system starts at 152.
      osLast = osFirst + blocks - 1;
      umpFirst = osLast + 1;
      umpLast = umpFirst + umpBlocks - 1;
      fsFirst = umpLast + 1;
      break;
    case kPartitionUmp:
      umpLast = umpFirst + blocks - 1;
      fsFirst = umpLast + 1;
      break;
    case kPartitionFs:
      // Keeps the unsigned subtraction below from wrapping.
      if (blocks > fsLast) return Reply(kReplyResizeMct, {0});
      // Shrinking the file system moves its start up and leaves a gap: 800 blocks ending at 1023
      // start at 224, and 144-223 of the nand-ump preset then belong to no partition.
      fsFirst = fsLast - blocks + 1;
      break;
    default:
      return Reply(kReplyResizeMct, {0});
  }
  // One test for all three cases: the file system keeps at least one block and does not overlap
  // the UMP partition. Until it passes just local values have changed.
  if (fsFirst > fsLast || fsFirst <= umpLast) return Reply(kReplyResizeMct, {0});
  os->SetWord(8, static_cast<uint32_t>(osLast));
  ump->SetWord(4, static_cast<uint32_t>(umpFirst));
  ump->SetWord(8, static_cast<uint32_t>(umpLast));
  fs->SetWord(4, static_cast<uint32_t>(fsFirst));
  if (!device_->SaveTable(*table)) return Refused(kReasonFailed);
  return Reply(kReplyResizeMct, {1});
}

// Works on the folder directly, and reports failure as 0 in a normal reply, not as a refusal.
std::vector<uint8_t> RamLoaderDevice::EraseAllMct() {
  // The table and its backup go; the device then reports none.
  return Reply(kReplyEraseAllMct, {static_cast<uint8_t>(RemoveDeviceMct(setup_.folder) ? 1 : 0)});
}

std::vector<uint8_t> RamLoaderDevice::NumUmps() const {
  const auto table = device_->Table();
  if (!table || !table->HasUmpLayout()) return Reply(kReplyNumUmps, Words({kUmpNoStore, 0}));
  const MctEntry* ump = table->Find(kMctUmpFixedNand);
  uint32_t address = 0;
  // Both ends are inclusive, hence the 1.
  const uint32_t blocks = ump->Word(8) - ump->Word(4) + 1;
  if (!device_->UnitAddress(ump->Word(4), &address)) return Reply(kReplyNumUmps, Words({kUmpNoStore, 0}));
  // The files are counted afresh from flash on each call, so the number follows whatever was
  // programmed or erased last.
  const auto files = WalkUmpFiles(flash_, address, blocks * flash_.Geometry().blockSize);
  return Reply(kReplyNumUmps, Words({kUmpOk, static_cast<uint32_t>(files.size())}));
}

// The index counts files in the order NumUmps walks them, from 0. The errors are ordinary replies
// with a status word and three zeros, so the reply has at least four words.
std::vector<uint8_t> RamLoaderDevice::UmpInfo(const uint8_t* p, size_t n) const {
  if (n < 4) return Refused(kReasonBadRequest);
  const auto table = device_->Table();
  if (!table || !table->HasUmpLayout()) return Reply(kReplyUmpInfo, Words({kUmpNoStore, 0, 0, 0}));
  const MctEntry* ump = table->Find(kMctUmpFixedNand);
  const uint32_t blockSize = flash_.Geometry().blockSize;
  uint32_t address = 0;
  if (!device_->UnitAddress(ump->Word(4), &address)) return Reply(kReplyUmpInfo, Words({kUmpNoStore, 0, 0, 0}));
  const auto files = WalkUmpFiles(flash_, address, (ump->Word(8) - ump->Word(4) + 1) * blockSize);
  const uint32_t index = Word(p);
  if (index >= files.size()) return Reply(kReplyUmpInfo, Words({kUmpIndexOutOfRange, 0, 0, 0}));
  // The blocks the file spans, and where it starts in the first.
  const UmpFile& file = files[index];
  const uint32_t first = ump->Word(4) + file.offset / blockSize;
  // The last byte, not the end, decides the last block. With 128 KiB blocks and the region at 136,
  // a file at offset 0x21000 of 0x20000 bytes spans blocks 137 and 138 and starts 0x1000 into the
  // first.
  const uint32_t last = ump->Word(4) + (file.offset + file.size - 1) / blockSize;
  Bytes payload = Words({kUmpOk, first, last - first + 1, file.offset % blockSize});
  payload.insert(payload.end(), file.header.begin(), file.header.end());
  return Reply(kReplyUmpInfo, payload);
}

}  // namespace devsim
