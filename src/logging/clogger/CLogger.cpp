/*
 * Filters, formats and stores log lines. A message goes from Location through Log, which holds the
 * recursive lock_ to the end, into WriteLine and then to the listeners. WriteLine sends the line
 * to the open output or, before there is one, to the history ring. StartFileLog creates the dated
 * file, and OpenOutput drains the ring into it; Close ends logging and may delete the file.
 * Settings are read once, in the constructor.
 */
#include "logging/clogger/CLogger.h"

#include "logging/clogger/FoundationLoggerHooks.h"

#include <cstdarg>
#include <cstring>
#include <string_view>

#include "foundation/registry/RegKey.h"
#include "platform/filesystem/DirectoryApi.h"
#include "platform/filesystem/FileApi.h"
#include "platform/format/Printf.h"
#include "platform/threading/ThreadApi.h"
#include "platform/time/LocalTime.h"

namespace {

constexpr int kMaxLogNames = 99;       // the daily name and the numbered names 1 to 98
constexpr uint32_t kKeepLogFiles = 10;  // from this many earlier logs on, the oldest goes
// Written with "?\?" so no pair of question marks reads as a trigraph.
constexpr const char* kEarlierLogsPattern = "%s-(?\?\?\?-?\?-?\?)?\?\?\?\?.log";

// Changes ASCII letters only, so the result does not depend on the locale.
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string Upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = Upper(c);
  return upper;
}

// Formats into a line buffer of CLogger::kLineSize bytes, cut to one less.
void FormatInto(char (&buffer)[CLogger::kLineSize], const char* format, ...) {
  va_list args;
  va_start(args, format);
  win::_vsnprintf(buffer, CLogger::kLineSize - 1, format, args);
  va_end(args);
  // Sets the terminator by hand, so a text that fills the buffer still ends inside it.
  buffer[CLogger::kLineSize - 1] = '\0';
}

// Accepts both separators: "src\log/a.cpp" gives "a.cpp". A path ending in a separator gives "",
// and so does null.
const char* ShortFileName(const char* file) {
  if (!file) return "";
  const char* name = file;
  for (const char* p = file; *p; ++p)
    if (*p == '\\' || *p == '/') name = p + 1;
  return name;
}

// The folder part of a path, with its separator ("" when there is none).
std::string FolderOf(const std::string& path) {
  const size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

// Deletes the oldest earlier log when there are kKeepLogFiles or more. The
// first file found always counts; later ones only when not read-only.
void DeleteOldestLog(const std::string& pattern) {
  win::WIN32_FIND_DATAA data;
  HANDLE find = win::FindFirstFileA(pattern.c_str(), &data);
  if (find == win::INVALID_HANDLE_VALUE) return;
  uint32_t counted = 0;
  std::string oldest;
  win::FILETIME oldestTime{};
  bool first = true;
  do {
    // In a do-while loop, continue jumps to the FindNextFileA condition, so a skipped entry still
    // moves the search on.
    if (data.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY) continue;
    if (!first && (data.dwFileAttributes & win::FILE_ATTRIBUTE_READONLY)) continue;
    // The first file seeds the comparison, because oldestTime holds no real time until then.
    if (first || win::CompareFileTime(&data.ftLastWriteTime, &oldestTime) < 0) {
      oldest = data.cFileName;
      oldestTime = data.ftLastWriteTime;
    }
    first = false;
    ++counted;
  } while (win::FindNextFileA(find, &data));
  win::FindClose(find);
  // cFileName carries no folder, so the pattern's folder is put back in front. With 10 logs found
  // one goes, and the log opened next makes it 10 again; with 9 nothing is deleted.
  if (counted >= kKeepLogFiles) win::DeleteFileA((FolderOf(pattern) + oldest).c_str());
}

}  // namespace

