/*
 * Checks the emulated Windows events, within one process and between processes, from plain setting
 * and waiting to names and lost wake-ups. Named events are also followed through their object in
 * /dev/shm, which shows how long a name lives and who may read it. The watch tests cover waiters
 * on standby, which learn of a change but take the signal with a separate wait. The racing tests
 * give their waits long limits and count the ones that run out, so a lost wake-up fails the test
 * instead of hanging it.
 */
#include "platform/threading/Event.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/Handle.h"
#include "platform/core/LastError.h"
#include "platform/threading/ThreadApi.h"
#include "platform/threading/Wait.h"

namespace {

// The process id keeps the names of test runs side by side apart. Tests that fork build the name
// beforehand, so parent and child use the same one.
std::string UniqueName(const char* tag) {
  return std::string("Local\\loader-test-") + tag + "-" + std::to_string(getpid());
}

TEST(Event, ManualResetStaysSignalledAutoResetWakesOnce) {
  HANDLE manual = win::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE autoReset = win::CreateEventA(nullptr, FALSE, TRUE, nullptr);
  ASSERT_NE(manual, nullptr);
  EXPECT_EQ(win::WaitForSingleObject(manual, 0), win::WAIT_TIMEOUT);
  win::SetEvent(manual);
  EXPECT_EQ(win::WaitForSingleObject(manual, 0), win::WAIT_OBJECT_0);
  EXPECT_EQ(win::WaitForSingleObject(manual, 0), win::WAIT_OBJECT_0);
  win::ResetEvent(manual);
  EXPECT_EQ(win::WaitForSingleObject(manual, 0), win::WAIT_TIMEOUT);

  EXPECT_EQ(win::WaitForSingleObject(autoReset, 0), win::WAIT_OBJECT_0);
  EXPECT_EQ(win::WaitForSingleObject(autoReset, 0), win::WAIT_TIMEOUT);
  // An event is a state and not a counter, so two sets without a wait between them leave one
  // signal: the first wait takes it and the second times out.
  win::SetEvent(autoReset);
  win::SetEvent(autoReset);
  EXPECT_EQ(win::WaitForSingleObject(autoReset, 0), win::WAIT_OBJECT_0);
  EXPECT_EQ(win::WaitForSingleObject(autoReset, 0), win::WAIT_TIMEOUT);
  win::CloseHandle(manual);
  win::CloseHandle(autoReset);
}

TEST(Event, WaitTimesOutAfterRoughlyTheTimeGiven) {
  HANDLE event = win::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ULONGLONG before = win::GetTickCount64();
  EXPECT_EQ(win::WaitForSingleObject(event, 30), win::WAIT_TIMEOUT);
  // Leaves one millisecond of slack below the 30 asked for, as the wait and the tick count need
  // not round alike.
  EXPECT_GE(win::GetTickCount64() - before, 29u);
  win::CloseHandle(event);
}

TEST(Event, WaitForMultipleGivesTheFirstSignalledIndexAndChecksItsArguments) {
  std::vector<HANDLE> events;
  // One event more than the 64 that a single wait accepts, to test both sides of that limit.
  for (int i = 0; i < 65; ++i) events.push_back(win::CreateEventA(nullptr, TRUE, FALSE, nullptr));
  win::SetEvent(events[2]);
  win::SetEvent(events[40]);
  EXPECT_EQ(win::WaitForMultipleObjects(3, events.data(), FALSE, 0), win::WAIT_OBJECT_0 + 2);
  // Only indices 0 and 1 are looked at, so the set event at index 2 goes unseen. With 64 handles
  // both 2 and 40 are set, and the lower index wins.
  EXPECT_EQ(win::WaitForMultipleObjects(2, events.data(), FALSE, 0), win::WAIT_TIMEOUT);
  EXPECT_EQ(win::WaitForMultipleObjects(64, events.data(), FALSE, 0), win::WAIT_OBJECT_0 + 2);

  EXPECT_EQ(win::WaitForMultipleObjects(65, events.data(), FALSE, 0), win::WAIT_FAILED);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_PARAMETER);
  EXPECT_EQ(win::WaitForMultipleObjects(0, events.data(), FALSE, 0), win::WAIT_FAILED);
  // Waiting for all objects at once is refused, whatever their state.
  EXPECT_EQ(win::WaitForMultipleObjects(2, events.data(), TRUE, 0), win::WAIT_FAILED);
  HANDLE withNull[2] = {events[0], nullptr};
  EXPECT_EQ(win::WaitForMultipleObjects(2, withNull, FALSE, 0), win::WAIT_FAILED);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_HANDLE);
  EXPECT_EQ(win::WaitForSingleObject(nullptr, 0), win::WAIT_FAILED);
  EXPECT_FALSE(win::SetEvent(nullptr));
  for (HANDLE event : events) win::CloseHandle(event);
}

