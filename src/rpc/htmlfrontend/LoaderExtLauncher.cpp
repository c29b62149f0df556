/*
 * Runs the HTML application inside this process: it loads the host library, fills a parameter
 * object with paths, resource names and an argument string built from the settings, and blocks in
 * the library's start function. Meanwhile the latest launcher is registered in a process-wide
 * pointer, through which in-process clients find the engine. Making or destroying a launcher takes
 * the lock on that pointer exclusively, while an EngineHold shares it, so a launcher cannot go
 * while a client is being built on its engine.
 */
#include "rpc/htmlfrontend/LoaderExtLauncher.h"

#include <shared_mutex>

#include "foundation/encoding/ThreadCodePageText.h"
#include "foundation/text/LanguageTable.h"
#include "foundation/text/ResourceInstance.h"
#include "loader/engine/Loader.h"
#include "loader/settings/LoaderSettings.h"
#include "logging/clogger/CLogger.h"
#include "platform/module/Library.h"
#include "velcrest/VelcrestAbi.h"

namespace {

constexpr const char* kComponent = "LoaderExtLauncher::LauchExt";
constexpr const char* kHostLibrary = "velcrest.dll";

std::shared_mutex g_engineLock;
// The launcher that lives (the latest made); its engine is the process's.
const LoaderExtLauncher* g_launcher = nullptr;

std::u16string Wide(const std::string& text) { return ThreadCodePageToWide(text.c_str()); }

// Where the program's texts come from: the language table in use, else the
// program. Not cut at 260 characters: a cut path names another file.
std::string ResourceModulePath() {
  std::string path;
  HMODULE instance = GetResourceInstance();
  if (instance != GetProgramModule() && LanguageTablePath(instance, &path)) return path;
  if (!platform::ModuleFileName(nullptr, path)) path.clear();
  return path;
}

std::string ProgramPath() {
  std::string path;
  if (!platform::ModuleFileName(nullptr, path)) path.clear();
  return path;
}

// No window of another program is found here: a class names none.
uintptr_t TopLevelWindowOfClass(const std::string&) { return 0; }

// Writes key:"value" with no separator after it and no escaping, so a value must not hold a double
// quote. USB with 0 becomes USB:"0".
void AppendField(std::u16string* text, const char* key, const std::u16string& value) {
  *text += Wide(key);
  *text += u":\"";
  *text += value;
  *text += u"\"";
}

void AppendNumber(std::u16string* text, const char* key, long long value) {
  AppendField(text, key, Wide(std::to_string(value)));
}

}  // namespace

// A thread must not make or destroy a launcher while it has a hold, because both wait for every
// shared hold to end.
LoaderExtLauncher::EngineHold::EngineHold() { g_engineLock.lock_shared(); }

LoaderExtLauncher::EngineHold::~EngineHold() { g_engineLock.unlock_shared(); }

LoaderExtLauncher::LoaderExtLauncher(const LoaderSettings& settings, Loader& engine)
    : settings_(settings), engine_(engine) {
  std::unique_lock<std::shared_mutex> hold(g_engineLock);
  g_launcher = this;
}

LoaderExtLauncher::~LoaderExtLauncher() {
  std::unique_lock<std::shared_mutex> hold(g_engineLock);
  if (g_launcher == this) g_launcher = nullptr;
}

// The unused parameter makes the caller show that it has the shared lock, without which g_launcher
// could change during the read.
Loader* LoaderExtLauncher::Engine(EngineHold&) { return g_launcher ? &g_launcher->engine_ : nullptr; }

bool LoaderExtLauncher::IsHostAvailable() {
  // LaunchExt loads the library again and looks up its entries itself, so true here does not
  // promise that a launch succeeds.
  HMODULE library = win::LoadLibraryA(kHostLibrary);
  if (!library) return false;
  win::FreeLibrary(library);
  return true;
}

