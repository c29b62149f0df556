/*
 * Writes a text report and then a minidump for the first crash of the process. CrashReportFilter
 * picks the exception codes that count as crashes and passes them to WriteCrashReport. That
 * function finds the program's name and a folder that accepts the file, then writes the exception,
 * system, register, code, stack and module sections in turn. The code here works with fixed local
 * and static buffers instead of the heap, which may be damaged at that point. The dump comes last,
 * so trouble there cannot cost the text report.
 */
#include "logging/crash/CrashReport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>

#include "logging/crash/CrashReportText.h"
#include "platform/crash/CrashEnvironment.h"
#include "platform/crash/MemoryMap.h"
#include "platform/crash/MiniDump.h"
#include "platform/crash/SignalSafeFormat.h"

namespace {

using crash_report::ReportFlush;
using crash_report::ReportPrintf;

constexpr const char* kReportName = "ERRORLOG.TXT";
constexpr const char* kDumpName = "CRASH.DMP";
constexpr size_t kMaxName = 519;
// The user part of the x86-64 address space (47 bits).
constexpr uint64_t kUserAddressSpace = uint64_t{1} << 47;

// Set by the first report and not reset, so a process writes at most one.
std::atomic<int> g_reportTaken{0};

struct CodeName {
  DWORD code;
  const char* name;
};

// Each name carries its own article because it completes the sentence "<program> caused <name>".
constexpr CodeName kExceptionNames[] = {
    {win::DBG_CONTROL_C, "a Control-C"},
    {win::DBG_CONTROL_BREAK, "a Control-Break"},
    {win::EXCEPTION_DATATYPE_MISALIGNMENT, "a Datatype Misalignment"},
    {win::EXCEPTION_BREAKPOINT, "a Breakpoint"},
    {win::EXCEPTION_ACCESS_VIOLATION, "an Access Violation"},
    {win::EXCEPTION_IN_PAGE_ERROR, "an In Page Error"},
    {win::STATUS_NO_MEMORY, "a No Memory"},
    {win::EXCEPTION_ILLEGAL_INSTRUCTION, "an Illegal Instruction"},
    {win::EXCEPTION_NONCONTINUABLE_EXCEPTION, "a Noncontinuable Exception"},
    {win::EXCEPTION_INVALID_DISPOSITION, "an Invalid Disposition"},
    {win::EXCEPTION_ARRAY_BOUNDS_EXCEEDED, "a Array Bounds Exceeded"},
    {win::EXCEPTION_FLT_DENORMAL_OPERAND, "a Float Denormal Operand"},
    {win::EXCEPTION_FLT_DIVIDE_BY_ZERO, "a Float Divide by Zero"},
    {win::EXCEPTION_FLT_INEXACT_RESULT, "a Float Inexact Result"},
    {win::EXCEPTION_FLT_INVALID_OPERATION, "a Float Invalid Operation"},
    {win::EXCEPTION_FLT_OVERFLOW, "a Float Overflow"},
    {win::EXCEPTION_FLT_STACK_CHECK, "a Float Stack Check"},
    {win::EXCEPTION_FLT_UNDERFLOW, "a Float Underflow"},
    {win::EXCEPTION_INT_DIVIDE_BY_ZERO, "an Integer Divide by Zero"},
    {win::EXCEPTION_INT_OVERFLOW, "an Integer Overflow"},
    {win::EXCEPTION_PRIV_INSTRUCTION, "a Privileged Instruction"},
    {win::EXCEPTION_STACK_OVERFLOW, "a Stack Overflow"},
    {win::STATUS_DLL_INIT_FAILED, "a DLL Initialization Failed"},
    {win::EXCEPTION_CPP, "a Microsoft C++ Exception"},
};

// Differs from the name table on purpose of use: Control-C, Control-Break, no memory, failed DLL
// initialisation and C++ exceptions have names but are not reported as crashes. Single step is
// reported, yet has no name and prints as unknown.
constexpr DWORD kCrashCodes[] = {
    win::EXCEPTION_ACCESS_VIOLATION,      win::EXCEPTION_ARRAY_BOUNDS_EXCEEDED,
    win::EXCEPTION_BREAKPOINT,            win::EXCEPTION_DATATYPE_MISALIGNMENT,
    win::EXCEPTION_FLT_DENORMAL_OPERAND,  win::EXCEPTION_FLT_DIVIDE_BY_ZERO,
    win::EXCEPTION_FLT_INEXACT_RESULT,    win::EXCEPTION_FLT_INVALID_OPERATION,
    win::EXCEPTION_FLT_OVERFLOW,          win::EXCEPTION_FLT_STACK_CHECK,
    win::EXCEPTION_FLT_UNDERFLOW,         win::EXCEPTION_ILLEGAL_INSTRUCTION,
    win::EXCEPTION_IN_PAGE_ERROR,         win::EXCEPTION_INT_DIVIDE_BY_ZERO,
    win::EXCEPTION_INT_OVERFLOW,          win::EXCEPTION_INVALID_DISPOSITION,
    win::EXCEPTION_NONCONTINUABLE_EXCEPTION, win::EXCEPTION_PRIV_INSTRUCTION,
    win::EXCEPTION_SINGLE_STEP,           win::EXCEPTION_STACK_OVERFLOW,
};

// Uses write, which is allowed in a signal handler, where stdio is not.
void DebuggerOutput(const char* text) {
  ssize_t ignored = write(STDERR_FILENO, text, std::strlen(text));
  (void)ignored;
}

// Owner-only, never through a symbolic link; an earlier report of ours is
// replaced.
int CreateReportFile(const char* path) {
  // O_SYNC makes each write reach the disk before it returns, so the part written so far survives
  // if the process dies midway.
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_SYNC, 0600);
  // The mode given to open applies only to a file it creates; a file that already existed would
  // otherwise keep its wider permissions.
  if (fd >= 0) fchmod(fd, 0600);
  return fd;
}

