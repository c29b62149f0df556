/*
 * Connects to an ARM device over USB through the cfp engine and keeps the connection on a worker
 * thread. Connect starts the worker and waits for kResultReady; the worker opens the transport,
 * makes the engine, selects the RAM image and reports, then sleeps until kDisconnectRequest makes
 * it release both. Meanwhile the engine calls back into this object for progress, passwords and
 * logging. ScopedLock guards the connection state but is not held during image selection, so
 * Cancel and the watchdog can abort it.
 */
#include "programmers/arm/ARMProgrammer.h"

#include <algorithm>
#include <system_error>

#include "cfp/model/CFP.h"
#include "cfp/transport/USBDriver.h"
#include "device_config/arm/ARMBootromReport.h"
#include "foundation/registry/RegKey.h"
#include "foundation/text/ResourceInstance.h"
#include "logging/clogger/CLogger.h"
#include "platform/com/Apartment.h"
#include "platform/core/Wipe.h"
#include "programmers/EngineFactory.h"
#include "programmers/ProgrammerInstance.h"
#include "programmers/UsbEnumLockSeam.h"
#include "programmers/arm/ARMWatchdog.h"

namespace {

constexpr const char* kLogTag = "ARMProgrammer";
constexpr int kLogError = 1;
constexpr int kLogNotable = 10;
constexpr int kLogTrace = 20;

constexpr uint32_t kEnumLockWaitMs = 180000;
constexpr uint32_t kEnumLockReleaseAfterAttemptMs = 2000;
constexpr uint32_t kEnumLockReleaseAfterCloseMs = 10000;
constexpr int kUsbMinimumSeconds = 120;
constexpr int kOtherMinimumSeconds = 15;
constexpr int kHighestEngineLogLevel = 6;

constexpr int kTextUnspecified = 6257;
constexpr int kTextTryTheFollowing = 6409;
constexpr int kTextReconnectAdvice = 6403;

struct CaptionRow {
  int stage;
  int stringId;
};
constexpr CaptionRow kCaptions[] = {{0, 6169}, {2, 6170}, {3, 6171}, {4, 6168}, {5, 6172}, {6, 6161}};

// Both ends of the range are inclusive; an advice of 0 means none.
struct ErrorRow {
  int first;
  int last;
  int message;
  int advice;
};
// Searched from the top; the first row that holds the code wins.
constexpr ErrorRow kErrors[] = {
    {8, 11, 6173, 0},    {33, 42, 6249, 6410}, {13, 15, 6249, 6410}, {16, 20, 6175, 0}, {53, 54, 6176, 0},
    {52, 52, 6176, 0},   {55, 55, 6176, 0},    {66, 68, 6176, 0},    {28, 28, 6271, 0}, {27, 27, 6271, 0},
    {21, 21, 6176, 0},   {22, 22, 6177, 0},    {23, 23, 6178, 0},    {24, 24, 6179, 0}, {25, 25, 6180, 0},
    {56, 56, 6384, 0},   {58, 58, 6384, 0},
};

std::string Text(int stringId) {
  std::string text;
  LoadResourceString(static_cast<UINT>(stringId), &text);
  return text;
}

}  // namespace

ARMProgrammer* ARMProgrammer::GetInstance(int* result) {
  LOG_PRINT(kLogTag, kLogTrace, "Using cfp v%s", packedVersionToString(QOR_CFP::GetCFPVersion()).c_str());
  return ProgrammerInstance<ARMProgrammer>::Get(result);
}

void ARMProgrammer::ReleaseInstance() { ProgrammerInstance<ARMProgrammer>::Release(); }

ARMProgrammer::ARMProgrammer(ProgrammerClock& clock)
    : clock_(&clock), signals_(clock), deviceOS_(std::make_shared<ConnectedDeviceOS>()) {}

ARMProgrammer::~ARMProgrammer() {
  Disconnect();
  // Destroying a joinable std::thread terminates the process, so a worker that Disconnect did not
  // join is joined here.
  if (connectThread_.joinable()) connectThread_.join();
  WipePasswords();
}

// A missing, unreadable or too high level (above 6) leaves the default in place. This never fails,
// so ProgrammerInstance keeps the new object.
int ARMProgrammer::Initialize() {
  RegKey key;
  DWORD level = 0;
  if (key.Open(win::HKEY_CURRENT_USER, "Software\\Orvanta\\Driftwhale\\Loader", false, win::KEY_READ) &&
      key.QueryDWORD("CFPLogLevel", &level) && level <= kHighestEngineLogLevel)
    engineLogLevel_ = static_cast<int>(level);
  LOG_PRINT(kLogTag, kLogTrace, "Setting cfp log level: %d", engineLogLevel_);
  return kProgrammerSuccess;
}

