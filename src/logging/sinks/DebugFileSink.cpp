/*
 * Writes log entries to a debug file, and chooses its name, its encoding and the place where
 * writing goes on. An entry passes from Write through LogToDebugFile and WriteDebugLine to Encode
 * and WriteBytes, which writes at position_. OpenFile picks the name, removes old files, checks
 * the encoding of an existing file and sets position_; BeforePop reopens the file on a new day or
 * some time after a failure. These methods share fd_, encoding_, position_ and failed_, so
 * encoding_ has to be set before Encode or Decode is used on a file.
 */
#include "logging/sinks/DebugFileSink.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "foundation/text/NarrowToWide.h"
#include "foundation/encoding/UtfConverters.h"
#include "logging/debuglog/DebugLogNotify.h"
#include "logging/debuglog/DebugLogger.h"
#include "logging/environment/ReportEnvironment.h"
#include "logging/debuglog/ThreadNameRegistry.h"
#include "platform/filesystem/PathMapping.h"
#include "platform/filesystem/Wildcard.h"
#include "platform/format/Printf.h"
#include "platform/text/TextUnicodeTest.h"
#include "platform/threading/ThreadApi.h"
#include "platform/threading/Wait.h"
#include "platform/time/LocalTime.h"

namespace {

// Written by CloseDebugFile and searched for by AppendPosition when the file is opened again.
constexpr char16_t kEndLine[] = u"====== END OF LOG ======";
// Has to equal the number of characters in kEndLine, since comparisons and tail offsets are
// computed from it.
constexpr size_t kEndLineLength = 24;
constexpr size_t kMaxPath = 256;
// Longest formatted line in characters; a longer one is cut here and gets a new line break.
constexpr size_t kMaxLine = 1023;

std::string Narrow(const std::u16string& wide) {
  std::string narrow;
  // A path that cannot be converted becomes empty, not partly converted.
  if (!platform::WidePathToNarrow(wide.c_str(), narrow)) narrow.clear();
  return narrow;
}

std::u16string Wide(const std::string& narrow) { return platform::NarrowPathToWide(narrow); }

std::string NativeOf(const std::u16string& path) { return platform::NativePath(Narrow(path)); }

std::u16string HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return Wide(name);
}

std::u16string UpperAscii(std::u16string text) {
  for (char16_t& c : text)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return text;
}

char16_t Lower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

// Compares just the first 24 characters, ignoring ASCII case, so whatever follows the marker on
// the line does not matter.
bool IsEndLine(const std::u16string& line) {
  if (line.size() < kEndLineLength) return false;
  for (size_t i = 0; i < kEndLineLength; ++i)
    if (Lower(line[i]) != Lower(kEndLine[i])) return false;
  return true;
}

// Names in FOLDER (Linux form) that match the wildcard PATTERN.
std::vector<std::string> ListMatching(const std::string& folder, const std::string& pattern, bool folders) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return names;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    // lstat does not follow links, so a symbolic link counts neither as a file nor as a folder and
    // is left out.
    if (lstat((folder + "/" + name).c_str(), &info) != 0) continue;
    if (folders ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode)) continue;
    if (platform::MatchFileNamePattern(pattern, name)) names.push_back(name);
  }
  closedir(dir);
  return names;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string LeafOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void DeleteOlderThan(const std::string& folder, const std::string& pattern, time_t cutoff) {
  for (const std::string& name : ListMatching(folder, pattern, false)) {
    const std::string path = folder + "/" + name;
    struct stat info {};
    // The age is judged by the time of last modification, not by the date in the name. A file that
    // cannot be removed is passed over.
    if (lstat(path.c_str(), &info) == 0 && info.st_mtime < cutoff) unlink(path.c_str());
  }
}

bool AllDigits(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name)
    if (c < '0' || c > '9') return false;
  return true;
}