// Thread body that sets the event whose handle it gets as its argument. The event has to stay open
// until the thread has ended, so callers wait for the thread before they close the event.
unsigned SetAfterPause(void* raw) {
  win::Sleep(20);
  win::SetEvent(static_cast<HANDLE>(raw));
  return 0;
}

TEST(Event, SetFromAnotherThreadWakesAWaitOnSeveralObjects) {
  HANDLE events[2] = {win::CreateEventA(nullptr, FALSE, FALSE, nullptr),
                      win::CreateEventA(nullptr, FALSE, FALSE, nullptr)};
  HANDLE thread = win::BeginThreadEx(nullptr, 0, SetAfterPause, events[1], 0, nullptr);
  EXPECT_EQ(win::WaitForMultipleObjects(2, events, FALSE, 10000), win::WAIT_OBJECT_0 + 1);
  EXPECT_EQ(win::WaitForSingleObject(events[1], 0), win::WAIT_TIMEOUT);  // consumed
  win::WaitForSingleObject(thread, win::INFINITE);
  win::CloseHandle(thread);
  for (HANDLE event : events) win::CloseHandle(event);
}

// A watcher on standby sees a set when nobody else waits, and leaves the
// signal where it is; a nudge ends its watch without setting the event.
TEST(EventWatch, AStandbyWatcherSeesASetWithoutTakingItAndANudgeEndsItsWatch) {
  HANDLE events[2] = {win::CreateEventA(nullptr, FALSE, FALSE, nullptr),
                      win::CreateEventA(nullptr, FALSE, FALSE, UniqueName("watched").c_str())};
  for (HANDLE event : events) {
    // The change count is read before the setter starts. A set that lands before the watch begins
    // then still differs from seen, and the watch returns instead of sleeping through it.
    uint32_t seen = platform::EventStateChanges(event);
    EXPECT_FALSE(platform::WatchEventOnStandby(event, seen, 20));
    HANDLE thread = win::BeginThreadEx(nullptr, 0, SetAfterPause, event, 0, nullptr);
    EXPECT_TRUE(platform::WatchEventOnStandby(event, seen, 10000));
    EXPECT_EQ(win::WaitForSingleObject(event, 0), win::WAIT_OBJECT_0);  // the signal is still there
    win::WaitForSingleObject(thread, win::INFINITE);
    win::CloseHandle(thread);

    seen = platform::EventStateChanges(event);
    std::thread nudger([event] {
      win::Sleep(20);
      platform::NudgeEvent(event);
    });
    EXPECT_TRUE(platform::WatchEventOnStandby(event, seen, 10000));
    nudger.join();
    EXPECT_EQ(win::WaitForSingleObject(event, 0), win::WAIT_TIMEOUT);  // not set by the nudge
  }
  // A valid handle of the wrong kind: a thread where an event is expected must give
  // ERROR_INVALID_HANDLE.
  HANDLE notAnEvent = win::BeginThreadEx(nullptr, 0, SetAfterPause, events[0], 0, nullptr);
  EXPECT_FALSE(platform::WatchEventOnStandby(notAnEvent, 0, 0));
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_HANDLE);
  EXPECT_FALSE(platform::NudgeEvent(nullptr));
  EXPECT_EQ(platform::EventStateChanges(nullptr), 0u);
  win::WaitForSingleObject(notAnEvent, win::INFINITE);
  win::CloseHandle(notAnEvent);
  for (HANDLE event : events) win::CloseHandle(event);
}

