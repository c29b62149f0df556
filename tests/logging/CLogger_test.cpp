/*
 * Checks the logger from the outside, through the files it writes, the listeners it calls and the
 * names it reports. Most tests follow one path: seed settings in the registry, construct a
 * CLogger, start a file log, print, close, then read the file back. The settings must be in place
 * before the logger is constructed. The fixture fixes the local time, which makes file names and
 * time stamps exact enough to compare as text. Later tests cover the history ring, the clean-up of
 * earlier logs and starts that cannot open a file.
 */
#include "logging/clogger/CLogger.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/files/FolderHelpers.h"
#include "foundation/registry/RegKey.h"
#include "logging/clogger/CLoggerSnapshotTaker.h"
#include "platform/core/LoaderHome.h"
#include "platform/filesystem/FileApi.h"
#include "platform/threading/ThreadApi.h"
#include "platform/time/LocalTime.h"

namespace fs = std::filesystem;

namespace {

// The filter test deletes this same key as "Logger" under "Software\\Test", so the two spellings
// must change together.
constexpr const char* kKey = "Software\\Test\\Logger";

// One registry value to write before a logger is made. `number` counts only when `text` is null.
struct Setting {
  const char* name;
  DWORD number;
  const char* text;  // a string value when not null
};

class CLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every stamp becomes 5 March 2024, 12:34:56.789. The expected strings in the tests are
    // written out for this moment, so a change here breaks them.
    platform::SetLocalTimeSource([] {
      win::SYSTEMTIME t{};
      t.wYear = 2024;
      t.wMonth = 3;
      t.wDay = 5;
      t.wHour = 12;
      t.wMinute = 34;
      t.wSecond = 56;
      t.wMilliseconds = 789;
      return t;
    });
    folder_ = platform::LoaderHomeFolder("logs").string();
    // A path prefix, not a file: the logger adds the date and extension, giving
    // "Loader-(2024-03-05).log".
    base_ = folder_ + "/Loader";
  }
  // Takes the fixed time source out again, so that it does not stay installed for other tests in
  // the same process.
  void TearDown() override { platform::SetLocalTimeSource(nullptr); }

  // A failed ASSERT returns from this helper only; the calling test carries on with the failure
  // recorded.
  static void Seed(std::initializer_list<Setting> settings) {
    RegKey key(win::HKEY_CURRENT_USER, kKey, true, win::KEY_ALL_ACCESS);
    for (const Setting& s : settings) {
      if (s.text) ASSERT_TRUE(key.SetString(s.name, s.text));
      else ASSERT_TRUE(key.SetDWORD(s.name, s.number));
    }
  }
  // Binary mode keeps "\r\n" as written, which the exact comparisons need. A missing file reads as
  // an empty string, so a test that expects some text to be absent should also check that
  // something is present.
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The name the first run of the fixed day gets; further runs get a number while this file
  // exists.
  std::string Daily() const { return base_ + "-(2024-03-05).log"; }

  // The file of one run in which each (component, priority) logs its name.
  std::string RunWith(const std::vector<std::pair<const char*, int32_t>>& lines) {
    {
      // The inner scope destroys the logger before the file is read, so the contents are complete.
      CLogger logger(win::HKEY_CURRENT_USER, kKey);
      logger.StartFileLog(base_.c_str(), false);
      for (const auto& [component, priority] : lines)
        logger.SetLocation(__FILE__, __LINE__).Print(component, priority, "message of %s", component);
    }
    std::string contents = Read(Daily());
    // Frees the daily name. Otherwise a second RunWith in the same test would log to the file
    // numbered 1 while Daily() still named the first.
    fs::remove(Daily());
    return contents;
  }

  std::string folder_;
  std::string base_;
};

