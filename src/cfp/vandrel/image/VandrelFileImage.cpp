/*
 * Parses a chunked radio image into flash blocks, a code version, a script and a flash layout,
 * then answers queries and writes files from them. Load clears the old state, checks the leading
 * magic chunk and runs FirstPass, which takes the version, script and configuration and checks the
 * length of each chunk up to the end chunk. ReadBlocks then walks the same chain again, relying on
 * those checks, and fills blocks_. The lookup, dump and write methods are const and describe
 * whatever the latest load left.
 */
#include "cfp/vandrel/image/VandrelFileImage.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <new>

#include "cfp/crypto/Sha1Context.h"
#include "cfp/model/Notifier.h"
#include "cfp/model/ResultCodes.h"
#include "cfp/vandrel/image/VandrelFileInput.h"
#include "cfp/vandrel/image/VandrelVersion.h"
#include "foundation/text/HexText.h"

namespace QOR_CFP {

namespace {

constexpr uint32_t kChunkMagic = 0;
constexpr uint32_t kChunkVersion = 1;
constexpr uint32_t kChunkBlock = 2;
constexpr uint32_t kChunkScript = 3;
constexpr uint32_t kChunkConfiguration = 4;
constexpr uint32_t kChunkEnd = 255;
constexpr uint32_t kAddressMask = 0xFFFFFFu;

// The script key: a fixed table from a 32-bit xorshift walk.
constexpr std::array<uint8_t, VandrelFileImage::kScriptKeySize> MakeScriptKey() {
  std::array<uint8_t, VandrelFileImage::kScriptKeySize> key{};
  uint32_t x = 0x5A17C0DEu;
  for (auto& byte : key) {
    // The state carries over from byte to byte, so changing the seed or a shift alters the key
    // from that point on, and scripts scrambled with the present key no longer decode.
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    byte = static_cast<uint8_t>(x >> 11);
  }
  return key;
}

constexpr std::array<uint8_t, VandrelFileImage::kScriptKeySize> kScriptKey = MakeScriptKey();

struct HardwareKind {
  uint32_t id;
  const char* name;
};

constexpr HardwareKind kHardwareKinds[] = {
    {0x505u, "Arbeck A"},       {0x4000505u, "Arbeck B"},    {0x1C000505u, "Arbeck C"},
    {0x4000905u, "Mistrel A"},  {0x84000F05u, "Mistrel B"},
};

// Assembles the value byte by byte, so it needs no alignment and does not depend on the host's
// byte order: 17 C7 B2 2A gives 0x2AB2C717, which is kMagicA. Widening before the shift keeps a
// top byte of 0x80 or more out of the sign bit of an int.
uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// On a short read the value keeps what it held before.
bool ReadU32(VandrelFileInput& input, uint32_t& value) {
  uint8_t bytes[4];
  if (input.Read(bytes, 4) != 4) return false;
  value = Le32(bytes);
  return true;
}

// A new file private to the user: it carries device data.
FILE* CreatePrivateFile(const char* path) {
  int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  FILE* file = ::fdopen(fd, "wb");
  // Once fdopen succeeds the stream owns the descriptor and fclose releases both; only on failure
  // must it be closed here.
  if (file == nullptr) ::close(fd);
  return file;
}

int WriteWhole(const char* path, const void* bytes, size_t count) {
  FILE* file = CreatePrivateFile(path);
  if (file == nullptr) return kOpenFailed;
  bool complete = std::fwrite(bytes, 1, count, file) == count;
  // Buffered bytes may reach the disk only at close, so a failing fclose counts as a short write
  // even when fwrite took everything.
  if (std::fclose(file) != 0) complete = false;
  return complete ? kOk : kShortWrite;
}

}  // namespace

VandrelFileImage::~VandrelFileImage() = default;

const uint8_t* VandrelFileImage::ScriptKey() { return kScriptKey.data(); }

const char* VandrelFileImage::HardwareKindName(uint32_t id) {
  for (const auto& kind : kHardwareKinds)
    if (kind.id == id) return kind.name;
  return nullptr;
}

const char* VandrelFileImage::RegionKindName(uint32_t kind) {
  switch (kind) {
    case kVandrelRegionCode: return "CODE";
    case kVandrelRegionCodeplugs: return "CODEPLUGS";
    case kVandrelRegionCsd: return "CSD";
    case kVandrelRegionKindlepin: return "KINDLEPIN";
    default: return "UNKNOWN";
  }
}

// Any value other than kChip4MB, 0 included, is named as the 8 MB part, the same split
// GetFlashSize makes.
const char* VandrelFileImage::ChipName(uint32_t chip) {
  return chip == kChip4MB ? "FLASH_4MB_8x8KB_63x64KB" : "FLASH_8MB_8x8KB_127x64KB";
}

void VandrelFileImage::Clear() {
  blocks_.clear();
  codeVersion_ = 0;
  script_.reset();
  scriptLength_ = 0;
  configurationVersion_ = 0;
  idCount_ = 0;
  regionCount_ = 0;
  flashChip_ = 0;
}

// Used by Load when no configuration chunk was parsed. The last region ends at 0x380000 + 0x80000
// = 0x400000, the size GetFlashSize gives for kChip4MB. The version stays 0, which tells callers
// that the layout is the built-in one. Region order matters: GetCodeDigest takes the first code
// region, here 0x006000.
void VandrelFileImage::SetDefaultConfiguration() {
  static constexpr VandrelFlashRegion kDefaults[] = {
      {0x000000u, 0x6000u, kVandrelRegionKindlepin}, {0x006000u, 0x2000u, kVandrelRegionCode},
      {0x008000u, 0x6000u, kVandrelRegionCsd},       {0x010000u, 0x370000u, kVandrelRegionCode},
      {0x380000u, 0x80000u, kVandrelRegionCodeplugs},
  };
  regionCount_ = 0;
  for (const auto& region : kDefaults) regions_[regionCount_++] = region;
  idCount_ = 2;
  ids_[0] = 0x505u;
  ids_[1] = 0x4000505u;
  flashChip_ = kChip4MB;
  configurationVersion_ = 0;
}

// The body starts with its own total length and a version, then holds records of length, kind and
// values, where a record's length counts its 8-byte header. A region record thus needs at least 20
// bytes: 8 of header and 12 for start, size and kind. Surplus value bytes are ignored.
int VandrelFileImage::ParseConfiguration(const uint8_t* body, uint32_t length) {
  if (length < 8 || Le32(body) != length || Le32(body + 4) != kConfigurationVersion) return kFailed;
  regionCount_ = 0;
  idCount_ = 0;
  flashChip_ = 0;
  uint32_t at = 8;
  while (at < length) {
    uint32_t remaining = length - at;
    // Without room for a record header, the two Le32 reads below would run past the body.
    if (remaining < 8) return kFailed;
    uint32_t recordLength = Le32(body + at);
    // A record shorter than its own header would never advance the walk.
    if (recordLength < 8 || recordLength % 4 != 0 || recordLength > remaining) return kFailed;
    uint32_t kind = Le32(body + at + 4);
    const uint8_t* values = body + at + 8;
    uint32_t valueBytes = recordLength - 8;
    switch (kind) {
      case 1:
        if (valueBytes < 4) return kFailed;
        flashChip_ = Le32(values);
        break;
      case 2:
        // The tables are fixed arrays, so a seventeenth region or id fails the parse instead of
        // writing past the end.
        if (valueBytes < 12 || regionCount_ == kMaxEntries) return kFailed;
        regions_[regionCount_++] = {Le32(values), Le32(values + 4), Le32(values + 8)};
        break;
      case 3:
        if (valueBytes < 4 || idCount_ == kMaxEntries) return kFailed;
        ids_[idCount_++] = Le32(values);
        break;
      // Unknown record kinds are stepped over by their length.
      default:
        break;
    }
    at += recordLength;
  }
  // Set only after the whole body has parsed, since Load reads 0 here as a sign to install the
  // default layout.
  configurationVersion_ = kConfigurationVersion;
  return kOk;
}

// Starts right behind the 12-byte magic chunk, where Load left the input. A chunk is a type, a
// length that includes these 8 header bytes, and a body. Block chunks are only stepped over here.
// The walk succeeds only on reaching an end chunk, whose length is not looked at.
int VandrelFileImage::FirstPass(VandrelFileInput& input) {
  const uint64_t inputSize = input.Size();
  for (;;) {
    uint32_t start = input.Tell();
    uint32_t type = 0, length = 0;
    if (!ReadU32(input, type) || !ReadU32(input, length)) return kTruncatedInput;
    if (type == kChunkEnd) return kOk;
    // A shorter length would wrap bodyLength below, and a length of 0 would keep the walk on the
    // same chunk for ever.
    if (length < 8) return kFormatError;
    uint32_t bodyLength = length - 8;
    if (type == kChunkScript || type == kChunkConfiguration) {
      // Checked before the body's buffer is allocated, so a huge length cannot ask for more memory
      // than the input could fill. The sum is 64-bit because 0x10 + 0xFFFFFFF8 would wrap to 8 in
      // 32 bits.
      if (uint64_t{start} + length > inputSize) return kTruncatedInput;
    }
    switch (type) {
      case kChunkVersion:
        if (!ReadU32(input, codeVersion_)) return kTruncatedInput;
        break;
      case kChunkScript: {
        // The extra byte holds a terminator, which lets Dump print the script as a C string.
        std::unique_ptr<char[]> script(new (std::nothrow) char[uint64_t{bodyLength} + 1]);
        if (!script) return kOutOfMemory;
        if (input.Read(script.get(), bodyLength) != bodyLength) return kTruncatedInput;
        script[bodyLength] = '\0';
        if (bodyLength > 2) {
          // The first byte picks the key offset and, like the last byte, is stored as it came;
          // only the bytes between are XORed. With a first byte of 3 the offset is 12, so
          // script[1] uses key[12] and script[2] key[13], wrapping after key[1023]. Bodies of two
          // bytes or fewer have nothing in between.
          uint32_t position = (static_cast<uint8_t>(script[0]) * 4u) % kScriptKeySize;
          for (uint32_t i = 1; i + 1 < bodyLength; ++i) {
            script[i] = static_cast<char>(static_cast<uint8_t>(script[i]) ^ kScriptKey[position]);
            position = (position + 1) % kScriptKeySize;
          }
        }
        // A later script chunk replaces an earlier one.
        script_ = std::move(script);
        scriptLength_ = bodyLength;
        break;
      }
      case kChunkConfiguration: {
        if (bodyLength % 4 != 0) return kFailed;
        std::vector<uint8_t> body(bodyLength);
        if (input.Read(body.data(), bodyLength) != bodyLength) return kTruncatedInput;
        int rc = ParseConfiguration(body.data(), bodyLength);
        if (rc != kOk) return rc;
        break;
      }
      default:
        break;
    }
    uint64_t next = uint64_t{start} + length;
    if (next > inputSize) return kTruncatedInput;
    // Goes to the chunk's declared end, however much of the body the case above consumed.
    input.Seek(static_cast<uint32_t>(next));
  }
}

// Must run after FirstPass has succeeded on the same input: chunk lengths are not checked again
// here, and a length of 0 would loop for ever.
int VandrelFileImage::ReadBlocks(VandrelFileInput& input) {
  const uint64_t inputSize = input.Size();
  input.Seek(12);
  for (;;) {
    uint32_t start = input.Tell();
    uint32_t type = 0, length = 0;
    if (!ReadU32(input, type) || !ReadU32(input, length)) return kTruncatedInput;
    if (type == kChunkEnd) return kOk;
    if (type == kChunkBlock) {
      uint32_t address = 0, count = 0, offset = 0;
      if (!ReadU32(input, address) || !ReadU32(input, count) || !ReadU32(input, offset)) return kTruncatedInput;
      // The offset counts from the start of the input, not from this chunk, so the bytes may lie
      // anywhere within it. This check also bounds the allocation below.
      if (uint64_t{offset} + count > inputSize) return kTruncatedInput;
      VandrelBlock block;
      block.region = MemoryRegion(address, count);
      block.length = count;
      // An empty block still gets one byte, so data is non-null for every stored block.
      block.data.reset(new (std::nothrow) uint8_t[count == 0 ? 1 : count]);
      if (!block.data) return kOutOfMemory;
      input.Seek(offset);
      if (input.Read(block.data.get(), count) != count) return kTruncatedInput;
      blocks_.push_back(std::move(block));
    }
    // Reading the block's bytes moved the position away, so the walk resumes from the saved chunk
    // start.
    input.Seek(static_cast<uint32_t>(uint64_t{start} + length));
  }
}

int VandrelFileImage::Load(VandrelFileInput& input) {
  Clear();
  input.Seek(0);
  uint32_t type = 0, length = 0, magic = 0;
  if (!ReadU32(input, type) || !ReadU32(input, length)) return kTruncatedInput;
  if (type != kChunkMagic || length != 12) return kFormatError;
  if (!ReadU32(input, magic)) return kTruncatedInput;
  if (magic != kMagicA && magic != kMagicB) return kFormatError;
  int rc = FirstPass(input);
  if (rc != kOk) return rc;
  if (configurationVersion_ == 0) SetDefaultConfiguration();
  rc = ReadBlocks(input);
  // A failure part way leaves no partial set of blocks behind.
  if (rc != kOk) blocks_.clear();
  return rc;
}

int VandrelFileImage::LoadFromMemory(const uint8_t* bytes, uint32_t size) {
  // Null bytes act as an empty input, so Load ends with kTruncatedInput.
  if (bytes == nullptr) size = 0;
  MemInput input(bytes, size);
  return Load(input);
}

int VandrelFileImage::LoadFile(const char* path) {
  if (path == nullptr) return kOpenFailed;
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return kOpenFailed;
  FileInput input(file);
  int rc = Load(input);
  std::fclose(file);
  return rc;
}

const VandrelBlock* VandrelFileImage::GetBlock(uint32_t index) const {
  return index < blocks_.size() ? &blocks_[index] : nullptr;
}

MemoryRegion VandrelFileImage::GetBlockRegion(uint32_t index) const {
  return index < blocks_.size() ? blocks_[index].region : MemoryRegion();
}

// With no script loaded this still gives kOk, with null text and length 0. The text belongs to
// this object and lasts until the next load or its destruction.
int VandrelFileImage::GetScript(const char** text, uint32_t* length) const {
  if (text == nullptr || length == nullptr) return kFailed;
  *text = script_.get();
  *length = scriptLength_;
  return kOk;
}

// On entry count is the room in ids, on return the number copied. Null ids also turn it into 0.
void VandrelFileImage::GetValueTable(uint32_t* count, uint32_t* ids) const {
  if (count == nullptr) return;
  if (*count < idCount_ || ids == nullptr) {
    *count = 0;
    return;
  }
  std::memcpy(ids, ids_, idCount_ * sizeof(uint32_t));
  *count = idCount_;
}

uint32_t VandrelFileImage::GetKindlepinStart() const {
  for (uint32_t i = 0; i < regionCount_; ++i)
    if (regions_[i].kind == kVandrelRegionKindlepin) return regions_[i].start;
  return 0;
}

// The block must begin exactly at the region's start; one that merely covers it is not used. Later
// code regions are not tried, so the digest then stays zero.
int VandrelFileImage::GetCodeDigest(uint8_t* digest) const {
  std::memset(digest, 0, 20);
  for (uint32_t i = 0; i < regionCount_; ++i) {
    if (regions_[i].kind != kVandrelRegionCode) continue;
    for (const auto& block : blocks_) {
      if (block.region.GetStart() == regions_[i].start) {
        ComputeSHA1(block.data.get(), block.length, digest);
        return kOk;
      }
    }
    return kOk;
  }
  return kOk;
}

int VandrelFileImage::WriteDigestFile(const char* path) const {
  if (path == nullptr) return kBadArgument;
  uint8_t digest[20];
  GetCodeDigest(digest);
  char text[41];
  BytesToHexUpper(digest, 20, text, 41);
  return WriteWhole(path, text, 40);
}

// Blocks are laid down in file order, so where two overlap the later one wins. On failure flash
// may already hold earlier blocks and should not be used.
int VandrelFileImage::BuildFlashImage(std::vector<uint8_t>& flash, bool swap) const {
  const uint32_t size = GetFlashSize();
  flash.assign(size, 0xFF);
  for (const auto& block : blocks_) {
    uint64_t address = block.region.GetStart() & kAddressMask;
    if (block.length % 2 != 0 || address + block.length > size) return kFailed;
    std::memcpy(flash.data() + address, block.data.get(), block.length);
  }
  if (swap)
    for (uint32_t i = 0; i + 1 < size; i += 2) std::swap(flash[i], flash[i + 1]);
  return kOk;
}

int VandrelFileImage::WriteFlashFile(const char* path, bool swap) const {
  if (path == nullptr) return kBadArgument;
  std::vector<uint8_t> flash;
  int rc = BuildFlashImage(flash, swap);
  if (rc != kOk) return rc;
  return WriteWhole(path, flash.data(), flash.size());
}

uint8_t VandrelFileImage::ReadByte(uint32_t address) const {
  address &= kAddressMask;
  for (const auto& block : blocks_) {
    uint32_t start = block.region.GetStart() & kAddressMask;
    // The end is computed in 64 bits so that start plus length cannot wrap. The first matching
    // block in file order supplies the byte.
    if (address >= start && uint64_t{address} < uint64_t{start} + block.length) return block.data[address - start];
  }
  return 0;
}

uint32_t VandrelFileImage::ReadBigEndian32(uint32_t address) const {
  uint32_t value = 0;
  // Each byte is looked up on its own, so a value may span two blocks, and bytes outside the
  // blocks count as 0.
  for (uint32_t i = 0; i < 4; ++i) value = value << 8 | ReadByte(address + i);
  return value;
}

// Follows two pointers stored in flash: the word at 0xE0 gives an address, the word there gives a
// header, and the text starts 56 bytes into that header. A word of 0 is what ReadByte yields where
// no block lies, and 0xFFFFFFFF is what erased flash holds; either one falls back to formatting
// the version chunk's number.
void VandrelFileImage::GetCodeVersionText(char* text, size_t size) const {
  if (text == nullptr || size == 0) return;
  uint32_t pointer = ReadBigEndian32(0xE0);
  if (pointer != 0 && pointer != 0xFFFFFFFFu) {
    uint32_t header = ReadBigEndian32(pointer);
    if (header != 0 && header != 0xFFFFFFFFu) {
      size_t i = 0;
      // Stops one short of size to leave room for the terminator; longer text is cut.
      for (; i + 1 < size; ++i) {
        uint8_t byte = ReadByte(header + 56 + static_cast<uint32_t>(i));
        if (byte == 0) break;
        text[i] = static_cast<char>(byte);
      }
      text[i] = '\0';
      return;
    }
  }
  FormatVandrelVersion(codeVersion_, text, size);
}

// Finds the marker in the block at flash address 0 and copies the string after it. For KNDLPN-BSV,
// some zero bytes and then 1.2, the result is 1.2. Without such a block or marker the text is
// empty.
void VandrelFileImage::GetKindlepinVersion(char* text, size_t size) const {
  if (text == nullptr || size == 0) return;
  text[0] = '\0';
  const VandrelBlock* boot = nullptr;
  for (const auto& block : blocks_)
    if ((block.region.GetStart() & kAddressMask) == 0) boot = &block;
  if (boot == nullptr) return;
  const uint8_t* begin = boot->data.get();
  const uint8_t* end = begin + boot->length;
  // Leaves out the literal's terminator, so the marker also matches when more text follows it
  // directly.
  const size_t markerLength = sizeof kKindlepinMarker - 1;
  const uint8_t* at = nullptr;
  for (const uint8_t* p = begin; p + markerLength <= end; ++p) {
    if (std::memcmp(p, kKindlepinMarker, markerLength) == 0) {
      at = p;
      break;
    }
  }
  if (at == nullptr) return;
  while (at < end && *at != 0) ++at;  // the rest of the marker's own string
  while (at < end && *at == 0) ++at;
  size_t i = 0;
  for (; at < end && *at != 0 && i + 1 < size; ++at) text[i++] = static_cast<char>(*at);
  text[i] = '\0';
}

// The first 64 KB hold eight 8 KB sectors, numbered 0 to 7, and 64 KB sectors follow. So 0xFFFF is
// in sector 7, 0x10000 gives 1 + 7 = 8, and 0x3F0000 gives 63 + 7 = 70, the last of a 4 MB chip.
uint32_t VandrelFileImage::SectorOfAddress(uint32_t address) {
  if (address < 0x10000u) return address / 8192u;
  return ((address >> 16) & 0xFFu) + 7u;
}

uint32_t VandrelFileImage::SectorSizeAt(uint32_t address) { return address < 0x10000u ? 8192u : 65536u; }

// Detail below 2 stops after the version texts; 2 and above adds the layout, blocks, digest and
// script.
void VandrelFileImage::Dump(Notifier& printer, int detail) const {
  if (blocks_.empty()) {
    printer.Print("No blocks in file.\n");
    return;
  }
  char text[256];
  GetCodeVersionText(text, sizeof text);
  printer.Print("Vandrel File Image:\n");
  printer.Print("    Vandrel Code Version Number:\n");
  printer.Print("        %s (0x%08X)\n", text, codeVersion_);
  GetKindlepinVersion(text, sizeof text);
  if (text[0] != '\0') {
    printer.Print("    Vandrel Kindlepin Version:\n");
    printer.Print("        %s\n", text);
  }
  if (detail < 2) {
    printer.Print("\n");
    return;
  }
  printer.Print("    Binary File Metrics Version:\n");
  printer.Print("        %02X.%02X.%02X.%02X\n", configurationVersion_ >> 24, (configurationVersion_ >> 16) & 0xFFu,
                (configurationVersion_ >> 8) & 0xFFu, configurationVersion_ & 0xFFu);
  printer.Print("    Supported hardware platforms: %d\n", static_cast<int>(idCount_));
  for (uint32_t i = 0; i < idCount_; ++i) {
    const char* name = HardwareKindName(ids_[i]);
    // Ids without a known name are left out, so the printed numbers can have gaps while the count
    // above includes them.
    if (name != nullptr) printer.Print("        %d) %s\n", static_cast<int>(i), name);
  }
  printer.Print("    Vandrel Flash:\n");
  printer.Print("        %s\n", ChipName(flashChip_));
  printer.Print("    Number of Defined Flash Regions: %d\n", static_cast<int>(regionCount_));
  for (uint32_t i = 0; i < regionCount_; ++i) {
    const auto& region = regions_[i];
    printer.Print("        %d) Address: 0x%06X to 0x%06X, Size: 0x%06X (%s)\n", static_cast<int>(i), region.start,
                  region.start + region.size - 1, region.size, RegionKindName(region.kind));
  }
  printer.Print("    Number of Populated Data Blocks: %d\n", static_cast<int>(blocks_.size()));
  for (size_t i = 0; i < blocks_.size(); ++i) {
    const auto& block = blocks_[i];
    printer.Print("        %d) Address: 0x%06X to 0x%06X, Size: 0x%06X\n", static_cast<int>(i),
                  block.region.GetStart(), block.region.GetStart() + block.length - 1, block.length);
  }
  uint8_t digest[20];
  GetCodeDigest(digest);
  BytesToHexUpper(digest, 20, text, 41);
  printer.Print("Digest: %s\n", text);
  if (script_)
    printer.Print("Script: \n%s\n", script_.get());
  else
    printer.Print("Script: None!\n");
}

}  // namespace QOR_CFP
