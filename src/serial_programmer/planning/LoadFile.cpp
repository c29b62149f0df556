/*
 * Opens one load file as an ordinary module or, if that format does not open, as an OS image.
 * Whichever opens must pass its own acceptance checks before its sizes are copied out and the
 * LoadFile takes ownership of it. A refusal returns false with the reason in the message.
 */
#include "serial_programmer/planning/LoadFile.h"

#include "serial_programmer/entry/FlintmarkMessage.h"

namespace flintmark {

// Adds the 16-bit halves from the highest down: a high word of 0x00010002 and a low word of
// 0x00030004 give 1, 2, 3, 4.
void AddVersionParts(FlintmarkMessage* message, uint64_t version) {
  const uint32_t high = VersionHigh(version), low = VersionLow(version);
  message->AddNumber(high >> 16);
  message->AddNumber(high & 0xFFFF);
  message->AddNumber(low >> 16);
  message->AddNumber(low & 0xFFFF);
}

namespace {

bool Fail(FlintmarkMessage* error, uint32_t id, const char* text = nullptr) {
  error->Set(id);
  if (text) error->AddText(text);
  return false;
}

// High words compared as signed, low words as unsigned.
bool Lower(uint64_t a, uint64_t b) {
  // A high word of 0xFFFFFFFF counts as -1 and ranks below 0; low words matter only when the high
  // words are equal.
  const int32_t ah = static_cast<int32_t>(VersionHigh(a)), bh = static_cast<int32_t>(VersionHigh(b));
  return ah != bh ? ah < bh : VersionLow(a) < VersionLow(b);
}

}  // namespace

bool OpenLoadFile(const char* path, bool keepRelocations, const DeviceFacts& device, LoadFile* out,
                  FlintmarkMessage* error, const std::function<void()>& onModule) {
  std::shared_ptr<FileBytes> bytes;
  const ImageFileRead read = ReadImageFile(path, &bytes);
  if (read == ImageFileRead::kCannotOpen) return Fail(error, planning_message::kCannotOpen, path);
  *out = LoadFile{};
  auto module = std::make_unique<PeModule>();
  if (read == ImageFileRead::kRead && module->Open(bytes, keepRelocations)) {
    // Set before the callback and Accept, so the version is filled in even when the module is then
    // refused.
    out->version = module->Version();
    if (onModule) onModule();
    if (!module->Accept(kFamilyCode, path, error)) return false;
    out->deviceBytes = module->DeviceSize();
    out->thunkBytes = module->ThunkBytes();
    out->ramBytes = module->RamBytes();
    out->module = std::move(module);
    return true;
  }
  auto os = std::make_unique<OsImage>();
  if (read != ImageFileRead::kRead || !os->Open(bytes)) return Fail(error, planning_message::kInvalidFileType);
  if (os->IsScrambled() && !device.acceptsScrambledOs) return Fail(error, planning_message::kNoScrambledOs);
  // A minimum of all ones refuses every OS image, whatever its version; without hasMinimumOs no
  // minimum applies.
  if (device.hasMinimumOs && (device.minimumOs == ~uint64_t{0} || Lower(os->Version(), device.minimumOs))) {
    Fail(error, planning_message::kOsTooOld);
    AddVersionParts(error, device.minimumOs);
    return false;
  }
  // The size must be a whole number of 64 KB units: 0x30000 passes and 0x30800 is refused.
  if (os->DeviceSize() % 0x10000 != 0) {
    Fail(error, planning_message::kOsNeedsNewerProgrammer);
    AddVersionParts(error, os->Version());
    return false;
  }
  if (!os->SetThunkBlocks(device.thunkBlocks)) return Fail(error, planning_message::kThunkRefused);
  out->version = os->Version();
  out->deviceBytes = os->DeviceSize();
  out->ramBytes = os->TrailerWord(trailer_offsets::kRamBytes);
  // Only the OS path sets this, and LoadCheck finds the OS among its nodes by the value being
  // non-zero.
  out->fixedRam = os->TrailerWord(trailer_offsets::kOsRamSize);
  out->os = std::move(os);
  return true;
}

}  // namespace flintmark