TEST_F(CLoggerTest, FileLinesCarryPriorityTimeComponentThreadAndLocation) {
  CLogger logger(win::HKEY_CURRENT_USER, kKey);
  EXPECT_FALSE(logger.IsLoggingEnabled());
  logger.StartFileLog(base_.c_str(), false);
  EXPECT_TRUE(logger.IsLoggingEnabled());
  // Holds the number of the line right below, where the message is logged. Nothing may be put
  // between the two, not even a comment, or the expected location no longer matches.
  const int line = __LINE__ + 1;
  logger.SetLocation("C:\\src\\engine\\Loader.cpp", line).Print("Loader", 10, "loaded %I64d of %s", 42LL, "apps");
  logger.Close();
  EXPECT_FALSE(logger.IsLoggingEnabled());

  // Only the owner may read and write the log, with no access for group or others.
  EXPECT_EQ(fs::status(Daily()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  char thread[16];
  snprintf(thread, sizeof thread, "0x%08x", win::GetCurrentThreadId());
  // Compares the whole file, header included. The folders of the Windows-style path are gone and
  // only "Loader.cpp" remains, and %I64d has printed a 64-bit number.
  EXPECT_EQ(Read(Daily()), "\r\n Starting logger: 05/03/2024 12:34:56 \r\n"
                           "[10] [12:34:56:789] [Loader] [" + std::string(thread) + "] [Loader.cpp:" +
                               std::to_string(line) + "] loaded 42 of apps\r\n");
}

TEST_F(CLoggerTest, ComponentFiltersMatchWithoutRegardToCase) {
  struct Case {
    // The cases show the modes: 1 keeps the listed components, 2 drops them, and 0 ignores the
    // list.
    DWORD mode;
    const char* ids;
    std::vector<const char*> kept, dropped;
  } cases[] = {
      {1, "Loader;PackageDB", {"Loader", "packagedb"}, {"JavaProgrammer"}},
      {1, "", {"Loader", "JavaProgrammer"}, {}},
      {2, "Loader", {"PackageDB"}, {"Loader", "LOADER"}},
      {0, "Loader", {"Loader", "PackageDB"}, {}},
  };
  for (const Case& c : cases) {
    // Removes what the previous case wrote before the next one is seeded, so each case depends on
    // its own values alone.
    RegKey(win::HKEY_CURRENT_USER, "Software\\Test", false, win::KEY_ALL_ACCESS).DeleteKeyTree("Logger");
    Seed({{"FilterMode", c.mode, nullptr}, {"FilterIDs", 0, c.ids}});
    std::vector<std::pair<const char*, int32_t>> lines;
    // Kept and dropped names get the same priority, so only the component filter can tell them
    // apart.
    for (const char* name : c.kept) lines.push_back({name, 20});
    for (const char* name : c.dropped) lines.push_back({name, 20});
    const std::string file = RunWith(lines);
    // The search includes the line end, so a name cannot match as the beginning of a longer one.
    for (const char* name : c.kept)
      EXPECT_NE(file.find("message of " + std::string(name) + "\r\n"), std::string::npos) << c.mode << c.ids << name;
    for (const char* name : c.dropped)
      EXPECT_EQ(file.find("message of " + std::string(name) + "\r\n"), std::string::npos) << c.mode << c.ids << name;
  }
}

TEST_F(CLoggerTest, PrioritiesAboveTheMaximumAndNegativeOnesAreDropped) {
  // With no MaxPriority seeded, 20 still gets through while -1 is dropped.
  std::string file = RunWith({{"Kept", 20}, {"Negative", -1}});
  EXPECT_NE(file.find("message of Kept"), std::string::npos);
  EXPECT_EQ(file.find("message of Negative"), std::string::npos);

  // The limit itself is kept: with 10, priority 20 goes, while 10 and 1 stay. A higher number
  // means a less important line.
  Seed({{"MaxPriority", 10, nullptr}});
  file = RunWith({{"Trace", 20}, {"Warning", 10}, {"Error", 1}});
  EXPECT_EQ(file.find("message of Trace"), std::string::npos);
  EXPECT_NE(file.find("message of Warning"), std::string::npos);
  EXPECT_NE(file.find("message of Error"), std::string::npos);
}

TEST_F(CLoggerTest, LongMessagesAreCutTo2055Characters) {
  {
    CLogger logger(win::HKEY_CURRENT_USER, kKey);
    logger.StartFileLog(base_.c_str(), false);
    const std::string message(3000, 'm');
    logger.SetLocation(__FILE__, __LINE__).Print("Loader", 20, "%s", message.c_str());
  }
  const std::string file = Read(Daily());
  // Skips the "Starting logger" header, so that only the message line is measured.
  const size_t start = file.find("[20]");
  ASSERT_NE(start, std::string::npos);
  const std::string line = file.substr(start);
  // The limit covers the whole line, prefix included, so fewer than 2055 of the 3000 letters
  // survive. The cut also takes the line end, which is why the last character is an 'm'.
  EXPECT_EQ(line.size(), 2055u);
  EXPECT_EQ(line.back(), 'm');
}

TEST_F(CLoggerTest, SnapshotTakerKeepsTheLastErrorsOfOneOperation) {
  CLogger logger(win::HKEY_CURRENT_USER, kKey);
  logger.StartFileLog(base_.c_str(), false);
  // Takes lines up to priority 1 and keeps the last 10 of them. The warnings and traces printed
  // below never show up.
  CLoggerSnapshotTaker taker(logger, 1, 10);
  EXPECT_EQ(taker.GetLineCount(), 0);
  taker.Start();
  for (int i = 0; i < 15; ++i) {
    logger.SetLocation(__FILE__, __LINE__).Print("Loader", 1, "error %d", i);
    logger.SetLocation(__FILE__, __LINE__).Print("Loader", 10, "warning %d", i);
    logger.SetLocation(__FILE__, __LINE__).Print("Loader", 20, "trace %d", i);
  }
  logger.SetLocation(__FILE__, __LINE__).Print("Loader", -5, "negative");
  // While the taker runs, its lines cannot be read: the count is -1 and GetLine gives null until
  // Stop.
  EXPECT_EQ(taker.GetLineCount(), -1);
  EXPECT_EQ(taker.GetLine(0), nullptr);
  taker.Stop();
  // Ten of the fifteen errors plus the negative line, which comes on top of the ten although a log
  // file would drop it.
  ASSERT_EQ(taker.GetLineCount(), 11);
  // Errors 0 to 4 were pushed out, so index 0 holds "error 5" and index 9 holds "error 14".
  for (int i = 0; i < 10; ++i) EXPECT_STREQ(taker.GetLine(static_cast<uint32_t>(i)), ("error " + std::to_string(i + 5)).c_str());
  EXPECT_STREQ(taker.GetLine(10), "negative");
  EXPECT_EQ(taker.GetLine(11), nullptr);

  // Stopped, it hears nothing more; a new start begins empty.
  logger.SetLocation(__FILE__, __LINE__).Print("Loader", 1, "later");
  EXPECT_EQ(taker.GetLineCount(), 11);
  // Starting again discards the 11 lines kept so far, so a stop right after it leaves none.
  taker.Start();
  taker.Stop();
  EXPECT_EQ(taker.GetLineCount(), 0);
}

// Stores each call as "priority:message", for example "20:one 1". The context is the vector to
// fill, so it must live for as long as the callback is registered with it.
void CountMessage(void* context, int32_t priority, const char* message) {
  auto* seen = static_cast<std::vector<std::string>*>(context);
  seen->push_back(std::to_string(priority) + ":" + message);
}

TEST_F(CLoggerTest, ListenersGetTheBareMessageOncePerCallback) {
  CLogger logger(win::HKEY_CURRENT_USER, kKey);
  std::vector<std::string> first, second;
  logger.RegisterListener(&first, CountMessage);
  logger.SetLocation(__FILE__, __LINE__).Print("Loader", 20, "before any output");
  EXPECT_TRUE(first.empty());  // no output and no ring: nothing is formatted

  logger.StartFileLog(base_.c_str(), false);
  logger.SetLocation(__FILE__, __LINE__).Print("Loader", 20, "one %d", 1);
  logger.RegisterListener(&second, CountMessage);  // replaces the context
  logger.SetLocation(__FILE__, __LINE__).Print("Loader", 99, "two");
  // Removal goes by callback, not by context, so this one call also ends delivery to `second`.
  logger.UnregisterListener(CountMessage);
  logger.SetLocation(__FILE__, __LINE__).Print("Loader", 1, "three");
  // `first` stops at the line before the second registration: the same callback is held once, with
  // the latest context.
  EXPECT_EQ(first, std::vector<std::string>{"20:one 1"});
  EXPECT_EQ(second, std::vector<std::string>{"99:two"});
}

// Wants answers what Print would do with the line, so a caller may skip
// making its text.
TEST_F(CLoggerTest, WantsMatchesWhatALineWouldReach) {
  Seed({{"MaxPriority", 10, nullptr}});
  CLogger logger(win::HKEY_CURRENT_USER, kKey);
  EXPECT_FALSE(logger.Wants("Loader", 1));  // no output and no ring
  logger.StartFileLog(base_.c_str(), false);
  // The limit is inclusive here too, in step with what Print does for priority 10.
  EXPECT_TRUE(logger.Wants("Loader", 10));
  EXPECT_FALSE(logger.Wants("Loader", 20));
  EXPECT_FALSE(logger.Wants(nullptr, 20));
  std::vector<std::string> seen;
  logger.RegisterListener(&seen, CountMessage);  // a listener hears filtered lines too
  EXPECT_TRUE(logger.Wants("Loader", 20));
  logger.SetLocation(__FILE__, __LINE__).Print("Loader", 20, "trace %d", 1);
  logger.UnregisterListener(CountMessage);
  EXPECT_FALSE(logger.Wants("Loader", 20));
  logger.SetLocation(__FILE__, __LINE__).Print("Loader", 20, "dropped");
  EXPECT_EQ(seen, std::vector<std::string>{"20:trace 1"});
  logger.Close();
  // The listener received the trace, yet the file did not: a true from Wants does not mean the
  // line reaches the file.
  EXPECT_EQ(Read(Daily()).find("trace 1"), std::string::npos);
}

// The return type lets the call stand as a %s argument, though it never returns a value.
const char* Throwing() { throw std::runtime_error("argument failed"); }

TEST_F(CLoggerTest, AnExceptionInTheArgumentsLeavesTheLoggerUnlocked) {
  CLogger logger(win::HKEY_CURRENT_USER, kKey);
  logger.StartFileLog(base_.c_str(), false);
  // SetLocation has already run when the argument throws, and Print is never entered. A lock taken
  // in SetLocation and released in Print would stay held here.
  EXPECT_THROW(logger.SetLocation(__FILE__, __LINE__).Print("Loader", 20, "%s", Throwing()), std::runtime_error);
  // Has to be another thread, since a recursive lock would let the same thread in again and hide
  // the problem.
  auto other = std::async(std::launch::async, [&] {
    logger.SetLocation(__FILE__, __LINE__).Print("Other", 20, "from another thread");
  });
  ASSERT_EQ(other.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  logger.Close();
  EXPECT_NE(Read(Daily()).find("from another thread"), std::string::npos);
}

TEST_F(CLoggerTest, LinesOfConcurrentThreadsNeverInterleave) {
  constexpr int kThreads = 4, kLines = 300;
  {
    CLogger logger(win::HKEY_CURRENT_USER, kKey);
    logger.StartFileLog(base_.c_str(), false);
    std::vector<std::future<void>> workers;
    for (int t = 0; t < kThreads; ++t)
      workers.push_back(std::async(std::launch::async, [&logger, t] {
        for (int i = 0; i < kLines; ++i)
          logger.SetLocation("worker.cpp", t).Print("Worker", 20, "thread %d line %d %s", t, i, std::string(100, 'x').c_str());
      }));
    // Waits for each worker and rethrows what it threw, before the scope closes the logger.
    for (auto& w : workers) w.get();
  }
  const std::string file = Read(Daily());
  // Ends in "\r" because the lines are split at "\n" only. Line number and thread number are
  // matched as one digit each, so kThreads cannot go above 10.
  const std::regex line("\\[20\\] \\[[0-9:]+\\] \\[Worker\\] \\[0x[0-9a-f]{8}\\] \\[worker.cpp:([0-9])\\] thread ([0-9]) line [0-9]+ x{100}\r");
  int count = 0;
  size_t start = file.find("[20]");
  ASSERT_NE(start, std::string::npos);
  for (size_t end; (end = file.find('\n', start)) != std::string::npos; start = end + 1) {
    std::smatch match;
    const std::string text = file.substr(start, end - start);
    ASSERT_TRUE(std::regex_match(text, match, line)) << text;
    EXPECT_EQ(match[1], match[2]);  // each line carries its own caller's location
    ++count;
  }
  // 4 threads with 300 lines each must give 1200 lines, so a lost line fails the test even when
  // all the others are well formed.
  EXPECT_EQ(count, kThreads * kLines);
}

TEST_F(CLoggerTest, EachRunOfADayGetsItsOwnNumberedFile) {
  for (int run = 0; run < 3; ++run) {
    CLogger logger(win::HKEY_CURRENT_USER, kKey);
    logger.StartFileLog(base_.c_str(), false);
    logger.SetLocation(__FILE__, __LINE__).Print("Loader", 20, "run %d", run);
    // Stops the test before the comparison below, which would otherwise build a string from a null
    // pointer.
    ASSERT_NE(logger.GetLogFileName(), nullptr);
    // Run 0 gets the plain daily name, and runs 1 and 2 end in "-1.log" and "-2.log".
    const std::string expected = run == 0 ? Daily() : base_ + "-(2024-03-05)-" + std::to_string(run) + ".log";
    EXPECT_EQ(logger.GetLogFileName(), expected);
    logger.Close();
    EXPECT_NE(Read(expected).find("run " + std::to_string(run)), std::string::npos);
  }
}

TEST_F(CLoggerTest, TheOldestOfTenEarlierLogsGoesBeforeTheNewFile) {
  auto makeLogs = [&](int count) {
    // Starts from an empty folder, so the number of earlier logs is exactly `count` and nothing is
    // left from the step before.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    // The ages come from the file times, not the names: day 1 is set 39 days back and day 10 is
    // set 30 days back.
    for (int day = 1; day <= count; ++day) {
      char name[64];
      snprintf(name, sizeof name, "/Loader-(2023-01-%02d).log", day);
      std::ofstream(folder_ + name) << "old";
      // Day 1 is the oldest, whatever order the listing gives.
      fs::last_write_time(folder_ + name, fs::file_time_type::clock::now() - std::chrono::hours(24 * (40 - day)));
    }
    // Same folder and name pattern but another prefix, so it must be neither counted nor deleted.
    std::ofstream(folder_ + "/Other-(2023-01-01).log") << "not ours";
  };
  auto runOnce = [&] {
    CLogger logger(win::HKEY_CURRENT_USER, kKey);
    logger.StartFileLog(base_.c_str(), false);
  };

  // Ten earlier logs reach the limit, so only the oldest is deleted before today's file is made.
  makeLogs(10);
  runOnce();
  EXPECT_FALSE(fs::exists(folder_ + "/Loader-(2023-01-01).log"));
  EXPECT_TRUE(fs::exists(folder_ + "/Loader-(2023-01-02).log"));
  EXPECT_TRUE(fs::exists(Daily()));
  EXPECT_TRUE(fs::exists(folder_ + "/Other-(2023-01-01).log"));

  // With nine the limit is not reached, and even the oldest stays.
  makeLogs(9);
  runOnce();
  EXPECT_TRUE(fs::exists(folder_ + "/Loader-(2023-01-01).log"));

  // A read-only earlier log other than the first found is neither counted
  // nor deleted: with the second one read-only, 10 files count 9.
  fs::remove(Daily());
  makeLogs(10);
  ASSERT_TRUE(win::SetFileAttributesA((folder_ + "/Loader-(2023-01-02).log").c_str(), win::FILE_ATTRIBUTE_READONLY));
  runOnce();
  EXPECT_TRUE(fs::exists(folder_ + "/Loader-(2023-01-01).log"));
  EXPECT_TRUE(fs::exists(folder_ + "/Loader-(2023-01-02).log"));
  // The first found counts even when read-only.
  makeLogs(10);
  ASSERT_TRUE(win::SetFileAttributesA((folder_ + "/Loader-(2023-01-01).log").c_str(), win::FILE_ATTRIBUTE_READONLY));
  runOnce();
  EXPECT_TRUE(fs::exists(folder_ + "/Loader-(2023-01-01).log"));  // read-only: its delete fails
  EXPECT_TRUE(fs::exists(Daily()));
}

TEST_F(CLoggerTest, ALogDeletedAtCloseLeavesNoFileUnlessRetained) {
  {
    CLogger logger(win::HKEY_CURRENT_USER, kKey);
    // The second argument asks for the file to be deleted at close.
    logger.StartFileLog(base_.c_str(), true);
    logger.SetLocation(__FILE__, __LINE__).Print("Loader", 20, "temporary");
    EXPECT_TRUE(fs::exists(Daily()));
    // The file exists at this point, but the logger reports no name for a log it is going to
    // delete.
    EXPECT_EQ(logger.GetLogFileName(), nullptr);
    logger.Close();
    EXPECT_EQ(logger.GetLogFileName(), nullptr);
  }
  EXPECT_FALSE(fs::exists(Daily()));

  CLogger logger(win::HKEY_CURRENT_USER, kKey);
  logger.StartFileLog(base_.c_str(), true);
  // Turns the temporary log into a lasting one: from here its name is reported and Close leaves
  // the file in place.
  logger.RetainLogFile();
  ASSERT_NE(logger.GetLogFileName(), nullptr);
  EXPECT_EQ(logger.GetLogFileName(), Daily());
  logger.Close();
  EXPECT_TRUE(fs::exists(Daily()));
}

TEST_F(CLoggerTest, EarlyLinesWaitInTheHistoryRing) {
  // The ring holds three lines, fewer than the five printed before there is a file.
  Seed({{"HistoryBuffer", 3, nullptr}, {"LoggingEnabled", 1, nullptr}});
  CLogger logger(win::HKEY_CURRENT_USER, kKey);
  // The counter serves as the source line too, so the text and location of each kept line can be
  // checked against each other.
  for (int i = 1; i <= 5; ++i) logger.SetLocation("a\\early.cpp", i).Print("Early", 20, "early %d", i);
  logger.StartFileLog(base_.c_str(), false);
  logger.SetLocation(__FILE__, __LINE__).Print("Loader", 20, "after start");
  logger.Close();

  const std::string file = Read(Daily());
  const std::regex form(
      "\r\n Starting logger: 05/03/2024 12:34:56 \r\n"
      "05/03/2024; 12:34:56:789;Early; 20; early.cpp; 3; 0x[0-9a-f]{8}; early 3\r\n"
      "05/03/2024; 12:34:56:789;Early; 20; early.cpp; 4; 0x[0-9a-f]{8}; early 4\r\n"
      "05/03/2024; 12:34:56:789;Early; 20; early.cpp; 5; 0x[0-9a-f]{8}; early 5\r\n"
      "\\[20\\] .* after start\r\n");
  EXPECT_TRUE(std::regex_match(file, form)) << file;
}

TEST_F(CLoggerTest, HistoryLinesTakeTheFormLogTypeChose) {
  Seed({{"HistoryBuffer", 2, nullptr}, {"LoggingEnabled", 1, nullptr}, {"LogType", 0, "debug"}});
  CLogger logger(win::HKEY_CURRENT_USER, kKey);
  logger.SetLocation("x/y/dbg.cpp", 7).Print("Early", 20, "kept");
  logger.StartFileLog(base_.c_str(), false);
  logger.Close();
  // The "debug" type gives ring lines a bracketed form without date or priority that ends in "\n"
  // alone. A path with forward slashes is cut to the file name as well.
  EXPECT_TRUE(std::regex_search(Read(Daily()), std::regex("\\[0x[0-9a-f]{8}\\]\\[Early\\]\\[dbg.cpp:7\\] kept\n")));
}

TEST_F(CLoggerTest, WithoutAWritableFolderNothingIsOpenedAndTheRingKeepsTheLines) {
  Seed({{"HistoryBuffer", 4, nullptr}});
  CLogger logger(win::HKEY_CURRENT_USER, kKey);
  const std::string missing = folder_ + "/missing/Loader";
  // The folder does not exist, and the logger does not create it, so the start leaves no file and
  // no name.
  logger.StartFileLog(missing.c_str(), false);
  EXPECT_EQ(logger.GetLogFileName(), nullptr);
  logger.SetLocation(__FILE__, __LINE__).Print("Loader", 20, "waits in the ring");
  // Once the folder exists, a second start on the same logger succeeds and writes out the line
  // that waited in the ring.
  fs::create_directories(folder_ + "/missing");
  logger.StartFileLog(missing.c_str(), false);
  logger.Close();
  EXPECT_NE(Read(missing + "-(2024-03-05).log").find("waits in the ring"), std::string::npos);
}

TEST_F(CLoggerTest, ABasePathTooLongForAFileNameOpensNothing) {
  // 230 letters make the path long while the folder name itself stays below the usual limit of 255
  // for one name.
  const std::string folder = folder_ + "/" + std::string(230, 'd');
  fs::create_directories(folder);
  const std::string base = folder + "/Loader";  // with the date, past 259 characters
  // 17 is the length of "-(2024-03-05).log". The check makes sure the log folder's own path is
  // long enough for the test to mean something.
  ASSERT_GT(base.size() + 17, 259u);
  CLogger logger(win::HKEY_CURRENT_USER, kKey);
  logger.StartFileLog(base.c_str(), false);
  EXPECT_EQ(logger.GetLogFileName(), nullptr);
  logger.Close();
  // Shows that no file was made under a shortened name either.
  EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(CLoggerTest, AFailedStartNeverDeletesAnotherRunsFile) {
  // Every one of the 99 names is taken: 98 by folders, the last by a file.
  fs::create_directories(Daily());
  // Together with the plain daily name, these 97 make the 98 taken by folders.
  for (int n = 1; n <= 97; ++n) fs::create_directories(base_ + "-(2024-03-05)-" + std::to_string(n) + ".log");
  const std::string last = base_ + "-(2024-03-05)-98.log";
  std::ofstream(last) << "another run";
  {
    CLogger logger(win::HKEY_CURRENT_USER, kKey);
    // Deletion at close is asked for on purpose: a logger that opened nothing must not delete the
    // last name it tried.
    logger.StartFileLog(base_.c_str(), true);
    EXPECT_EQ(logger.GetLogFileName(), nullptr);
    logger.Close();
  }
  EXPECT_EQ(Read(last), "another run");
}

TEST_F(CLoggerTest, TreeRemovalLogsWhatItLeavesBehind) {
  // RemoveDirectoryTree takes no logger, and its messages are looked for in the global one, so
  // that is the one started here.
  CLogger& logger = GlobalLogger();
  logger.StartFileLog(base_.c_str(), false);
  const std::string tree = platform::LoaderHomeFolder("busy").string();
  std::ofstream(tree + "/held.txt") << "x";
  // A share mode of 0 lets nobody else open or delete the file while the handle is open, which
  // forces the removal to fail.
  HANDLE held = win::CreateFileA((tree + "/held.txt").c_str(), win::GENERIC_READ, 0, nullptr, win::OPEN_EXISTING, 0,
                                 nullptr);
  ASSERT_NE(held, win::INVALID_HANDLE_VALUE);
  // Reports success even though the held file is still there, so the log line is the evidence of
  // what was left.
  EXPECT_TRUE(RemoveDirectoryTree(tree.c_str()));
  win::CloseHandle(held);
  // The global logger outlives the test, so it is closed explicitly to finish the file before it
  // is read.
  logger.Close();
  const std::string file = Read(Daily());
  EXPECT_NE(file.find("[10] "), std::string::npos);
  EXPECT_NE(file.find("[FileSystemEntry]"), std::string::npos);
  // 32 is the Windows sharing violation, the error that the handle held above causes.
  EXPECT_NE(file.find("Could not remove " + tree + "/held.txt (error 32)"), std::string::npos) << file;
}

}  // namespace