// Creates "<folder>/<place>_<name>" in the first folder that takes it.
int CreateInFolders(const char* const* folders, size_t count, const char* place, const char* name,
                    char* path, size_t pathSize) {
  char fileName[kMaxName + 1];
  // Place "Loader" with the report name gives "Loader_ERRORLOG.TXT".
  platform::SignalSafeFormat(fileName, sizeof fileName, "%s_%s", place, name);
  for (size_t i = 0; i < count; ++i) {
    if (!folders[i] || !folders[i][0]) continue;
    size_t n = platform::SignalSafeFormat(path, pathSize, "%s/%s", folders[i], fileName);
    // A path that reaches the end of the buffer may have been cut into another name, so this
    // folder is passed over.
    if (n + 1 >= pathSize) continue;
    int fd = CreateReportFile(path);
    if (fd >= 0) return fd;
  }
  // Emptied so that the caller does not take the last path tried for a created file.
  path[0] = '\0';
  return -1;
}

void WriteSystemSection(int file, const char* modulePath, const platform::CrashEnvironment& env) {
  char now[64];
  crash_report::FormatFileTime(time(nullptr), now, sizeof now);
  ReportPrintf(file, "Error occurred at %s.\r\n", now);
  ReportPrintf(file, "%s, run by %s.\r\n", modulePath, env.userName[0] ? env.userName : "Unknown");
  ReportPrintf(file, "Operating system:  %s.\r\n", env.osText);
  // 8664 is the processor type number of an x86-64 processor.
  ReportPrintf(file, "%d processor(s), type %d.\r\n", env.processorCount, 8664);

  struct sysinfo info {};
  // These stay zero if sysinfo fails, and the section then prints 0 for the memory figures.
  uint64_t unit = 1, total = 0, avail = 0, swapTotal = 0, swapFree = 0;
  if (sysinfo(&info) == 0) {
    // sysinfo counts in blocks of mem_unit bytes; a unit of 0 is taken as 1.
    unit = info.mem_unit ? info.mem_unit : 1;
    total = info.totalram * unit;
    avail = (info.freeram + info.bufferram) * unit;
    swapTotal = info.totalswap * unit;
    swapFree = info.freeswap * unit;
  }
  uint64_t mapped = 0;
  platform::MemoryMapReader maps;
  platform::MemoryRegion region;
  while (maps.Next(region)) {
    // Regions above the user half, such as the vsyscall page, would distort the free address space
    // figure.
    if (region.end <= kUserAddressSpace) mapped += region.end - region.start;
  }
  // Rounds up to whole megabytes: 1 byte gives 1, 1048576 bytes give 1 and 1048577 give 2.
  auto mb = [](uint64_t bytes) { return static_cast<int>((bytes + (1 << 20) - 1) >> 20); };
  // Available memory is capped at the total so the unsigned subtraction cannot wrap, and a total
  // of 0 gives 0 instead of a division by zero. With 8000 in total and 2000 available the load is
  // 75.
  int load = total ? static_cast<int>((total - (avail < total ? avail : total)) * 100 / total) : 0;
  ReportPrintf(file, "%d%% memory in use.\r\n", load);
  ReportPrintf(file, "%d MBytes physical memory.\r\n", mb(total));
  ReportPrintf(file, "%d MBytes physical memory free.\r\n", mb(avail));
  // The paging file figures are physical memory plus swap, so they are not the swap size alone.
  ReportPrintf(file, "%d MBytes paging file.\r\n", mb(total + swapTotal));
  ReportPrintf(file, "%d MBytes paging file free.\r\n", mb(avail + swapFree));
  ReportPrintf(file, "%d MBytes user address space.\r\n", mb(kUserAddressSpace));
  ReportPrintf(file, "%d MBytes user address space free.\r\n",
               mb(kUserAddressSpace - (mapped < kUserAddressSpace ? mapped : kUserAddressSpace)));
}

