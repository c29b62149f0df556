// Set-up, registry configuration and periodic refresh of the levelled
// debug logger.

#include "logging/debuglog/DebugLogConfig.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/text/NarrowToWide.h"
#include "foundation/registry/Registry.h"
#include "foundation/text/WideToNarrow.h"
#include "logging/debuglog/DebugLog.h"
#include "logging/debuglog/DebugLogger.h"
#include "platform/threading/Wait.h"

namespace {

// Fills the process-wide logger and its four standard sinks with settings, from a registry key or
// from a DebugLogSettings record, and starts the logger thread. Each set-up call first makes sure
// that thread is not running, then writes the texts and paths, then reads the remaining values,
// and last installs the sinks and starts. The order matters because several switches take their
// default from a text stored earlier, such as the debug file path or the syslog hosts. Once
// running, the logger calls back into Refresh, which reads part of the key again and opens or
// closes sinks to match. The level and encoding setters change the logger directly and also store
// their value under its key.
std::u16string Widen(const char* text) {
  if (!text) return {};
  NarrowToWide wide(text, false);
  return wide.Text() ? std::u16string(wide.Text()) : std::u16string();
}

// A null pointer becomes an empty string, which the set-up code treats as "not given".
std::u16string Wide(const WCHAR* text) { return text ? std::u16string(text) : std::u16string(); }

// A DWORD of another registry type counts as missing.
bool Dword(const Registry& key, const char* name, DWORD* value) { return key.GetDword(name, value); }

// A level above 15 counts as missing.
bool Level(const Registry& key, const char* name, int32_t* level) {
  // The output is written only on success, so callers preset it with their default and may ignore
  // the result.
  DWORD value = 0;
  if (!Dword(key, name, &value) || value > 15) return false;
  *level = static_cast<int32_t>(value);
  return true;
}

// Any non-zero DWORD counts as true. On failure the flag keeps its old value, so a caller that
// reuses one variable has to test the result.
bool Flag(const Registry& key, const char* name, bool* flag) {
  DWORD value = 0;
  if (!Dword(key, name, &value)) return false;
  *flag = value != 0;
  return true;
}

bool WideString(const Registry& key, const char* name, std::u16string* out, DWORD units) {
  // One unit more than asked for leaves room for the terminating zero: 260 gives a buffer of 261.
  std::vector<WCHAR> buffer(units + 1, 0);
  if (!key.GetString(Widen(name).c_str(), buffer.data(), units + 1)) return false;
  *out = buffer.data();
  return true;
}

// A plain function whose address StartAndWait can give the logger; it leads back to the one
// configuration object.
void RefreshHook(DebugLogger& logger) { DebugLogConfig::Instance().Refresh(logger); }

// The logger for a set-up, or null while its thread runs: the texts and
// sink switches a set-up writes then belong to that thread, and the
// periodic refresh reads the key anyway.
DebugLogger* IdleLogger() {
  DebugLogger* logger = DebugLogger::Instance();
  return logger && !logger->IsRunning() ? logger : nullptr;
}

// Starts the logger thread and, when asked, waits until it has set up its sinks.
bool StartAndWait(DebugLogger& logger, bool wait) {
  // Sinks, file date and refresh hook are put in place before Start, while no logger thread can be
  // using them.
  DebugLogConfig::Instance().InstallSinks(logger);
  logger.SetFileDateToday();
  logger.SetPeriodicRefresh(&RefreshHook);
  if (!logger.Start()) return false;
  if (!wait) return true;
  // Looks every 100 ms without a time limit. The wait ends with success once the logger reports
  // itself started, or with failure when its thread has ended before that.
  while (!logger.Started()) {
    if (!logger.IsRunning()) return false;
    win::Sleep(100);
  }
  return true;
}

}  // namespace

// The trailing parentheses zero the buffers, so a new record holds three empty strings. The sizes
// include the terminating zero: 257 bytes take 256 characters.
DebugLogSettings::DebugLogSettings()
    : applicationName(new char[257]()), syslogHosts(new char[2048]()), debugFilePath(new char[257]()) {}

