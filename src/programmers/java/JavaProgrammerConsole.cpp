// The console diagnostics: each opens its own connection to the device's
// Java VM over USB, does one job on a thread of its own, writes its file
// and closes the connection.

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "foundation/threads/ComInitializer.h"
#include "logging/clogger/CLogger.h"
#include "platform/core/Wipe.h"
#include "platform/filesystem/AtomicFile.h"
#include "programmers/java/JavaProgrammer.h"
#include "programmers/morrowkit/MorrowkitCommands.h"
#include "programmers/morrowkit/MorrowkitLink.h"
#include "programmers/morrowkit/groups/MorrowkitModuleGroup.h"

namespace {

constexpr const char* kComponent = "JavaProgrammer";
constexpr int kPriorityError = 1;

// Codes the console jobs return for their own file errors. They share one int with the loader's
// codes, and only 0 counts as success.
constexpr int kFileNotOpened = 8;
constexpr int kWriteFailed = 21;
// Sizes of the handle buffers in entries. The counts the loader reports are clamped to these
// limits before they bound a loop, so a larger count is cut short rather than read past the
// buffer.
constexpr uint32_t kMaxHandles = 4096;
constexpr uint32_t kMaxSiblings = 1024;
constexpr uint32_t kEventEntrySize = 20480;
constexpr uint32_t kDependencySize = 2048;
[[maybe_unused]] constexpr uint32_t kMetricsSize = 1024;
constexpr uint32_t kScreenBufferSize = 5242880;
// Binary 1011, so switching on asks for bits 0, 1 and 3, while the mask for switching off below
// has every bit set. The two are not mirror images.
constexpr uint32_t kRadiosOnMask = 0xB;
constexpr uint32_t kRadiosOffMask = 0xFFFFFFFF;

constexpr const char* kListingHeader = "Name                                           Version          Size      Created\n";
constexpr const char* kListingRule =
    "---------------------------------------------  ---------------  --------  ------------------------\n";
constexpr const char* kGroupRule = "---------------------------------------------\n";

// Used wherever text that may be null goes into a %s or a std::string, because both are undefined
// for a null pointer.
const char* OrEmpty(const char* text) { return text ? text : ""; }

// "Www Mmm dd hh:mm:ss yyyy" (24 characters); false when the time has no
// such form.
bool FormatTime(const std::tm& tm, char (&out)[32]) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The weekday and month index the tables above, so they are checked before the lookup.
  if (tm.tm_wday < 0 || tm.tm_wday > 6 || tm.tm_mon < 0 || tm.tm_mon > 11) return false;
  long long year = 1900LL + tm.tm_year;
  // Four digits are needed for the year, or the text would no longer be 24 characters long.
  if (year < 1000 || year > 9999) return false;
  int n = std::snprintf(out, sizeof out, "%s %s %2d %02d:%02d:%02d %lld", kDays[tm.tm_wday], kMonths[tm.tm_mon],
                        tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, year);
  // The fields add up to 3+1+3+1+2+1+8+1+4 = 24 characters. Any other length means a field was
  // wider than its place or the formatting failed.
  return n == 24;
}

// Gives an empty string when the time cannot be converted or formatted, so a module line simply
// ends without a date.
std::string LocalTimeText(uint32_t seconds) {
  std::time_t value = static_cast<std::time_t>(seconds);
  std::tm tm{};
  char text[32] = "";
  if (!localtime_r(&value, &tm) || !FormatTime(tm, text)) return "";
  return text;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  // Other characters count as zero. In WriteEventEntry they still take up a digit's place and
  // shift the value by four bits.
  return 0;
}