// The signals hold their own clock pointer, so both are changed. The clock is not owned and must
// outlive its use here.
void ARMProgrammer::SetClock(ProgrammerClock& clock) {
  ScopedLock hold(*this);
  clock_ = &clock;
  signals_.SetClock(clock);
}

void ARMProgrammer::SetConsoleWatchdogMs(uint32_t ms) {
  ScopedLock hold(*this);
  consoleWatchdogMs_ = ms;
}

bool ARMProgrammer::IsConnected() const {
  ScopedLock hold(*this);
  return connected_;
}

// Clearing alone would only reset the length and leave the characters in the buffer, so the wipe
// comes first.
void ARMProgrammer::WipePasswords() {
  ScopedLock hold(*this);
  platform::WipeString(presetPassword_);
  presetPassword_.clear();
  platform::WipeString(passwordAnswer_);
  passwordAnswer_.clear();
}

// --- Error texts ---------------------------------------------------------------

std::string ARMProgrammer::GetErrorText(int code, bool withSuffix) {
  int message = kTextUnspecified;
  int advice = 0;
  // Code 35 falls into the row 33 to 42 and gets message 6249 with advice 6410; code 12 is in no
  // row and keeps the unspecified text.
  for (const ErrorRow& row : kErrors)
    if (code >= row.first && code <= row.last) {
      message = row.message;
      advice = row.advice;
      break;
    }
  std::string text = Text(message);
  if (withSuffix) text += FormatErrorSuffix(ErrorSuffixStyle::Arm, static_cast<uint32_t>(code));
  if (advice) text += "\n\r\n\r" + Text(kTextTryTheFollowing) + "\n\r" + Text(advice);
  return text;
}

// Codes 33 to 42 count as a lost connection. For others the hint is left untouched.
bool ARMProgrammer::IsConnectionError(int code, std::string* hint) {
  if (code < 33 || code > 42) return false;
  if (hint) *hint = Text(kTextReconnectAdvice);
  return true;
}

bool ARMProgrammer::CheckResult(int code) {
  if (code == 0) return true;
  // Built before the lock is taken, so other threads do not wait for the resource lookups.
  const std::string text = GetErrorText(code, true);
  {
    ScopedLock hold(*this);
    lastError = text;
  }
  LOG_PRINT(kLogTag, kLogError, "cfp operation failed (%d): \"%s\"", code, text.c_str());
  return false;
}

// --- Connection ----------------------------------------------------------------

int ARMProgrammer::Connect(ConnectParams params, int timeoutSeconds) {
  if (IsConnected()) return kProgrammerFailed;  // the running connection stays
  // The worker of a failed attempt has already ended.
  if (connectThread_.joinable()) connectThread_.join();
  // The caller's time-out is only ever raised: over USB, 30 becomes 120 seconds while 300 stays.
  const int bounded =
      std::max(timeoutSeconds, params.kind == ConnectParams::kUsb ? kUsbMinimumSeconds : kOtherMinimumSeconds);
  {
    ScopedLock hold(*this);
    watchdogTimeout_ = static_cast<uint32_t>(bounded) * 1000u;
  }
  LOG_PRINT(kLogTag, kLogNotable, "Initializing cfp connection, timeout=%d sec", bounded);
  // Flags may be left from an earlier attempt, since a failed one sets kDisconnectRequest even if
  // its worker is not waiting for it. A leftover would end the new connection at once or make
  // Connect read an old result.
  signals_.Reset(kDisconnectRequest);
  signals_.Reset(kResultReady);
  try {
    connectThread_ = std::thread(&ARMProgrammer::ConnectionWorker, this, params);
  } catch (const std::system_error&) {
    return kProgrammerFailed;
  }
  // No limit is needed for the result itself: the worker sets the flag after success and failure
  // alike, and the watchdog aborts an engine that takes too long.
  signals_.Wait(1u << kResultReady, SignalSet::kNoLimit);
  int result = 0;
  bool connected = false;
  {
    ScopedLock hold(*this);
    result = workerResult_;
    connected = connected_;
  }
  if (!connected || result != 0) {
    // Covers a worker that is connected but reported an error; one that is not connected skips its
    // wait and just ends.
    signals_.Set(kDisconnectRequest);
    connectThread_.join();
  }
  return result;
}