// The record owns the three buffers: fill them in place, since a pointer set to other memory would
// be passed to delete[] here.
DebugLogSettings::~DebugLogSettings() {
  delete[] applicationName;
  delete[] syslogHosts;
  delete[] debugFilePath;
}

// The initialiser runs once, on the first call, even when several threads arrive together, so no
// caller gets a syslog sink without its two defaults.
DebugLogConfig& DebugLogConfig::Instance() {
  // Left alive at exit: the logger thread may still write through the
  // sinks until the logger's own static destructor stops it.
  static DebugLogConfig* config = [] {
    auto* made = new DebugLogConfig;
    made->syslog.SetBlocking(true);
    made->syslog.SetHeader(true);
    return made;
  }();
  return *config;
}

void DebugLogConfig::RestoreDefaults() {
  // Each sink is destroyed and built again at the same address, so pointers from StandardSink stay
  // the same. A sink still in use by the logger would be pulled away under it.
  std::destroy_at(&eventLog);
  std::construct_at(&eventLog);
  std::destroy_at(&console);
  std::construct_at(&console);
  std::destroy_at(&syslog);
  std::construct_at(&syslog);
  std::destroy_at(&debugFile);
  std::construct_at(&debugFile);
  // The same two defaults that Instance sets on the first creation; keep both places alike.
  syslog.SetBlocking(true);
  syslog.SetHeader(true);
}

DebugLogSink* DebugLogConfig::StandardSink(DebugLogSinkKind kind) {
  switch (kind) {
    case DebugLogSinkKind::EventLog:
      return &eventLog;
    case DebugLogSinkKind::Console:
      return &console;
    case DebugLogSinkKind::Syslog:
      return &syslog;
    case DebugLogSinkKind::DebugFile:
      return &debugFile;
  }
  // Reached only for a value outside the four kinds.
  return nullptr;
}

void DebugLogConfig::InstallSinks(DebugLogger& logger) {
  for (int slot = 0; slot < kDebugLogSinkCount; ++slot) {
    // The slot number is used directly as the sink kind, so the kinds have to be numbered from 0
    // without gaps.
    const auto kind = static_cast<DebugLogSinkKind>(slot);
    if (!logger.Sink(kind)) logger.SetSink(kind, StandardSink(kind));
  }
}

// Refresh uses this to decide whether it may open or close a standard sink or only note its new
// switch value. A slot filled by someone else's sink gives false.
bool DebugLogConfig::Installed(const DebugLogger& logger, DebugLogSinkKind kind) {
  return logger.Sink(kind) == StandardSink(kind);
}