bool SameDay(const std::tm& date, const win::SYSTEMTIME& now) {
  // std::tm counts years from 1900 and months from 0, SYSTEMTIME uses the plain year and months
  // from 1: tm_year 100 with tm_mon 0 matches wYear 2000 with wMonth 1.
  return date.tm_year == now.wYear - 1900 && date.tm_mon == now.wMonth - 1 && date.tm_mday == now.wDay;
}

// Cuts text into lines, drops blanks at their ends and treats a run of line breaks as one: "a
// \r\n\r\nb" gives "a" and "b". Without splitting, the text is returned whole, line breaks
// included.
std::vector<std::u16string> SplitPieces(const std::u16string& text, bool split) {
  if (!split) return {text};
  std::vector<std::u16string> pieces;
  size_t start = 0;
  // The comparison includes the end position so that empty text still gives one empty piece, and
  // therefore one log line.
  while (start <= text.size()) {
    size_t end = text.find_first_of(u"\r\n", start);
    if (end == std::u16string::npos) end = text.size();
    std::u16string piece = text.substr(start, end - start);
    while (!piece.empty() && (piece.back() == u' ' || piece.back() == u'\t')) piece.pop_back();
    pieces.push_back(std::move(piece));
    start = text.find_first_not_of(u"\r\n", end);
    if (start == std::u16string::npos) break;
  }
  return pieces;
}

void RunEnvironmentReport(DebugLogger&) {
  // The default constructor sends the report through the debug logger, so its lines come back to
  // the log as ordinary entries.
  ReportEnvironment report;
  report.ReportEnvironmentVersions();
}

}  // namespace

// Replaceable, and may be null: OpenFile checks it before the call.
void (*DebugFileSink::environmentReport)(DebugLogger&) = &RunEnvironmentReport;

// Both sources can be replaced. computerName is tested before it is called, while tickCount is
// called without a test and must stay set.
DebugFileSink::DebugFileSink() : computerName(HostName), tickCount([] { return win::GetTickCount64(); }) {}

// Closes the descriptor without an end line; CloseDebugFile is the call that writes one.
DebugFileSink::~DebugFileSink() { CloseFile(); }

void DebugFileSink::CloseFile() {
  // A failed close is remembered in failed_, but the descriptor is given up in any case so that it
  // is not closed twice.
  if (fd_ >= 0 && close(fd_) != 0) failed_ = true;
  fd_ = -1;
}

// Reopens the file when the day has changed in daily mode, or when there is no usable file and
// more than retryIntervalMs has passed since the last attempt.
void DebugFileSink::BeforePop(DebugLogger& logger) {
  if (!logger.DebugFileEnabled()) return;
  win::SYSTEMTIME now{};
  win::GetLocalTime(&now);
  const ULONGLONG ticks = tickCount();
  const bool newDay = logger.DailyFile() && !SameDay(logger.fileDate, now);
  const bool retry = (fd_ < 0 || failed_) && ticks - lastReopen_ > retryIntervalMs;
  if (!newDay && !retry) return;
  ReopenDebugFile(logger);
  // Set whether or not the reopening worked, so a lasting failure is retried at intervals and not
  // at each call.
  lastReopen_ = ticks;
}

void DebugFileSink::Write(DebugLogger& logger, const DebugLogLine& line) { LogToDebugFile(logger, line); }

