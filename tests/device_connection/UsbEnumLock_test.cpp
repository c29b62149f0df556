/*
 * Tests a lock shared between processes by letting a helper process hold it while this one tries
 * to take it. Holder starts the helper and returns from its constructor once the helper has
 * reported the lock as held, so the tests need not guess at timing. Timeouts and abandoned locks
 * are read from the log: Listen collects the lines in g_lines under g_lock, and Logged searches
 * them. Each test initializes the manager itself, and TearDown finalizes it, so the next test
 * starts without one.
 */
#include "device_connection/UsbEnumLock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "logging/clogger/CLogger.h"
#include "platform/threading/SystemWideLock.h"

namespace {

std::mutex g_lock;
std::vector<std::string> g_lines;

void Listen(void*, int32_t, const char* message) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_lines.push_back(message);
}

bool Logged(const std::string& text) {
  std::lock_guard<std::mutex> hold(g_lock);
  for (const std::string& line : g_lines)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

// The helper process holding the lock.
struct Holder {
  pid_t pid = -1;
  FILE* out = nullptr;

  explicit Holder(int holdMs) {
    int pipes[2];
    EXPECT_EQ(pipe(pipes), 0);
    pid = fork();
    if (pid == 0) {
      // The helper's standard output becomes the pipe, which carries its "held" line back to the
      // test.
      dup2(pipes[1], 1);
      close(pipes[0]);
      std::string ms = std::to_string(holdMs);
      execl(ENUM_LOCK_HELPER, ENUM_LOCK_HELPER, ms.c_str(), static_cast<char*>(nullptr));
      // Reached only if execl fails. _exit skips the exit handlers and stream buffers copied from
      // the parent.
      _exit(127);
    }
    // With this end left open, fgets would never see the end of the pipe if the helper died
    // silently.
    close(pipes[1]);
    out = fdopen(pipes[0], "r");
    char line[16] = {};
    // Blocks until the helper owns the lock.
    EXPECT_NE(std::fgets(line, sizeof line, out), nullptr);
    EXPECT_STREQ(line, "held\n");
  }
  int Wait() {
    // The raw wait status: 0 means a normal exit with code 0, and a killed helper gives something
    // else.
    int status = 0;
    waitpid(pid, &status, 0);
    fclose(out);
    return status;
  }
};

class EnumLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Lines reach listeners only while the logger has an output.
    std::string base = std::string(std::getenv("LOADER_HOME")) + "/enumlock";
    GlobalLogger().StartFileLog(base.c_str(), true);
    GlobalLogger().RegisterListener(nullptr, Listen);
    // Cleared last, so lines from starting the log do not count.
    std::lock_guard<std::mutex> hold(g_lock);
    g_lines.clear();
  }
  void TearDown() override {
    USBEnumManager::Finalize();
    GlobalLogger().UnregisterListener(Listen);
    GlobalLogger().Close();
  }
};

TEST_F(EnumLockTest, SecondProcessWaitsForTheFirst) {
  USBEnumManager* manager = USBEnumManager::Initialize();
  Holder a(300);
  auto start = std::chrono::steady_clock::now();
  manager->Lock(10000);
  auto waited = std::chrono::steady_clock::now() - start;
  // Half of the 300 ms hold, since part of it may pass before the clock is read.
  EXPECT_GE(waited, std::chrono::milliseconds(150));
  EXPECT_FALSE(Logged("Mutex acquisition timed out"));
  EXPECT_FALSE(Logged("Acquired abandoned mutex"));
  manager->Unlock(0);
  EXPECT_EQ(a.Wait(), 0);
}

TEST_F(EnumLockTest, KilledHolderLeavesItAbandoned) {
  USBEnumManager* manager = USBEnumManager::Initialize();
  Holder a(60000);
  // SIGKILL leaves the helper no chance to unlock, and waiting for its end makes sure that the
  // lock is abandoned before Lock is tried.
  kill(a.pid, SIGKILL);
  a.Wait();
  manager->Lock(5000);
  EXPECT_TRUE(Logged("Acquired abandoned mutex"));
  manager->Unlock(0);
}

TEST_F(EnumLockTest, ShortWaitTimesOutAndTheUnlockReleasesNothing) {
  USBEnumManager::Initialize();
  Holder a(700);
  // 100 is far below the 700 ms that the helper holds on, so the wait must run out.
  USBEnumLock::SetMaximumWait(100);
  {
    USBEnumLock lock(true, 0);
    EXPECT_TRUE(Logged("Mutex acquisition timed out"));
  }
  // The limit is static and would otherwise shorten waits in later tests.
  USBEnumLock::SetMaximumWait(180000);
  // The helper still holds it: its release is its own.
  USBEnumManager::Finalize();
  EXPECT_FALSE(Logged("Unexpected error unlocking mutex"));
  EXPECT_EQ(a.Wait(), 0);
}

TEST_F(EnumLockTest, NestedLocksReleaseOnTheLastUnlock) {
  USBEnumManager* manager = USBEnumManager::Initialize();
  manager->Lock(1000);
  manager->Lock(1000);
  manager->Unlock(0);
  // Gives a release wrongly made by the first Unlock time to take effect.
  SleepMilliseconds(50);
  platform::SystemWideLock other;
  ASSERT_TRUE(other.Open(USBEnumManager::kLockName));
  EXPECT_EQ(other.Acquire(0), platform::LockResult::TimedOut);  // still held
  manager->Unlock(0);
  EXPECT_EQ(other.Acquire(2000), platform::LockResult::Acquired);
  other.Release();
}

TEST_F(EnumLockTest, TakeFalseAndNoManagerDoNothing) {
  {
    USBEnumLock nothing(true, 0);  // no manager yet
  }
  EXPECT_TRUE(Logged("No enumeration manager"));
  USBEnumManager::Initialize();
  {
    USBEnumLock untaken(false, 0);
  }
  // With false, the lock is not even requested, although a manager exists by now.
  EXPECT_FALSE(Logged("Lock requested"));
}

}  // namespace