// Prints zeros when the crash came without a context, because the caller then passes an empty one.
void WriteRegisters(int file, const win::CONTEXT& c) {
  ReportPrintf(file, "\r\n");
  ReportPrintf(file, "Context:\r\n");
  ReportPrintf(file, "RDI:    0x%016lx  RSI: 0x%016lx  RAX:   0x%016lx\r\n", c.Rdi, c.Rsi, c.Rax);
  ReportPrintf(file, "RBX:    0x%016lx  RCX: 0x%016lx  RDX:   0x%016lx\r\n", c.Rbx, c.Rcx, c.Rdx);
  ReportPrintf(file, "R8:     0x%016lx  R9:  0x%016lx  R10:   0x%016lx\r\n", c.R8, c.R9, c.R10);
  ReportPrintf(file, "R11:    0x%016lx  R12: 0x%016lx  R13:   0x%016lx\r\n", c.R11, c.R12, c.R13);
  ReportPrintf(file, "R14:    0x%016lx  R15: 0x%016lx\r\n", c.R14, c.R15);
  ReportPrintf(file, "RIP:    0x%016lx  RBP: 0x%016lx  SegCs: 0x%08x\r\n", c.Rip, c.Rbp,
               static_cast<unsigned>(c.SegCs));
  ReportPrintf(file, "EFlags: 0x%08x  RSP: 0x%016lx  SegSs: 0x%08x\r\n", c.EFlags, c.Rsp,
               static_cast<unsigned>(c.SegSs));
}

void WriteMiniDump(win::EXCEPTION_POINTERS* pointers, const char* place, const char* reportPath,
                   const platform::CrashEnvironment& env) {
  // Beside the report, else in the temporary folder.
  char folder[512];
  platform::SignalSafeFormat(folder, sizeof folder, "%s", reportPath);
  char* slash = std::strrchr(folder, '/');
  // Cuts the file name off: "/state/Loader_ERRORLOG.TXT" becomes "/state". Without a slash the
  // first folder is null, which CreateInFolders skips.
  if (slash) *slash = '\0';
  const char* folders[] = {slash ? folder : nullptr, env.tempFolder};
  char path[1100];
  int fd = CreateInFolders(folders, 2, place, kDumpName, path, sizeof path);
  // The dump is an extra: the text report is already complete, so failing to create this file ends
  // quietly.
  if (fd < 0) return;
  DebuggerOutput("writing minidump\r\n");
  // FALSE says that the exception pointers belong to this process's own address space. The thread
  // id is the caller's, so this must run on the thread that crashed.
  win::MINIDUMP_EXCEPTION_INFORMATION info{static_cast<DWORD>(gettid()), pointers, FALSE};
  win::MiniDumpWriteDump(static_cast<DWORD>(getpid()), fd, win::MiniDumpNormal, &info);
  close(fd);
}

}  // namespace

// A linear search through a short table that needs no setup, so it works in the middle of a crash.
const char* GetExceptionName(DWORD code) {
  for (const CodeName& entry : kExceptionNames) {
    if (entry.code == code) return entry.name;
  }
  return "an Unknown exception type";
}

bool IsCrashExceptionCode(DWORD code) {
  for (DWORD crash : kCrashCodes) {
    if (crash == code) return true;
  }
  return false;
}

// Returns the execute-handler result whether or not a report was written, so a C++ exception, for
// example, reaches the handler without one.
LONG CrashReportFilter(win::EXCEPTION_POINTERS* pointers, const char* place) {
  if (pointers && pointers->ExceptionRecord && IsCrashExceptionCode(pointers->ExceptionRecord->ExceptionCode))
    WriteCrashReport(pointers, place);
  return win::EXCEPTION_EXECUTE_HANDLER;
}