std::vector<uint8_t> DebugFileSink::Encode(const std::u16string& text) const {
  std::vector<uint8_t> bytes;
  if (encoding_ == 2) {
    bytes.reserve(text.size() * 2);
    for (char16_t c : text) {
      // Low byte first, so U+20AC becomes AC 20.
      bytes.push_back(static_cast<uint8_t>(c & 0xFF));
      bytes.push_back(static_cast<uint8_t>(c >> 8));
    }
  } else if (encoding_ == 1) {
    // UTF-8 needs at most three bytes for one UTF-16 unit, as a surrogate pair takes four bytes
    // for two units. The surplus is cut off after the conversion.
    bytes.resize(text.size() * 3 + 4);
    const WCHAR* source = text.data();
    uint8_t* target = bytes.data();
    Utf16ToUtf8(source, text.data() + text.size(), target, bytes.data() + bytes.size(), kTolerantConversion);
    bytes.resize(static_cast<size_t>(target - bytes.data()));
  } else {
    bytes.reserve(text.size());
    // Plain files hold ASCII only; another character is replaced by a question mark.
    for (char16_t c : text) bytes.push_back(c < 0x80 ? static_cast<uint8_t>(c) : static_cast<uint8_t>('?'));
  }
  return bytes;
}

std::u16string DebugFileSink::Decode(const uint8_t* bytes, size_t size, size_t maxChars) const {
  std::u16string text;
  if (encoding_ == 2) {
    // The bound on i + 1 ignores an odd byte at the end.
    for (size_t i = 0; i + 1 < size && text.size() < maxChars; i += 2)
      text.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
  } else if (encoding_ == 1) {
    const uint8_t* source = bytes;
    const uint8_t* end = bytes + size;
    while (source < end && text.size() < maxChars) {
      WCHAR unit[2];
      WCHAR* target = unit;
      const uint8_t* before = source;
      const ConversionResult result =
          Utf8ToUtf16(source, std::min(end, source + 4), target, unit + 1, kTolerantConversion);
      if (target != unit) {
        text.push_back(unit[0]);
      } else if (result == kSourceExhausted && end - before < 4) {
        break;  // a cut sequence at the end
      } else {
        // An unreadable byte becomes the replacement character and decoding resumes one byte
        // further on.
        text.push_back(u'\xFFFD');
        source = before + 1;
      }
      // Forces a step when the converter consumed nothing, as the loop would otherwise not end.
      if (source == before) source = before + 1;
    }
  } else {
    for (size_t i = 0; i < size && text.size() < maxChars; ++i) text.push_back(static_cast<char16_t>(bytes[i]));
  }
  return text;
}

// Writes the whole block at position_, continuing after partial writes and interrupted calls. On
// failure failed_ is set and position_ stays at the start of the block; it moves on only after the
// last byte is written.
bool DebugFileSink::WriteBytes(const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = pwrite(fd_, bytes.data() + done, bytes.size() - done, position_ + static_cast<int64_t>(done));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      failed_ = true;
      return false;
    }
    done += static_cast<size_t>(written);
  }
  position_ += static_cast<int64_t>(bytes.size());
  return true;
}

// Returns -1 when nothing can be read, 0 without a byte order mark, 1 for UTF-8, 2 for UTF-16, and
// -2 for a mark followed by other text. The bytes are decoded with the current encoding_, so a
// file in another encoding usually shows no mark: the UTF-8 bytes EF BB read as UTF-16 give
// 0xBBEF, hence 0.
int DebugFileSink::DetectDebugFileEncoding() {
  if (fd_ < 0 || failed_) {
    failed_ = false;
    return -1;
  }
  uint8_t bytes[64];
  const ssize_t got = pread(fd_, bytes, sizeof bytes, 0);
  if (got <= 0) return -1;
  // Fifteen characters hold the mark and the longest name compared below, which has eight.
  const std::u16string text = Decode(bytes, static_cast<size_t>(got), 15);
  if (text.empty()) return -1;
  if (text[0] != 0xFEFF) return 0;
  const std::u16string mark = text.substr(1);
  if (mark.rfind(u"UTF-8", 0) == 0) return 1;
  if (mark.rfind(u"UTF-16BE", 0) == 0 || mark.rfind(u"UTF-16LE", 0) == 0) return 2;
  return -2;
}

