/*
 * Implements the function table a host receives from StartLibrary, on top of one process-wide
 * state that holds the notifier, the serial link and the load session. Open creates the link and
 * then the session, and Close takes them down in the opposite order. Long operations store their
 * parameters in the session and post a command, so the call returns before the work is done;
 * planning and the direct link calls run on the caller's thread. Entries that need the session
 * check for it under the library's lock, and nearly all work runs inside Guarded, which turns an
 * exception into a plain failure value.
 */
#include "serial_programmer/entry/FlintmarkLibrary.h"

#include <cstring>
#include <memory>
#include <mutex>

#include "serial_programmer/entry/SessionNotifier.h"
#include "serial_programmer/images/ImageFileDescription.h"
#include "serial_programmer/link/BootLink.h"
#include "serial_programmer/planning/LoadCheck.h"
#include "serial_programmer/session/LoadSession.h"

namespace flintmark {

namespace {

// Member order matters when the state is destroyed: members go in reverse order, so the session
// goes before the link it uses, and both go before the notifier.
struct LibraryState {
  SessionNotifier notifier;
  // Guards the session's existence; held across Open and Close.
  std::recursive_mutex lock;
  bool sessionOpen = false;
  // True while Close has released the lock to wait for the worker; it turns a second Close away
  // during that time.
  bool closing = false;
  // Remembers that Open already asked for the configuration, which makes a later ReadConfiguration
  // answer 0.
  bool readConfiguration = false;
  std::unique_ptr<BootLink> link;
  std::unique_ptr<LoadSession> session;
  // What the session's Start returned. Close waits for a completion only when this is set.
  bool workerRunning = false;
  SerialTiming* timing = nullptr;
};

// Lives as long as the library is loaded: a host that frees the library
// gets its memory back.
LibraryState& State() {
  // Built on first use, which C++ makes thread-safe, so no entry depends on an earlier
  // initialisation call.
  static LibraryState state;
  return state;
}

// Runs the body with the open session, or answers `closed`.
template <typename Result, typename Body>
Result WithSession(Result closed, Body body) {
  // The body runs with the lock held, so Close can't destroy the session under it. An exception in
  // the body releases the lock on its way out to Guarded.
  LibraryState& state = State();
  std::lock_guard<std::recursive_mutex> hold(state.lock);
  if (!state.sessionOpen || !state.session) return closed;
  return body(*state.session);
}

// The caller must hold the library's lock and have checked that a session is open, because the
// session is taken from the shared state without another test. The order is fixed: the notifier is
// prepared and the parameters are stored before Post, since the worker may pick up the command at
// once. Resetting the completion after Post could wipe out the signal of an operation that had
// already finished.
void StartOperation(LoadSession&, FlintmarkOperation operation, SessionCommand command,
                    const std::function<void(LoadSession&)>& store = {}) {
  LibraryState& state = State();
  state.notifier.SetOperation(operation);
  state.notifier.ResetCompletion();
  if (store) store(*state.session);
  state.session->Post(command);
}



constexpr uint32_t kDeviceBlockAddress = 0x03B30000;
constexpr uint32_t kDeviceBlockSize = 24;
constexpr uint32_t kDeviceBlockSignature = 0xF4AA87E3;

// No exception may cross the interface: a failure inside answers as the
// entry's failure value.
template <typename Result, typename Body>
Result Guarded(Result failure, Body body) noexcept {
  // Wraps the lock and the session check as well as the work, so a failed allocation or a failed
  // lock is also answered with `failure`.
  try {
    return body();
  } catch (...) {
    return failure;
  }
}

// Needs no session. The version must match exactly, so a host built for a newer interface is
// refused just like one built for an older one.
FlintmarkBool CheckInterface(uint32_t reserved, uint32_t version, uint32_t apiTag, uint32_t callbackTag) {
  return reserved == 0 && version == FLINTMARK_INTERFACE_VERSION && apiTag == FLINTMARK_API_TABLE_TAG &&
         callbackTag == FLINTMARK_CALLBACK_TABLE_TAG;
}

FlintmarkBool Open(int32_t port, const char* password, FlintmarkBool keepTrying, FlintmarkBool readConfiguration) {
  return Guarded<FlintmarkBool>(0, [&]() -> FlintmarkBool {
    LibraryState& state = State();
    std::lock_guard<std::recursive_mutex> hold(state.lock);
    // One session at a time: a second Open answers 0 and leaves the running session and its
    // notifier settings alone.
    if (state.sessionOpen) return 0;
    state.notifier.SetOperation(kOperationOpen);
    state.notifier.ResetCompletion();
    auto link = std::make_unique<BootLink>(port, kSessionSpeed, password, keepTrying != 0,
                                           BootLink::PortFactory(), state.timing);
    // The link stays local until its port is open, so a failure here destroys it and leaves no
    // session behind.
    if (!link->OpenPort()) return 0;
    state.link = std::move(link);
    // The session is built on the link stored just above, so the link must be in place first and
    // must outlive it.
    state.session = std::make_unique<LoadSession>(state.notifier, *state.link);
    state.readConfiguration = readConfiguration != 0;
    // Checked and open before the worker's connect can start.
    state.session->Engine().EnableFamilyCheck();
    state.sessionOpen = true;
    // Open still answers 1 when the worker doesn't start. No command is posted then, and Close
    // knows not to wait.
    state.workerRunning = state.session->Start();
    if (state.workerRunning) state.session->Post(state.readConfiguration ? kCommandConnectAndRead : kCommandConnect);
    return 1;
  });
}

void Touch() {
  // The void entries return a dummy int because Guarded and WithSession need a value. Without a
  // session nothing happens, and the host isn't told.
  Guarded<int>(0, [] {
    return WithSession(0, [](LoadSession& s) {
      StartOperation(s, kOperationTouch, kCommandTouch);
      return 0;
    });
  });
}

uint32_t GetInfo(int32_t selector) {
  return Guarded<uint32_t>(0, [&] { return WithSession(0u, [&](LoadSession& s) { return s.Info(selector); }); });
}

void Load(const LoadListEntry* list, uint32_t fileSectors, uint32_t osSectors, uint32_t blocks1K, uint32_t blocks4K,
          uint32_t thunkBlocks, FlintmarkBool keepRelocations) {
  Guarded<int>(0, [&] {
    return WithSession(0, [&](LoadSession& s) {
      // SetLoad receives these five numbers by position, so their order here is part of the call.
      const uint32_t values[5] = {fileSectors, osSectors, blocks1K, blocks4K, thunkBlocks};
      StartOperation(s, kOperationLoad, kCommandLoad,
                     [&](LoadSession& session) { session.SetLoad(list, values, keepRelocations != 0); });
      return 0;
    });
  });
}

// Only stores the options: no command is posted, and the notifier's current operation and
// completion stay as they are.
void SetLoadOptions(FlintmarkBool wipeFileArea, FlintmarkBool wipeApplications, const LoadListEntry* removals) {
  Guarded<int>(0, [&] {
    return WithSession(0, [&](LoadSession& s) {
      s.SetOptions(wipeFileArea != 0, wipeApplications != 0, removals);
      return 0;
    });
  });
}

const ConfigurationEntry* GetResult() {
  return Guarded<const ConfigurationEntry*>(nullptr, [] {
    return WithSession<const ConfigurationEntry*>(nullptr, [](LoadSession& s) { return s.Result(); });
  });
}

// Works in two locked steps with an unlocked wait between them. The first marks the session as
// closing and stops the link; the second destroys the session and the link. Other entries still
// find the session during the wait, since `sessionOpen` stays true until the end.
FlintmarkBool Close() {
  return Guarded<FlintmarkBool>(0, []() -> FlintmarkBool {
    LibraryState& state = State();
    bool waitForWorker = false;
    {
      std::lock_guard<std::recursive_mutex> hold(state.lock);
      if (!state.sessionOpen || state.closing) return 0;
      state.closing = true;
      state.session->StopLink();
      // Copied while the lock is held, because the wait below runs without it.
      waitForWorker = state.workerRunning;
    }
    // Not under the library's lock: the last callbacks may still call in.
    if (waitForWorker) state.notifier.WaitCompletion();
    std::lock_guard<std::recursive_mutex> hold(state.lock);
    state.notifier.SetOperation(kOperationClose);
    // The session goes before the link is used again and destroyed, since it works on that link.
    state.session.reset();
    // The worker is gone: the link may end the device session in peace.
    state.link->SetStop(false);
    // Decides only the return value. The state is cleared either way, so a new Open is possible
    // even when the link reports a failed close.
    const bool closed = state.link->Close();
    state.link.reset();
    state.sessionOpen = false;
    state.closing = false;
    state.workerRunning = false;
    return closed ? 1 : 0;
  });
}

// Loading and saving report the same operation to the notifier; only the posted command tells them
// apart. The name is stored before the command is posted.
void StartFileSystem(const char* name, SessionCommand command) {
  Guarded<int>(0, [&] {
    return WithSession(0, [&](LoadSession& s) {
      StartOperation(s, kOperationFileSystem, command, [&](LoadSession& session) { session.SetFileName(name); });
      return 0;
    });
  });
}

void LoadFileSystem(const char* name) { StartFileSystem(name, kCommandLoadFileSystem); }

void SaveFileSystem(const char* name) { StartFileSystem(name, kCommandSaveFileSystem); }

// Works without a session and without the library's lock. The description it returns is given back
// through FreeImageFileInfo.
ImageFileInfo* GetImageFileInfo(const char* fileName, FlintmarkBool keepRelocations) {
  return Guarded<ImageFileInfo*>(nullptr, [&] { return DescribeImageFile(fileName, keepRelocations != 0); });
}

void FreeImageFileInfo(ImageFileInfo* info) { ReleaseImageFileInfo(info); }

// Plans on the caller's thread, on the session's device data (the host
// calls these only while no operation runs). False with the message
// through the out pointers when the plan fails.
bool PlanCopy(LoadSession& session, bool startEmpty, const LoadListEntry* loadList, const LoadListEntry* removals,
              bool keepRelocations, bool checkImports, uint32_t* messageId, const FlintmarkMessageArgument** arguments,
              uint64_t* flash, uint64_t* thunk) {
  LoadEngine& engine = session.Engine();
  LoadCheck check(engine.Facts(), keepRelocations);
  // The message lives in the session rather than in this function, so the argument array handed to
  // the host outlasts the call. Clearing it here invalidates the array from an earlier planning
  // call.
  FlintmarkMessage& message = session.PlanningMessage();
  message.Clear();
  bool ok = check.Plan(engine.Planner().DeviceViews(), startEmpty, loadList, removals);
  if (ok) {
    *flash = check.DeviceBytes();
    *thunk = check.ThunkBytes();
    // The sizes are already written at this point, so a plan that fails only on its imports still
    // reports them.
    if (checkImports) ok = check.CheckImports();
  }
  if (!ok) {
    // Moved out of the local check before the arguments are taken, as pointers into `check` would
    // dangle after the return.
    message = std::move(check.Message());
    *messageId = message.Id();
    *arguments = message.Arguments();
  } else {
    *messageId = 0;
    *arguments = nullptr;
  }
  return ok;
}

// Caps instead of truncating: 0x100000000 becomes 0xFFFFFFFF, where a plain cast would give 0.
uint32_t Clamped32(uint64_t value) { return value > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(value); }

// Plans without checking imports. A 0 can mean a failed plan or a size of zero; the message id,
// non-zero for a reported failure, tells them apart. With no session, or with a null out pointer,
// nothing is written.
uint32_t GetLoadSize(FlintmarkBool startEmpty, const LoadListEntry* loadList, const LoadListEntry* removals,
                     uint32_t* messageId, const FlintmarkMessageArgument** arguments, FlintmarkBool keepRelocations) {
  return Guarded<uint32_t>(0, [&] {
    return WithSession(0u, [&](LoadSession& s) -> uint32_t {
      if (!messageId || !arguments) return 0;
      uint64_t flash = 0, thunk = 0;
      if (!PlanCopy(s, startEmpty != 0, loadList, removals, keepRelocations != 0, false, messageId, arguments, &flash,
                    &thunk))
        return 0;
      return Clamped32(flash);
    });
  });
}

FlintmarkBool CheckLoad(FlintmarkBool startEmpty, const LoadListEntry* loadList, const LoadListEntry* removals,
                        uint32_t* flashBytes, uint32_t* thunkBytes, uint32_t* messageId,
                        const FlintmarkMessageArgument** arguments, FlintmarkBool keepRelocations) {
  return Guarded<FlintmarkBool>(0, [&] {
    return WithSession<FlintmarkBool>(0, [&](LoadSession& s) -> FlintmarkBool {
      if (!flashBytes || !thunkBytes || !messageId || !arguments) return 0;
      uint64_t flash = 0, thunk = 0;
      // Both sizes are written to the host even when this fails. They stay 0 if the plan itself
      // failed and hold the planned sizes if only the import check did.
      const bool ok = PlanCopy(s, startEmpty != 0, loadList, removals, keepRelocations != 0, true, messageId,
                               arguments, &flash, &thunk);
      *flashBytes = Clamped32(flash);
      *thunkBytes = Clamped32(thunk);
      return ok ? 1 : 0;
    });
  });
}

FlintmarkBool ReadConfiguration() {
  return Guarded<FlintmarkBool>(0, [] {
    LibraryState& state = State();
    std::lock_guard<std::recursive_mutex> hold(state.lock);
    // Tests more than WithSession does, so it takes the lock itself. The flag isn't set here, so a
    // session opened without the configuration may ask again.
    if (!state.sessionOpen || state.readConfiguration || !state.workerRunning) return 0;
    StartOperation(*state.session, kOperationConfiguration, kCommandReadConfiguration);
    return 1;
  });
}

FlintmarkBool SendCommandZ() {
  return Guarded<FlintmarkBool>(0, [] {
    // Goes straight to the link on the caller's thread, not through the worker's commands.
    return WithSession<FlintmarkBool>(0, [](LoadSession& s) { return s.Engine().Link().SendCommandZ() ? 1 : 0; });
  });
}

FlintmarkBool ReadDeviceBlock(uint8_t* valid, uint32_t* value) {
  return Guarded<FlintmarkBool>(0, [&] {
    return WithSession<FlintmarkBool>(0, [&](LoadSession& s) -> FlintmarkBool {
      if (!valid || !value) return 0;
      uint8_t block[kDeviceBlockSize];
      // A failed read leaves both outputs untouched. After a good read the entry answers 1 even if
      // the signature differs: `valid` carries that result, and the value is taken from the
      // block's last four bytes, 20 to 23, in either case.
      if (!s.Engine().Link().ReadMemory(kDeviceBlockAddress, sizeof block, block, &s)) return 0;
      *valid = LoadWord(block) == kDeviceBlockSignature ? 1 : 0;
      *value = LoadWord(block + 20);
      return 1;
    });
  });
}

DeviceImageInfo** ListDeviceImages() {
  return Guarded<DeviceImageInfo**>(nullptr, [] {
    return WithSession<DeviceImageInfo**>(nullptr, [](LoadSession& s) { return s.ListDeviceImages(); });
  });
}

}  // namespace

uint32_t LayoutInfo(int32_t selector, const LayoutSummary& s, uint32_t hardwareId) {
  switch (selector) {
    case 0: return FLINTMARK_INTERFACE_VERSION;
    case 1: return s.loadStateMarker;
    case 2: return s.osAppsBytes;
    case 3: return s.fileAreaBytes;
    case 4: return s.unusedBytes;
    case 5: return hardwareId;
    // A fixed answer, which as an unsigned word is 0xFFFFFFF8.
    case 6: return static_cast<uint32_t>(-8);
    case 7: return s.blocks1K;
    case 8: return s.blocks4K;
    // Widened to 32 bits before multiplying: 2 blocks give 131072. With no blocks the answer is
    // 16380, not 0.
    case 9: return s.thunkBlocks != 0 ? uint32_t{s.thunkBlocks} * 65536u : 16380u;
    default: return 0;
  }
}

SessionNotifier& LibraryNotifier() { return State().notifier; }

void SetLibraryTiming(SerialTiming* timing) {
  std::lock_guard<std::recursive_mutex> hold(State().lock);
  State().timing = timing;
}

FlintmarkBool StartLibrary(const FlintmarkHostCallbacks* callbacks, FlintmarkApi* api) {
  if (!callbacks || !api) return 0;
  // Filled by position, so the order must follow the fields of FlintmarkApi; an entry out of place
  // would hand the host the wrong function.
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
