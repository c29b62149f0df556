/*
 * Loads the OS extension image from a file or from memory, places it in its region of the memory
 * map, and writes or prints it. Both loaders check the header first, take in the bytes, and then
 * have the base class locate the signature records without verifying them. The valid flag is
 * raised before the steps that need it and finally follows the load's result, so a failed load
 * leaves an invalid image that WriteFile and Dump turn away.
 */
#include "cfp/images/osext/OSExtFileImage.h"

#include "cfp/model/metrics/LittleEndian.h"
#include "cfp/model/memory/MemoryMap.h"
#include "cfp/model/Notifier.h"
#include "cfp/model/ResultCodes.h"
#include "platform/filesystem/AtomicFile.h"

namespace QOR_CFP {

namespace {

bool ReadWord(FILE* file, uint32_t* value) {
  uint8_t bytes[4];
  if (std::fread(bytes, 1, 4, file) != 4) return false;
  *value = ReadLE32(bytes);
  return true;
}

}  // namespace

// The region is cut down to the image's data length before it is stored, so the image claims just
// the bytes it fills, not the whole region of the map.
int PlaceInOwnRegion(FileImage& image, const MemoryMap& map, int regionResult, MemoryRegion region) {
  if (regionResult != kOk) return kFailed;
  if (region.GetLengthBytes(map) < image.GetDataLength()) return kImageLargerThanRegion;
  // Setting the region count marks the image valid; keep what it was.
  const bool valid = image.IsValid();
  if (int result = image.SetRegionCount(1); result != kOk) return result;
  image.SetValid(valid);
  region.SetLengthBytes(image.GetDataLength(), map);
  if (int result = image.SetRegion(0, region); result != kOk) return result;
  return image.IsRegionValid(0) && image.IsValid() ? kOk : kNothingToDo;
}

int OSExtFileImage::LoadFile(const char* fileName) {
  // FixTrailerCrc and VerifySignature return kFailed on an invalid image, so the flag has to be up
  // before they run.
  SetValid(true);
  const int result = [&]() -> int {
    if (fileName == nullptr) return kBadArgument;
    FILE* file = std::fopen(fileName, "rb");
    if (file == nullptr) return kOpenFailed;
    const int loaded = [&]() -> int {
      uint32_t magic = 0, version = 0, records = 0;
      if (!ReadWord(file, &magic) || !ReadWord(file, &version) || !ReadWord(file, &records)) return kTruncatedInput;
      if (magic != kMagic) return kFormatError;
      if ((version >> 16) > 1) return kUnsupportedLayout;
      version_ = version;
      uint64_t walked = 0;
      // Each record is an 8-byte head (type, length) and its body: with R = 20, one record of
      // length 12 moves walked to 20 and ends the loop. The 64-bit sum keeps a length near 2^32
      // from wrapping. Seeking past the end of a file succeeds, which is why R is compared with
      // the loaded length further down.
      while (walked < records) {
        uint32_t type = 0, length = 0;
        if (!ReadWord(file, &type) || type > 1) return kTruncatedInput;
        if (!ReadWord(file, &length) || length > records) return kTruncatedInput;
        if (std::fseek(file, length, SEEK_CUR) != 0) return kTruncatedInput;
        walked += uint64_t{length} + 8;
      }
      SetValid(true);
      if (int read = LoadFromFile(file, true, 0); read != kOk) return read;
      // Records that run past the file.
      if (uint64_t{kHeaderSize} + records > GetDataLength()) return kFormatError;
      return kOk;
    }();
    std::fclose(file);
    if (loaded != kOk) return loaded;
    SetSourceName(fileName);
    if (int fixed = FixTrailerCrc(); fixed != kOk) return fixed;
    return VerifySignature(Any, true);
  }();
  SetValid(result == kOk);
  return result;
}

int OSExtFileImage::LoadFromMemory(const uint8_t* bytes, uint32_t length) {
  SetValid(true);
  const int result = [&]() -> int {
    if (bytes == nullptr) return kFailed;
    if (length < kHeaderSize || ReadLE32(bytes) != kMagic) return kFormatError;
    if ((ReadLE32(bytes + 4) >> 16) > 1) return kUnsupportedLayout;
    // With R = 20 the total is 20 + 12 + 184 = 216 bytes. The sum is 64-bit so a huge R cannot
    // wrap; once length >= total holds, the casts to 32 bits lose nothing. Input beyond the total
    // is ignored.
    const uint64_t total = uint64_t{ReadLE32(bytes + 8)} + kHeaderSize + kTailSize;
    if (length < total) return kFormatError;
    if (int set = SetDataLength(static_cast<uint32_t>(total)); set != kOk) return set;
    CopyIn(bytes, static_cast<uint32_t>(total));
    SetSourceName("memory");
    return VerifySignature(Any, true);
  }();
  SetValid(result == kOk);
  return result;
}

int OSExtFileImage::SetRegionsFromMap(const MemoryMap& map) {
  MemoryRegion region;
  const int found = map.GetOSExtRegion(region);
  return PlaceInOwnRegion(*this, map, found, region);
}

int OSExtFileImage::WriteFile(const char* fileName) {
  if (!IsValid()) return kFailed;
  if (fileName == nullptr) return kBadArgument;
  platform::AtomicFileWriter writer(fileName);
  if (writer.file() == nullptr) return kOpenFailed;
  // A failed save returns before Commit, so Commit is reached only after the whole image was
  // written.
  if (int result = SaveToFile(writer.file()); result != kOk) return result;
  return writer.Commit() ? kOk : kShortWrite;
}

void OSExtFileImage::Dump(Notifier* notifier, int level) const {
  if (notifier == nullptr || !IsValid()) return;
  notifier->Print("OS Extended:\n");
  if (level > 1) notifier->Print("    Data Length:       0x%X\n", GetDataLength());
  notifier->Print("\n");
}

void OSExt::Dump(Notifier* notifier, int /*level*/) const {
  if (notifier == nullptr || !metrics_) return;
  notifier->Print("OSExt");
  notifier->Print(present_ ? " * Present *\n" : " * Not present *\n");
  notifier->Print("\n");
}

}  // namespace QOR_CFP
