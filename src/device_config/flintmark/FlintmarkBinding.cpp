/*
 * Finds, loads and starts the serial programmer library and turns its callbacks into calls on one
 * notifier object. getFlintmark creates the single binding; its Load hands the library a callback
 * table and receives the function table in return. Only a binding that passed the interface check
 * is published in g_instance. The callbacks carry no context argument, so they reach the notifier
 * through g_instance, and one that arrives before the binding is published does nothing.
 */
#include "device_config/flintmark/FlintmarkBinding.h"

#include <mutex>
#include <string>

#include "foundation/registry/RegKey.h"
#include "platform/module/Library.h"

namespace {

// Atomic because the forwarders and the first check in getFlintmark read it without taking
// g_createLock.
std::atomic<FlintmarkBinding*> g_instance{nullptr};
std::mutex g_createLock;

// Each forwarder reads the instance and its notifier once, at the time of
// the call, and does nothing when either is missing.
FlintmarkNotifier* CurrentNotifier() {
  FlintmarkBinding* binding = g_instance.load();
  return binding ? binding->GetNotifier() : nullptr;
}

void ForwardStatus(int32_t connected) {
  if (FlintmarkNotifier* notifier = CurrentNotifier()) notifier->OnStatus(connected != 0);
}

void ForwardIdle() {
  if (FlintmarkNotifier* notifier = CurrentNotifier()) notifier->OnIdle();
}

void ForwardProgress(uint32_t messageId, const FlintmarkMessageArgument* arguments, int32_t overallPercent,
                     int32_t stepPercent) {
  if (FlintmarkNotifier* notifier = CurrentNotifier())
    notifier->OnProgress(messageId, arguments, overallPercent, stepPercent);
}

void ForwardOpenDone(uint32_t messageId, const FlintmarkMessageArgument* arguments) {
  if (FlintmarkNotifier* notifier = CurrentNotifier()) notifier->OnOpenDone(messageId, arguments);
}

void ForwardLoadDone(uint32_t messageId, const FlintmarkMessageArgument* arguments) {
  if (FlintmarkNotifier* notifier = CurrentNotifier()) notifier->OnLoadDone(messageId, arguments);
}

void ForwardTouchDone(uint32_t messageId, const FlintmarkMessageArgument* arguments) {
  if (FlintmarkNotifier* notifier = CurrentNotifier()) notifier->OnTouchDone(messageId, arguments);
}

const char* ForwardGetPassword(int32_t triesLeft) {
  FlintmarkNotifier* notifier = CurrentNotifier();
  // Without a notifier the answer is null, the same value a notifier returns to give up.
  return notifier ? notifier->GetPassword(triesLeft) : nullptr;
}

void ForwardConfigurationDone(uint32_t messageId, const FlintmarkMessageArgument* arguments) {
  if (FlintmarkNotifier* notifier = CurrentNotifier()) notifier->OnConfigurationDone(messageId, arguments);
}

// The trusted library folders first; then the folder the registry names,
// for this one load only (its checks are LoadLibraryFromFolder's).
void* FindLibrary() {
  if (void* library = win::LoadLibraryA(FlintmarkBinding::kLibraryName)) return library;
  RegKey key(win::HKEY_LOCAL_MACHINE, FlintmarkBinding::kRegistryKey, false, win::KEY_READ);
  std::string folder;
  // A missing value and an empty one both end the search, which Load reports as kNotFound.
  if (!key.QueryString(FlintmarkBinding::kRegistryValue, &folder) || folder.empty()) return nullptr;
  return platform::LoadLibraryFromFolder(folder, FlintmarkBinding::kLibraryName);
}

}  // namespace

FlintmarkBinding* FlintmarkBinding::Current() { return g_instance.load(); }

int FlintmarkBinding::Load() {
  library_ = FindLibrary();
  if (!library_) return kNotFound;
  auto start = reinterpret_cast<FlintmarkStartFunction>(win::GetProcAddress(library_, "Start"));
  // From here the library was found, so a missing "Start", a failed start, a missing
  // CheckInterface or a refused check all end as kUnusable.
  int result = kUnusable;
  if (start) {
    // The table is a member and not a local, so its address stays good for as long as the binding
    // exists.
    callbacks_ = FlintmarkHostCallbacks{};
    callbacks_.OnStatus = ForwardStatus;
    callbacks_.OnIdle = ForwardIdle;
    callbacks_.OnProgress = ForwardProgress;
    callbacks_.OnOpenDone = ForwardOpenDone;
    callbacks_.OnLoadDone = ForwardLoadDone;
    callbacks_.OnTouchDone = ForwardTouchDone;
    callbacks_.OnFileSystemDone = nullptr;  // the file-system operations are not used
    callbacks_.GetPassword = ForwardGetPassword;
    callbacks_.OnConfigurationDone = ForwardConfigurationDone;
    functions_ = FlintmarkApi{};
    // The order matters: `start` fills functions_, so CheckInterface can be tested and called only
    // after it has succeeded.
    if (start(&callbacks_, &functions_) && functions_.CheckInterface &&
        functions_.CheckInterface(0, FLINTMARK_INTERFACE_VERSION, FLINTMARK_API_TABLE_TAG,
                                  FLINTMARK_CALLBACK_TABLE_TAG))
      result = kBound;
  }
  // functions_ may still hold pointers into the freed library; getFlintmark deletes the binding
  // after this result, so they are not used.
  if (result != kBound) {
    win::FreeLibrary(library_);
    library_ = nullptr;
  }
  return result;
}

FlintmarkBinding* getFlintmark(int* result) {
  if (FlintmarkBinding* existing = g_instance.load()) {
    if (result) *result = FlintmarkBinding::kBound;
    return existing;
  }
  // Two first callers must not both load and start the library.
  std::lock_guard<std::mutex> hold(g_createLock);
  // Looked up again under the lock, since another thread may have stored the binding while this
  // one waited.
  FlintmarkBinding* binding = g_instance.load();
  int outcome = FlintmarkBinding::kBound;
  if (!binding) {
    auto* fresh = new FlintmarkBinding();
    outcome = fresh->Load();
    if (outcome == FlintmarkBinding::kBound) {
      binding = fresh;
      // Stored only after Load has succeeded, so a thread that reads the pointer without the lock
      // finds a filled function table.
      g_instance.store(binding);  // kept, with the library, for the life of the process
    } else {
      delete fresh;
    }
  }
  if (result) *result = outcome;
  return binding;
}