// One event-log entry as its line: the time after "time:" (milliseconds
// since 1970 in hexadecimal, after two characters of its own) is shown as
// UTC text; an entry whose time cannot be shown stays as it is.
void WriteEventEntry(FILE* file, const char* entry) {
  const char* marker = std::strstr(entry, "time:");
  if (marker) {
    const char* digits = marker + 5;
    // Both characters to be skipped must exist, otherwise the step of two would jump over the
    // terminating NUL.
    if (digits[0] != '\0' && digits[1] != '\0') {
      digits += 2;
      const char* end = digits;
      uint64_t value = 0;
      // Digits run up to a space or the end of the entry. After the two skipped characters, "3E8"
      // gives 3*256 + 14*16 + 8 = 1000 milliseconds, so 1 second, shown as "Thu Jan  1 00:00:01
      // 1970".
      for (; *end != '\0' && *end != ' '; ++end) value = value * 16 + static_cast<uint64_t>(HexValue(*end));
      std::time_t seconds = static_cast<std::time_t>(value / 1000);
      std::tm tm{};
      char text[32];
      if (gmtime_r(&seconds, &tm) && FormatTime(tm, text)) {
        // Copies the entry up to and including "time:", then the text replaces the two skipped
        // characters and the digits. The rest follows from end, which still points at the space
        // after the digits, so two spaces appear there.
        std::fwrite(entry, 1, static_cast<size_t>(marker + 5 - entry), file);
        std::fprintf(file, "(UTC) %.24s %s\n", text, end);
        return;
      }
    }
  }
  std::fprintf(file, "%s\n", entry);
}

void WriteModuleLine(FILE* file, uint16_t handle, const MorrowkitModuleInfo& info) {
  // The precision passed for name and version limits the read to the size of the field, so a name
  // that fills its field without a closing NUL is still printed correctly.
  std::fprintf(file, "%d %-45.*s  %-15.*s  %-8d  %d  %s\n", handle, static_cast<int>(sizeof info.name), info.name,
               static_cast<int>(sizeof info.version), info.version, static_cast<int>(info.size),
               static_cast<int>(info.flags), LocalTimeText(info.created).c_str());
}

void WriteModuleGroupInfo(FILE* file, const MorrowkitModuleGroup& group) {
  std::fprintf(file, "Flags: %d\n", static_cast<int>(group.GetFlags()));
  std::fprintf(file, "Name: %s\n", OrEmpty(group.GetName()));
  std::fputs("Modules:\n", file);
  // The group gives no count here; the index runs until GetModule returns null. The dependencies
  // below are walked the same way, and the properties until GetPropertyAt returns false.
  for (uint32_t i = 0; const char* module = group.GetModule(i); ++i) std::fprintf(file, "\t%s\n", module);
  std::fputs("Dependencies:\n", file);
  for (uint32_t i = 0; const char* dependency = group.GetDependency(i); ++i) std::fprintf(file, "\t%s\n", dependency);
  std::fprintf(file, "Friendly name: %s\n", OrEmpty(group.GetNameIn(0)));
  std::fprintf(file, "Description: %s\n", OrEmpty(group.GetDescription(0)));
  std::fprintf(file, "Version: %s\n", OrEmpty(group.GetVersion(0)));
  std::fprintf(file, "Vendor: %s\n", OrEmpty(group.GetVendor(0)));
  std::fprintf(file, "Copyright: %s\n", OrEmpty(group.GetCopyright(0)));
  std::fputs("Properties:\n", file);
  const char* key = nullptr;
  const char* value = nullptr;
  for (uint32_t i = 0; group.GetPropertyAt(i, &key, &value); ++i)
    std::fprintf(file, "\t%s=%s\n", OrEmpty(key), OrEmpty(value));
}