bool DebugFileSink::WriteDebugFileHeader(DebugLogger& logger) {
  // Plain files have no header, so there is nothing to write and that counts as success.
  if (encoding_ == 0) return true;
  if (fd_ < 0) return false;
  // The byte order mark and the encoding's name are what DetectDebugFileEncoding looks for at the
  // next opening; changing this text means changing it there too.
  std::u16string header(1, u'\xFEFF');
  header += encoding_ == 1 ? u"UTF-8" : u"UTF-16LE";
  header += u" encoded\r\n";
  if (!WriteBytes(Encode(header))) {
    logger.LogErrno(u"[DIAG] Error during writing the debug file header");
    return false;
  }
  return true;
}

// Builds the name from the configured path: "logs\app.txt" for instance 2 in a daily, rolling
// setup with _004 already present becomes logs/app-002-YYYYMMDD_005.txt. The part before the date
// and the extension are handed back for DeleteOldDailyFiles.
std::u16string DebugFileSink::PlainFileName(DebugLogger& logger, bool forceNew, std::u16string* beforeDate,
                                            std::u16string* ext) {
  std::u16string path = logger.debugFilePath.substr(0, kMaxPath);
  for (char16_t& c : path)
    if (c == u'\\') c = u'/';
  // Only a dot of the file name starts its extension, never one of a folder.
  const size_t dot = path.rfind(u'.');
  const size_t slash = path.rfind(u'/');
  const bool hasExt = dot != std::u16string::npos && (slash == std::u16string::npos || dot > slash);
  *ext = hasExt ? path.substr(dot) : std::u16string();
  std::u16string base = hasExt ? path.substr(0, dot) : path;

  win::SYSTEMTIME now{};
  win::GetLocalTime(&now);
  const int32_t instance = logger.InstanceNumber();
  if (instance > 0) {
    base += platform::Format(u"-%03d", instance);
    // Separates the instance number from the date; without an instance number the date follows the
    // base name directly.
    if (logger.DailyFile()) base += u"-";
  }
  *beforeDate = base;
  if (logger.DailyFile()) base += platform::Format(u"%04d%02d%02d", now.wYear, now.wMonth, now.wDay);
  if (logger.autoRoll || forceNew) {
    const std::string native = NativeOf(base);
    const std::string leaf = LeafOf(native);
    int next = 0;
    // Finds the highest three-digit number in use. The number starts after the leaf and one
    // underscore, and with no match the first file is _000.
    for (const std::string& name : ListMatching(FolderOf(native), leaf + "_???" + Narrow(*ext), false)) {
      const int number = std::atoi(name.c_str() + leaf.size() + 1);
      if (number + 1 > next) next = number + 1;
    }
    base += platform::Format(u"_%03d", next);
  }
  return base + *ext;
}

