/*
 * Checks the crash logging that plans stack dumps, walks frame pointers, prints memory rows,
 * builds the symbol path and describes the stack of another thread. The planner, the walker and
 * the memory dump run on synthetic addresses, hand-built frames and protected pages, so their
 * exact results are known. The thread dumps run against real parked threads, and their output is
 * read back through a collector attached to the debug logger. Environment variables, registry
 * values and the symbol back-end are shared by the whole process, so some tests undo their
 * settings and one runs in a fresh process.
 */
#include "logging/crash/ThreadCallStack.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/text/QORString.h"
#include "foundation/registry/RegKey.h"
#include "foundation/threads/Thread.h"
#include "logging/debuglog/DebugLog.h"
#include "logging/debuglog/DebugLogNotify.h"
#include "logging/debuglog/DebugLogger.h"
#include "logging/crash/SymbolEngine.h"
#include "platform/crash/SafeMemory.h"
#include "platform/registry/Registry.h"

namespace {

// Collects the lines of the debug logger while it lives.
class LogLines : public DebugLineNotify {
 public:
  // The logger is handed a plain pointer to this object, so the destructor has to detach it before
  // the members go away. Only lines written during the object's lifetime are collected, which is
  // why tests create it just before the call they check.
  LogLines() {
    DebugLogSetLevel(7);
    DebugLogSetLineNotify(this);
  }
  ~LogLines() override { DebugLogger::Instance()->SetLineNotify(nullptr); }
  void OnLine(const qor::QORString& text) override {
    std::string line;
    // Characters outside ASCII become '?', so the expected texts can be plain narrow strings. A
    // null text gives an empty line, which still counts as a line.
    for (const WCHAR* p = text.WideText(); p && *p; ++p) line += static_cast<char>(*p < 0x80 ? *p : '?');
    std::lock_guard<std::mutex> guard(lock_);
    lines_.push_back(line);
  }
  // Returns a copy made under the lock, so a test can go through the lines while another thread
  // may still be logging.
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> guard(lock_);
    return lines_;
  }
  // Counts lines, not occurrences: a line that holds the text twice adds one.
  size_t CountContaining(const std::string& part) {
    auto lines = Lines();
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(),
                                             [&](const std::string& l) { return l.find(part) != std::string::npos; }));
  }

 private:
  std::mutex lock_;
  std::vector<std::string> lines_;
};

// The reader handed to WalkFrameChain. A partial read counts as a failure, so the walker does not
// take half-filled words for a frame.
bool ReadReal(uint64_t address, void* out, size_t length) {
  return platform::SafeReadMemory(address, out, length) == length;
}

uint64_t Addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

TEST(StackBlocks, SizesFollowTheDistanceToTheFramePointer) {
  const uint64_t sp = 0x7f0000001008;
  // The start is the stack pointer rounded down to 16 bytes, 0x...1008 to 0x...1000. The frame
  // pointer is only 100 bytes away, so the block gets the 1024 byte minimum and already covers it.
  StackBlockPlan near = PlanStackBlocks(sp, sp + 100);
  EXPECT_EQ(near.firstAddress, 0x7f0000001000u);
  EXPECT_EQ(near.firstLength, 1024u);
  EXPECT_FALSE(near.hasSecond);

  // At 8192 bytes one block would grow too large. The first stops at 4096 bytes and a second of
  // 512 bytes starts at the frame pointer, rounded down from 0x...3008 to 0x...3000.
  StackBlockPlan far = PlanStackBlocks(sp, sp + 8192);
  EXPECT_EQ(far.firstLength, 4096u);
  ASSERT_TRUE(far.hasSecond);
  EXPECT_EQ(far.secondAddress, (sp + 8192) & ~uint64_t{15});
  EXPECT_EQ(far.secondLength, 512u);

  // In between, a single block reaches 512 bytes past the rounded frame pointer: 0x...17d0 -
  // 0x...1000 is 2000, and 2000 + 512 gives 2512 bytes.
  StackBlockPlan middle = PlanStackBlocks(sp, sp + 2000);
  EXPECT_EQ(middle.firstLength, ((sp + 2000) & ~uint64_t{15}) - 0x7f0000001000u + 512);
  EXPECT_FALSE(middle.hasSecond);
  // A frame pointer below the stack pointer has no usable distance and gets a block of its own.
  EXPECT_TRUE(PlanStackBlocks(sp, sp - 64).hasSecond);
}