// Expects keyPath, registry root and debugFilePath to be set already. For a missing value some
// settings keep what the logger or sink holds, such as the size limit and auto roll, while others
// fall back to a fixed default, such as facility 0 and a 60 second event log threshold.
void DebugLogConfig::ReadConfiguration(DebugLogger& logger) {
  logger.syslogHosts.clear();
  // The fallback in case the key cannot be opened or holds no DebugLogIdent.
  logger.ident = logger.defaultIdent;
  if (!logger.keyPath.empty()) {
    Registry key(logger.keyPath.c_str(), logger.registryRootCurrentUser, false);
    if (key.Open()) {
      int32_t level = logger.DefaultLevel();
      Level(key, "DebugLogLevel", &level);
      int32_t eventLevel = logger.EventLogLevel(), syslogLevel = logger.SyslogLevel();
      int32_t consoleLevel = logger.ConsoleLevel();
      Level(key, "EventLogLevel", &eventLevel);
      Level(key, "SysLogLevel", &syslogLevel);
      // A valid console level alone turns the console on; ConsoleLogEnabled, read afterwards, has
      // the last word. With level 4 and ConsoleLogEnabled 0 the console stays off.
      if (Level(key, "ConsoleLogLevel", &consoleLevel)) console.SetEnabled(true);
      logger.SetLevels(level, eventLevel, syslogLevel, consoleLevel);
      bool flag = false;
      if (Flag(key, "ConsoleLogEnabled", &flag)) console.SetEnabled(flag);
      std::vector<char> hosts(2048, 0);
      // Has to come before the SysLogEnabled line below, whose default is "on when there are
      // hosts".
      if (key.GetString("SysLogHost", hosts.data(), 2048)) logger.syslogHosts = hosts.data();
      // Shared by the reads that follow, so it may hold an earlier setting's number; each use
      // depends on the success of its own Dword call.
      DWORD value = 0;
      syslog.SetFacility(Dword(key, "SysLogFacility", &value) ? static_cast<int32_t>(value) : 0);
      if (Flag(key, "BlockingSyslog", &flag)) syslog.SetBlocking(flag);
      if (Flag(key, "AddSyslogHeader", &flag)) syslog.SetHeader(flag);
      syslog.SetEnabledValue(Flag(key, "SysLogEnabled", &flag) ? flag : !logger.syslogHosts.empty());
      if (Dword(key, "DebugLogSize", &value)) logger.debugFileSizeLimit = static_cast<int32_t>(value);
      if (Flag(key, "DebugLogAutoRoll", &flag)) logger.autoRoll = flag;
      // Without DebugLogEnabled the file is on exactly when a path is known, which is why the
      // set-up calls store the path first.
      logger.SetDebugFileEnabled(Flag(key, "DebugLogEnabled", &flag) ? flag : !logger.debugFilePath.empty());
      if (Flag(key, "DebugLogDailyFile", &flag)) logger.SetDailyFile(flag);
      logger.dailyFileAge = Dword(key, "DebugLogMaxDailyFileAge", &value) ? static_cast<int32_t>(value) : 0;
      logger.SetQueueLimit(Dword(key, "DebugLogMaxEventQueue", &value) ? static_cast<int32_t>(value) : 0);
      // An encoding above 2 is a bad value: plain text, as when missing.
      logger.SetEncodingValue(Dword(key, "DebugLogEncoding", &value) && value <= 2 ? value : 0);
      if (Flag(key, "EventLogEnabled", &flag)) eventLog.SetEnabledValue(flag);
      std::u16string ident;
      if (WideString(key, "DebugLogIdent", &ident, 260)) logger.ident = ident;
      logger.SetEventLogTimeThreshold(Dword(key, "EventLogTimeThreshold", &value) ? value : 60);
    }
  }
  logger.SetLevels(-1, -1, -1, -1);  // recomputes the highest level
}