// Writes byte by byte, low byte first, so the file is the same whatever the byte order of the
// host.
void PutLe16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void PutLe32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// A 32-bit BMP of the screen, rows from the bottom up; empty when the
// device sent fewer bytes than its sizes need.
std::vector<uint8_t> ScreenBitmap(const MorrowkitScreenInfo& info, const uint8_t* data, uint64_t received) {
  const uint64_t width = info.value2, height = info.value3;
  const bool mono = info.value4 == 1;
  // Mono data is stored column by column, eight rows to a byte. A height of 100 needs 13 bytes per
  // column (12.5 rounded up); other heights use 20 bytes, which hold 160 rows.
  const uint64_t columnBytes = height == 100 ? 13 : 20;
  // Mono needs width * columnBytes bytes: 64 columns at height 100 take 64 * 13 = 832. Colour
  // needs two bytes per pixel. A mono height above 160 is refused because its rows would run over
  // into the next column's bytes.
  if (mono ? (height > 160 || width * columnBytes > received) : (width * height * 2 > received)) return {};
  // At four bytes per pixel each row is already a multiple of four bytes, as BMP demands, so no
  // row padding is written.
  const uint64_t imageSize = 4 * width * height;
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(54 + imageSize));
  // The 14-byte file header starts here and the 40-byte info header follows it, which puts the
  // pixels at offset 54. The fields must stay in this order and at these widths.
  out.push_back('B');
  out.push_back('M');
  PutLe32(out, static_cast<uint32_t>(54 + imageSize));
  PutLe32(out, 0);
  PutLe32(out, 54);
  PutLe32(out, 40);
  PutLe32(out, static_cast<uint32_t>(width));
  PutLe32(out, static_cast<uint32_t>(height));
  PutLe16(out, 1);
  PutLe16(out, 32);
  // The six remaining header fields: compression, image size, horizontal and vertical resolution,
  // and the two colour counts. Only the image size is not zero.
  for (int i = 0; i < 6; ++i) PutLe32(out, i == 1 ? static_cast<uint32_t>(imageSize) : 0);
  for (uint64_t row = 0; row < height; ++row) {
    for (uint64_t column = 0; column < width; ++column) {
      uint8_t r, g, b;
      if (mono) {
        // At height 100, row 10 of column 2 is bit 2 of byte 2*13 + 1 = 27. A set bit is drawn
        // black.
        bool set = data[column * columnBytes + row / 8] & (1u << (row % 8));
        r = g = b = set ? 0 : 255;
      } else {
        // BMP rows run from the bottom up, so output row 0 takes source row height - 1.
        const uint64_t at = ((height - 1 - row) * width + column) * 2;
        uint16_t pixel = static_cast<uint16_t>(data[at] | (data[at + 1] << 8));
        uint32_t r5 = pixel >> 11, g6 = (pixel >> 5) & 0x3F, b5 = pixel & 0x1F;
        // A pixel holds 5 bits of red, 6 of green and 5 of blue. Repeating the top bits in the low
        // ones stretches each to the full range: red 31 becomes 248 | 7 = 255, where a plain shift
        // would stop at 248.
        r = static_cast<uint8_t>((r5 << 3) | (r5 >> 2));
        g = static_cast<uint8_t>((g6 << 2) | (g6 >> 4));
        b = static_cast<uint8_t>((b5 << 3) | (b5 >> 2));
      }
      // A 32-bit BMP stores blue first, and the fourth byte is unused.
      out.push_back(b);
      out.push_back(g);
      out.push_back(r);
      out.push_back(0);
    }
  }
  return out;
}

}  // namespace

// Runs one request on a worker and waits for it, so the caller blocks until the device job is
// done. The worker leaves its code in operation.result, and 0 becomes true.
bool JavaProgrammer::RunConsoleOperation(JavaConsoleOperation& operation) {
  try {
    // The worker uses the caller's operation by address. Joining before returning keeps that
    // object alive for as long as the worker needs it.
    std::thread worker([this, &operation] { ConsoleOperationThread(&operation); });
    worker.join();
  } catch (const std::system_error&) {
    // Creating a std::thread throws system_error when the system cannot start one; the job has
    // then not run at all.
    return false;
  }
  return operation.result == 0;
}

// Like the other public entry points below, this only fills in a request and hands it to
// RunConsoleOperation. The codes behind a failure reach the log, while the caller sees just a
// bool.
bool JavaProgrammer::DumpEventLog(const ConnectParams& params, const char* fileName) {
  JavaConsoleOperation operation;
  operation.operation = JavaConsoleOperation::kEventLog;
  operation.connectParams = params;
  operation.fileName = OrEmpty(fileName);
  return RunConsoleOperation(operation);
}