// Returns 0 on each path, which as a filter result means that the search for a handler goes on.
LONG WriteCrashReport(win::EXCEPTION_POINTERS* pointers, const char* place) {
  // The atomic exchange lets one thread through. It also stops a second crash inside the report
  // from starting another, and it protects the static regions used below.
  if (g_reportTaken.exchange(1) != 0) return 0;
  if (!place) place = "";
  const platform::CrashEnvironment* env = platform::PreparedCrashEnvironment();
  // Only outside a signal handler can the environment still be missing:
  // the handlers gather it when they are installed.
  if (!env) env = &platform::PrepareCrashEnvironment();

  char modulePath[512];
  // readlink adds no terminator, so one byte is left free for it.
  ssize_t n = readlink("/proc/self/exe", modulePath, sizeof modulePath - 1);
  // A failed or empty read becomes "Unknown", and n becomes that text's length so the terminator
  // lands right after it.
  if (n <= 0) n = static_cast<ssize_t>(platform::SignalSafeFormat(modulePath, sizeof modulePath, "Unknown"));
  modulePath[n] = '\0';
  char programName[256];
  const char* base = modulePath;
  for (const char* p = modulePath; *p; ++p) {
    if (*p == '/' || *p == '\\') base = p + 1;
  }
  platform::SignalSafeFormat(programName, sizeof programName, "%s", base);
  // Drops the last extension: "/opt/app/loader.exe" is shown as "loader".
  if (char* dot = std::strrchr(programName, '.')) *dot = '\0';

  char reportPath[1100];
  // The state folder is tried first and the temporary folder second.
  const char* folders[] = {env->stateFolder, env->tempFolder};
  int file = CreateInFolders(folders, 2, place, kReportName, reportPath, sizeof reportPath);
  if (file < 0) {
    DebuggerOutput("Error creating exception report\r\n");
    // Without a report file there is no minidump either, and the flag stays set, so a later crash
    // does not try again.
    return 0;
  }
  lseek(file, 0, SEEK_END);

  const win::EXCEPTION_RECORD* record = pointers ? pointers->ExceptionRecord : nullptr;
  // Stands in for a missing context, so the sections below need no null checks and show zeros.
  win::CONTEXT empty{};
  const win::CONTEXT& context = (pointers && pointers->ContextRecord) ? *pointers->ContextRecord : empty;
  DWORD code = record ? record->ExceptionCode : 0;

  const char* faultingModule = "Unknown";
  // Static, so it takes no room on a stack that may be almost used up.
  static platform::MemoryRegion codeRegion;
  if (platform::FindMemoryRegion(context.Rip, codeRegion) && codeRegion.path[0])
    faultingModule = platform::FileNamePart(codeRegion.path);

  ReportPrintf(file, "%s caused %s (0x%08x) \r\nin module %s at %04x:%08lx CurrentThread:%08X.\r\n\r\n",
               programName, GetExceptionName(code), code, faultingModule, static_cast<unsigned>(context.SegCs),
               context.Rip, static_cast<unsigned>(gettid()));
  ReportPrintf(file, "Exception handler called in %s.\r\n", place);
  WriteSystemSection(file, modulePath, *env);
  // The first parameter is zero for a read and the second is the address, so both must be present.
  if (record && code == win::EXCEPTION_ACCESS_VIOLATION && record->NumberParameters > 1) {
    ReportPrintf(file, "%s location %08lx caused an access violation.\r\n",
                 record->ExceptionInformation[0] ? "Write to" : "Read from", record->ExceptionInformation[1]);
  }
  WriteRegisters(file, context);
  crash_report::WriteCodeBytes(file, context.Rip);

  static platform::MemoryRegion stackRegion;
  // Starting at Rsp makes the range empty when the stack's region cannot be found.
  uint64_t stackEnd = context.Rsp;
  if (platform::FindMemoryRegion(context.Rsp, stackRegion)) stackEnd = stackRegion.end;
  // Shortens the dump to kStackDumpReach bytes from Rsp when the region goes on further.
  if (stackEnd - context.Rsp > crash_report::kStackDumpReach) stackEnd = context.Rsp + crash_report::kStackDumpReach;
  crash_report::WriteStackDump(file, context.Rsp, stackEnd);
  crash_report::WriteModuleList(file);
  ReportPrintf(file, "\r\n===== [end of %s] =====\r\n", kReportName);
  // Must come before close, since it still needs the open descriptor.
  ReportFlush(file);
  close(file);

  WriteMiniDump(pointers, place, reportPath, *env);
  return 0;
}
