#include "serial_programmer/entry/FlintmarkLibrary.h"

#include <mutex>

#include "serial_programmer/entry/SessionNotifier.h"
#include "serial_programmer/images/ImageFileDescription.h"

namespace flintmark {

namespace {

struct LibraryState {
  SessionNotifier notifier;
  std::mutex lock;
  bool sessionOpen = false;
  bool readConfiguration = false;
};

// Lives as long as the library is loaded: a host that frees the library
// gets its memory back.
LibraryState& State() {
  static LibraryState state;
  return state;
}

bool SessionOpen() {
  std::lock_guard<std::mutex> hold(State().lock);
  return State().sessionOpen;
}

// No exception may cross the interface: a failure inside answers as the
// entry's failure value.
template <typename Result, typename Body>
Result Guarded(Result failure, Body body) noexcept {
  try {
    return body();
  } catch (...) {
    return failure;
  }
}

FlintmarkBool CheckInterface(uint32_t reserved, uint32_t version, uint32_t apiTag, uint32_t callbackTag) {
  return reserved == 0 && version == FLINTMARK_INTERFACE_VERSION && apiTag == FLINTMARK_API_TABLE_TAG &&
         callbackTag == FLINTMARK_CALLBACK_TABLE_TAG;
}

// The device session and its worker are not part of this build: Open
// cannot start one, and every entry below answers as with no session.
FlintmarkBool Open(int32_t, const char*, FlintmarkBool, FlintmarkBool) { return 0; }

void Touch() {}

uint32_t GetInfo(int32_t selector) {
  return Guarded<uint32_t>(0, [&] { return SessionOpen() ? LayoutInfo(selector, LayoutSummary{}, 0) : 0u; });
}

void Load(const LoadListEntry*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, FlintmarkBool) {}

void SetLoadOptions(FlintmarkBool, FlintmarkBool, const LoadListEntry*) {}

const ConfigurationEntry* GetResult() { return nullptr; }

FlintmarkBool Close() { return SessionOpen() ? 1 : 0; }

void LoadFileSystem(const char*) {}

void SaveFileSystem(const char*) {}

ImageFileInfo* GetImageFileInfo(const char* fileName, FlintmarkBool keepRelocations) {
  return Guarded<ImageFileInfo*>(nullptr, [&] { return DescribeImageFile(fileName, keepRelocations != 0); });
}

void FreeImageFileInfo(ImageFileInfo* info) { ReleaseImageFileInfo(info); }

uint32_t GetLoadSize(FlintmarkBool, const LoadListEntry*, const LoadListEntry*, uint32_t*,
                     const FlintmarkMessageArgument**, FlintmarkBool) {
  return 0;
}

FlintmarkBool CheckLoad(FlintmarkBool, const LoadListEntry*, const LoadListEntry*, uint32_t*, uint32_t*, uint32_t*,
                        const FlintmarkMessageArgument**, FlintmarkBool) {
  return 0;
}

FlintmarkBool ReadConfiguration() { return 0; }

FlintmarkBool SendCommandZ() { return 0; }

FlintmarkBool ReadDeviceBlock(uint8_t*, uint32_t*) { return 0; }

DeviceImageInfo** ListDeviceImages() { return nullptr; }

}  // namespace

uint32_t LayoutInfo(int32_t selector, const LayoutSummary& s, uint32_t hardwareId) {
  switch (selector) {
    case 0: return FLINTMARK_INTERFACE_VERSION;
    case 1: return s.loadStateMarker;
    case 2: return s.osAppsBytes;
    case 3: return s.fileAreaBytes;
    case 4: return s.unusedBytes;
    case 5: return hardwareId;
    case 6: return static_cast<uint32_t>(-8);
    case 7: return s.blocks1K;
    case 8: return s.blocks4K;
    case 9: return s.thunkBlocks != 0 ? uint32_t{s.thunkBlocks} * 65536u : 16380u;
    default: return 0;
  }
}

SessionNotifier& LibraryNotifier() { return State().notifier; }

FlintmarkBool StartLibrary(const FlintmarkHostCallbacks* callbacks, FlintmarkApi* api) {
  if (!callbacks || !api) return 0;
  static const FlintmarkApi kApi = {CheckInterface,   Open,           Touch,           GetInfo,
                                    Load,             SetLoadOptions, GetResult,       Close,
                                    LoadFileSystem,   SaveFileSystem, GetImageFileInfo, FreeImageFileInfo,
                                    GetLoadSize,      CheckLoad,      ReadConfiguration, SendCommandZ,
                                    ReadDeviceBlock,  ListDeviceImages};
  LibraryState& state = State();
  state.notifier.SetCallbacks(*callbacks);
  *api = kApi;
  state.notifier.SetOperation(kOperationOpen);
  return 1;
}

}  // namespace flintmark