void ARMProgrammer::ConnectionWorker(ConnectParams params) {
  // COM is initialised per thread, so the worker does it for itself and undoes it at its end.
  win::CoInitializeEx(nullptr, win::COINIT_MULTITHREADED);
  const int result = ConnectionBody(params);
  {
    ScopedLock hold(*this);
    // Stored before kResultReady is set, because Connect reads it as soon as it wakes.
    workerResult_ = result;
  }
  signals_.Set(kResultReady);
  if (IsConnected()) {
    // Waiting here keeps the connection up and lets the thread that made the engine release it
    // too.
    signals_.Wait(1u << kDisconnectRequest, SignalSet::kNoLimit);
    if (IsConnected()) {
      const bool usb = params.kind == ConnectParams::kUsb;
      if (usb) ProgrammerUsbEnumLock().Lock(kEnumLockWaitMs);
      ReleaseEngine();
      // The lock stays held for 10 seconds after the close, time for the device to enumerate
      // again.
      if (usb) ProgrammerUsbEnumLock().Unlock(kEnumLockReleaseAfterCloseMs);
    }
  }
  win::CoUninitialize();
}

int ARMProgrammer::ConnectionBody(const ConnectParams& params) {
  {
    ScopedLock hold(*this);
    if (connected_) return kProgrammerFailed;
    hasBootromData_ = false;
  }
  const bool usb = params.kind == ConnectParams::kUsb;
  // No other process may re-enumerate while the device moves from its
  // bootrom to the RAM loader.
  if (usb) ProgrammerUsbEnumLock().Lock(kEnumLockWaitMs);
  const int result = ConnectionSteps(params);
  if (usb) ProgrammerUsbEnumLock().Unlock(kEnumLockReleaseAfterAttemptMs);
  // The passwords live no longer than the attempt.
  WipePasswords();
  return result;
}

// GetPassword draws on this later: pin and kind go into the question to the user, and the given
// password is the first answer.
void ARMProgrammer::BeginAttempt(const ConnectParams& params) {
  ScopedLock hold(*this);
  lastParams_ = params;
  platform::WipeString(presetPassword_);
  presetPassword_ = params.password;
}

int ARMProgrammer::ConnectionSteps(const ConnectParams& params) {
  BeginAttempt(params);
  if (params.kind != ConnectParams::kUsb) return kProgrammerFailed;
  EngineFactory& factory = EngineFactory::Current();
  std::unique_ptr<QOR_CFP::USBDriver> transport = factory.CreateUSBDriver(this);
  if (!transport) {
    LOG_PRINT(kLogTag, kLogError, "Unable to acquire USB interface");
    return kProgrammerFailed;
  }
  if (!CheckResult(transport->Open(u"GUID", params.deviceGuid.c_str(), params.deviceGuid.c_str())))
    return kProgrammerFailed;

  uint32_t watchdogMs = 0;
  {
    ScopedLock hold(*this);
    watchdogMs = watchdogTimeout_;
  }
  std::unique_ptr<QOR_CFP::CFP> engine = factory.CreateCFP(transport.get(), this, 0, nullptr, 0);
  if (!engine) {
    LOG_PRINT(kLogTag, kLogError, "Unable to create the cfp engine");
    // The members do not own the transport yet, so ReleaseEngine would not close it.
    transport->Close();
    return kProgrammerFailed;
  }
  // Ownership moves to engine_ below; this pointer lets the long call run without the lock.
  QOR_CFP::CFP* running = engine.get();
  {
    ScopedLock hold(*this);
    transport_ = std::move(transport);
    engine_ = std::move(engine);
  }
  // Started once the engine is there, so that a time-out always has a call
  // to abort.
  ARMWatchdog watchdog(*clock_, watchdogMs, [this] { AbortEngine(); });
  int result = kProgrammerFailed;
  if (CheckResult(running->SelectDefaultRamImage(-1, -1, false, false))) {
    const QOR_CFP::Bootrom* bootrom = running->GetBootrom();
    uint16_t vendor = 0;
    bool present = false;
    // The call must succeed, the id must be present and it must be at least 100. So 99 is stored
    // as 0, and 100 is kept.
    const bool vendorKnown = running->GetVendorID(&vendor, &present) == 0 && present && vendor >= 100;
    ScopedLock hold(*this);
    identitySource_ = 2;
    // A non-zero override wins over the id the hardware reports.
    hardwareId_ = bootrom->GetHWIDOverride() ? bootrom->GetHWIDOverride() : bootrom->GetHardwareID();
    // Values below 100 are no vendor ids.
    vendorId_ = vendorKnown ? vendor : 0;
    // Set under the same lock as the ids and the snapshot, so no thread that checks under the lock
    // finds a connection with half of its data.
    connected_ = true;
    TakeSnapshot();
    result = kProgrammerSuccess;
  }
  // Stopped after success as well, or the time-out would later abort a working connection.
  watchdog.Stop();
  if (!IsConnected()) ReleaseEngine();
  return result;
}