// While a taker waits, a set is the taker's; once the taker has gone, the
// next set wakes the watcher on standby. No set is slept through.
TEST(EventWatch, AStandbyWatcherTakesOverOnceTheTakerHasGone) {
  HANDLE event = win::CreateEventA(nullptr, FALSE, FALSE, UniqueName("standby").c_str());
  constexpr int kRounds = 500;
  std::atomic<int> missed{0};
  for (int round = 0; round < kRounds && missed.load() == 0; ++round) {
    std::atomic<int> taken{0};
    std::atomic<bool> watching{false};
    std::thread taker([&] {
      if (win::WaitForSingleObject(event, 20000) == win::WAIT_OBJECT_0) taken.fetch_add(1);
      else missed.fetch_add(1);
    });
    std::thread watcher([&] {
      // The count is read before the event is tried, here and at the end of each turn of the loop.
      // A set that comes between a failed try and the watch has then changed the count already;
      // reading it after the try would leave a gap in which a set could be slept through.
      uint32_t seen = platform::EventStateChanges(event);
      watching.store(true);
      while (win::WaitForSingleObject(event, 0) != win::WAIT_OBJECT_0) {
        if (!platform::WatchEventOnStandby(event, seen, 20000)) {
          missed.fetch_add(1);
          return;
        }
        seen = platform::EventStateChanges(event);
      }
      taken.fetch_add(1);
    });
    while (!watching.load()) std::this_thread::yield();
    // Each round needs two signals, one for the taker and one for the watcher. The second set
    // waits until the first has been taken, because an auto-reset event would merge the two into
    // one.
    for (int sets = 1; sets <= 2; ++sets) {
      win::SetEvent(event);  // the taker's if it waits, else the watcher's
      // A set slept through shows as a wait that runs out.
      const ULONGLONG limit = win::GetTickCount64() + 10000;
      while (taken.load() < sets && missed.load() == 0) {
        // This limit is half the 20 seconds the threads wait, so a lost set is counted here first;
        // the joins below then last until the threads' own limits run out.
        if (win::GetTickCount64() > limit) missed.fetch_add(1);
        std::this_thread::yield();
      }
    }
    taker.join();
    watcher.join();
  }
  EXPECT_EQ(missed.load(), 0);
  win::CloseHandle(event);
}

// A set while a taker has deferred the standby leaves the signal for the
// taker; waking the standby ends the deferral, so the next set wakes a
// watcher again (a watcher left asleep would run out its time).
TEST(EventWatch, ADeferredStandbyIsWokenOnRequestAndThenBySetsAgain) {
  HANDLE event = win::CreateEventA(nullptr, FALSE, FALSE, UniqueName("deferred").c_str());
  ASSERT_TRUE(platform::DeferEventStandby(event));
  win::SetEvent(event);
  EXPECT_EQ(win::WaitForSingleObject(event, 0), win::WAIT_OBJECT_0);  // still there for the taker

  uint32_t seen = platform::EventStateChanges(event);
  std::thread waker([event] {
    win::Sleep(20);
    platform::WakeEventStandby(event);
    win::Sleep(20);
    win::SetEvent(event);
  });
  // A set slept through shows as a watch that runs its full time.
  ULONGLONG start = win::GetTickCount64();
  EXPECT_TRUE(platform::WatchEventOnStandby(event, seen, 30000));
  EXPECT_LT(win::GetTickCount64() - start, 25000u);
  // Joining first means the waker's set is already counted in seen, so the second watch has to be
  // ended by the setter's own set.
  waker.join();
  seen = platform::EventStateChanges(event);
  std::thread setter([event] {
    win::Sleep(20);
    win::SetEvent(event);
  });
  start = win::GetTickCount64();
  EXPECT_TRUE(platform::WatchEventOnStandby(event, seen, 30000));
  EXPECT_LT(win::GetTickCount64() - start, 25000u);
  setter.join();
  EXPECT_FALSE(platform::DeferEventStandby(nullptr));
  EXPECT_FALSE(platform::WakeEventStandby(nullptr));
  win::CloseHandle(event);
}

// ---- named events ----------------------------------------------------------

std::string ShmPath(const std::string& name) {
  // Rebuilds the path of a named event's shared object, and must escape names just as the event
  // code does or the stat checks would look in the wrong place. Letters, digits, '-', '_' and '.'
  // stay; other bytes become a percent sign and two hex digits, so "Local\loader" turns into
  // "Local%5cloader".
  std::string escaped;
  for (char c : name) {
    if (isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.') {
      escaped += c;
    } else {
      // Room for the percent sign, two digits and the terminator. The cast to unsigned char keeps
      // bytes above 0x7F from being sign-extended into more digits.
      char buffer[4];
      snprintf(buffer, sizeof buffer, "%%%02x", static_cast<unsigned char>(c));
      escaped += buffer;
    }
  }
  return "/dev/shm/loader-" + std::to_string(geteuid()) + "-event-" + escaped;
}