bool JavaProgrammer::SaveScreenshot(const ConnectParams& params, const char* screenName, const char* fileName) {
  JavaConsoleOperation operation;
  operation.operation = JavaConsoleOperation::kScreenshot;
  operation.connectParams = params;
  operation.screenName = OrEmpty(screenName);
  operation.fileName = OrEmpty(fileName);
  return RunConsoleOperation(operation);
}

bool JavaProgrammer::ListModules(const ConnectParams& params, const char* fileName) {
  JavaConsoleOperation operation;
  operation.operation = JavaConsoleOperation::kListModules;
  operation.connectParams = params;
  operation.fileName = OrEmpty(fileName);
  return RunConsoleOperation(operation);
}

bool JavaProgrammer::DumpDeviceInfo(const ConnectParams& params, const char* fileName) {
  JavaConsoleOperation operation;
  operation.operation = JavaConsoleOperation::kDeviceInfo;
  operation.connectParams = params;
  operation.fileName = OrEmpty(fileName);
  return RunConsoleOperation(operation);
}

// Here the direction travels in flag, and ConsoleSwitchWafs picks the loader call and the mask
// from it.
bool JavaProgrammer::SwitchWAFs(const ConnectParams& params, bool on) {
  JavaConsoleOperation operation;
  operation.operation = JavaConsoleOperation::kSwitchWafs;
  operation.connectParams = params;
  operation.flag = on;
  return RunConsoleOperation(operation);
}

bool JavaProgrammer::ResetToFactory(const ConnectParams& params) {
  JavaConsoleOperation operation;
  operation.operation = JavaConsoleOperation::kResetToFactory;
  operation.connectParams = params;
  return RunConsoleOperation(operation);
}

bool JavaProgrammer::SetDebugMode(const ConnectParams& params, bool on) {
  JavaConsoleOperation operation;
  operation.operation = JavaConsoleOperation::kDebugMode;
  operation.connectParams = params;
  operation.flag = on;
  return RunConsoleOperation(operation);
}

// The worker's body: connect, run the one job the request names, store its code, disconnect.
void JavaProgrammer::ConsoleOperationThread(JavaConsoleOperation* operation) {
  // Created first so that it lives for the whole thread body, connection included.
  ComInitializer apartment(0, false, false);
  // The console connects by PIN alone; the sink answers the password
  // challenges (the request's own password is not used).
  const uint32_t enginePin = request.pin;
  const int engineKind = request.kind;
  request.pin = operation->connectParams.pin;
  request.kind = ConnectParams::kUsb;
  int result = loaderConnect(morrowkit::kUsbPortKind, operation->connectParams.pin, 0,
                             [this](int maximum, int left) { return PasswordCallback(maximum, left); });
  request.pin = enginePin;
  request.kind = engineKind;
  // The answer given to a password challenge is needed only while connecting, so it is wiped here
  // on both the failing and the succeeding path.
  platform::WipeString(passwordAnswer);
  if (result != 0) {
    LOG_PRINT(kComponent, kPriorityError, "loaderConnect failed (%X)", static_cast<unsigned>(result));
    operation->result = result;
    // Leaves without loaderDisconnect, as no connection was made.
    return;
  }
  switch (operation->operation) {
    case JavaConsoleOperation::kEventLog:
      result = ConsoleDumpEventLog(operation->fileName);
      break;
    case JavaConsoleOperation::kScreenshot:
      result = ConsoleSaveScreenshot(operation->screenName, operation->fileName);
      break;
    case JavaConsoleOperation::kListModules:
      result = ConsoleListModules(operation->fileName);
      break;
    case JavaConsoleOperation::kDeviceInfo:
      result = ConsoleDumpDeviceInfo(operation->fileName);
      break;
    case JavaConsoleOperation::kSwitchWafs:
      result = ConsoleSwitchWafs(operation->flag);
      break;
    case JavaConsoleOperation::kResetToFactory:
      result = ConsoleResetToFactory();
      break;
    case JavaConsoleOperation::kDebugMode:
      result = ConsoleSetDebugMode(operation->flag);
      break;
    // An operation without a case still falls through to the disconnect below, because the
    // connection is already open.
    default:
      result = 2;
      break;
  }
  operation->result = result;
  loaderDisconnect(0);
}

