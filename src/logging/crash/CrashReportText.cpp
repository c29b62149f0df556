/*
 * Formats the parts of a crash report that depend on no exception record and gathers them in one
 * static buffer, so writing them takes no heap memory for the text. The section writers send their
 * lines through ReportPrintf, which passes the buffer on to the file only once it is nearly full.
 * Whoever writes last must therefore call ReportFlush, or the tail stays in memory. Buffer and
 * length are shared without a lock, and a flush goes to the file of the current call, so one
 * report has to be finished before another starts.
 */
#include "logging/crash/CrashReportText.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>

#include "logging/environment/FileVersionInfo.h"
#include "platform/crash/CrashEnvironment.h"
#include "platform/crash/CrashSignals.h"
#include "platform/crash/MemoryMap.h"
#include "platform/crash/SafeMemory.h"
#include "platform/crash/SignalSafeFormat.h"

namespace crash_report {

namespace {

char g_buffer[kBufferSize];
size_t g_length = 0;

// A single write may take only part of the data, so this loops on the rest. An error or a zero
// result ends it, which keeps a full disk from holding the crash handler in the loop.
void WriteAll(int file, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(file, data, size);
    if (n <= 0) return;
    data += n;
    size -= static_cast<size_t>(n);
  }
}

}  // namespace

void ReportPrintf(int file, const char* format, ...) {
  if (g_length > kFlushThreshold) ReportFlush(file);
  va_list args;
  va_start(args, format);
  // The buffer holds at most 7168 bytes here, so a line of 1024 fits.
  g_length += platform::SignalSafeFormatV(g_buffer + g_length, kMaxLine + 1, format, args);
  va_end(args);
}

void ReportFlush(int file) {
  if (g_length == 0) return;
  WriteAll(file, g_buffer, g_length);
  g_length = 0;
}

void FormatFileTime(time_t t, char* out, size_t size) {
  // Set first, so that a year outside the range leaves an empty string behind.
  if (size) out[0] = '\0';
  const platform::CrashEnvironment* env = platform::PreparedCrashEnvironment();
  int year, month, day, hour, minute, second;
  // Without a prepared environment the offset is 0 and the time comes out as UTC.
  platform::LocalCivilTime(t, env ? env->utcOffset : 0, year, month, day, hour, minute, second);
  // A DOS date holds the years 1980 to 2107 only.
  if (year < 1980 || year > 2107) return;
  // The seconds are rounded down to an even number: 37 / 2 * 2 gives 36.
  platform::SignalSafeFormat(out, size, "%d/%d/%d %02d:%02d:%02d", month, day, year, hour, minute,
                             second / 2 * 2);
}

void WriteCodeBytes(int file, uint64_t instructionPointer) {
  ReportPrintf(file, "\r\nBytes at CS:EIP:\r\n");
  for (uint64_t i = 0; i < 16; ++i) {
    unsigned char byte = 0;
    // Reading byte by byte keeps the readable bytes when the 16 run across into an unmapped page.
    if (platform::SafeReadMemory(instructionPointer + i, &byte, 1) == 1)
      ReportPrintf(file, "%02x ", static_cast<unsigned>(byte));
    else
      ReportPrintf(file, "?? ");
  }
}

void WriteStackDump(int file, uint64_t stackPointer, uint64_t end) {
  ReportPrintf(file, "\r\n\r\nStack:\r\n");
  uint32_t row[4];
  int inRow = 0;
  uint64_t address = stackPointer;
  // Only whole words below end are read; one to three bytes left over are not shown.
  for (int index = 0; address + 4 <= end; ++index, address += 4) {
    uint32_t word = 0;
    if (!platform::SafeReadDword(address, word)) {
      ReportPrintf(file, "Exception encountered during stack dump.\r\n");
      return;
    }
    if (index % 4 == 0) ReportPrintf(file, "0x%08lx: ", address);
    ReportPrintf(file, "%08x ", word);
    row[inRow++] = word;
    // A row closes after four words or when no whole word follows. From 0x1000 to 0x1018 there are
    // six words: the second row ends at 0x1014, since 0x1014 + 8 is past the end, and gets two
    // blank columns of nine characters, the width of "%08x ".
    if (inRow == 4 || address + 8 > end) {
      for (int missing = inRow; missing < 4; ++missing) ReportPrintf(file, "         ");
      char text[17];
      int n = 0;
      for (int w = 0; w < inRow; ++w) {
        for (int b = 0; b < 4; ++b) {
          // Takes the lowest byte first, which is the order in memory on a little-endian machine:
          // 0x64636261 shows as "abcd".
          unsigned char c = static_cast<unsigned char>(row[w] >> (8 * b));
          text[n++] = (c >= 0x20 && c <= 0x7E) ? static_cast<char>(c) : '.';
        }
      }
      text[n] = '\0';
      ReportPrintf(file, "%s\r\n", text);
      inRow = 0;
    }
  }
  ReportPrintf(file, "\r\n");
}

void WriteModuleList(int file) {
  platform::LoadedModuleReader modules;
  // Static, so the record takes no room on the stack of the crashing thread; calls share it and
  // must not overlap.
  static platform::LoadedModule module;
  int number = 1;
  while (modules.Next(module)) {
    ReportPrintf(file, "Module %d\r\n", number++);
    ReportPrintf(file, "%s\r\n", module.path);
    // ELF images carry no checksum or link time.
    ReportPrintf(file, "Image Base: 0x%08lx  Image Size: 0x%08lx\r\n", module.base, module.size);
    ReportPrintf(file, "Checksum:   0x%08x  Time Stamp: 0x%08x\r\n", 0u, 0u);
    // Size 0 and an empty time are what the report shows when the file cannot be opened or
    // queried.
    long long fileSize = 0;
    char fileTime[64] = "";
    int fd = open(module.path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      struct stat st {};
      if (fstat(fd, &st) == 0) {
        fileSize = st.st_size;
        FormatFileTime(st.st_mtime, fileTime, sizeof fileTime);
      }
      close(fd);
    }
    ReportPrintf(file, "File Size:  %-10lld  File Time:  %s\r\n", fileSize, fileTime);
    // Version resources are read from the files, which allocates: not
    // inside the fault handler, where the heap may be what failed.
    static FileVersionInfo info;
    info.Read(platform::InFaultSignalHandler() ? nullptr : module.path);
    // One buffer serves all three names, because ReportPrintf has formatted each before the next
    // getter overwrites it.
    char text[199];
    ReportPrintf(file, "Version Information:\r\n");
    info.GetCompanyName(text, sizeof text);
    ReportPrintf(file, "   Company:    %s\r\n", text);
    info.GetProductName(text, sizeof text);
    ReportPrintf(file, "   Product:    %s\r\n", text);
    info.GetFileDescription(text, sizeof text);
    ReportPrintf(file, "   FileDesc:   %s\r\n", text);
    WORD v[4];
    info.GetFileVersion(v[0], v[1], v[2], v[3]);
    ReportPrintf(file, "   FileVer:    %d.%d.%d.%d\r\n", v[0], v[1], v[2], v[3]);
    info.GetProductVersion(v[0], v[1], v[2], v[3]);
    ReportPrintf(file, "   ProdVer:    %d.%d.%d.%d\r\n", v[0], v[1], v[2], v[3]);
    ReportPrintf(file, "\r\n");
    // The same object is read again for the next module, so its data is given up in each round.
    info.Release();
  }
}

}  // namespace crash_report