// Orders by upper-cased bytes, then by length: "Loader" and "LOADER" count as the same entry, and
// "Package" sorts before "PackageDB".
bool CLogger::NoCaseLess::operator()(std::string_view a, std::string_view b) const {
  const size_t common = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < common; ++i) {
    const char x = Upper(a[i]), y = Upper(b[i]);
    // The unsigned casts keep bytes above 0x7F after ASCII whether or not char is signed.
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  }
  return a.size() < b.size();
}

void CLogger::Location::Print(const char* component, int32_t priority, const char* format, ...) {
  va_list args;
  va_start(args, format);
  logger_.Log(file_, line_, component, priority, format, args);
  va_end(args);
}

// Leaves va_end to the caller, who started the list.
void CLogger::Location::PrintV(const char* component, int32_t priority, const char* format, va_list args) {
  logger_.Log(file_, line_, component, priority, format, args);
}

CLogger::CLogger(HKEY root, const char* subKey) { ReadSettings(root, subKey ? subKey : "Logger"); }

CLogger::~CLogger() { Close(); }

// Each value is optional: a missing one leaves the member's default. No lock is taken, since this
// runs inside the constructor, before another thread can use the logger.
void CLogger::ReadSettings(HKEY root, const char* subKey) {
  RegKey key(root, subKey, false, win::KEY_READ);
  DWORD value = 0;
  if (key.QueryDWORD("MaxPriority", &value)) maxPriority_ = value;
  if (key.QueryDWORD("FilterMode", &value)) filterMode_ = static_cast<int32_t>(value);
  std::string text;
  if (filterMode_ != 0 && key.QueryString("FilterIDs", &text) && !text.empty()) {
    size_t start = 0;
    // Splits at semicolons without trimming: "A;B" gives "A" and "B", while "A;" gives "A" and an
    // empty entry, which matches messages logged with an empty or null component.
    for (;;) {
      const size_t end = text.find(';', start);
      const std::string piece = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
      filter_.insert(piece);
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  logType_ = kLogTypeNone;
  text.clear();
  if (key.QueryString("LogType", &text)) {
    const std::string type = Upper(text);
    logType_ = type == "FILE" ? kLogTypeFile : type == "PIPE" ? kLogTypePipe : type == "DEBUG" ? kLogTypeDebug : 0;
  }
  // LogToFile counts only when LogType is absent or names no known type.
  if (logType_ == kLogTypeNone && key.QueryDWORD("LogToFile", &value) && value != 0) logType_ = kLogTypeFile;
  if (key.QueryDWORD("LoggingEnabled", &value)) loggingEnabled_.store(static_cast<int32_t>(value));
  if (key.QueryDWORD("HistoryBuffer", &value)) {
    history_.SetCapacity(value);
    // Read back from the ring, because SetCapacity ignores a new size once storage exists.
    historyCapacity_ = history_.Capacity();
  }
}

void CLogger::Log(const char* file, int32_t line, const char* component, int32_t priority, const char* format,
                  va_list args) {
  // Held until the listeners return. The mutex is recursive, so a listener may log again on the
  // same thread.
  std::lock_guard<std::recursive_mutex> hold(lock_);
  // Comes before the listeners are looked at, so they too hear nothing until an output is open or
  // a history ring is configured.
  if (!outputOpen_ && historyCapacity_ == 0) return;
  // Filtered out and nobody listening: nothing to format.
  if (listeners_.empty() && !Accepts(component ? component : "", priority)) return;
  // The location is recorded as late as possible: every line shows its own
  // caller's, even when a listener logs again.
  line_ = line;
  std::strncpy(file_, file ? file : "", sizeof file_ - 1);
  file_[sizeof file_ - 1] = '\0';

  char message[kLineSize];
  // A va_list can be walked once, so the text is made here and shared by WriteLine and the
  // listeners.
  win::_vsnprintf(message, kLineSize - 1, format ? format : "", args);
  message[kLineSize - 1] = '\0';

  // WriteLine checks Accepts itself, as a message may have come this far only because a listener
  // is registered.
  WriteLine(file_, line_, component ? component : "", priority, message);
  if (listeners_.empty()) return;
  const auto listeners = listeners_;  // a listener may unregister itself
  for (const auto& [listener, context] : listeners) listener(context, priority, message);
}

// Repeats the tests at the top of Log and must change together with them. The answer can be out of
// date as soon as the lock is released.
bool CLogger::Wants(const char* component, int32_t priority) const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (!outputOpen_ && historyCapacity_ == 0) return false;
  return !listeners_.empty() || Accepts(component ? component : "", priority);
}

// The caller holds lock_, which guards the filter and output state read here.
bool CLogger::Accepts(const char* component, int32_t priority) const {
  if (loggingEnabled_.load() == 0) return false;
  if (!outputOpen_ && historyCapacity_ == 0) return false;
  // The cast turns a negative priority into a huge number: -1 becomes 4294967295 and is refused
  // under the default maximum of 20.
  if (static_cast<uint32_t>(priority) > maxPriority_) return false;
  // Mode 1 passes only listed components and mode 2 only unlisted ones. Another mode, or an empty
  // list, filters nothing by component.
  if (filterMode_ != 0 && !filter_.empty()) {
    const bool listed = filter_.find(std::string_view(component)) != filter_.end();
    if (filterMode_ == 1 && !listed) return false;
    if (filterMode_ == 2 && listed) return false;
  }
  return true;
}

void CLogger::WriteLine(const char* file, int32_t line, const char* component, int32_t priority,
                        const char* message) {
  int32_t logType = kLogTypeNone;
  {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!Accepts(component, priority)) return;
    logType = logType_;
  }
  win::SYSTEMTIME now{};
  win::GetLocalTime(&now);
  const char* shortName = ShortFileName(file);
  const DWORD thread = win::GetCurrentThreadId();
  // Header and message share 2055 characters, so a message close to that length loses its tail and
  // line break.
  char text[kLineSize];
  if (logType == kLogTypeDebug) {
    FormatInto(text, "[0x%08lx][%s][%s:%d] %s\n", thread, component, shortName, line, message);
  } else if (logType == kLogTypeFile) {
    FormatInto(text, "[%i] [%02d:%02d:%02d:%03d] [%s] [0x%08lx] [%s:%d] %s\r\n", priority, now.wHour, now.wMinute,
               now.wSecond, now.wMilliseconds, component, thread, shortName, line, message);
  } else {
    // Used for the pipe type and for no type at all, so lines kept in the ring before StartFileLog
    // sets the file type can have this layout.
    FormatInto(text, "%02d/%02d/%d; %02d:%02d:%02d:%03d;%s; %d; %s; %d; 0x%08lx; %s\r\n", now.wDay, now.wMonth,
               now.wYear, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds, component, priority, shortName,
               line, thread, message);
  }

  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (outputOpen_ && output_) {
    output_->Write(text);
  } else if (historyCapacity_ != 0) {
    tagLOGITEM item;
    // Copies the whole array, so tagLOGITEM::text and kLineSize must stay the same size.
    std::memcpy(item.text, text, sizeof item.text);
    history_.Push(item);
  }
}

