/*
 * Checks that another thread of the process can be stopped, have its registers and stack copied,
 * and be let go again. ParkedThread supplies a running target with a known value at a known stack
 * address, which the test looks up in the snapshot. Each successful capture is followed by one
 * resume; a resume with nothing captured fails.
 */
#include "platform/threadcapture/ThreadCapture.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/core/LastError.h"

namespace {

// The constructor returns only once markerAddress is set, and tid is stored before it, so both are
// valid for the test.
struct ParkedThread {
  ParkedThread() {
    worker = std::thread([this] {
      tid.store(static_cast<DWORD>(syscall(SYS_gettid)));
      // volatile makes the compiler really store the value in the stack frame, where the snapshot
      // must find it.
      volatile uint64_t marker = 0x5A5A5A5A12345678ull;
      markerAddress.store(reinterpret_cast<uintptr_t>(&marker));
      while (!stop.load()) {
        ++spins;
        usleep(1000);
      }
      (void)marker;
    });
    while (markerAddress.load() == 0) usleep(1000);
  }
  ~ParkedThread() {
    stop.store(true);
    worker.join();
  }
  std::thread worker;
  std::atomic<DWORD> tid{0};
  std::atomic<uintptr_t> markerAddress{0};
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> spins{0};
};

TEST(ThreadCapture, StopsAThreadCopiesItsStackAndLetsItGoOn) {
  ParkedThread parked;
  platform::ThreadSnapshot snapshot;
  ASSERT_TRUE(platform::SuspendThreadForCapture(parked.tid.load(), snapshot));
  uint64_t before = parked.spins.load();
  usleep(20000);
  EXPECT_EQ(parked.spins.load(), before);  // it does not run while captured
  EXPECT_EQ(snapshot.stackStart, snapshot.context.Rsp & ~uint64_t{15});
  EXPECT_GT(snapshot.stackSize, 0u);
  uint64_t marker = 0;
  ASSERT_TRUE(snapshot.Read(parked.markerAddress.load(), &marker, sizeof marker));
  EXPECT_EQ(marker, 0x5A5A5A5A12345678ull);
  EXPECT_FALSE(snapshot.Read(snapshot.stackStart - 8, &marker, sizeof marker));
  // Only 4 bytes remain there and 8 are asked for, so the read is refused, not cut short.
  EXPECT_FALSE(snapshot.Read(snapshot.stackStart + snapshot.stackSize - 4, &marker, sizeof marker));
  ASSERT_TRUE(platform::ResumeCapturedThread());
  EXPECT_FALSE(platform::ResumeCapturedThread());
  for (int i = 0; i < 2000 && parked.spins.load() == before; ++i) usleep(1000);
  EXPECT_GT(parked.spins.load(), before);

  // A second capture of the same thread works as well.
  ASSERT_TRUE(platform::SuspendThreadForCapture(parked.tid.load(), snapshot));
  ASSERT_TRUE(platform::ResumeCapturedThread());
}

TEST(ThreadCapture, RefusesTheOwnThreadAndUnknownThreads) {
  platform::ThreadSnapshot snapshot;
  EXPECT_FALSE(platform::SuspendThreadForCapture(static_cast<DWORD>(syscall(SYS_gettid)), snapshot));
  EXPECT_EQ(win::GetLastError(), 87u);
  EXPECT_FALSE(platform::SuspendThreadForCapture(0x7FFFFFF0, snapshot));
  EXPECT_FALSE(platform::ResumeCapturedThread());
}

}  // namespace