// A chain of frames in memory: each frame is the saved frame pointer, the
// return address and four parameter words.
struct SyntheticChain {
  // Six zero words follow the last frame, so reads just past the chain stay inside the vector. The
  // frames hold absolute addresses into this vector, so it must not be resized after construction,
  // and a copied chain would still link into the original.
  explicit SyntheticChain(size_t count) : words(count * 6 + 6, 0) {
    for (size_t i = 0; i < count; ++i) {
      uint64_t* frame = &words[i * 6];
      // Each frame links to the next higher one and the last one holds 0, which ends the chain.
      // Frame 1 of three, for example, returns to 0x401001 and has the parameters 100 to 103.
      frame[0] = i + 1 < count ? Addr(&words[(i + 1) * 6]) : 0;
      frame[1] = 0x401000 + i;
      for (int p = 0; p < 4; ++p) frame[2 + p] = 100 * i + static_cast<uint64_t>(p);
    }
  }
  uint64_t Frame(size_t i) { return Addr(&words[i * 6]); }
  std::vector<uint64_t> words;
};

TEST(FrameWalk, StoresEachFrameWithItsAddressesAndParameters) {
  SyntheticChain chain(3);
  ThreadCallStackFrames frames;
  // The first frame takes the program counter passed in. Each later one takes the return address
  // saved in the frame before it, so frame 1 shows 0x401000 from frame 0, and the 0x401002 saved
  // in the last frame is not stored.
  EXPECT_EQ(WalkFrameChain(chain.Frame(0), 0x1111, 0x400500, ReadReal, frames), 3);
  ASSERT_EQ(frames.count, 3);
  EXPECT_EQ(frames.frames[0].AddrPC.Offset, 0x400500u);
  EXPECT_EQ(frames.frames[1].AddrPC.Offset, 0x401000u);
  EXPECT_EQ(frames.frames[2].AddrPC.Offset, 0x401001u);
  EXPECT_EQ(frames.frames[1].AddrFrame.Offset, chain.Frame(1));
  // The stack address passed by the caller is repeated in later frames, not worked out again for
  // each one.
  EXPECT_EQ(frames.frames[1].AddrStack.Offset, 0x1111u);
  EXPECT_EQ(frames.frames[1].AddrFrame.Mode, win::AddrModeFlat);
  EXPECT_EQ(frames.frames[1].Params[3], 103u);
  // The last frame has no saved frame pointer, so no parameters.
  EXPECT_EQ(frames.frames[2].Params[0], 0u);
}

TEST(FrameWalk, StoresNinetyNineFramesOfALongerChainAndCountsAll) {
  SyntheticChain chain(150);
  ThreadCallStackFrames frames;
  // The return value counts the frames walked, while the array keeps the first 99. Code that loops
  // over the array must therefore use frames.count and not the return value.
  EXPECT_EQ(WalkFrameChain(chain.Frame(0), 0, 0x400500, ReadReal, frames), 150);
  EXPECT_EQ(frames.count, 99);
}