int JavaProgrammer::ConsoleDumpEventLog(const std::string& fileName) {
  platform::AtomicFileWriter writer(fileName);
  FILE* file = writer.file();
  if (!file) return kFileNotOpened;
  uint32_t count = 0;
  // The file is opened before the device is asked, so a path that cannot be opened fails without
  // any log traffic.
  int result = loaderGetEventLogSize(&count);
  if (result != 0) {
    LOG_PRINT(kComponent, kPriorityError, "loaderGetEventLogSize failed (%X)", static_cast<unsigned>(result));
    // The failing paths commit as well, so the entries written before the error are kept, and the
    // loader's code is returned whatever the commit gives.
    writer.Commit();
    return result;
  }
  std::vector<char> entry(kEventEntrySize);
  // Entries are numbered in 16 bits on the wire.
  if (count > 0x10000) count = 0x10000;
  for (uint32_t i = 0; i < count; ++i) {
    // Clearing the buffer keeps the tail of a longer earlier entry from showing behind a shorter
    // one.
    std::fill(entry.begin(), entry.end(), '\0');
    result = loaderGetEventLogEntry(static_cast<uint16_t>(i), entry.data(), kEventEntrySize);
    if (result != 0) {
      LOG_PRINT(kComponent, kPriorityError, "loaderGetEventLogEntry failed (%X)", static_cast<unsigned>(result));
      writer.Commit();
      return result;
    }
    // Ends the string even if the entry filled the whole buffer, since WriteEventEntry relies on a
    // NUL.
    entry.back() = '\0';
    WriteEventEntry(file, entry.data());
  }
  return writer.Commit() ? 0 : kWriteFailed;
}

int JavaProgrammer::ConsoleSaveScreenshot(const std::string& screenName, const std::string& fileName) {
  std::vector<uint8_t> buffer(kScreenBufferSize);
  MorrowkitScreenInfo info{};
  // No file is touched until the picture has arrived and been converted, so a failed dump leaves
  // an existing file as it was.
  int result = loaderScreenDump(screenName.c_str(), &info, buffer.data(), kScreenBufferSize,
                                [this](uint32_t total, uint32_t done) { return ScreenDumpProgressCallback(total, done); });
  if (result != 0) {
    LOG_PRINT(kComponent, kPriorityError, "loaderScreenDump failed (%X)", static_cast<unsigned>(result));
    return result;
  }
  // The reported size may exceed the buffer; ScreenBitmap must only count on bytes that are in it.
  uint64_t received = info.size < kScreenBufferSize ? info.size : kScreenBufferSize;
  std::vector<uint8_t> bitmap = ScreenBitmap(info, buffer.data(), received);
  // An empty bitmap means too little data for the stated sizes. It gives the same code as a failed
  // write.
  if (bitmap.empty() || !platform::WriteFileAtomically(fileName, bitmap.data(), bitmap.size())) {
    LOG_PRINT(kComponent, kPriorityError, "Write file failed.");
    return kWriteFailed;
  }
  return 0;
}

