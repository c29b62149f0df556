#pragma once
// A file of a load list, opened and checked for the connected device: an
// application module (accepted for the device's family) or else an OS
// image (scrambling, minimum version, size and thunk setting checked).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "serial_programmer/images/OsImage.h"
#include "serial_programmer/images/PeModule.h"

namespace flintmark {

class FlintmarkMessage;

namespace planning_message {
inline constexpr uint32_t kAuthenticating = 0x40000019;
inline constexpr uint32_t kNoScrambledOs = 0xc0000007;
inline constexpr uint32_t kUnresolvedImports = 0xc0000024;
inline constexpr uint32_t kInvalidFileType = 0xc000003b;
inline constexpr uint32_t kCannotOpen = 0xc0000040;
inline constexpr uint32_t kOsTooOld = 0xc0000044;
inline constexpr uint32_t kOsNeedsNewerProgrammer = 0xc0000048;
inline constexpr uint32_t kSpecifiedTwice = 0xc0000049;
inline constexpr uint32_t kThunkRefused = 0xc000004b;
}  // namespace planning_message

// What the device told about itself that decides whether a file fits it.
struct DeviceFacts {
  bool acceptsScrambledOs = true;          // boot code capability 3
  bool hasMinimumOs = false;               // capability 5
  uint64_t minimumOs = ~uint64_t{0};
  uint16_t thunkBlocks = 0;                // the flash geometry's
};

struct LoadFile {
  std::unique_ptr<PeModule> module;
  std::unique_ptr<OsImage> os;
  uint64_t version = 0;
  uint32_t deviceBytes = 0;
  uint32_t thunkBytes = 0;
  uint32_t ramBytes = 0;
  uint32_t fixedRam = 0;  // an OS's RAM range size (trailer offset 16)

  bool IsOs() const { return os != nullptr; }
  ImageFile* Image() const { return os ? static_cast<ImageFile*>(os.get()) : module.get(); }
  const std::string& Name() const { return Image()->Name(); }
};

// False with the error set. `onModule` runs when the file turned out to be
// a module, before its acceptance (the load reports a step then).
bool OpenLoadFile(const char* path, bool keepRelocations, const DeviceFacts& device, LoadFile* out,
                  FlintmarkMessage* error, const std::function<void()>& onModule = {});

// Version parts as messages carry them.
void AddVersionParts(FlintmarkMessage* message, uint64_t version);

}  // namespace flintmark