TEST(FrameWalk, EndsAtCyclesDecreasingFramesZeroReturnsAndUnreadableWords) {
  SyntheticChain cyclic(3);
  // Word 6 is the saved frame pointer of frame 1. Frames 0 and 1 are counted before the link back
  // to frame 1 ends the walk, hence 2.
  cyclic.words[6] = cyclic.Frame(1);  // frame 1 saves itself
  ThreadCallStackFrames frames;
  EXPECT_EQ(WalkFrameChain(cyclic.Frame(0), 0, 1, ReadReal, frames), 2);

  SyntheticChain decreasing(3);
  // A link to a lower address also ends the walk, since callers lie higher on the stack. Without
  // that rule frames 0 and 1 would repeat for ever.
  decreasing.words[6] = decreasing.Frame(0);
  EXPECT_EQ(WalkFrameChain(decreasing.Frame(0), 0, 1, ReadReal, frames), 2);

  SyntheticChain noReturn(3);
  // Word 1 is the return address of frame 0. The frame itself still counts, but there is no caller
  // to go on to.
  noReturn.words[1] = 0;
  EXPECT_EQ(WalkFrameChain(noReturn.Frame(0), 0, 1, ReadReal, frames), 1);

  // A zero start gives no frames and also resets the count left in the reused structure by the
  // walks above.
  EXPECT_EQ(WalkFrameChain(0, 0, 1, ReadReal, frames), 0);
  EXPECT_EQ(frames.count, 0);

  size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  auto* base = static_cast<unsigned char*>(
      mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  // With the second page closed, a frame in the last 16 bytes of the first page has a readable
  // link and return address, while its parameter words at offset 16 are out of reach.
  mprotect(base + page, page, PROT_NONE);
  auto* frame = reinterpret_cast<uint64_t*>(base + page - 16);
  // The link goes upwards, so it passes the rule against decreasing frames, and only the failed
  // read can end the walk.
  frame[0] = Addr(base + page + 64);  // points into the unreadable page
  frame[1] = 0x401234;
  EXPECT_EQ(WalkFrameChain(Addr(frame), 0, 1, ReadReal, frames), 1);
  EXPECT_EQ(frames.frames[0].Params[0], 0u);  // parameters could not be read
  munmap(base, 2 * page);
}

TEST(DumpMemoryTest, RowsShowHexAndPrintableCharacters) {
  LogLines log;
  unsigned char bytes[40];
  for (int i = 0; i < 40; ++i) bytes[i] = static_cast<unsigned char>(i < 5 ? "Hello"[i] : i);
  // The address printed is the first argument, not where the bytes really lie. The length is cut
  // down to whole rows of 16, so 40 bytes give 32 and the last 8 are not shown.
  DumpMemory(0x1000, bytes, sizeof bytes);
  std::vector<std::string> lines = log.Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Memory dump 00001000, length 32");
  EXPECT_EQ(lines[1], "  00001000: 48 65 6C 6C 6F 05 06 07 08 09 0A 0B 0C 0D 0E 0F  *Hello...........*");
  EXPECT_EQ(lines[2], "  00001010: 10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F  *................*");
}

TEST(DumpMemoryTest, AnUnreadableByteLeavesQuestionMarksAndEndsTheDump) {
  size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  auto* base = static_cast<unsigned char*>(
      mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  mprotect(base + page, page, PROT_NONE);
  std::memset(base + page - 20, 'A', 20);
  LogLines log;
  DumpMemory(0x2000, base + page - 20, 48);
  // The lines are already collected, so the pages can be released before an ASSERT may leave the
  // test.
  munmap(base, 2 * page);
  std::vector<std::string> lines = log.Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Memory dump 00002000, length 48");
  EXPECT_EQ(lines[1], "  00002000: 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41  *AAAAAAAAAAAAAAAA*");
  EXPECT_EQ(lines[2], "  00002010: 41 41 41 41 ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ??  *AAAA............*");
}

TEST(SymbolEngineTest, SymbolPathSkipsUnreadablePartsWithAMessage) {
  // One variable is removed and two are set, so exactly one part of the path is missing and
  // exactly one message is expected.
  unsetenv("_NT_SYMBOL_PATH");
  setenv("_NT_ALTERNATE_SYMBOL_PATH", "/alt/symbols", 1);
  setenv("SYSTEMROOT", "/sysroot", 1);
  LogLines log;
  char path[SymbolEngine::kSymbolPathSize];
  SymbolEngine::GetSymbolPath(path, sizeof path);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // readlink writes no terminator. The zeroed buffer and the size reduced by one guarantee that
  // strrchr finds a terminated string.
  char exe[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  std::string folder(exe, std::strrchr(exe, '/'));
  EXPECT_EQ(std::string(path), std::string(cwd) + ";" + folder + ";/alt/symbols;/sysroot");
  EXPECT_EQ(log.CountContaining("[SymbolEngine::GetSymbolPath] Cannot get env value for _NT_SYMBOL_PATH, the "
                                "function returns error: "),
            1u);
  EXPECT_EQ(log.Lines().size(), 1u);

  SymbolEngine::GetSymbolPath(nullptr, 10);
  EXPECT_EQ(log.CountContaining("SymbolEngine::GetSymbolPath Buffer is null"), 1u);
  // A buffer that is too small gets a shortened path that is still terminated: 7 characters and
  // the zero in 8 bytes.
  char small[8];
  SymbolEngine::GetSymbolPath(small, sizeof small);
  EXPECT_EQ(std::strlen(small), 7u);
  unsetenv("_NT_ALTERNATE_SYMBOL_PATH");
  unsetenv("SYSTEMROOT");
}

// A worker that waits for its stop event, as a hung one would.
class WaitingThread : public Thread {
 public:
  WaitingThread() : Thread("waiting") {}
  // Stops here and not in a base destructor, because Run is virtual and the thread must leave it
  // before this part of the object is gone.
  ~WaitingThread() override { Stop(); }
  int32_t LastDumpCounter() const { return lastDumpCounter_; }

 protected:
  void Run() override { StopEvent().Wait(static_cast<uint64_t>(-1)); }
};

TEST(DumpThreadCallStackTest, DescribesAParkedThreadAndLetsItRunOn) {
  WaitingThread thread;
  ASSERT_TRUE(thread.Start());
  // Gives the new thread time to enter its wait, so that the dump finds it parked there.
  usleep(20000);
  LogLines log;
  ASSERT_TRUE(DumpThreadCallStack(thread.ThreadHandle()));
  EXPECT_EQ(log.CountContaining("Stack Frame Context: RSP="), 1u);
  EXPECT_GE(log.CountContaining("Memory dump "), 1u);
  EXPECT_GE(log.CountContaining("PC Address: "), 1u);
  EXPECT_GE(log.CountContaining("PrintThreadCallStackFrame - Module Name: "), 1u);
  EXPECT_GE(log.CountContaining("PrintThreadCallStackFrame - Symbol Information: "), 1u);
  // The frames of the thread base are among those found.
  EXPECT_GE(log.CountContaining("Symbol Information: Thread::ThreadProc"), 1u);
  thread.Stop(5000);
  EXPECT_FALSE(thread.IsRunning());
}

TEST(DumpThreadCallStackTest, ABadHandleIsLoggedAndFails) {
  LogLines log;
  EXPECT_FALSE(DumpThreadCallStack(nullptr));
  EXPECT_EQ(log.CountContaining("Failed to get duplicate handle (Handle=0x0, Error="), 1u);
}

// Runs in a fresh process started by the test below, so that no earlier
// test of this process has bound the back-end already; on its own it
// passes without doing anything.
TEST(DumpThreadCallStackTest, MissingBackEndInAFreshProcess) {
  if (!getenv("LOADER_TEST_NO_SYMBOLS")) return;
  // Must come before the first dump of the process, because a back-end that is already bound would
  // stay in use.
  platform::SetDbgHelpAvailable(false);
  WaitingThread thread;
  ASSERT_TRUE(thread.Start());
  usleep(20000);
  LogLines log;
  EXPECT_FALSE(DumpThreadCallStack(thread.ThreadHandle()));
  thread.Stop(5000);
  EXPECT_EQ(log.CountContaining("[StackTrace->Initialize] Cannot load library DbgHelp.dll"), 1u);
  EXPECT_EQ(log.CountContaining("Error innitializing the symbol engine"), 1u);
  EXPECT_EQ(log.CountContaining("PC Address"), 0u);
}

TEST(DumpThreadCallStackTest, WithoutTheSymbolBackEndTheStepIsSkipped) {
  // The child replaces itself with a new copy of this test program, which starts without the state
  // gathered here. Its standard output is discarded so that the inner test report does not mix
  // with the outer one.
  pid_t pid = fork();
  if (pid == 0) {
    setenv("LOADER_TEST_NO_SYMBOLS", "1", 1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    execl("/proc/self/exe", "logging_tests", "--gtest_filter=DumpThreadCallStackTest.MissingBackEndInAFreshProcess",
          static_cast<char*>(nullptr));
    // Reached only when execl fails. _exit leaves without running the exit handlers copied from
    // the parent, and 127 makes the status check below fail.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal has no exit code, so this is checked before the code is read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(DumpHungThreadStackTest, CountAndFrequencyChooseTheCallsThatDump) {
  WaitingThread thread;
  ASSERT_TRUE(thread.Start());
  std::vector<int> dumpedAt;
  for (int counter = 1; counter <= 7; ++counter) {
    int before = thread.LastDumpCounter();
    thread.DumpHungThreadStack("Software\\Test\\NoSuchKey", 3, counter, 2);
    // A dump shows itself by storing its counter, and the counter differs in each round. With
    // count 3 and frequency 2 the dumps fall on 3, 3 + 2 = 5 and 5 + 2 = 7.
    if (thread.LastDumpCounter() != before) dumpedAt.push_back(counter);
  }
  EXPECT_EQ(dumpedAt, (std::vector<int>{3, 5, 7}));
  thread.Stop(5000);
}

TEST(DumpHungThreadStackTest, CountZeroDumpsEveryTimeAndTheRegistryCanSwitchItOff) {
  WaitingThread thread;
  ASSERT_TRUE(thread.Start());
  LogLines log;
  thread.DumpHungThreadStack("Software\\Test\\NoSuchKey", 0, 1, 0);
  // The same counter again: with count 0 a repeated value does not hold back the dump.
  thread.DumpHungThreadStack("Software\\Test\\NoSuchKey", 0, 1, 0);
  EXPECT_EQ(log.CountContaining("Stack Frame Context"), 2u);

  RegKey key(win::HKEY_LOCAL_MACHINE, "Software\\Test\\Dump", true, 0xF003F);
  ASSERT_TRUE(key.SetDWORD("DumpThreadStackInfo", 0));
  // Count 0 would dump here, but the registry value 0 prevents it, so the stored counter stays at
  // 1 from the calls above.
  thread.DumpHungThreadStack("Software\\Test\\Dump", 0, 5, 0);
  EXPECT_EQ(log.CountContaining("Stack Frame Context"), 2u);
  EXPECT_EQ(thread.LastDumpCounter(), 1);

  // Switched on, the registry's count replaces the caller's.
  ASSERT_TRUE(key.SetDWORD("DumpThreadStackInfo", 1));
  ASSERT_TRUE(key.SetDWORD("DumpThreadStackInfoCount", 9));
  // The caller's count of 4 would allow a dump at counter 4. The registry's 9 takes its place, so
  // the first dump comes at counter 9.
  thread.DumpHungThreadStack("Software\\Test\\Dump", 4, 4, 0);
  EXPECT_EQ(thread.LastDumpCounter(), 1);
  thread.DumpHungThreadStack("Software\\Test\\Dump", 4, 9, 0);
  EXPECT_EQ(thread.LastDumpCounter(), 9);
  thread.Stop(5000);
}

TEST(DumpHungThreadStackTest, AFailedDumpIsLoggedAndStillCounts) {
  // Without a Start the thread has id 0 and a null handle, which makes the dump fail in a
  // predictable way. The counter is stored all the same, so a failing dump also uses up its turn.
  class NeverStarted : public Thread {
   public:
    int32_t LastDumpCounter() const { return lastDumpCounter_; }

   protected:
    void Run() override {}
  } thread;
  LogLines log;
  thread.DumpHungThreadStack("Software\\Test\\NoSuchKey", 0, 4, 0);
  EXPECT_EQ(log.CountContaining("Failed to output thread call stack (thread Id=0x0, Handle=0x0)"), 1u);
  EXPECT_EQ(thread.LastDumpCounter(), 4);
}

}  // namespace