void CLogger::RegisterListener(void* context, LogListenerProc listener) {
  if (!listener) return;
  std::lock_guard<std::recursive_mutex> hold(lock_);
  listeners_[listener] = context;
}

// Log holds the same lock while it calls listeners, so after this returns the callback is not
// running on another thread. Called from inside a listener, it does not stop the current message,
// which goes to a copy of the map.
void CLogger::UnregisterListener(LogListenerProc listener) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  listeners_.erase(listener);
}

void CLogger::StartFileLog(const char* basePath, bool deleteAtClose) {
  // Enabled before the file is opened, so lines logged meanwhile can wait in the ring.
  loggingEnabled_.store(1);
  {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // An output that is already open keeps its base path and delete setting.
    if (outputOpen_) return;
    logType_ = kLogTypeFile;
    bufferedWrites_ = true;
    deleteAtClose_.store(deleteAtClose);
    basePath_ = basePath ? basePath : "";
  }
  OpenOutput();
}

// If no file can be created, nothing changes and lines keep going to the ring.
void CLogger::OpenOutput() {
  std::unique_ptr<ILoggerObj> output = CreateOutput();
  if (!output) return;
  win::SYSTEMTIME now{};
  win::GetLocalTime(&now);
  char start[kLineSize];
  FormatInto(start, "\r\n Starting logger: %02d/%02d/%d %02d:%02d:%02d \r\n", now.wDay, now.wMonth, now.wYear,
             now.wHour, now.wMinute, now.wSecond);
  // Written before the output is shared, which makes it the first line.
  if (!output->Write(start)) return;

  // Installing the output and draining the ring under one lock keeps older lines ahead of new
  // ones.
  std::lock_guard<std::recursive_mutex> hold(lock_);
  output_ = std::move(output);
  outputOpen_ = true;
  tagLOGITEM item;
  while (history_.Pop(&item)) output_->Write(item.text);
  explicit_bzero(&item, sizeof item);
}