// Builds a name from root folder, prefix, computer, ident, instance, optional date and a
// four-digit sequence. The day folder and the date in the name are separate settings, which gives
// the four cases below.
std::u16string DebugFileSink::DayFolderFileName(DebugLogger& logger, bool forceNew) {
  win::SYSTEMTIME now{};
  win::GetLocalTime(&now);
  const std::u16string computer = UpperAscii(computerName ? computerName() : std::u16string());
  const char16_t* root = logger.dailyRootFolder.c_str();
  const char16_t* ident = logger.ident.c_str();
  const int instance = logger.InstanceNumber();
  const bool daily = logger.DailyFile();
  const bool folder = logger.dayFolder;
  const int y = now.wYear, m = now.wMonth, d = now.wDay;

  std::u16string searchFolder;
  std::u16string pattern;
  if (daily && folder) {
    searchFolder = platform::Format(u"%s/%04d%02d%02d", root, y, m, d);
    // The leading star lets files with a different prefix count towards the same sequence.
    pattern = platform::Format(u"*%s_%s_%02d_%04d%02d%02d_????.txt", computer.c_str(), ident, instance, y, m, d);
  } else if (daily) {
    searchFolder = root;
    pattern = platform::Format(u"*%s_%s_%02d_%04d%02d%02d_????.txt", computer.c_str(), ident, instance, y, m, d);
  } else if (!folder) {
    searchFolder = root;
    pattern = platform::Format(u"*%s_%s_%02d_????.txt", computer.c_str(), ident, instance);
  } else {
    searchFolder = platform::Format(u"%s/%04d%02d%02d", root, y, m, d);
    pattern = platform::Format(u"*%s_%s_%02d_????.txt", computer.c_str(), ident, instance);
  }
  int highest = 0;
  for (const std::string& name : ListMatching(NativeOf(searchFolder), Narrow(pattern), false)) {
    if (name.size() < 8) continue;
    // The name ends in four digits and ".txt", eight characters together, so "_0007.txt" yields
    // "0007".
    const std::string digits = name.substr(name.size() - 8, 4);
    if (AllDigits(digits) && std::atoi(digits.c_str()) > highest) highest = std::atoi(digits.c_str());
  }
  // With 7 as the highest number, rolling or a forced new file gives 8, otherwise file 7 is
  // continued. With no file yet, both give 1.
  int sequence = (logger.autoRoll || forceNew) ? highest + 1 : (highest < 1 ? 1 : highest);
  // Keeps the number at four digits, which is what the search pattern matches.
  if (sequence > 9999) sequence = 9999;

  const char16_t* prefix = logger.filePrefix.c_str();
  // The layout after the prefix must agree with the patterns above, or the next search would miss
  // the file.
  if (daily)
    return platform::Format(u"%s/%s%s_%s_%02d_%04d%02d%02d_%04d.txt", searchFolder.c_str(), prefix, computer.c_str(),
                            ident, instance, y, m, d, sequence);
  return platform::Format(u"%s/%s%s_%s_%02d_%04d.txt", searchFolder.c_str(), prefix, computer.c_str(), ident,
                          instance, sequence);
}

// Removes files from earlier days. It does nothing unless files are daily and an age above 0 is
// set.
void DebugFileSink::DeleteOldDailyFiles(DebugLogger& logger, const std::u16string& beforeDate,
                                        const std::u16string& ext) {
  if (!logger.DailyFile() || logger.dailyFileAge <= 0) return;
  win::SYSTEMTIME now{};
  win::GetLocalTime(&now);
  std::tm midnight{};
  midnight.tm_year = now.wYear - 1900;
  midnight.tm_mon = now.wMonth - 1;
  midnight.tm_mday = now.wDay;
  // Lets mktime decide whether daylight time applies on that day.
  midnight.tm_isdst = -1;
  // The limit is counted back from today's local midnight and not from the current time; an age of
  // 7 subtracts 604800 seconds.
  const time_t cutoff = std::mktime(&midnight) - static_cast<time_t>(logger.dailyFileAge) * 86400;

  if (!logger.dayFolderMode) {
    const std::string native = NativeOf(beforeDate);
    const std::string folder = FolderOf(native);
    const std::string leaf = LeafOf(native);
    const std::string extension = Narrow(ext);
    // The eight question marks stand for the date; the second pattern adds the number that rolling
    // appends.
    DeleteOlderThan(folder, leaf + "????????" + extension, cutoff);
    DeleteOlderThan(folder, leaf + "????????_???" + extension, cutoff);
    return;
  }
  const std::u16string computer = UpperAscii(computerName ? computerName() : std::u16string());
  const std::string pattern = Narrow(platform::Format(u"*%s_%s_%02d_????????_????.txt", computer.c_str(),
                                                      logger.ident.c_str(), logger.InstanceNumber()));
  const std::string root = NativeOf(logger.dailyRootFolder);
  for (const std::string& day : ListMatching(root, "????????", true)) {
    // The wildcard accepts eight characters of all kinds, so the digit test keeps folders that are
    // not named by a date out of the deletion.
    if (day.size() != 8 || !AllDigits(day)) continue;
    const std::string folder = root + "/" + day;
    DeleteOlderThan(folder, pattern, cutoff);
    rmdir(folder.c_str());  // only when it has become empty
  }
  // Files written without a day folder lie directly in the root.
  DeleteOlderThan(root, pattern, cutoff);
}

