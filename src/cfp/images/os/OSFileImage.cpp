/*
 * Loads a signed OS image, follows the device addresses in its metrics to the parts they name, and
 * fits the image to the map's OS region. ParseMetrics runs first and fills os_, whose start
 * address is the base for turning device addresses into data offsets. FinishLoad then works on the
 * image's own data, so the bytes must be in place before it is called. Validity is withheld until
 * its last check has passed.
 */
#include "cfp/images/os/OSFileImage.h"

#include <cstring>

#include "cfp/images/small/AppFileImage.h"
#include "cfp/images/small/LDRFileImage.h"
#include "cfp/model/metrics/LittleEndian.h"
#include "cfp/model/memory/MemoryMap.h"
#include "cfp/model/Notifier.h"
#include "cfp/model/ResultCodes.h"

namespace QOR_CFP {

namespace {

constexpr uint32_t kQorText = 0x20726F51;  // "Qor " read as a little-endian word
constexpr uint32_t kNewMetricsMagic = 0xC3D0E193;
constexpr uint32_t kAppAlias = 0x38000000;
constexpr uint32_t kCodeSignatureEnd = 0x7FFFFFFF;

// Lists the hardware IDs whose application address may lie kAppAlias above its place in the image;
// ParseMetrics subtracts the distance for them.
bool HasAliasedApplication(uint32_t hardwareId) {
  switch (hardwareId) {
    case 0x04001203:
    case 0x84001203:
    case 0x84001207:
    case 0x04001507:
    case 0x85001503:
    case 0x85001603:
    case 0x0D000803:
    case 0x0C000803:
    case 0x8D000803:
    case 0x05000D07:
      return true;
    default:
      return false;
  }
}

}  // namespace

const uint8_t* OSFileImage::DeviceToData(uint32_t address, uint32_t bytes) const {
  const uint8_t* data = GetData();
  // An address below the OS start wraps to a huge offset and fails the length test, so one
  // comparison covers both ends. The 64-bit type keeps offset + bytes from wrapping.
  const uint64_t offset = uint32_t(address - os_.GetStart());
  if (data == nullptr || !os_.HasMetrics() || offset + bytes > GetDataLength()) return nullptr;
  return data + offset;
}

// Can parse a caller's buffer before it becomes the image's data, which is why addresses are
// resolved against bytes and not through DeviceToData. The own data must meet stricter rules: at
// least 1024 bytes, and an end exactly at the OS end.
int OSFileImage::ParseMetrics(const uint8_t* bytes, uint32_t length) {
  SetValid(false);
  os_ = OS();
  const bool own = bytes == nullptr;
  if (own) {
    bytes = GetData();
    length = GetDataLength();
    if (bytes == nullptr || length < 1024) return kFormatError;
  }
  // The tag, the start address and the metrics address fill bytes 32 to 43.
  if (length < 44) return kFormatError;
  const uint32_t tag = ReadLE32(bytes + 32);
  if (tag != kTag && tag != kExtendedTag) return kFormatError;
  const uint32_t start = ReadLE32(bytes + 36);
  // With start 0x1000 and metrics at 0x1400 the offset is 0x400; a metrics address below the start
  // wraps and is refused by the next test.
  const uint32_t offset = ReadLE32(bytes + 40) - start;
  if (offset >= length) return kFormatError;
  metricsOffset_ = offset;
  const uint8_t* metrics = bytes + offset;
  const uint64_t available = length - offset;
  if ((offset & ~3u) + 4 > length) return kFormatError;
  // The version word selects the layout: below 0x30001 the metrics need 64 bytes with "Qor " at
  // 60, otherwise 160 bytes with the magic at 156.
  if (ReadLE32(bytes + (offset & ~3u)) < 0x30001) {
    if (available < 64 || ReadLE32(metrics) < 0x20000 || ReadLE32(metrics + 60) != kQorText) return kFormatError;
  } else if (available < 160 || ReadLE32(metrics + 156) != kNewMetricsMagic) {
    return kFormatError;
  }
  if (int result = os_.SetMetrics(metrics, OS::kOwnLength, nullptr, available); result != kOk) return result;
  const uint32_t osStart = os_.GetStart();
  const uint32_t osEnd = os_.GetEnd();
  if (int result = SetRegionCount(1); result != kOk) return result;
  // Setting the region count marks the image valid, which is too early here.
  SetValid(false);
  SetRegionLength(0, osEnd - osStart);
  // Reads device addresses of these bytes (which need not be the own data yet).
  auto at = [&](uint32_t address, uint32_t size) -> const uint8_t* {
    const uint64_t o = uint32_t(address - osStart);
    return o + size <= length ? bytes + o : nullptr;
  };
  const uint32_t version = os_.GetMetricsVersion();
  if (version >= 0x30006 && os_.HasSVNumber() != 0) {
    const uint8_t* sv = at(os_.HasSVNumber(), 2);
    if (sv == nullptr) return kFormatError;
    // The two bytes are a tens and a units digit: 1 and 4 give 14.
    os_.SetSVNumber(static_cast<uint8_t>(sv[0] * 10 + sv[1]));
  }
  const uint32_t kernel = os_.HasKernelMetrics();
  // A kernel address outside the OS range is skipped, not treated as an error.
  if (version >= 0x30003 && kernel > osStart && kernel < osEnd) {
    const uint8_t* record = at(kernel, 16);
    if (record == nullptr) return kFormatError;
    if (int result = os_.SetKernelMetrics(record, OS::kOwnLength, length - (record - bytes)); result != kOk)
      return result;
  }
  uint32_t app = os_.GetAppStart();
  if (app != 0) {
    // With the OS at 0x01000000, an application at 0x39200000 becomes 0x01200000. The sum is
    // formed in 64 bits so that a high start cannot wrap it.
    if (HasAliasedApplication(os_.GetHardwareID()) && uint64_t{app} >= uint64_t{osStart} + kAppAlias) app -= kAppAlias;
    if (app >= osEnd || app < osStart) return kFormatError;
    const uint8_t* appBytes = at(app, 12);
    if (appBytes == nullptr) return kFormatError;
    const uint32_t appAvailable = static_cast<uint32_t>(length - (appBytes - bytes));
    // The temporary image serves to locate the application's metrics; the metrics are then set
    // from the original bytes.
    AppFileImage image;
    if (int result = image.LoadFromMemory(appBytes, appAvailable); result != kOk) return result;
    const uint32_t metricsAt = image.GetMetricsOffset();
    if (int result = os_.SetAppMetrics(appBytes + metricsAt, App::kOwnLength, appAvailable - metricsAt);
        result != kOk)
      return result;
  }
  // A caller's buffer may be longer than the OS, since Load keeps only the OS part.
  if (own && uint64_t{osEnd} != uint64_t{osStart} + length) return kFormatError;
  if (!os_.HasMetrics()) return kFormatError;
  // For this hardware ID, the first word of every 0x20000-byte block is compared with three values
  // that refuse the image.
  if (os_.GetHardwareID() == 0x84000E07) {
    for (uint64_t o = 0; o + 4 <= length; o += 0x20000) {
      const uint32_t word = ReadLE32(bytes + o);
      if (word == 0x31F373FE || word == 0x37C30547 || word == 0x97A3E347) return kImageRefused;
    }
  }
  SetValid(true);
  return kOk;
}

int OSFileImage::CheckLdrBlocks(const uint8_t* list, uint32_t available) const {
  if (list == nullptr || available < 8) return kBadLdrBlocks;
  const uint32_t total = ReadLE32(list + 4);
  // The list starts with 8 bytes of its own that total does not include: 0x108 available bytes
  // allow a total of up to 0x100.
  if (total > available - 8) return kBadLdrBlocks;
  uint32_t count = 0;
  uint32_t used = 0;
  if (WalkLdrBlocks(list + 8, total, &count, &used) != kOk || used != total) return kBadLdrBlocks;
  return kOk;
}

// Resolves addresses through DeviceToData, so it needs the final data and the parsed metrics.
int OSFileImage::CheckLdrAndDspRom() const {
  const uint32_t version = os_.GetMetricsVersion();
  const bool kernel = os_.HasKernelMetrics() != 0;
  if (version > 0x3000A && kernel) {
    const uint32_t ldr = os_.GetLDRBlocks();
    // Above version 0x3000A an image with kernel metrics must name an LDR list; 0 and all ones
    // both count as none.
    if (ldr == 0 || ldr == 0xFFFFFFFFu) return kFormatError;
    const uint8_t* list = DeviceToData(ldr, 8);
    if (list == nullptr) return kFormatError;
    if (int result = CheckLdrBlocks(list, static_cast<uint32_t>(GetData() + GetDataLength() - list)); result != kOk)
      return result;
  }
  if (version > 0x3000C && kernel && os_.GetDSPROM2Size() != 0) {
    // Held in 64 bits so that adding the size cannot wrap past the end test.
    const uint64_t first = os_.GetDSPROM2Address();
    if (first < os_.GetStart() || first + os_.GetDSPROM2Size() > os_.GetEnd()) return kFormatError;
  }
  return kOk;
}

// The steps run in order, and the first failure becomes the result and leaves the image invalid.
int OSFileImage::FinishLoad() {
  int result = FixTrailerCrc();
  if (result == kOk) result = VerifySignature(Any, true);
  if (result == kOk) result = CheckLdrAndDspRom();
  SetValid(result == kOk);
  return result;
}

int OSFileImage::LoadFile(const char* fileName) {
  int result = FileImage::LoadFile(fileName, true, 0);
  if (result == kOk && GetDataLength() % 4 != 0) result = kFormatError;
  if (result == kOk) result = ParseMetrics(nullptr, 0);
  if (result == kOk) result = SetRegionCount(1);
  if (result == kOk) result = SetRegion(0, MemoryRegion(os_.GetStart(), GetDataLength()));
  if (result == kOk && uint64_t{os_.GetEnd()} != uint64_t{os_.GetStart()} + GetDataLength()) result = kFormatError;
  if (result != kOk) {
    SetValid(false);
    return result;
  }
  return FinishLoad();
}

int OSFileImage::LoadFromMemory(const uint8_t* bytes, uint32_t length) { return Load(bytes, length, nullptr); }

int OSFileImage::LoadFromBuffer(std::unique_ptr<uint8_t[]>& bytes, uint32_t length) {
  return Load(bytes.get(), length, &bytes);
}

// Parses first because the metrics tell how much to keep: from a 0x1200-byte buffer whose OS spans
// 0x1000 bytes, only the first 0x1000 are taken.
int OSFileImage::Load(const uint8_t* bytes, uint32_t length, std::unique_ptr<uint8_t[]>* owned) {
  SetValid(false);
  if (bytes == nullptr) return kFailed;
  SetSourceName("memory");
  int result = ParseMetrics(bytes, length);
  const uint32_t size = os_.GetEnd() - os_.GetStart();
  if (result == kOk && (size > length || size < kMinimumLength)) result = kFormatError;
  if (result == kOk) result = SetRegion(0, MemoryRegion(os_.GetStart(), size));
  if (result == kOk) result = owned ? AdoptDataFrom(*owned, size, 0) : SetDataLengthFrom(size, bytes, size);
  if (result != kOk) {
    SetValid(false);
    return result;
  }
  return FinishLoad();
}

// Walks 8-byte entries until the end mark or the edge of the image. Three entries with the mark at
// table + 24 give 3.
uint32_t OSFileImage::GetCodeSignatureCount() const {
  const uint32_t table = os_.GetCodeSignatureTable();
  if (table == 0) return 0;
  uint32_t count = 0;
  for (const uint8_t* entry = DeviceToData(table, 8); entry != nullptr && ReadLE32(entry) != kCodeSignatureEnd;
       entry = DeviceToData(table + 8 * ++count, 8)) {
  }
  return count;
}

bool OSFileImage::GetCodeSignatureEntry(uint32_t index, uint32_t* value, const uint8_t** data) const {
  // Counts the whole table on each call, so reading all entries by index takes quadratic time.
  if (index >= GetCodeSignatureCount()) return false;
  const uint8_t* entry = DeviceToData(os_.GetCodeSignatureTable() + 8 * index, 8);
  if (entry == nullptr) return false;
  // Only the first target byte is known to be inside the image; a caller reading more must check
  // the rest itself.
  const uint8_t* target = DeviceToData(ReadLE32(entry + 4));
  if (target == nullptr) return false;
  if (value != nullptr) *value = ReadLE32(entry);
  if (data != nullptr) *data = target;
  return true;
}

int OSFileImage::SetRegionsFromMap(const MemoryMap& map) {
  MemoryRegion region;
  if (map.GetOSRegion(region) != kOk) return kFailed;
  // On NAND the start addresses are not compared; elsewhere the image must be linked for the start
  // of the region.
  if (!map.IsNAND() && os_.GetStart() != region.GetStart()) return kOSNotAtRegionStart;
  if (region.GetLengthBytes(map) < GetDataLength()) return kImageLargerThanRegion;
  region.SetLengthBytes(GetDataLength(), map);
  // Saved because SetRegionCount would mark even an invalid image as valid.
  const bool valid = IsValid();
  int result = SetRegionCount(1);
  if (result == kOk) result = SetRegion(0, region);
  SetValid(valid && result == kOk);
  return IsRegionValid(0) && IsValid() ? kOk : kNothingToDo;
}

void OSFileImage::Print(Notifier* notifier, int verbosity) {
  if (!IsValid() || notifier == nullptr) return;
  os_.Dump(notifier, verbosity, "OS");
  if (const uint32_t count = GetCodeSignatureCount(); count != 0)
    notifier->Print("    Code signature table has %d entries.\n", static_cast<int>(count));
  PrintSignatureStatus(notifier, verbosity, "OS");
}

}  // namespace QOR_CFP