// Writes three module listings in one file (plain, with dependencies, with siblings) and then the
// module groups. Each listing asks the device again for the module information.
int JavaProgrammer::ConsoleListModules(const std::string& fileName) {
  platform::AtomicFileWriter writer(fileName);
  FILE* file = writer.file();
  if (!file) return kFileNotOpened;
  std::vector<uint16_t> handles(kMaxHandles);
  uint32_t count = 0;
  int result = loaderGetModuleHandles(handles.data(), kMaxHandles, &count);
  if (result != 0) {
    LOG_PRINT(kComponent, kPriorityError, "loaderGetModuleHandles failed (%X)", static_cast<unsigned>(result));
    writer.Commit();
    return result;
  }
  // Clamped so that the loops below stay inside the handle buffer.
  if (count > kMaxHandles) count = kMaxHandles;
  const int total = static_cast<int>(count);

  int written = 0;
  int64_t bytes = 0;
  // Each listing starts its own totals, which end prints; without the reset the second listing
  // would include the first.
  auto begin = [&] {
    std::fputs(kListingHeader, file);
    std::fputs(kListingRule, file);
    written = 0;
    bytes = 0;
  };
  auto end = [&] {
    std::fputs(kListingRule, file);
    std::fprintf(file, "%d modules; %d bytes total\n", written, static_cast<int>(bytes));
    std::fputs("\n\n", file);
  };
  // One module line, or "Error" when its information cannot be read.
  auto line = [&](uint16_t handle, bool longForm, bool errorLine) {
    MorrowkitModuleInfo info{};
    int read = loaderGetModuleInfo(handle, &info, longForm);
    if (read != 0) {
      if (errorLine) {
        std::fputs("Error\n", file);
        LOG_PRINT(kComponent, kPriorityError, "loaderGetModuleInfo failed (%X)", static_cast<unsigned>(read));
      }
      // A module that could not be read adds nothing to the count or the byte total.
      return;
    }
    WriteModuleLine(file, handle, info);
    ++written;
    bytes += info.size;
  };

  begin();
  for (int i = 0; i < total; ++i) {
    line(handles[i], true, true);
    // The index counts from zero, so the last report is total - 1 and not total.
    if (sink) sink->OnProgressText("Retrieving Module Information", i, total);
  }
  end();

  begin();
  std::vector<char> dependencies(kDependencySize);
  for (int i = 0; i < total; ++i) {
    line(handles[i], true, true);
    std::fill(dependencies.begin(), dependencies.end(), '\0');
    // A module whose dependencies cannot be read gets no "Depends on:" block, whereas one that has
    // none gets the heading and a blank line.
    if (loaderGetModuleDependencies(handles[i], dependencies.data(), kDependencySize) == 0) {
      dependencies.back() = '\0';
      std::fputs("Depends on:\n", file);
      if (dependencies[0] == '\0') std::fputs("            \n", file);
      // Names lie one after another, each closed by a NUL, and an empty one ends the list. For
      // "ab", "c" the offsets are 0, 3 and 5, where the empty name stops the loop.
      for (size_t at = 0; at < kDependencySize && dependencies[at] != '\0';) {
        std::fprintf(file, "            %s\n", dependencies.data() + at);
        at += std::strlen(dependencies.data() + at) + 1;
      }
    }
    if (sink) sink->OnProgressText("Retrieving Module Dependency Information", i, total);
  }
  end();

  begin();
  std::vector<uint16_t> siblings(kMaxSiblings);
  for (int i = 0; i < total; ++i) {
    uint32_t siblingCount = 0;
    if (loaderGetModuleSiblings(handles[i], siblings.data(), kMaxSiblings, &siblingCount) == 0) {
      if (siblingCount > kMaxSiblings) siblingCount = kMaxSiblings;
      // Siblings are read in the short form, and one that fails is passed over without an "Error"
      // line or a log entry.
      for (uint32_t s = 0; s < siblingCount; ++s) line(siblings[s], false, false);
    }
    if (sink) sink->OnProgressText("Retrieving Module Sibling Information", i, total);
  }
  end();

  std::fputs("Module Group Information\n", file);
  std::fputs(kListingRule, file);
  count = 0;
  // Reuses the handle buffer for the groups. This has to come after the three listings, which
  // still need the module handles.
  result = loaderGetModuleGroupHandles(handles.data(), kMaxHandles, &count);
  if (result == 0) {
    if (count > kMaxHandles) count = kMaxHandles;
    const int groupTotal = static_cast<int>(count);
    for (int i = 0; i < groupTotal; ++i) {
      MorrowkitModuleGroup* group = nullptr;
      result = loaderGetModuleGroup(handles[i], &group);
      if (result == 0 && group) {
        WriteModuleGroupInfo(file, *group);
        std::fputs(kGroupRule, file);
        if (sink) sink->OnProgressText("Retrieving Module Group Information", i, groupTotal);
      } else {
        LOG_PRINT(kComponent, kPriorityError, "loaderGetModuleGroup failed (%X)", static_cast<unsigned>(result));
      }
      // The group is released here once it has been written, and also when the call failed but
      // still handed one over.
      if (group) group->Destroy();
    }
  }
  // The file is committed even if the groups could not be read, so the module listings survive. A
  // loader error takes precedence over a failed write.
  if (!writer.Commit() && result == 0) result = kWriteFailed;
  return result;
}