// Creates the missing folders of a path and then the file itself, keeping the content of an
// existing one. It returns nothing; a failure shows when OpenFile opens the file.
void CreateLogFilePath(const WCHAR* path) {
  if (!path) return;
  const std::string native = NativeOf(std::u16string(path).substr(0, kMaxPath));
  if (native.empty()) return;
  // Starts at index 1 so that a leading slash does not give an empty folder name. "a/b/c.txt"
  // creates "a" and then "a/b".
  for (size_t slash = native.find('/', 1); slash != std::string::npos; slash = native.find('/', slash + 1)) {
    const std::string folder = native.substr(0, slash);
    struct stat info {};
    if (stat(folder.c_str(), &info) == 0) continue;
    if (mkdir(folder.c_str(), 0700) != 0) break;
  }
  // Folder and file modes grant access to the owner alone, and a symbolic link as the last part of
  // the path is refused.
  const int fd = open(native.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) close(fd);
}

bool DebugFileSink::OpenDebugFile(DebugLogger& logger) {
  // Starts the retry interval, so BeforePop does not try again right after a failed opening.
  lastReopen_ = tickCount();
  return OpenFile(logger, false);
}

// Returns true without a file when the debug file is disabled or no path is configured. An open
// file is kept if its encoding still fits; otherwise it is closed and a new one is forced, so that
// two encodings do not mix in one file.
bool DebugFileSink::OpenFile(DebugLogger& logger, bool forceNew) {
  if (!logger.DebugFileEnabled()) return true;
  // Values above 2 fall back to the plain encoding.
  const uint32_t configured = logger.Encoding() > 2 ? 0 : logger.Encoding();
  if (fd_ >= 0) {
    if (configured == 0) return true;
    const int detected = DetectDebugFileEncoding();
    if (detected == static_cast<int>(configured)) return true;
    if (detected == -1) {
      if (WriteDebugFileHeader(logger)) return true;
    }
    forceNew = true;
    CloseFile();
  }
  const bool dayFolders = logger.dayFolderMode;
  if (!dayFolders && logger.debugFilePath.empty()) return true;
  if (dayFolders && logger.dailyRootFolder.empty()) return true;
  logger.SetFileDateToday();

  std::u16string name;
  if (dayFolders) {
    DeleteOldDailyFiles(logger, {}, {});
    name = DayFolderFileName(logger, forceNew);
  } else {
    std::u16string beforeDate;
    std::u16string ext;
    // Comes before the deletion, which needs the name's stem and extension; the day-folder branch
    // needs neither.
    name = PlainFileName(logger, forceNew, &beforeDate, &ext);
    DeleteOldDailyFiles(logger, beforeDate, ext);
  }
  CreateLogFilePath(name.c_str());

  // Must precede the detection below, which decodes the file's first bytes with it.
  encoding_ = configured;
  fileName_ = NativeOf(name);
  // Opened for reading too, because detection and AppendPosition read the file back. O_APPEND is
  // absent because on Linux it would make pwrite ignore position_.
  fd_ = open(fileName_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    failed_ = true;
    logger.LogErrno(u"[DIAG] Debug trace file %s was not open", name.c_str());
    return false;
  }
  failed_ = false;
  // The header of an empty file belongs at its start.
  position_ = 0;
  logger.ResetLastErrno();
  const int detected = DetectDebugFileEncoding();
  if (detected == -1) {
    if (!WriteDebugFileHeader(logger)) return false;
  } else if (detected != static_cast<int>(encoding_) && encoding_ != 0) {
    if (failed_) return false;
    // The existing file has another encoding, so it is left alone and the search starts over with
    // a new number.
    CloseFile();
    return OpenFile(logger, true);
  }
  const off_t end = lseek(fd_, 0, SEEK_END);
  if (end < 0) {
    failed_ = true;
    return false;
  }
  position_ = end;
  // Under a size limit writing may have started over at the front, so the file's end is not
  // necessarily where the last run stopped.
  if (logger.debugFileSizeLimit > 0) position_ = AppendPosition();

  if (logger.DebugFileLevel() >= 3) {
    win::SYSTEMTIME now{};
    win::GetLocalTime(&now);
    const DWORD self = win::GetCurrentThreadId();
    // Log lines carry month and day but no year; this line supplies it at the start of each
    // opening.
    const std::u16string date = platform::Format(u"Current Date: %04d/%02d/%02d", now.wYear, now.wMonth, now.wDay);
    if (WriteDebugLine(logger, {now, self, 3, date.c_str(), 0, u""}) < 0) return false;
    if (ThreadNameRegistry* registry = ThreadNameRegistry::Instance()) {
      // Lists the known threads so that the thread ids in the lines that follow can be matched to
      // names.
      registry->ForEach([&](DWORD id, const std::string& threadName) {
        NarrowToWide wide(threadName.c_str(), false);
        std::u16string shown = wide.Text() ? std::u16string(wide.Text()).substr(0, kMaxPath) : std::u16string();
        const std::u16string text =
            platform::Format(u"[DIAG] EVENT=Thread_report, THREADID=0x%X, THREADNAME=\"%s\"", id, shown.c_str());
        LogToDebugFile(logger, {now, self, 3, text.c_str(), 0, u""});
      });
    }
    if (logger.EnvironmentReport() && environmentReport) environmentReport(logger);
  }
  return true;
}