// Unlike ReadConfiguration, most missing values here go back to a default, so deleting one from
// the key takes effect at the next refresh. Host list, file path, size limit, auto roll, daily
// file, queue limit, facility and ident are not read again and keep their set-up values.
void DebugLogConfig::Refresh(DebugLogger& logger) {
  if (logger.keyPath.empty()) return;
  Registry key(logger.keyPath.c_str(), logger.registryRootCurrentUser, false);
  // A key that cannot be opened leaves the current settings as they are, rather than resetting
  // them to defaults.
  if (!key.Open()) return;
  // These are the levels used when a value is missing or above 15: 2 for the event log, 3 for the
  // console, and the logger's default level for file and syslog.
  int32_t level = logger.DefaultLevel(), eventLevel = 2, syslogLevel = logger.DefaultLevel(), consoleLevel = 3;
  Level(key, "DebugLogLevel", &level);
  Level(key, "EventLogLevel", &eventLevel);
  Level(key, "SysLogLevel", &syslogLevel);
  // The console follows the presence of a valid level, so removing ConsoleLogLevel turns it off
  // unless ConsoleLogEnabled says otherwise.
  console.SetEnabled(Level(key, "ConsoleLogLevel", &consoleLevel));
  logger.SetLevels(level, eventLevel, syslogLevel, consoleLevel);
  bool flag = false;
  if (Flag(key, "ConsoleLogEnabled", &flag)) console.SetEnabled(flag);

  DWORD value = 0;
  logger.dailyFileAge = Dword(key, "DebugLogMaxDailyFileAge", &value) ? static_cast<int32_t>(value) : 0;
  logger.SetEncodingValue(Dword(key, "DebugLogEncoding", &value) && value <= 2 ? value : 0);
  syslog.SetBlocking(Flag(key, "BlockingSyslog", &flag) ? flag : true);
  syslog.SetHeader(Flag(key, "AddSyslogHeader", &flag) ? flag : true);

  const bool syslogOn = Flag(key, "SysLogEnabled", &flag) ? flag : !logger.syslogHosts.empty();
  // The form that takes the logger acts on the sink and is kept for the installed one; a sink not
  // in its slot only has the value stored.
  if (Installed(logger, DebugLogSinkKind::Syslog))
    syslog.SetEnabled(logger, syslogOn);
  else
    syslog.SetEnabledValue(syslogOn);

  const bool fileOn = Flag(key, "DebugLogEnabled", &flag) ? flag : !logger.debugFilePath.empty();
  // Acts only on a change, so an unchanged setting does not close and reopen the file at each
  // refresh.
  if (logger.DebugFileEnabled() != fileOn) {
    const bool installed = Installed(logger, DebugLogSinkKind::DebugFile);
    if (fileOn) {
      // Turning on sets the switch first and then opens; turning off goes the other way round, so
      // the file is closed while its switch is still on.
      logger.SetDebugFileEnabled(true);
      if (installed) debugFile.ReopenDebugFile(logger);
    } else {
      if (installed) debugFile.CloseDebugFile(logger);  // with its end line
      logger.SetDebugFileEnabled(false);
    }
  }

  // Without EventLogEnabled the event log is on, even if an earlier refresh had turned it off.
  const bool eventOn = Flag(key, "EventLogEnabled", &flag) ? flag : true;
  if (Installed(logger, DebugLogSinkKind::EventLog))
    eventLog.SetEnabled(logger, eventOn);
  else
    eventLog.SetEnabledValue(eventOn);
  logger.SetEventLogTimeThreshold(Dword(key, "EventLogTimeThreshold", &value) ? value : 60);
}

bool DebugLogSetupW(const WCHAR* applicationName, const WCHAR* keyPath, bool currentUser,
                    const WCHAR* debugFilePath, DebugFileNotify* notify) {
  DebugLogger* logger = IdleLogger();
  if (!logger) return false;
  logger->applicationName = Wide(applicationName);
  logger->debugFilePath = Wide(debugFilePath);
  logger->keyPath = Wide(keyPath);
  logger->registryRootCurrentUser = currentUser;
  logger->SetFileNotify(notify);
  if (!logger->keyPath.empty()) {
    Registry key(logger->keyPath.c_str(), currentUser, false);
    if (key.Open()) {
      std::u16string path;
      // Once the key opens, its DebugLogFile replaces the path passed in, even when the value is
      // missing. A call with "C:\a.txt" and a key without DebugLogFile leaves the path empty, and
      // the file then stays off unless DebugLogEnabled is set.
      logger->debugFilePath = WideString(key, "DebugLogFile", &path, 260) ? path : std::u16string();
    }
  }
  // Comes after the path is settled, because the default of the file switch depends on it.
  DebugLogConfig::Instance().ReadConfiguration(*logger);
  return StartAndWait(*logger, true);
}

bool DebugLogSetup(const char* applicationName, const char* keyPath, bool currentUser, const char* debugFilePath,
                   DebugFileNotify* notify) {
  // Null arguments become empty strings, as in the wide form. The temporaries live until the call
  // returns, and DebugLogSetupW copies them into the logger's own strings.
  return DebugLogSetupW(Widen(applicationName).c_str(), Widen(keyPath).c_str(), currentUser,
                        Widen(debugFilePath).c_str(), notify);
}