TEST(NamedEvent, CreateOpenAndTheLastCloseRemovesTheName) {
  const std::string name = UniqueName("lifecycle");
  EXPECT_EQ(win::OpenEventA(win::EVENT_ALL_ACCESS, FALSE, name.c_str()), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_NOT_FOUND);

  HANDLE first = win::CreateEventA(nullptr, FALSE, FALSE, name.c_str());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_SUCCESS);
  struct stat info {};
  ASSERT_EQ(stat(ShmPath(name).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // A second create opens the same event; its flags are ignored.
  HANDLE second = win::CreateEventA(nullptr, TRUE, TRUE, name.c_str());
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_ALREADY_EXISTS);
  HANDLE third = win::OpenEventA(win::EVENT_ALL_ACCESS, FALSE, name.c_str());
  ASSERT_NE(third, nullptr);

  // Auto-reset across the handles: set twice before a wait is one wake.
  EXPECT_EQ(win::WaitForSingleObject(third, 0), win::WAIT_TIMEOUT);
  win::SetEvent(first);
  win::SetEvent(second);
  EXPECT_EQ(win::WaitForSingleObject(third, 0), win::WAIT_OBJECT_0);
  EXPECT_EQ(win::WaitForSingleObject(first, 0), win::WAIT_TIMEOUT);

  win::CloseHandle(first);
  win::CloseHandle(second);
  // Two of three handles are closed and the object must still be there; only closing the third
  // removes it.
  EXPECT_EQ(stat(ShmPath(name).c_str(), &info), 0);
  win::CloseHandle(third);
  EXPECT_NE(stat(ShmPath(name).c_str(), &info), 0);
  EXPECT_EQ(win::OpenEventA(win::EVENT_ALL_ACCESS, FALSE, name.c_str()), nullptr);
}

TEST(NamedEvent, OpenRefusesAnObjectOthersMayRead) {
  const std::string name = UniqueName("perm");
  HANDLE event = win::CreateEventA(nullptr, TRUE, FALSE, name.c_str());
  ASSERT_NE(event, nullptr);
  // Read access for group and others is enough for the open to be refused, though the caller owns
  // the object.
  ASSERT_EQ(chmod(ShmPath(name).c_str(), 0644), 0);
  EXPECT_EQ(win::OpenEventA(win::EVENT_ALL_ACCESS, FALSE, name.c_str()), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
  win::CloseHandle(event);
}

TEST(NamedEvent, SetInAChildProcessWakesTheParentsWait) {
  const std::string name = UniqueName("child");
  HANDLE event = win::CreateEventA(nullptr, FALSE, FALSE, name.c_str());
  ASSERT_NE(event, nullptr);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The pause gives the parent time to go to sleep in its wait, so that the set has to wake it
    // from another process.
    usleep(50000);
    HANDLE opened = win::OpenEventA(win::EVENT_ALL_ACCESS, FALSE, name.c_str());
    int rc = opened && win::SetEvent(opened) ? 0 : 1;
    if (opened) win::CloseHandle(opened);
    // _exit skips the exit handlers and stream buffers copied from the parent, and keeps the child
    // from running on into the other tests.
    _exit(rc);
  }
  EXPECT_EQ(win::WaitForSingleObject(event, 20000), win::WAIT_OBJECT_0);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  win::CloseHandle(event);
}

TEST(NamedEvent, ANameLeftByADeadProcessIsCreatedAfresh) {
  const std::string name = UniqueName("dead");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    HANDLE event = win::CreateEventA(nullptr, TRUE, TRUE, name.c_str());
    _exit(event ? 0 : 1);  // never closed
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  struct stat info {};
  ASSERT_EQ(stat(ShmPath(name).c_str(), &info), 0);

  EXPECT_EQ(win::OpenEventA(win::EVENT_ALL_ACCESS, FALSE, name.c_str()), nullptr);
  // The dead child's event was created set. ERROR_SUCCESS and the timeout below show that a new
  // event took over the name, not the old one with its signal.
  HANDLE fresh = win::CreateEventA(nullptr, TRUE, FALSE, name.c_str());
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_SUCCESS);
  EXPECT_EQ(win::WaitForSingleObject(fresh, 0), win::WAIT_TIMEOUT);
  win::CloseHandle(fresh);
  EXPECT_NE(stat(ShmPath(name).c_str(), &info), 0);
}

