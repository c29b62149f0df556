/*
 * Exercises the helpers a crash report relies on: guarded memory reads, the memory and module map,
 * signal translation, the prepared environment and calendar arithmetic. Memory reads are tried
 * against a page that really faults, and signal codes against made-up addresses, so no test has to
 * crash. Calendar results are compared with the C library. The environment tests depend on
 * LOADER_HOME being set, and the one that changes TMPDIR puts it back.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/crash/CrashEnvironment.h"
#include "platform/crash/CrashSignals.h"
#include "platform/crash/MemoryMap.h"
#include "platform/crash/SafeMemory.h"

namespace {

// A readable page followed by one that cannot be read.
struct GuardedPage {
  // Maps two pages and takes all access from the second, so the first unreadable byte is exactly
  // at base + size.
  GuardedPage() {
    size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    base = static_cast<unsigned char*>(
        mmap(nullptr, 2 * size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    mprotect(base + size, size, PROT_NONE);
  }
  ~GuardedPage() { munmap(base, 2 * size); }
  unsigned char* base;
  size_t size;
};

TEST(SafeMemory, ReadsUpToTheFirstUnreadableByte) {
  GuardedPage page;
  std::memset(page.base, 0xAB, page.size);
  unsigned char out[32] = {};
  // Asks for 32 bytes starting 5 before the boundary; the call returns the 5 it could read instead
  // of failing as a whole.
  EXPECT_EQ(platform::SafeReadMemory(reinterpret_cast<uintptr_t>(page.base + page.size - 5), out, sizeof out), 5u);
  EXPECT_EQ(out[4], 0xAB);
  EXPECT_EQ(platform::SafeReadMemory(0, out, 4), 0u);
  uint64_t word = 0;
  // A word is all or nothing: only 4 of its 8 bytes lie before the boundary, so the read fails.
  EXPECT_FALSE(platform::SafeReadWord(reinterpret_cast<uintptr_t>(page.base + page.size - 4), word));
  EXPECT_TRUE(platform::SafeReadWord(reinterpret_cast<uintptr_t>(page.base), word));
  EXPECT_EQ(word, 0xABABABABABABABABull);
}

TEST(MemoryMap, FindsTheRegionOfAnAddressAndTheProgramModule) {
  int local = 0;
  platform::MemoryRegion region;
  ASSERT_TRUE(platform::FindMemoryRegion(reinterpret_cast<uintptr_t>(&local), region));
  // A local variable lives on the stack, which must be both readable and writable.
  EXPECT_TRUE(region.readable && region.writable);

  char exe[512] = {};
  // readlink writes no terminator; the zeroed buffer and the byte held back provide it.
  ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  platform::LoadedModuleReader reader;
  platform::LoadedModule module;
  bool found = false;
  size_t count = 0;
  while (reader.Next(module)) {
    ++count;
    if (std::string(module.path) == exe) {
      found = true;
      uintptr_t code = reinterpret_cast<uintptr_t>(&platform::FindMemoryRegion);
      // A function linked into this program must lie in its module, from base up to but not
      // including base + size.
      EXPECT_TRUE(code >= module.base && code < module.base + module.size);
    }
  }
  EXPECT_TRUE(found);
  // The count must match the reader's walk, because the two are separate ways to the same list.
  EXPECT_EQ(count, platform::CountLoadedModules());
  EXPECT_STREQ(platform::FileNamePart("/usr/lib/libc.so.6"), "libc.so.6");
}

TEST(CrashSignals, MapsSignalsToExceptionCodes) {
  // A fixed stack pointer decides between two readings of SIGSEGV: a fault 8 bytes below it is a
  // stack overflow, while one at address 0 or 200000 bytes below is an access violation.
  const uintptr_t sp = 0x7ffd00100000;
  struct Case {
    int signal, code;
    uintptr_t address;
    DWORD expected;
  } cases[] = {
      {SIGSEGV, SEGV_MAPERR, 0, win::EXCEPTION_ACCESS_VIOLATION},
      {SIGSEGV, SEGV_MAPERR, sp - 8, win::EXCEPTION_STACK_OVERFLOW},
      {SIGSEGV, SEGV_ACCERR, sp - 200000, win::EXCEPTION_ACCESS_VIOLATION},
      {SIGFPE, FPE_INTDIV, 0, win::EXCEPTION_INT_DIVIDE_BY_ZERO},
      {SIGFPE, FPE_INTOVF, 0, win::EXCEPTION_INT_OVERFLOW},
      {SIGFPE, FPE_FLTDIV, 0, win::EXCEPTION_FLT_DIVIDE_BY_ZERO},
      {SIGILL, ILL_ILLOPC, 0, win::EXCEPTION_ILLEGAL_INSTRUCTION},
      {SIGILL, ILL_PRVOPC, 0, win::EXCEPTION_PRIV_INSTRUCTION},
      {SIGBUS, BUS_ADRALN, 0, win::EXCEPTION_DATATYPE_MISALIGNMENT},
      {SIGBUS, BUS_ADRERR, 0, win::EXCEPTION_IN_PAGE_ERROR},
      {SIGTRAP, TRAP_BRKPT, 0, win::EXCEPTION_BREAKPOINT},
      {SIGTRAP, TRAP_TRACE, 0, win::EXCEPTION_SINGLE_STEP},
      {SIGABRT, SI_TKILL, 0, win::STATUS_FATAL_APP_EXIT},
  };
  for (const Case& c : cases)
    EXPECT_EQ(platform::ExceptionCodeForSignal(c.signal, c.code, c.address, sp), c.expected)
        << "signal " << c.signal << " code " << c.code;
}

TEST(CrashEnvironment, KnowsTheStateFolderAndAPrivateTempFolder) {
  const platform::CrashEnvironment& env = platform::PrepareCrashEnvironment();
  EXPECT_STREQ(env.stateFolder, getenv("LOADER_HOME"));
  EXPECT_EQ(platform::PreparedCrashEnvironment(), &env);
  ASSERT_NE(env.tempFolder[0], '\0');
  struct stat st {};
  // lstat does not follow links, so a symbolic link here would show its own mode and not that of
  // its target.
  ASSERT_EQ(lstat(env.tempFolder, &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
  EXPECT_GT(env.processorCount, 0);
}

TEST(CrashEnvironment, PrivateTempFolderRefusesASymbolicLink) {
  std::string home = getenv("LOADER_HOME");
  std::string tmp = home + "/tmp";
  ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
  // Takes the folder's expected name, "loader-" and the effective user id, with a link to an
  // existing directory. The call must refuse it and leave the output empty.
  ASSERT_EQ(symlink(home.c_str(), (tmp + "/loader-" + std::to_string(geteuid())).c_str()), 0);
  // Copied into a string because the next setenv may invalidate the pointer getenv returned. An
  // empty value stands for unset.
  std::string saved = getenv("TMPDIR") ? getenv("TMPDIR") : "";
  setenv("TMPDIR", tmp.c_str(), 1);
  char out[512];
  EXPECT_FALSE(platform::PrivateTempFolder(out, sizeof out));
  EXPECT_STREQ(out, "");
  if (saved.empty()) unsetenv("TMPDIR");
  else setenv("TMPDIR", saved.c_str(), 1);
}

TEST(CrashEnvironment, CivilTimeMatchesTheCLibrary) {
  // Besides the leap day, the samples hold the last second of 2099 and a time before 1970, where
  // the day count is negative.
  const time_t samples[] = {0, 951782400 /* 2000-02-29 */, 1700000000, 4102444799, -86400};
  for (time_t t : samples) {
    for (long offset : {0L, 3600L, -18000L}) {
      // Adding the offset first lets gmtime_r give the local calendar time without any time zone
      // data. For example, 0 with -18000 is 19:00 on 1969-12-31.
      time_t shifted = t + offset;
      struct tm expected {};
      gmtime_r(&shifted, &expected);
      int y, mo, d, h, mi, s;
      platform::LocalCivilTime(t, offset, y, mo, d, h, mi, s);
      EXPECT_EQ(y, expected.tm_year + 1900);
      EXPECT_EQ(mo, expected.tm_mon + 1);
      EXPECT_EQ(d, expected.tm_mday);
      EXPECT_EQ(h * 3600 + mi * 60 + s, expected.tm_hour * 3600 + expected.tm_min * 60 + expected.tm_sec);
    }
  }
}

}  // namespace