namespace {

// `parentRootAlways`: the narrow form takes "LogRoot" over a given root.
bool SetupDaily(const std::u16string& defaultIdent, const std::u16string& applicationName,
                const std::u16string& keyPath, bool currentUser, const std::u16string& rootFolder,
                DebugFileNotify* notify, bool parentRootAlways, bool wait) {
  DebugLogger* logger = IdleLogger();
  if (!logger) return false;
  logger->dayFolderMode = true;
  // Only an instance number still at 0 is raised to 1; one set before the call is kept.
  if (logger->InstanceNumber() == 0) logger->SetInstanceValue(1);
  logger->defaultIdent = defaultIdent;
  logger->applicationName = applicationName;
  logger->keyPath = keyPath;
  logger->registryRootCurrentUser = currentUser;
  logger->SetFileNotify(notify);
  // Stays as the file path when no key path is given; otherwise the composed name further down
  // replaces it.
  logger->debugFilePath = rootFolder;
  if (!keyPath.empty()) {
    std::u16string root = rootFolder;
    // The shared values sit one level above the application's own key: for "Software\X\Y" the
    // parent is "Software\X". A key path without a backslash has no parent, and this step is
    // skipped.
    const size_t slash = keyPath.rfind(u'\\');
    if (slash != std::u16string::npos) {
      Registry parent(keyPath.substr(0, slash).c_str(), currentUser, false);
      if (parent.Open()) {
        std::u16string text;
        // With parentRootAlways a missing LogRoot also clears the root that was passed in, which
        // leads to the DebugLogFile fallback below. Without it, LogRoot is read only when no root
        // was given.
        if (root.empty() || parentRootAlways) root = WideString(parent, "LogRoot", &text, 260) ? text : u"";
        bool flag = true;
        // Day folders are on unless the parent key holds DailyLogFileFolder as 0.
        logger->dayFolder = Flag(parent, "DailyLogFileFolder", &flag) ? flag : true;
        logger->filePrefix = WideString(parent, "LogFilePrefix", &text, 260) ? text : u"";
      }
    }
    // Last source for the root: the folder part of the application's own DebugLogFile, so
    // "D:\Logs\app.txt" gives "D:\Logs". A file name without a backslash gives no folder.
    if (root.empty()) {
      Registry key(keyPath.c_str(), currentUser, false);
      std::u16string file;
      if (key.Open() && WideString(key, "DebugLogFile", &file, 260)) {
        const size_t cut = file.find_last_of(u"\\");
        root = cut == std::u16string::npos ? std::u16string() : file.substr(0, cut);
      }
    }
    // The daily root is kept without trailing separators, so "D:\Logs\" is stored as "D:\Logs";
    // the untrimmed root is used for the file path below.
    std::u16string trimmed = root;
    while (!trimmed.empty() && (trimmed.back() == u'/' || trimmed.back() == u'\\')) trimmed.pop_back();
    logger->dailyRootFolder = trimmed;
    std::u16string path = root;
    if (path.empty() || path.back() != u'\\') path += u'\\';
    // Root "D:\Logs", ident "A" and application "B" give "D:\Logs\_A_B.txt", with or without a
    // backslash at the end of the root.
    logger->debugFilePath = path + u"_" + defaultIdent + u"_" + applicationName + u".txt";
  }
  DebugLogConfig::Instance().ReadConfiguration(*logger);
  return StartAndWait(*logger, wait);
}

}  // namespace

bool DebugLogSetupDailyW(const WCHAR* defaultIdent, const WCHAR* applicationName, const WCHAR* keyPath,
                         bool currentUser, const WCHAR* rootFolder, DebugFileNotify* notify) {
  // The two flags keep a given root ahead of LogRoot and wait for the logger to report itself
  // started.
  return SetupDaily(Wide(defaultIdent), Wide(applicationName), Wide(keyPath), currentUser, Wide(rootFolder), notify,
                    false, true);
}

// True means only that the thread was started. Until the logger counts as started, log calls other
// than the Always forms drop their lines.
bool DebugLogSetupDailyW(const WCHAR* defaultIdent, const WCHAR* applicationName, const WCHAR* keyPath,
                         bool currentUser, const WCHAR* rootFolder) {
  return SetupDaily(Wide(defaultIdent), Wide(applicationName), Wide(keyPath), currentUser, Wide(rootFolder),
                    nullptr, false, false);
}