// The end line of the previous run marks where it stopped writing.
int64_t DebugFileSink::AppendPosition() {
  const int64_t size = position_;
  if (encoding_ != 1) {
    const int64_t unit = encoding_ == 2 ? 2 : 1;
    // The marker and its line break are 26 characters: 26 bytes in a plain file, 52 in UTF-16.
    const int64_t tail = static_cast<int64_t>(kEndLineLength + 2) * unit;
    if (size >= tail) {
      std::vector<uint8_t> bytes(static_cast<size_t>(tail));
      if (pread(fd_, bytes.data(), bytes.size(), size - tail) == tail) {
        std::u16string line = Decode(bytes.data(), bytes.size(), kEndLineLength + 2);
        line = line.substr(0, line.find(u'\n'));
        if (!line.empty() && line.back() == u'\r') line.pop_back();
        // Returning the marker's own start means the next entry overwrites it.
        if (IsEndLine(line)) return size - tail;
      }
    }
  }
  // The marker is not at the end, or the file is UTF-8, so the file is read whole and its lines
  // are checked from the front.
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (size == 0 || pread(fd_, bytes.data(), bytes.size(), 0) != size) return size;
  const size_t unit = encoding_ == 2 ? 2 : 1;
  size_t lineStart = 0;
  for (size_t i = 0; i + unit <= bytes.size(); i += unit) {
    // In UTF-16 the second byte must be zero too, or a character whose low byte is 0x0A would pass
    // for a line break.
    const bool newline = bytes[i] == '\n' && (unit == 1 || bytes[i + 1] == 0);
    if (i == lineStart) {
      // One hundred bytes are enough for the 24 characters at up to four bytes each.
      const size_t span = std::min(bytes.size() - lineStart, (kEndLineLength + 1) * 4);
      if (IsEndLine(Decode(bytes.data() + lineStart, span, kEndLineLength))) return static_cast<int64_t>(lineStart);
    }
    if (newline) lineStart = i + unit;
  }
  // No marker was found, so writing continues at the end.
  return size;
}

