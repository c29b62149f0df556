/*
 * Tests the lock that lets one process at a time work on a cache folder, and the copying of files
 * into that folder. The lock tests start a helper process that takes the lock and reports it
 * through a pipe, so the test knows the lock is held before it tries for it. The copy tests set
 * file times by hand, because the time alone decides whether a cached file is kept or copied
 * again.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "packages/providers/CacheDirectoryLock.h"
#include "packages/providers/CacheFileCopy.h"
#include "packages/providers/FileSharePackageProvider.h"
#include "packages/providers/PackageProviderNotify.h"
#include "packages/providers/ProvidersTestKit.h"

namespace {

using namespace providerkit;

// The helper process holding a folder's lock.
struct Holder {
  pid_t pid = -1;
  FILE* out = nullptr;

  // Starts the helper and returns only after it has printed "held", so the lock is taken by the
  // time the object exists.
  Holder(const std::string& folder, int holdMs, const std::string& marker = std::string()) {
    int pipes[2];
    EXPECT_EQ(pipe(pipes), 0);
    pid = fork();
    if (pid == 0) {
      // The helper's standard output becomes the pipe, which is how its "held" line reaches this
      // process.
      dup2(pipes[1], 1);
      close(pipes[0]);
      const std::string ms = std::to_string(holdMs);
      if (marker.empty())
        execl(CACHE_LOCK_HELPER, CACHE_LOCK_HELPER, folder.c_str(), ms.c_str(), static_cast<char*>(nullptr));
      else
        execl(CACHE_LOCK_HELPER, CACHE_LOCK_HELPER, folder.c_str(), ms.c_str(), marker.c_str(),
              static_cast<char*>(nullptr));
      // Reached only if execl failed. _exit leaves without running the exit handlers or flushing
      // the buffers copied from the test process.
      _exit(127);
    }
    // With the write end still open here, fgets would never see the end of the pipe if the helper
    // died without a word.
    close(pipes[1]);
    out = fdopen(pipes[0], "r");
    char line[16] = {};
    EXPECT_NE(std::fgets(line, sizeof line, out), nullptr);
    EXPECT_STREQ(line, "held\n");
  }
  // Reaps the helper and closes the pipe, so call it once per holder. The raw wait status is 0
  // only for a normal exit with code 0.
  int Wait() {
    int status = 0;
    waitpid(pid, &status, 0);
    fclose(out);
    return status;
  }
};

// The text is not normalised: a trailing slash gives a different name and so a different lock.
TEST(CacheDirectoryLockTest, NamesAreTheFoldOfTheTextAsGiven) {
  struct Case {
    const char* folder;
    const char* name;
  } cases[] = {{"C:\\packagecache", "948ad2"},
               {"C:\\packagecache\\", "5cb585"},
               {"/var/cache/loader/packagecache", "4d10da"},
               {"/var/cache/loader/packagecache/", "f013ae"}};
  for (const Case& c : cases) EXPECT_EQ(cacheLockName(c.folder), c.name) << c.folder;
}

TEST(CacheDirectoryLockTest, TwoProcessesTakeTheFolderOneAfterTheOther) {
  const std::string folder = Folder("cache/pkg");
  const std::string marker = Folder("marks") + "/released";
  Holder holder(folder, 300, marker);
  CacheDirectoryLock lock(folder);
  ASSERT_TRUE(lock.Lock());
  // The helper wrote its mark before it let go.
  EXPECT_TRUE(fs::exists(marker));
  lock.Close();
  EXPECT_EQ(holder.Wait(), 0);

  // Another spelling of the folder is another lock.
  Holder again(folder, 60000);
  CacheDirectoryLock other(folder + "/");
  EXPECT_TRUE(other.Lock());
  other.Close();
  kill(again.pid, SIGKILL);
  again.Wait();
}

TEST(CacheDirectoryLockTest, AKilledHolderLeavesTheLockToBeTaken) {
  const std::string folder = Folder("cache/killed");
  Holder holder(folder, 60000);
  // SIGKILL cannot be caught, so the helper gets no chance to release the lock itself. Wait makes
  // sure it is gone before the lock is tried.
  kill(holder.pid, SIGKILL);
  holder.Wait();
  CacheDirectoryLock lock(folder);
  EXPECT_TRUE(lock.Lock());
  // A second handle on the same name is shut out even within this process. Acquire(0) does not
  // wait, so it shows the state at that moment.
  platform::SystemWideLock probe;
  ASSERT_TRUE(probe.Open(cacheLockName(folder)));
  EXPECT_EQ(probe.Acquire(0), platform::LockResult::TimedOut);  // held by this process now
  lock.Close();
  EXPECT_EQ(probe.Acquire(0), platform::LockResult::Acquired);
}

TEST(CacheFileCopyTest, TheCopyIsCurrentWithinTwoSecondsOfTheSameHour) {
  const FileTimeStamp source{2024, 5, 6, 11, 0, 0};
  // Date and hour must match exactly; only then do two seconds of difference pass. 10:59:59 is one
  // second away but in another hour, so it is not current.
  struct Case {
    FileTimeStamp destination;
    bool current;
  } cases[] = {{{2024, 5, 6, 11, 0, 0}, true},   {{2024, 5, 6, 10, 59, 59}, false},
               {{2024, 5, 6, 11, 0, 2}, true},   {{2024, 5, 6, 11, 0, 3}, false},
               {{2024, 5, 7, 11, 0, 0}, false},  {{2025, 5, 6, 11, 0, 0}, false},
               {{2024, 6, 6, 11, 0, 1}, false}};
  for (const Case& c : cases) EXPECT_EQ(isCacheCopyCurrent(source, c.destination), c.current);
  // Minutes and seconds are compared together: 61 against 59 seconds past the hour is within two.
  EXPECT_TRUE(isCacheCopyCurrent({2024, 5, 6, 11, 1, 1}, {2024, 5, 6, 11, 0, 59}));
}

// Keeps each progress report and returns the set answer, where false refuses to go on with the
// copy.
class RecordingListener : public PackageProviderNotify {
 public:
  bool approve(uint32_t) override { return true; }
  bool onProgress(const ProviderCopyProgress& progress) override {
    reports.push_back(progress);
    return answer;
  }
  std::vector<ProviderCopyProgress> reports;
  bool answer = true;
};

class CacheFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    share_ = Folder("share");
    cache_ = Folder("cachecopy");
    source_ = share_ + "/app.cod";
    destination_ = cache_ + "/app.cod";
    Write(source_, "fresh");
    SetTime(source_, kSourceTime);
  }
  // 2024-05-06 11:00:00 UTC.
  static constexpr time_t kSourceTime = 1714993200;
  std::string share_, cache_, source_, destination_;
};

TEST_F(CacheFileTest, AStampWithinTwoSecondsIsCurrentAndAnyOtherIsCopied) {
  // Half a minute into the hour, so that two or three seconds either way stay within it.
  const time_t half = kSourceTime + 30;  // 11:00:30
  struct Case {
    time_t source, destination;
    bool copied;
  } cases[] = {{half, half - 2, false},
               {half, half + 2, false},
               {half, half - 3, true},
               {kSourceTime, kSourceTime - 1, true},  // 10:59:59 against 11:00:00: another hour
               {kSourceTime, kSourceTime - 2, true}};
  for (const Case& c : cases) {
    SetTime(source_, c.source);
    Write(destination_, "stale");
    SetTime(destination_, c.destination);
    ASSERT_TRUE(cacheFile(source_, destination_, nullptr));
    // The two contents tell whether a copy took place. A copy also takes over the source's time,
    // which is what makes the next run find it current.
    EXPECT_EQ(Read(destination_), c.copied ? "fresh" : "stale") << c.destination;
    if (c.copied) {
      EXPECT_EQ(ModifiedAt(destination_), c.source);
    }
  }
}

TEST_F(CacheFileTest, AReadOnlyStaleCopyIsReplaced) {
  Write(destination_, "stale");
  SetTime(destination_, kSourceTime - 100);
  // The old copy cannot be opened for writing, so replacing it takes more than writing over it.
  ASSERT_EQ(chmod(destination_.c_str(), 0400), 0);
  ASSERT_TRUE(cacheFile(source_, destination_, nullptr));
  EXPECT_EQ(Read(destination_), "fresh");
  // A second run finds it current.
  EXPECT_TRUE(cacheFile(source_, destination_, nullptr));
}

TEST_F(CacheFileTest, ProgressGoesToTheListenerAndARefusalLeavesNoCopy) {
  LogCapture log;
  RecordingListener listener;
  FileSharePackageProvider provider(1, share_, "", nullptr, true, cache_, &listener);
  ProviderCopyProgress progress;
  progress.provider = &provider;
  progress.bytesDone = 100;  // earlier files of the package
  ASSERT_TRUE(cacheFile(source_, destination_, &progress));
  ASSERT_FALSE(listener.reports.empty());
  EXPECT_EQ(listener.reports.back().fileName, "app.cod");
  EXPECT_EQ(listener.reports.back().fileBytesDone, 5u);
  EXPECT_EQ(listener.reports.back().fileSize, 5u);
  // The five bytes of "fresh" are added to the 100 from before, so one progress object can serve a
  // whole package.
  EXPECT_EQ(progress.bytesDone, 105u);

  listener.answer = false;
  listener.reports.clear();
  // Moved by an hour to make the copy from above stale; otherwise cacheFile would have nothing to
  // copy and nothing to ask.
  SetTime(source_, kSourceTime + 3600);
  EXPECT_FALSE(cacheFile(source_, destination_, &progress));
  // The first refusal ends the copy, and the earlier copy at the destination is gone too.
  EXPECT_EQ(listener.reports.size(), 1u);
  EXPECT_FALSE(fs::exists(destination_));
  EXPECT_EQ(log.Count("Error copying file using CopyFileEx: " + source_ + " Error: ", 1), 1);

  EXPECT_FALSE(cacheFile(share_ + "/missing.cod", destination_, nullptr));
  EXPECT_EQ(log.Count("Error finding file: " + share_ + "/missing.cod", 10), 1);
}

}  // namespace