bool DebugLogSetupDaily(const char* defaultIdent, const char* applicationName, const char* keyPath,
                        bool currentUser, const char* rootFolder, DebugFileNotify* notify) {
  // Unlike the wide forms, the first flag lets the parent key's LogRoot override rootFolder.
  return SetupDaily(Widen(defaultIdent), Widen(applicationName), Widen(keyPath), currentUser, Widen(rootFolder),
                    notify, true, true);
}

// Takes its values from the record instead of calling ReadConfiguration, so the defaults that
// depend on other values are worked out here. The record is only read, and its texts are copied.
bool DebugLogSetupFromSettings(const DebugLogSettings& settings) {
  DebugLogger* logger = IdleLogger();
  if (!logger) return false;
  DebugLogConfig& config = DebugLogConfig::Instance();
  logger->applicationName = Widen(settings.applicationName);
  // Stored before the syslog switch is set below, which tests whether this list is empty.
  logger->syslogHosts = settings.syslogHosts ? settings.syslogHosts : "";
  logger->debugFilePath = Widen(settings.debugFilePath);
  logger->debugFileSizeLimit = settings.sizeLimit;
  logger->SetDailyFile(settings.dailyFile);
  logger->SetLevels(settings.debugFileLevel, settings.eventLogLevel, settings.syslogLevel, -1);
  config.syslog.SetFacility(static_cast<int32_t>(settings.syslogFacility));
  logger->SetQueueLimit(settings.queueLimit);
  logger->dailyFileAge = settings.dailyFileAge;
  config.syslog.SetBlocking(settings.blockingSyslog);
  config.syslog.SetHeader(settings.syslogHeader);
  // The record has no switch of its own: the default one, on with hosts.
  config.syslog.SetEnabledValue(!logger->syslogHosts.empty());
  logger->autoRoll = settings.autoRoll;
  logger->SetFileNotify(settings.fileNotify);
  // Goes through the public call, so an encoding above 2 is ignored and the logger keeps the one
  // it has.
  DebugLogSetEncoding(settings.encoding);
  // A level from 0 to 15 also turns the console on, and the record's default of 0 is one of them.
  // A caller who wants the console left alone sets a value outside the range, such as -1.
  if (settings.consoleLevel >= 0 && settings.consoleLevel <= 15) {
    logger->SetLevels(-1, -1, -1, settings.consoleLevel);
    config.console.SetEnabled(true);
  }
  logger->periodicRefresh = false;
  logger->SetLevels(-1, -1, -1, -1);
  return StartAndWait(*logger, true);
}

// The level is stored under HKEY_LOCAL_MACHINE whatever the root flag says.
bool DebugLogSetLevel(int32_t level) {
  DebugLogger* logger = DebugLogger::Instance();
  if (!logger || level < 0 || level > 15) return false;
  if (!logger->keyPath.empty()) {
    Registry key(logger->keyPath.c_str(), false, false);
    if (key.Open(true)) {
      // A failed write of the first value ends the call before the levels in memory change. The
      // second write's result is ignored, and a key that cannot be opened for writing does not
      // stop the change in memory.
      if (!key.SetDword("DebugLogLevel", static_cast<DWORD>(level))) return false;
      key.SetDword("SysLogLevel", static_cast<DWORD>(level));
    }
  }
  // The -1 arguments leave the event log and console levels as they are.
  logger->SetLevels(level, -1, level, -1);
  return true;
}

void DebugLogSetEncoding(uint32_t encoding) {
  DebugLogger* logger = DebugLogger::Instance();
  if (!logger || encoding > 2) return;
  // The value in memory is set first and counts even if the key cannot be opened or written; the
  // caller is not told of such a failure.
  logger->SetEncodingValue(encoding);
  if (logger->keyPath.empty()) return;
  Registry key(logger->keyPath.c_str(), false, false);
  if (key.Open(true)) key.SetDword("DebugLogEncoding", static_cast<DWORD>(encoding));
}
