#pragma once
// The pieces the crash report is written with, each safe inside a signal
// handler: the shared report buffer and the sections that need no
// exception.

#include <cstdint>
#include <ctime>

namespace crash_report {

inline constexpr size_t kBufferSize = 8192;
inline constexpr size_t kFlushThreshold = 7168;
inline constexpr size_t kMaxLine = 1024;
inline constexpr uint64_t kStackDumpReach = 0x3000;

// Appends a formatted line (at most 1024 characters) to the process-wide
// report buffer, first writing the buffer to the file when it holds more
// than 7168 bytes.
void ReportPrintf(int file, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Writes what the buffer holds and empties it.
void ReportFlush(int file);

// "%d/%d/%d %02d:%02d:%02d" (month, day, year, time in steps of two
// seconds) in local time; empty when the time has no DOS date form.
void FormatFileTime(time_t t, char* out, size_t size);

// The 16 bytes at the instruction pointer, "?? " for each unreadable one.
void WriteCodeBytes(int file, uint64_t instructionPointer);
// Rows of four 32-bit words from the stack pointer up to end, with the
// row's bytes as characters.
void WriteStackDump(int file, uint64_t stackPointer, uint64_t end);
// Every loaded module with its headers, file and version information.
void WriteModuleList(int file);

}  // namespace crash_report