// Writes one entry, as several lines if it is split, and returns the position after it or -1. If a
// later piece fails, the earlier ones remain in the file.
int64_t DebugFileSink::WriteDebugLine(DebugLogger& logger, const DebugLogLine& line) {
  if (fd_ < 0) {
    // After a failure no reopening is tried here; BeforePop does that at its interval.
    if (failed_) return -1;
    ReopenDebugFile(logger);
    if (fd_ < 0) return -1;
  }
  const uint32_t shownId = line.messageId == 0 ? static_cast<uint32_t>(line.level) * 10000 : line.messageId & 0xFFFF;
  const std::u16string userText = line.userText ? line.userText : u"";
  for (const std::u16string& piece : SplitPieces(line.text ? line.text : u"", logger.SplitLines())) {
    std::u16string formatted =
        userText.empty()
            ? platform::Format(u"[%05lu] (%02d/%02d %02d:%02d:%02d.%03d):{0x%X} %s\r\n", shownId, line.time.wMonth,
                               line.time.wDay, line.time.wHour, line.time.wMinute, line.time.wSecond,
                               line.time.wMilliseconds, line.threadId, piece.c_str())
            : platform::Format(u"[%05lu] (%02d/%02d %02d:%02d:%02d.%03d):{0x%X} {%s} %s\r\n", shownId,
                               line.time.wMonth, line.time.wDay, line.time.wHour, line.time.wMinute,
                               line.time.wSecond, line.time.wMilliseconds, line.threadId, userText.c_str(),
                               piece.c_str());
    if (formatted.size() > kMaxLine) {
      // A cut removes the line break, so it is added again: the longest line is 1023 characters
      // plus two.
      formatted.resize(kMaxLine);
      formatted += u"\r\n";
    }
    if (failed_) return -1;
    if (formatted.size() > 2 &&
        !win::IsTextUnicode(formatted.data(), static_cast<int>(formatted.size() * sizeof(char16_t)), nullptr))
      formatted = u"[DIAG] Error writing the debug trace line - non-UNICODE characters encountered";
    if (!WriteBytes(Encode(formatted))) return -1;
  }
  logger.ResetLastErrno();
  return position_;
}

bool DebugFileSink::LogToDebugFile(DebugLogger& logger, const DebugLogLine& line) {
  // An entry that is filtered out counts as success. Level 5 is written whatever the file level
  // is.
  if (!logger.DebugFileEnabled() || (line.level > logger.DebugFileLevel() && line.level != 5)) return true;
  const int64_t end = WriteDebugLine(logger, line);
  if (end < 0) return false;
  const int32_t limit = logger.debugFileSizeLimit;
  // Checked after the write, so the file can pass the limit by one entry.
  if (limit > 0 && end > limit) {
    if (logger.autoRoll) return ReopenDebugFile(logger);
    // Without rolling, writing starts again at the front. Older lines beyond position_ stay until
    // they are overwritten, and the end line written on closing marks the boundary.
    position_ = 0;
    return WriteDebugFileHeader(logger);
  }
  return true;
}

bool DebugFileSink::CloseDebugFile(DebugLogger& logger) {
  if (fd_ < 0) return true;
  // Same condition as the call to AppendPosition, the one reader of this line.
  if (logger.debugFileSizeLimit > 0) {
    std::u16string end(kEndLine);
    end += u"\r\n";
    WriteBytes(Encode(end));
  }
  CloseFile();
  return true;
}

bool DebugFileSink::ReopenDebugFile(DebugLogger& logger) {
  // Writes the end line where one is due, before the next opening looks for it.
  CloseDebugFile(logger);
  OpenFile(logger, false);
  if (!logger.DebugFileEnabled()) return true;
  // Listeners are told only when a file is really open; OpenFile also returns true when no path is
  // configured, so the descriptor is tested instead.
  if (fd_ >= 0)
    if (DebugFileNotify* notify = logger.FileNotify()) notify->OnFileOpened();
  return fd_ >= 0;
}