std::unique_ptr<ILoggerObj> CLogger::CreateOutput() {
  // The date is taken once, so the numbered names stay on one day even past midnight.
  win::SYSTEMTIME today{};
  win::GetLocalTime(&today);
  std::string base;
  {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    base = basePath_;
  }
  char name[win::MAX_PATH];
  char pattern[win::MAX_PATH];
  const int nameLength = win::_snprintf(name, sizeof name, "%s-(%04d-%02d-%02d).log", base.c_str(), today.wYear,
                                        today.wMonth, today.wDay);
  const int patternLength = win::_snprintf(pattern, sizeof pattern, kEarlierLogsPattern, base.c_str());
  // A name that does not fit would be cut into another name.
  if (nameLength < 0 || nameLength >= static_cast<int>(sizeof name) || patternLength < 0 ||
      patternLength >= static_cast<int>(sizeof pattern))
    return nullptr;

  bool buffered = false;
  {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    logFileName_ = name;
    buffered = bufferedWrites_;
  }
  // Append is off, so Open fails on an existing file and the loop tries the next number, "-1" up
  // to "-98".
  auto output = std::make_unique<CBasicMTFileLogObj>(buffered, false);
  // Runs before Open, so the new file is not among those counted.
  DeleteOldestLog(pattern);

  for (int number = 0; number < kMaxLogNames; ++number) {
    if (number > 0) {
      const int length = win::_snprintf(name, sizeof name, "%s-(%04d-%02d-%02d)-%d.log", base.c_str(), today.wYear,
                                        today.wMonth, today.wDay, number);
      if (length < 0 || length >= static_cast<int>(sizeof name)) break;
      std::lock_guard<std::recursive_mutex> hold(lock_);
      logFileName_ = name;
    }
    if (output->Open(name)) return output;
  }
  // No name is ours: forget the last one tried, so that closing never
  // deletes another run's file.
  std::lock_guard<std::recursive_mutex> hold(lock_);
  logFileName_.clear();
  return nullptr;
}

void CLogger::Close() {
  loggingEnabled_.store(0);
  std::string name;
  {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // The handle must be closed before the delete below, because the file is not opened with
    // delete sharing.
    output_.reset();
    outputOpen_ = false;
    name = logFileName_;
  }
  if (deleteAtClose_.load() && !name.empty()) win::DeleteFileA(name.c_str());
}

const char* CLogger::GetLogFileName() const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (logFileName_.empty() || deleteAtClose_.load()) return nullptr;
  // Points into logFileName_, so it is valid until a later StartFileLog changes the name.
  return logFileName_.c_str();
}

CLogger& GlobalLogger() {
  InstallFoundationLoggerHooks();
  static CLogger logger(win::HKEY_LOCAL_MACHINE, "Software\\Orvanta\\Logger");
  return logger;
}