// A failed read of the device information does not stop the job: the metrics are still tried and
// the file is still committed. The returned code then tells of that failure, while a failed
// metrics read is only logged.
int JavaProgrammer::ConsoleDumpDeviceInfo(const std::string& fileName) {
  platform::AtomicFileWriter writer(fileName);
  FILE* file = writer.file();
  if (!file) return kFileNotOpened;
  MorrowkitDeviceInfo info{};
  int result = loaderGetDeviceInfo(&info);
  if (result == 0) {
    std::fprintf(file, "Hardware Id:     0x%x\n", info.hardwareId);
    std::fprintf(file, "PIN:             0x%x\n", info.pin);
    std::fprintf(file, "OS Version:      0x%x\n", info.osVersion);
    std::fprintf(file, "VM Version:      0x%x\n", info.vmVersion);
    std::fprintf(file, "Radio ID:        0x%x\n", info.radioId);
    std::fprintf(file, "Vendor ID:       %d\n", static_cast<int>(info.vendorId));
    std::fprintf(file, "Active WAFs:     0x%x\n", info.activeWafs);
  } else {
    LOG_PRINT(kComponent, kPriorityError, "loaderGetDeviceInfo failed (%X)", static_cast<unsigned>(result));
  }
  std::vector<uint8_t> metrics(kMetricsSize);
  // Both metrics calls have the same signature, so one lambda serves them and shares the buffer.
  // The title is written only after a successful read, which leaves no heading without data.
  auto dump = [&](const char* title, int (*read)(uint8_t*, uint32_t, uint32_t*), const char* function) {
    uint32_t length = 0;
    int code = read(metrics.data(), kMetricsSize, &length);
    if (code != 0) {
      LOG_PRINT(kComponent, kPriorityError, "%s failed (%X)", function, static_cast<unsigned>(code));
      return;
    }
    if (length > kMetricsSize) length = kMetricsSize;
    std::fputs(title, file);
    for (uint32_t i = 0; i < length; ++i) std::fprintf(file, "0x%x ", metrics[i]);
    std::fputs("\n", file);
  };
  dump("OS Metrics: ", loaderGetOSMetrics, "loaderGetOSMetrics");
  dump("Bootrom Metrics: ", loaderGetBootromMetrics, "loaderGetBootromMetrics");
  if (!writer.Commit()) return result != 0 ? result : kFileNotOpened;
  return result;
}

int JavaProgrammer::ConsoleSwitchWafs(bool on) {
  // Bit 2 is cleared by switching off but not asked for by switching on, as the masks differ.
  int result = on ? loaderActivateWAFs(kRadiosOnMask) : loaderDeactivateWAFs(kRadiosOffMask);
  if (result != 0)
    LOG_PRINT(kComponent, kPriorityError, "%s failed (%X)", on ? "loaderActivateWAFs" : "loaderDeactivateWAFs",
              static_cast<unsigned>(result));
  return result;
}

int JavaProgrammer::ConsoleResetToFactory() {
  int result = loaderResetToFactory();
  if (result != 0) LOG_PRINT(kComponent, kPriorityError, "loaderResetToFactory failed (%X)", static_cast<unsigned>(result));
  return result;
}

int JavaProgrammer::ConsoleSetDebugMode(bool on) {
  // 1 turns debug mode on, as the device's command defines it.
  int result = loaderDebugMode(on);
  if (result != 0) LOG_PRINT(kComponent, kPriorityError, "loaderDebugMode failed (%X)", static_cast<unsigned>(result));
  return result;
}
