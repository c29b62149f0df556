/*
 * Checks the crash report and minidump from end to end, with real faults and with made-up
 * exception records. Each crash runs in a forked child through RunInChild, which returns the
 * child's exit status and stderr, while the parent reads the files the child left under
 * LOADER_HOME. Those files stay on disk between children, so a test that runs several may have to
 * delete the old report first. Later tests cover the fallback folders, symbolic links at the
 * report name and the table of exception names.
 */
#include "logging/crash/CrashReport.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>

#include "foundation/threads/Thread.h"
#include "platform/crash/CrashEnvironment.h"
#include "platform/crash/CrashSignals.h"
#include "platform/crash/MemoryMap.h"

namespace {

struct ChildResult {
  // The raw waitpid status: it needs WIFSIGNALED or WIFEXITED before a signal or exit code can be
  // taken from it.
  int status = 0;
  std::string stderrText;
};

// Runs body in a forked child (the report is once per process, and a
// crash must not take the test down) and collects its end and stderr.
ChildResult RunInChild(const std::function<void()>& body) {
  int pipeFds[2];
  EXPECT_EQ(pipe(pipeFds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(pipeFds[0]);
    // The report writer's messages go to stderr, so this brings them to the parent.
    dup2(pipeFds[1], STDERR_FILENO);
    platform::PrepareCrashEnvironment();  // this test's LOADER_HOME
    body();
    // _exit skips the exit handlers and the rest of the test run, which belong to the parent.
    // Reaching it gives status 0, so a nonzero code chosen by body marks the step that failed.
    _exit(0);
  }
  // The parent must drop its own write end, or the read loop would never see the end of the pipe.
  close(pipeFds[1]);
  ChildResult result;
  char buffer[512];
  ssize_t n;
  while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) result.stderrText.append(buffer, static_cast<size_t>(n));
  close(pipeFds[0]);
  // Waiting comes after the pipe is drained. In the other order a child that fills the pipe would
  // block on its write while the parent waits for it to end.
  waitpid(pid, &result.status, 0);
  return result;
}

// LOADER_HOME must be set before these tests run, since a std::string cannot be made from a null
// pointer.
std::string Home() { return getenv("LOADER_HOME"); }
std::string ReportPath() { return Home() + "/Loader_ERRORLOG.TXT"; }
std::string DumpPath() { return Home() + "/Loader_CRASH.DMP"; }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Exists(const std::string& path) {
  struct stat st {};
  // lstat looks at the name itself, so even a link whose target is missing counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

// Deep enough to run out of any stack unless the limit is zero.
// Frames stay well under a page: a larger one can step over a worker
// thread's single guard page into other memory instead of faulting there.
int Recurse(int depth) {
  // Being volatile, the array has to be really written and read, which keeps it in the frame.
  volatile char pad[512];
  pad[0] = static_cast<char>(depth);
  if (depth == 0) return 0;
  // Reading pad after the call returns means this frame is still needed during it, so the
  // recursion cannot be turned into a loop. Callers start at 1 and count up, so the stack runs out
  // long before depth could be 0.
  return Recurse(depth + 1) + pad[0];
}

LONG ReportingFilter(win::EXCEPTION_POINTERS* pointers) { return WriteCrashReport(pointers, "Loader"); }

// A synthetic access violation whose context points at our own frame.
struct SyntheticException {
  // The record describes a write (1) to address 0x1234. Rsp and Rip hold real addresses, so the
  // stack dump and the code bytes have memory to read.
  SyntheticException(DWORD code) {
    record.ExceptionCode = code;
    record.NumberParameters = 2;
    record.ExceptionInformation[0] = 1;
    record.ExceptionInformation[1] = 0x1234;
    context.Rsp = reinterpret_cast<uintptr_t>(&record);
    context.Rip = reinterpret_cast<uintptr_t>(&WriteCrashReport);
    context.SegCs = 0x33;
  }
  win::EXCEPTION_RECORD record{};
  win::CONTEXT context{};
  // Points into this same object, so a copy would still refer to the record and context of the
  // original.
  win::EXCEPTION_POINTERS pointers{&record, &context};
};

TEST(CrashReport, AFaultInAChildWritesReportAndDumpThenEndsTheProcess) {
  ChildResult child = RunInChild([] {
    // The filter runs inside the child when the null read faults. The process must still die from
    // the signal afterwards, which is why the parent expects WIFSIGNALED and not an exit code.
    win::SetUnhandledExceptionFilter(ReportingFilter);
    volatile int* null = nullptr;
    (void)*null;
  });
  ASSERT_TRUE(WIFSIGNALED(child.status)) << child.status;
  EXPECT_EQ(WTERMSIG(child.status), SIGSEGV);

  std::string report = ReadFile(ReportPath());
  ASSERT_FALSE(report.empty()) << child.stderrText;
  std::regex header(
      "^[^ ]+ caused an Access Violation \\(0xc0000005\\) \r\nin module [^ ]+ at 0033:[0-9a-f]{8,16} "
      "CurrentThread:[0-9A-F]{8}\\.\r\n\r\nException handler called in Loader\\.\r\n");
  EXPECT_TRUE(std::regex_search(report, header)) << report.substr(0, 300);
  EXPECT_NE(report.find("Read from location 00000000 caused an access violation.\r\n"), std::string::npos);
  EXPECT_NE(report.find("\r\nContext:\r\nRDI:    0x"), std::string::npos);
  EXPECT_NE(report.find("\r\nBytes at CS:EIP:\r\n"), std::string::npos);
  EXPECT_NE(report.find("\r\n\r\nStack:\r\n0x"), std::string::npos);
  EXPECT_NE(report.find("Module 1\r\n"), std::string::npos);
  EXPECT_NE(report.find(" MBytes physical memory.\r\n"), std::string::npos);
  const std::string end = "\r\n===== [end of ERRORLOG.TXT] =====\r\n";
  // Checked first because the subtraction below is unsigned and would wrap for a report shorter
  // than its closing line.
  ASSERT_GE(report.size(), end.size());
  EXPECT_EQ(report.substr(report.size() - end.size()), end);
  EXPECT_NE(child.stderrText.find("writing minidump"), std::string::npos);

  std::string dump = ReadFile(DumpPath());
  // 32 bytes is the size of a minidump header, which begins with the signature MDMP.
  ASSERT_GE(dump.size(), 32u);
  EXPECT_EQ(dump.substr(0, 4), "MDMP");
  for (const std::string& path : {ReportPath(), DumpPath()}) {
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Both files can hold memory contents, so only the owner may read or write them.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
  }
}

TEST(CrashReport, OtherFaultSignalsAreNamedByTheirCodes) {
  struct Case {
    void (*crash)();
    int signal;
    const char* name;
  } cases[] = {
      {[] {
         // In assembly, so the sanitizers do not catch it first.
         int dividend = 1, divisor = 0;
         // cltd extends the dividend into edx, as idivl needs, and the division by zero then
         // raises SIGFPE. edx is listed as clobbered because both instructions write it.
         asm volatile("cltd; idivl %1" : "+a"(dividend) : "r"(divisor) : "edx");
       },
       SIGFPE, "an Integer Divide by Zero (0xc0000094)"},
      {[] { __builtin_trap(); }, SIGILL, "an Illegal Instruction (0xc000001d)"},
      {[] { abort(); }, SIGABRT, "an Unknown exception type (0x40000015)"},
  };
  for (const Case& c : cases) {
    // Without this, the report of the previous case could satisfy the search when the current
    // child wrote none.
    unlink(ReportPath().c_str());
    ChildResult child = RunInChild([&] {
      win::SetUnhandledExceptionFilter(ReportingFilter);
      c.crash();
    });
    ASSERT_TRUE(WIFSIGNALED(child.status));
    EXPECT_EQ(WTERMSIG(child.status), c.signal);
    EXPECT_NE(ReadFile(ReportPath()).find(c.name), std::string::npos) << c.name;
  }
}

// The handler cannot run on a stack that has no room left, so this report depends on a separate
// signal stack.
TEST(CrashReport, StackOverflowIsReportedFromTheAlternateStack) {
  ChildResult child = RunInChild([] {
    win::SetUnhandledExceptionFilter(ReportingFilter);
    Recurse(1);
  });
  ASSERT_TRUE(WIFSIGNALED(child.status));
  EXPECT_NE(ReadFile(ReportPath()).find("caused a Stack Overflow (0xc00000fd)"), std::string::npos);
}

// A worker thread gets its own alternate signal stack when it starts, so
// running out of its stack is reported too.
class RecursingThread : public Thread {
 public:
  RecursingThread() : Thread("Recursing") {}

 protected:
  void Run() override { Recurse(1); }
};

TEST(CrashReport, StackOverflowOnAWorkerThreadIsReported) {
  ChildResult child = RunInChild([] {
    win::SetUnhandledExceptionFilter(ReportingFilter);
    RecursingThread thread;
    thread.Start();
    thread.Stop();
  });
  ASSERT_TRUE(WIFSIGNALED(child.status));
  EXPECT_NE(ReadFile(ReportPath()).find("caused a Stack Overflow (0xc00000fd)"), std::string::npos);
}

TEST(CrashReport, OnlyTheFirstReportOfAProcessIsWritten) {
  ChildResult child = RunInChild([] {
    SyntheticException first(win::EXCEPTION_ACCESS_VIOLATION);
    WriteCrashReport(&first.pointers, "Loader");
    if (!Exists(ReportPath())) _exit(3);
    // Both files are removed so that a second report would show itself by creating them again.
    unlink(ReportPath().c_str());
    unlink(DumpPath().c_str());
    SyntheticException second(win::EXCEPTION_INT_DIVIDE_BY_ZERO);
    WriteCrashReport(&second.pointers, "Loader");
  });
  ASSERT_TRUE(WIFEXITED(child.status));
  // Status 0 means that the first report was written, as code 3 was not used, and that the second
  // call returned normally.
  EXPECT_EQ(WEXITSTATUS(child.status), 0);
  EXPECT_FALSE(Exists(ReportPath()));
  EXPECT_FALSE(Exists(DumpPath()));
}

TEST(CrashReport, FilterReportsOnlyCrashCodesAndAlwaysExecutesTheHandler) {
  ChildResult child = RunInChild([] {
    SyntheticException cpp(win::EXCEPTION_CPP);
    // 1 is EXCEPTION_EXECUTE_HANDLER. The filter must return it even when it writes nothing, as
    // for this C++ exception and for the null pointers below. Exit codes 3, 4 and 5 tell which
    // step failed.
    if (CrashReportFilter(&cpp.pointers, "Loader") != 1) _exit(3);
    if (Exists(ReportPath())) _exit(4);
    if (CrashReportFilter(nullptr, "Loader") != 1) _exit(5);
    // Not in the filter's set, but named when it reaches the writer.
    WriteCrashReport(&cpp.pointers, "Loader");
  });
  ASSERT_TRUE(WIFEXITED(child.status));
  EXPECT_EQ(WEXITSTATUS(child.status), 0);
  std::string report = ReadFile(ReportPath());
  EXPECT_NE(report.find("caused a Microsoft C++ Exception (0xe06d7363)"), std::string::npos);
  // Only an access violation gets the location line.
  EXPECT_EQ(report.find("caused an access violation"), std::string::npos);

  unlink(ReportPath().c_str());
  child = RunInChild([] {
    SyntheticException av(win::EXCEPTION_ACCESS_VIOLATION);
    // The name given here forms the file name as well as the text, so the result is
    // Engine_ERRORLOG.TXT.
    CrashReportFilter(&av.pointers, "Engine");
  });
  std::string engine = ReadFile(Home() + "/Engine_ERRORLOG.TXT");
  EXPECT_NE(engine.find("Exception handler called in Engine."), std::string::npos);
  EXPECT_NE(engine.find("Write to location 00001234 caused an access violation."), std::string::npos);
}

TEST(CrashReport, CodeBytesAtTheEndOfAReadableRegionShowQuestionMarks) {
  size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  auto* base = static_cast<unsigned char*>(
      mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(base, MAP_FAILED);
  std::memcpy(base + page - 5, "\x90\xC3\x0F\x0B\xCC", 5);
  mprotect(base + page, page, PROT_NONE);
  // The fork copies the mapping at the same address, so base can be used in the child.
  ChildResult child = RunInChild([&] {
    SyntheticException av(win::EXCEPTION_ACCESS_VIOLATION);
    av.context.Rip = reinterpret_cast<uintptr_t>(base + page - 5);
    WriteCrashReport(&av.pointers, "Loader");
  });
  munmap(base, 2 * page);
  std::string report = ReadFile(ReportPath());
  std::string expected = "Bytes at CS:EIP:\r\n90 c3 0f 0b cc ";
  for (int i = 0; i < 11; ++i) expected += "?? ";
  EXPECT_NE(report.find(expected), std::string::npos);
  // The anonymous mapping belongs to no loaded module.
  EXPECT_NE(report.find("in module Unknown at"), std::string::npos);
}

TEST(CrashReport, ListsEveryModuleAndLosesNothingPastTheBufferSize) {
  ChildResult child = RunInChild([] {
    SyntheticException av(win::EXCEPTION_ACCESS_VIOLATION);
    WriteCrashReport(&av.pointers, "Loader");
  });
  std::string report = ReadFile(ReportPath());
  ASSERT_GT(report.size(), 8192u);
  // Counted in the parent, which works because a forked child has the same modules loaded. They
  // are numbered from 1, so the count is also the last number and the next one must be absent.
  size_t modules = platform::CountLoadedModules();
  EXPECT_NE(report.find("Module " + std::to_string(modules) + "\r\n"), std::string::npos);
  EXPECT_EQ(report.find("Module " + std::to_string(modules + 1) + "\r\n"), std::string::npos);
  // Every module block is whole.
  size_t blocks = 0;
  // Each search starts one past the previous match, so every heading is counted once. A block cut
  // or lost when the buffer was flushed would make the count differ or leave a heading with no
  // ProdVer line after it.
  for (size_t at = report.find("Version Information:\r\n"); at != std::string::npos;
       at = report.find("Version Information:\r\n", at + 1)) {
    ++blocks;
    EXPECT_NE(report.find("   ProdVer:    ", at), std::string::npos);
  }
  EXPECT_EQ(blocks, modules);
  char exe[512] = {};
  // readlink adds no terminator, so one byte of the zeroed array is held back for it.
  ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  EXPECT_NE(report.find(std::string(exe) + "\r\nImage Base: 0x"), std::string::npos);
}

TEST(CrashReport, FallsBackToThePrivateTempFolderThenToTheDebuggerOutput) {
  // A state folder that cannot be a folder: a plain file stands in its way
  // (permissions would not stop a test run as root).
  std::string blocked = Home() + "/blocked";
  std::string temp = Home() + "/tmp";
  { std::ofstream(blocked) << "x"; }
  ASSERT_EQ(mkdir(temp.c_str(), 0700), 0);
  ChildResult child = RunInChild([&] {
    // A path below a plain file cannot be created, so the state folder fails. The variables change
    // only in the child and leave the parent's environment alone.
    setenv("LOADER_HOME", (blocked + "/home").c_str(), 1);
    setenv("TMPDIR", temp.c_str(), 1);
    // RunInChild has already prepared the environment with the normal home, so it must be prepared
    // again to take up the new variables.
    platform::PrepareCrashEnvironment();
    SyntheticException av(win::EXCEPTION_ACCESS_VIOLATION);
    WriteCrashReport(&av.pointers, "Loader");
  });
  // The folder name carries the effective user id, which keeps the fallback files of different
  // users apart.
  std::string fallback = temp + "/loader-" + std::to_string(geteuid());
  EXPECT_NE(ReadFile(fallback + "/Loader_ERRORLOG.TXT").find("caused an Access Violation"), std::string::npos);
  EXPECT_TRUE(Exists(fallback + "/Loader_CRASH.DMP"));

  child = RunInChild([&] {
    setenv("LOADER_HOME", (blocked + "/home").c_str(), 1);
    // Now both places are blocked, which leaves stderr as the only output.
    setenv("TMPDIR", blocked.c_str(), 1);
    platform::PrepareCrashEnvironment();
    SyntheticException av(win::EXCEPTION_ACCESS_VIOLATION);
    WriteCrashReport(&av.pointers, "Loader");
  });
  EXPECT_NE(child.stderrText.find("Error creating exception report\r\n"), std::string::npos);
  // With no report file, the minidump is not started either.
  EXPECT_EQ(child.stderrText.find("writing minidump"), std::string::npos);
}

TEST(CrashReport, DoesNotFollowASymbolicLinkAtTheReportName) {
  unlink(ReportPath().c_str());
  std::string target = Home() + "/victim";
  { std::ofstream(target) << "keep"; }
  // The link stands where the report would go. Writing through it would replace "keep" in the
  // target.
  ASSERT_EQ(symlink(target.c_str(), ReportPath().c_str()), 0);
  ChildResult child = RunInChild([] {
    SyntheticException av(win::EXCEPTION_ACCESS_VIOLATION);
    WriteCrashReport(&av.pointers, "Loader");
  });
  EXPECT_EQ(ReadFile(target), "keep");
}

TEST(CrashReport, ExceptionNames) {
  EXPECT_STREQ(GetExceptionName(0xC0000005), "an Access Violation");
  // The article is part of each name, and these texts are compared exactly, "a Array" included.
  EXPECT_STREQ(GetExceptionName(0xC000008C), "a Array Bounds Exceeded");
  EXPECT_STREQ(GetExceptionName(0xC0000142), "a DLL Initialization Failed");
  EXPECT_STREQ(GetExceptionName(0x12345678), "an Unknown exception type");
  EXPECT_TRUE(IsCrashExceptionCode(0xC00000FD));
  EXPECT_TRUE(IsCrashExceptionCode(0x80000004));
  // The C++ exception code has a name in the writer but is not in the set of crash codes.
  EXPECT_FALSE(IsCrashExceptionCode(0xE06D7363));
  EXPECT_FALSE(IsCrashExceptionCode(0xC0000017));
}

}  // namespace