bool LoaderExtLauncher::BuildArgumentString(std::u16string* text, const std::string& commandLine) const {
  const LoaderSettings& s = settings_;
  text->clear();
  if (s.defaultUsb) {
    AppendNumber(text, "USB", 0);
  } else if (s.useUsb) {
    AppendNumber(text, "USB", s.pin);
  }
  // A device of kind 0 is left out, a serial one is written as 0 and any other by its PIN in
  // decimal. A serial source and a target with PIN 4660 give MODE:"1"SRC:"0"DST:"4660".
  if (s.switchDeviceMode > 0) {
    AppendNumber(text, "MODE", 1);
    if (s.sourceDevice.kind != 0)
      AppendNumber(text, "SRC", s.sourceDevice.kind == ConnectParams::kSerial ? 0 : s.sourceDevice.pin);
    if (s.targetDevice.kind != 0)
      AppendNumber(text, "DST", s.targetDevice.kind == ConnectParams::kSerial ? 0 : s.targetDevice.pin);
  }
  if (s.versionCheck) AppendNumber(text, "VERCHECK", 1);
  if (s.provision) AppendNumber(text, "PROVISON", 1);  // the application reads this spelling
  if (s.provision && s.autoKeyGen) AppendNumber(text, "KEYGEN", 1);
  // Zero is a real value here and is written; only a negative number leaves the field out. The
  // close timeout below works the same way.
  if (s.forceLoad >= 0) AppendNumber(text, "UPDATEDECLINES", s.forceLoad);
  if (s.backupMode == 1 || s.backupMode == 2) AppendNumber(text, "AUTOBACKUP", 1);
  if (s.autoCloseDelay >= 0) AppendNumber(text, "CLOSETIMEOUT", s.autoCloseDelay);
  if (s.provision) AppendNumber(text, "PROVISION", 1);
  // This field and INVOKER are written whatever the settings, which is why the text is never
  // empty.
  AppendNumber(text, "WEVON", s.wevon ? 1 : 0);
  AppendNumber(text, "INVOKER", s.invoker == 1 || s.invoker == 2 ? s.invoker : 0);
  if (s.wevon && s.invoker == 1 && !commandLine.empty()) {
    // The value stands between double quotes: one inside would end it and
    // could add fields of its own.
    if (commandLine.find('"') != std::string::npos) {
      LOG_PRINT(kComponent, 10, "SORVANEARG omitted: the command line holds a double quote");
    } else {
      AppendField(text, "SORVANEARG", Wide(commandLine));
    }
  }
  if (s.flowUpdate) {
    AppendField(text, "FLOW", u"UPDATE");
  } else if (s.flowModify) {
    AppendField(text, "FLOW", u"MODIFY");
  }
  return !text->empty();
}

int LoaderExtLauncher::LaunchExt(const std::string& commandLine) {
  // 1-2.
  HMODULE library = win::LoadLibraryA(kHostLibrary);
  if (!library) {
    LOG_PRINT(kComponent, 1, "Failed to load velcrest.dll");
    return -1;
  }
  auto create = reinterpret_cast<VelcrestCreateAppParams>(win::GetProcAddress(library, VELCREST_CREATE_APP_PARAMS));
  auto start = reinterpret_cast<VelcrestStartApp>(win::GetProcAddress(library, VELCREST_START_APP));
  const char* missing = !create ? VELCREST_CREATE_APP_PARAMS : !start ? VELCREST_START_APP : nullptr;
  if (missing) {
    LOG_PRINT(kComponent, 1, "Invalid velcrest.dll - missing entry %s", missing);
    win::FreeLibrary(library);
    return -1;
  }
  // 3.
  VelcrestAppParams* params = create();
  // Each operation used below is checked once here, so the later calls need no checks of their
  // own.
  if (!params || !params->operations || !params->operations->SetString || !params->operations->SetNumber ||
      !params->operations->Release) {
    LOG_PRINT(kComponent, 1, "Invalid velcrest.dll - no application parameters");
    win::FreeLibrary(library);
    return -1;
  }
  const VelcrestAppParamsOperations& op = *params->operations;
  const auto setString = [&](int32_t index, const std::u16string& value) { op.SetString(params, index, value.c_str()); };
  const auto setNumber = [&](int32_t index, int32_t value) { op.SetNumber(params, index, value); };
  setString(0, Wide(ResourceModulePath()));
  setString(1, Wide(ProgramPath()));
  setString(2, u"Sorvane");
  setString(3, u"IDI_APP");
  setString(4, u"sorvane.html");
  setString(5, u"sorvane.dll");
  setString(7, u"Software\\Orvanta\\Driftwhale\\Loader");
  setNumber(2, 0x031801E0);
  setNumber(3, 0x03180000);
  setNumber(4, 1);
  std::u16string arguments;
  if (BuildArgumentString(&arguments, commandLine)) setString(6, arguments);
  // A window handle wins over a class name. With neither, numbers 0 and 1 are not set at all.
  const bool byHandle = settings_.parentWindow != 0;
  if (byHandle || !settings_.parentClass.empty()) {
    const uintptr_t parent = byHandle ? settings_.parentWindow : TopLevelWindowOfClass(settings_.parentClass);
    setNumber(0, static_cast<int32_t>(parent));
    if (!settings_.nonModal) setNumber(1, 1);
  }
  // 4-5.
  engine_.SetInvocationMode(settings_.switchDeviceMode >= 1 ? 8 : 7);
  start(params);
  // 6. A client the application left behind must not call into the
  // library once it is gone.
  if (engine_.GetSink()) {
    LOG_PRINT(kComponent, 10, "The HTML application left a client: the engine's callbacks end here");
    engine_.SetSink(nullptr);
  }
  // Release is code inside the library, so it has to run before the library is freed.
  op.Release(params);
  win::FreeLibrary(library);
  return 0;
}