TEST(NamedEvent, LongAndOddNamesWork) {
  // The slash and a length beyond the 255 bytes Linux allows for a file name mean that this name
  // cannot serve as a file name as it stands.
  std::string name = UniqueName("long/name with spaces") + std::string(300, 'x');
  HANDLE event = win::CreateEventA(nullptr, TRUE, FALSE, name.c_str());
  ASSERT_NE(event, nullptr);
  HANDLE again = win::OpenEventA(win::EVENT_ALL_ACCESS, FALSE, name.c_str());
  ASSERT_NE(again, nullptr);
  win::SetEvent(again);
  EXPECT_EQ(win::WaitForSingleObject(event, 0), win::WAIT_OBJECT_0);
  win::CloseHandle(again);
  win::CloseHandle(event);
}

// Ping-pong through pairs of auto-reset events, so every Set races a waiter
// that is just about to sleep: a lost wake-up shows as a wait that times
// out instead of a hang.
struct PingPongCase {
  const char* label;
  bool named;
  bool alsoWaitOnIdle;  // wait on an idle event too (a wait on several)
};

class EventPingPong : public ::testing::TestWithParam<PingPongCase> {};

TEST_P(EventPingPong, NoWakeUpIsLostAcrossManyRounds) {
  const PingPongCase& c = GetParam();
  constexpr int kPairs = 4;
  constexpr int kRounds = 3000;
  constexpr uint32_t kLimitMs = 20000;
  struct Pair {
    HANDLE ping = nullptr, pong = nullptr;
  };
  std::vector<Pair> pairs(kPairs);
  HANDLE idle = win::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(idle, nullptr);
  for (int i = 0; i < kPairs; ++i) {
    const std::string base = UniqueName(c.label) + "-" + std::to_string(i);
    // The joined string is a temporary that lives until the end of the full expression, so its
    // pointer stays valid for the whole call.
    pairs[i].ping = win::CreateEventA(nullptr, FALSE, FALSE, c.named ? (base + "-ping").c_str() : nullptr);
    pairs[i].pong = win::CreateEventA(nullptr, FALSE, FALSE, c.named ? (base + "-pong").c_str() : nullptr);
    ASSERT_NE(pairs[i].ping, nullptr);
    ASSERT_NE(pairs[i].pong, nullptr);
  }
  // idle comes first and is never set, so in the wait on several objects success has to be index
  // 1; any other result counts as a miss.
  auto wait = [&](HANDLE event) {
    if (!c.alsoWaitOnIdle) return win::WaitForSingleObject(event, kLimitMs) == win::WAIT_OBJECT_0;
    HANDLE both[2] = {idle, event};
    return win::WaitForMultipleObjects(2, both, FALSE, kLimitMs) == win::WAIT_OBJECT_0 + 1;
  };
  std::atomic<int> missed{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kPairs; ++i) {
    // i is captured by value because the loop changes it. The rest is captured by reference and
    // outlives the threads, which are joined before the function ends.
    threads.emplace_back([&, i] {
      for (int round = 0; round < kRounds; ++round) {
        if (!wait(pairs[i].ping)) {
          missed.fetch_add(1);
          return;
        }
        win::SetEvent(pairs[i].pong);
      }
    });
    threads.emplace_back([&, i] {
      for (int round = 0; round < kRounds; ++round) {
        // The next ping is sent only after the pong has come back, so two sets never merge into
        // one. If one wake-up is lost, both threads of the pair stop and run out their limits.
        win::SetEvent(pairs[i].ping);
        if (!wait(pairs[i].pong)) {
          missed.fetch_add(1);
          return;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(missed.load(), 0);
  for (auto& pair : pairs) {
    win::CloseHandle(pair.ping);
    win::CloseHandle(pair.pong);
  }
  win::CloseHandle(idle);
}

INSTANTIATE_TEST_SUITE_P(Kinds, EventPingPong,
                         ::testing::Values(PingPongCase{"local", false, false}, PingPongCase{"local-multi", false, true},
                                           PingPongCase{"named", true, false}, PingPongCase{"named-multi", true, true}),
                         [](const auto& info) {
                           std::string name = info.param.label;
                           // Test names may hold only letters, digits and underscores, so
                           // "local-multi" becomes "local_multi".
                           for (char& ch : name)
                             if (ch == '-') ch = '_';
                           return name;
                         });

}  // namespace