// Takes both owners out under the lock and shuts them down outside it. Cancel and AbortEngine
// therefore find either a live engine or none, and do not wait for the shutdown.
void ARMProgrammer::ReleaseEngine() {
  std::unique_ptr<QOR_CFP::CFP> engine;
  std::unique_ptr<QOR_CFP::USBDriver> transport;
  {
    // Cancel reaches the engine under the lock.
    ScopedLock hold(*this);
    engine = std::move(engine_);
    transport = std::move(transport_);
    connected_ = false;
  }
  // The engine goes first because it was built on the transport's raw pointer; the destruction
  // below keeps the same order.
  if (engine) engine->Disconnect();
  if (transport) transport->Close();
  engine.reset();
  transport.reset();
}

// The watchdog's time-out action. Holding the lock keeps ReleaseEngine from taking the engine away
// during the abort.
void ARMProgrammer::AbortEngine() {
  ScopedLock hold(*this);
  if (engine_) engine_->Abort();
}

// Releases nothing itself: it wakes the worker, which does, and returns once that thread has
// ended.
int ARMProgrammer::Disconnect() {
  if (!IsConnected()) return kProgrammerNotConnected;
  signals_.Set(kDisconnectRequest);
  if (connectThread_.joinable()) connectThread_.join();
  return kProgrammerSuccess;
}

void ARMProgrammer::Cancel() {
  ScopedLock hold(*this);
  // The engine exists while connected and during an attempt; an attempt
  // would otherwise wait for its device until the watchdog fires.
  if (!engine_) return;
  LOG_PRINT(kLogTag, kLogError, "Aborting cfp operation (cancelled)");
  engine_->Abort();
}

// --- Engine callbacks ----------------------------------------------------------

void ARMProgrammer::Progress(int stage, int value, int) {
  if (!sink) return;
  int stringId = 0;
  // A stage without a row, such as 1, is reported with an empty message.
  for (const CaptionRow& row : kCaptions)
    if (row.stage == stage) stringId = row.stringId;
  auto progress = std::make_unique<LoaderProgress>();
  progress->kind = LoaderProgress::kStep;
  progress->currentStep = value;
  progress->totalSteps = 100;
  if (stringId) progress->message = Text(stringId);
  sink->OnProgress(std::move(progress));
}

const char* ARMProgrammer::GetPassword(int triesLeft) {
  PasswordRequest request;
  {
    ScopedLock hold(*this);
    // The device asks on every channel it opens. When the count of attempts
    // has not dropped since the last answer, that answer was taken and is
    // given again; a refused one is never repeated.
    if (!passwordAnswer_.empty() && triesLeft >= answerTries_) {
      answerTries_ = triesLeft;
      return passwordAnswer_.c_str();
    }
    platform::WipeString(passwordAnswer_);
    passwordAnswer_.clear();
    if (!presetPassword_.empty()) {
      // A password given in advance is tried once.
      passwordAnswer_ = std::move(presetPassword_);
      // A moved-from string may still hold its characters, so it is wiped explicitly.
      platform::WipeString(presetPassword_);
      presetPassword_.clear();
      answerTries_ = triesLeft;
      return passwordAnswer_.c_str();
    }
    // The 0 says that the maximum number of attempts is not known.
    request = PasswordRequest{lastParams_.pin, lastParams_.kind, 0, triesLeft};
  }
  if (!sink) return nullptr;
  // Asked without the lock, because this blocks until the user answers and Cancel needs the lock
  // meanwhile.
  const char* answer = sink->OnPasswordRequired(request);
  ScopedLock hold(*this);
  // Copied because the sink's text is valid only until its next request. A null and an empty
  // answer both end as null, which gives up.
  passwordAnswer_ = answer ? answer : "";
  answerTries_ = triesLeft;
  return passwordAnswer_.empty() ? nullptr : passwordAnswer_.c_str();
}

void ARMProgrammer::Log(int level, const char* text) {
  // While logging is enabled, an engine level of 3 drops messages of level 4 and above.
  if (GlobalLogger().IsLoggingEnabled() && level > engineLogLevel_) return;
  // The text is passed as an argument, so percent signs in it are not taken for format
  // conversions.
  LOG_PRINT(kLogTag, level, "%s", text ? text : "");
}
