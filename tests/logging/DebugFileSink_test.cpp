/*
 * Checks how DebugFileSink names, opens, fills, rolls and cleans up log files. The fixture fixes
 * the local time at 5 January 2024, 10:20:30.456, and gives each test a DebugLogger whose settings
 * the sink reads on every call. A typical test changes some settings, opens the sink, logs, closes
 * it and compares the bytes on disk. Closing comes before the comparison because it can add the
 * end line. BeforePop is called by hand where the change of day or the retry of a failed open is
 * tested.
 */
#include "logging/sinks/DebugFileSink.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/text/QORString.h"
#include "logging/debuglog/DebugLog.h"
#include "logging/debuglog/DebugLogNotify.h"
#include "logging/debuglog/DebugLogger.h"
#include "platform/time/LocalTime.h"

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& path) {
  // Binary mode keeps byte order marks and line ends exactly as they are on disk.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteAll(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string Utf16Le(const std::u16string& text) {
  std::string bytes;
  for (char16_t c : text) {
    // The low byte goes first: U+FEFF becomes FF FE.
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes;
}

// Sets a file's modification time to local midnight of the given day.
void SetDay(const fs::path& path, int year, int month, int day) {
  std::tm date{};
  date.tm_year = year - 1900;
  date.tm_mon = month - 1;
  date.tm_mday = day;
  // Noon is far from both ends of the day, so an hour of daylight saving cannot move the date. The
  // -1 below lets mktime work out whether it applies.
  date.tm_hour = 12;
  date.tm_isdst = -1;
  const time_t when = std::mktime(&date);
  timeval times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(utimes(path.c_str(), times), 0);
}

// Keeps a copy of each diagnostic line so that a test can count them. The mutex lets lines arrive
// on one thread while another counts.
class LineCollector : public DebugLineNotify {
 public:
  void OnLine(const qor::QORString& text) override {
    std::lock_guard<std::mutex> guard(lock_);
    // A null text is stored as an empty line, because a u16string cannot be made from a null
    // pointer.
    lines_.push_back(text.WideText() ? text.WideText() : u"");
  }
  size_t CountContaining(const std::u16string& part) {
    std::lock_guard<std::mutex> guard(lock_);
    size_t count = 0;
    for (const auto& line : lines_)
      if (line.find(part) != std::u16string::npos) ++count;
    return count;
  }

 private:
  std::mutex lock_;
  std::vector<std::u16string> lines_;
};

class DebugFileSinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(std::getenv("LOADER_HOME")) / "logs";
    platform::SetLocalTimeSource([] { return win::SYSTEMTIME{2024, 1, 5, 5, 10, 20, 30, 456}; });
    logger_.SetLevels(2, -1, -1, -1);  // no date line or thread report unless a test asks
    logger_.SetEnvironmentReport(false);
    // Zero means no size limit, and then no end line is written on close.
    logger_.debugFileSizeLimit = 0;
    logger_.debugFilePath = Wide(root_ / "dev.txt");
  }
  // The time source is shared by the whole process, so the real clock is put back for later tests.
  void TearDown() override { platform::SetLocalTimeSource({}); }

  // Widens byte by byte, which is right only for ASCII paths.
  static std::u16string Wide(const fs::path& path) {
    const std::string narrow = path.string();
    return std::u16string(narrow.begin(), narrow.end());
  }
  // Builds the line expected on disk for the fixed time and thread 0x1A. The default number 20000
  // is what level 2 gives with no id: the level times 10000.
  static std::string Line(const std::string& text, uint32_t id = 20000) {
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "[%05u] (01/05 10:20:30.456):{0x1A} ", id);
    return prefix + text + "\r\n";
  }
  bool Log(DebugFileSink& sink, const char16_t* text, int32_t level = 2, uint32_t id = 0,
           const char16_t* user = u"") {
    const win::SYSTEMTIME time{2024, 1, 5, 5, 10, 20, 30, 456};
    return sink.LogToDebugFile(logger_, {time, 0x1A, level, text, id, user});
  }

  fs::path root_;
  DebugLogger logger_;
};

TEST_F(DebugFileSinkTest, PlainFileNamesFollowInstanceDailyAndAutoRoll) {
  struct Case {
    int32_t instance;
    bool daily;
    const char* expected;
  } cases[] = {{0, false, "dev.txt"},
               {2, false, "dev-002.txt"},
               {0, true, "dev20240105.txt"},
               {2, true, "dev-002-20240105.txt"}};
  for (const Case& c : cases) {
    logger_.SetInstanceValue(c.instance);
    logger_.SetDailyFile(c.daily);
    DebugFileSink sink;
    ASSERT_TRUE(sink.OpenDebugFile(logger_)) << c.expected;
    EXPECT_EQ(sink.FileName(), (root_ / c.expected).string());
    EXPECT_TRUE(fs::exists(root_ / c.expected));
    sink.CloseDebugFile(logger_);
  }
  // Instance 2 and the daily setting are still in force from the last case, so the rolled names
  // contain both.
  logger_.autoRoll = true;
  DebugFileSink sink;
  ASSERT_TRUE(sink.OpenDebugFile(logger_));
  EXPECT_EQ(sink.FileName(), (root_ / "dev-002-20240105_000.txt").string());
  // With autoRoll on, each reopening takes the next number instead of continuing the file.
  ASSERT_TRUE(sink.ReopenDebugFile(logger_));
  EXPECT_EQ(sink.FileName(), (root_ / "dev-002-20240105_001.txt").string());
  sink.CloseDebugFile(logger_);
}

TEST_F(DebugFileSinkTest, LinesEndLineAndTheNextRunOverwritingIt) {
  logger_.debugFileSizeLimit = 2000000;
  {
    DebugFileSink sink;
    ASSERT_TRUE(sink.OpenDebugFile(logger_));
    EXPECT_TRUE(Log(sink, u"hello"));
    // Only the low 16 bits of the id reach the line: 0x12345 becomes 0x2345, printed as 09029. It
    // replaces the number made from the level.
    EXPECT_TRUE(Log(sink, u"with id", 1, 0x12345, u"User"));
    // A line left out because of its level still returns true, as nothing went wrong.
    EXPECT_TRUE(Log(sink, u"too detailed", 4));  // above the file level: not written
    sink.CloseDebugFile(logger_);
  }
  const std::string first = Line("hello") + Line("{User} with id", 0x2345);
  EXPECT_EQ(ReadAll(root_ / "dev.txt"), first + "====== END OF LOG ======\r\n");
  {
    DebugFileSink sink;
    ASSERT_TRUE(sink.OpenDebugFile(logger_));
    EXPECT_TRUE(Log(sink, u"second run"));
    sink.CloseDebugFile(logger_);
  }
  // The second run starts writing over the old end line, so the file holds one end line, after the
  // newest entry.
  EXPECT_EQ(ReadAll(root_ / "dev.txt"), first + Line("second run") + "====== END OF LOG ======\r\n");
}

TEST_F(DebugFileSinkTest, WithoutSizeLimitNoEndLineAndAlwaysAppended) {
  for (const char16_t* text : {u"one", u"two"}) {
    DebugFileSink sink;
    ASSERT_TRUE(sink.OpenDebugFile(logger_));
    EXPECT_TRUE(Log(sink, text));
    sink.CloseDebugFile(logger_);
  }
  EXPECT_EQ(ReadAll(root_ / "dev.txt"), Line("one") + Line("two"));
}

TEST_F(DebugFileSinkTest, DateLineAndThreadReportAtLevelThree) {
  // Level 3 lets through the date line and the thread report that the fixture's level 2 keeps out.
  logger_.SetLevels(3, -1, -1, -1);
  DebugLogRegisterThread("ReportedWorker");
  DebugFileSink sink;
  ASSERT_TRUE(sink.OpenDebugFile(logger_));
  sink.CloseDebugFile(logger_);
  const std::string text = ReadAll(root_ / "dev.txt");
  EXPECT_EQ(text.rfind("[30000] (01/05 10:20:30.456):", 0), 0u) << text;
  EXPECT_NE(text.find("} Current Date: 2024/01/05\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("THREADNAME=\"ReportedWorker\"\r\n"), std::string::npos) << text;
  DebugLogUnregisterThread();
}

TEST_F(DebugFileSinkTest, SizeLimitWrapsToTheStartWithANewHeader) {
  logger_.debugFileSizeLimit = 400;
  logger_.SetEncodingValue(2);
  DebugFileSink sink;
  ASSERT_TRUE(sink.OpenDebugFile(logger_));
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(Log(sink, u"a line that fills the file"));
  sink.CloseDebugFile(logger_);
  const std::string bytes = ReadAll(root_ / "dev.txt");
  EXPECT_EQ(bytes.rfind(Utf16Le(u"\xFEFFUTF-16LE encoded\r\n"), 0), 0u);
  // One line is 64 characters, or 128 bytes in UTF-16. The file may pass 400 bytes by less than
  // one such line, while the 40 lines together would take 5120.
  EXPECT_LT(bytes.size(), 400u + 2 * Line("a line that fills the file").size());
  EXPECT_NE(bytes.find(Utf16Le(u"====== END OF LOG ======\r\n")), std::string::npos);
  EXPECT_EQ(fs::directory_iterator(root_)->path().filename(), "dev.txt");
}

TEST_F(DebugFileSinkTest, AutoRollStartsTheNextNumberedFileOnOverflowAndStart) {
  logger_.debugFileSizeLimit = 100;
  logger_.autoRoll = true;
  {
    DebugFileSink sink;
    ASSERT_TRUE(sink.OpenDebugFile(logger_));
    EXPECT_EQ(sink.FileName(), (root_ / "dev_000.txt").string());
    ASSERT_TRUE(Log(sink, u"short"));
    EXPECT_EQ(sink.FileName(), (root_ / "dev_000.txt").string());
    // The first line takes 43 bytes and this one 75. Together they make 118, past the limit of
    // 100, so the sink has moved to the next file by the time the call returns.
    ASSERT_TRUE(Log(sink, u"this one passes the limit of the file"));
    EXPECT_EQ(sink.FileName(), (root_ / "dev_001.txt").string());
    sink.CloseDebugFile(logger_);
  }
  DebugFileSink next;
  ASSERT_TRUE(next.OpenDebugFile(logger_));
  // A new start takes a fresh number even though dev_001.txt is not full.
  EXPECT_EQ(next.FileName(), (root_ / "dev_002.txt").string());
  next.CloseDebugFile(logger_);
}

TEST_F(DebugFileSinkTest, EncodingsHeadersAndCharactersOutsideAscii) {
  struct Case {
    uint32_t encoding;
    std::string expected;
  } cases[] = {
      {0, Line("caf?")},
      {1, "\xEF\xBB\xBFUTF-8 encoded\r\n" + Line("caf\xC3\xA9")},
      {2, Utf16Le(u"\xFEFFUTF-16LE encoded\r\n") + Utf16Le(u"[20000] (01/05 10:20:30.456):{0x1A} caf\u00E9\r\n")},
  };
  for (const Case& c : cases) {
    // The header is written at the start of a new file, so the file of the previous encoding must
    // go first.
    fs::remove_all(root_);
    logger_.SetEncodingValue(c.encoding);
    DebugFileSink sink;
    ASSERT_TRUE(sink.OpenDebugFile(logger_));
    EXPECT_TRUE(Log(sink, u"caf\u00E9"));
    sink.CloseDebugFile(logger_);
    EXPECT_EQ(ReadAll(root_ / "dev.txt"), c.expected) << c.encoding;
  }
}

TEST_F(DebugFileSinkTest, DetectsTheEncodingOfAnExistingFile) {
  // reading is the encoding set in the logger, and expected is what detection should make of the
  // bytes: -1 for an empty file, 0 where no matching mark is found and -2 for a mark followed by
  // an unknown heading.
  struct Case {
    uint32_t reading;
    std::string bytes;
    int expected;
  } cases[] = {
      {2, Utf16Le(u"\xFEFFUTF-16BE encoded\r\n"), 2},
      {2, Utf16Le(u"\xFEFFUTF-16LE encoded\r\n"), 2},
      {1, "\xEF\xBB\xBFUTF-8 encoded\r\n", 1},
      {1, "\xEF\xBB\xBFSomething\r\n", -2},
      {1, "plain text\r\n", 0},
      {1, Utf16Le(u"\xFEFFUTF-16LE encoded\r\n"), 0},
      {0, "", -1},
  };
  for (const Case& c : cases) {
    WriteAll(root_ / "dev.txt", c.bytes);
    logger_.SetEncodingValue(c.reading);
    DebugFileSink sink;
    ASSERT_TRUE(sink.OpenDebugFile(logger_));
    // A file that is empty or already in the wanted encoding is continued. Otherwise the sink
    // leaves it alone and opens dev_000.txt, and these cases check only the name.
    if (c.expected == static_cast<int>(c.reading) || c.expected == -1) {
      EXPECT_EQ(sink.FileName(), (root_ / "dev.txt").string());
      EXPECT_EQ(sink.DetectDebugFileEncoding(), c.expected);
    } else {
      EXPECT_EQ(sink.FileName(), (root_ / "dev_000.txt").string()) << c.bytes;
    }
    sink.CloseDebugFile(logger_);
    fs::remove_all(root_);
  }
}

TEST_F(DebugFileSinkTest, ExistingUtf16FileIsNeverAppendedInUtf8) {
  const std::string utf16 = Utf16Le(u"\xFEFFUTF-16LE encoded\r\nold\r\n");
  WriteAll(root_ / "dev.txt", utf16);
  // The new number follows the highest one present, so 004 leads to 005 and the gap from 000 to
  // 003 is not filled.
  WriteAll(root_ / "dev_004.txt", "older roll\r\n");
  logger_.SetEncodingValue(1);
  DebugFileSink sink;
  ASSERT_TRUE(sink.OpenDebugFile(logger_));
  EXPECT_EQ(sink.FileName(), (root_ / "dev_005.txt").string());
  EXPECT_TRUE(Log(sink, u"new"));
  sink.CloseDebugFile(logger_);
  EXPECT_EQ(ReadAll(root_ / "dev.txt"), utf16);
  EXPECT_EQ(ReadAll(root_ / "dev_005.txt"), "\xEF\xBB\xBFUTF-8 encoded\r\n" + Line("new"));
}

TEST_F(DebugFileSinkTest, DayFolderNamesAndSequence) {
  logger_.dayFolderMode = true;
  logger_.SetDailyFile(true);
  logger_.dayFolder = true;
  logger_.SetInstanceValue(1);
  logger_.ident = u"ID";
  logger_.dailyRootFolder = Wide(root_);
  DebugFileSink sink;
  // Replaces the real machine name to make the path predictable. The lower case also shows that
  // the name is written in capitals.
  sink.computerName = [] { return std::u16string(u"pc1"); };
  ASSERT_TRUE(sink.OpenDebugFile(logger_));
  EXPECT_EQ(sink.FileName(), (root_ / "20240105" / "PC1_ID_01_20240105_0001.txt").string());
  sink.CloseDebugFile(logger_);
  ASSERT_TRUE(sink.OpenDebugFile(logger_));  // the latest file of the day is continued
  EXPECT_EQ(sink.FileName(), (root_ / "20240105" / "PC1_ID_01_20240105_0001.txt").string());
  logger_.autoRoll = true;
  // Closing and opening again kept number 0001. Only a reopening with autoRoll on moves to 0002.
  ASSERT_TRUE(sink.ReopenDebugFile(logger_));
  EXPECT_EQ(sink.FileName(), (root_ / "20240105" / "PC1_ID_01_20240105_0002.txt").string());
  sink.CloseDebugFile(logger_);

  logger_.dayFolder = false;
  logger_.SetDailyFile(false);
  logger_.autoRoll = false;
  logger_.filePrefix = u"pre_";
  ASSERT_TRUE(sink.OpenDebugFile(logger_));
  // Without a day folder or daily files the date drops out of both the folder and the name, and
  // the prefix comes first.
  EXPECT_EQ(sink.FileName(), (root_ / "pre_PC1_ID_01_0001.txt").string());
  sink.CloseDebugFile(logger_);
}

TEST_F(DebugFileSinkTest, DailyAgeDeletesOldPlainFiles) {
  logger_.SetDailyFile(true);
  // Seven days before the fixed date is 29 December 2023, so the files dated 20 and 21 December
  // are too old and the one from 1 January is kept.
  logger_.dailyFileAge = 7;
  for (const char* name : {"dev20231220.txt", "dev20231221_003.txt", "dev20240101.txt", "other.txt"}) {
    WriteAll(root_ / name, "x");
    SetDay(root_ / name, 2023, 12, 20);
  }
  SetDay(root_ / "dev20240101.txt", 2024, 1, 1);
  DebugFileSink sink;
  ASSERT_TRUE(sink.OpenDebugFile(logger_));
  sink.CloseDebugFile(logger_);
  EXPECT_FALSE(fs::exists(root_ / "dev20231220.txt"));
  EXPECT_FALSE(fs::exists(root_ / "dev20231221_003.txt"));
  EXPECT_TRUE(fs::exists(root_ / "dev20240101.txt"));
  // As old as the deleted files, but its name does not have the form of a log file, so it stays.
  EXPECT_TRUE(fs::exists(root_ / "other.txt"));
  EXPECT_TRUE(fs::exists(root_ / "dev20240105.txt"));
}

TEST_F(DebugFileSinkTest, DailyAgeDeletesOldDayFoldersButKeepsForeignFiles) {
  logger_.dayFolderMode = true;
  logger_.SetDailyFile(true);
  logger_.dayFolder = true;
  logger_.SetInstanceValue(1);
  logger_.ident = u"ID";
  logger_.dailyRootFolder = Wide(root_);
  logger_.dailyFileAge = 7;
  const fs::path gone = root_ / "20231220" / "PC1_ID_01_20231220_0001.txt";
  const fs::path ours = root_ / "20231221" / "PC1_ID_01_20231221_0001.txt";
  const fs::path foreign = root_ / "20231221" / "notes.txt";
  const fs::path recent = root_ / "20240101" / "PC1_ID_01_20240101_0001.txt";
  // An old log directly in the root folder is also removed, not only those inside day folders.
  const fs::path loose = root_ / "PC1_ID_01_20231201_0003.txt";
  for (const fs::path& path : {gone, ours, foreign, recent, loose}) {
    WriteAll(path, "x");
    SetDay(path, 2023, 12, 20);
  }
  SetDay(recent, 2024, 1, 1);
  DebugFileSink sink;
  sink.computerName = [] { return std::u16string(u"PC1"); };
  ASSERT_TRUE(sink.OpenDebugFile(logger_));
  sink.CloseDebugFile(logger_);
  // The folder itself goes once its only file is deleted. The folder of 21 December has to stay
  // because notes.txt is still in it.
  EXPECT_FALSE(fs::exists(root_ / "20231220"));
  EXPECT_FALSE(fs::exists(ours));
  EXPECT_TRUE(fs::exists(foreign));
  EXPECT_TRUE(fs::exists(recent));
  EXPECT_FALSE(fs::exists(loose));
}

TEST_F(DebugFileSinkTest, UnwritablePathIsReportedOnceAndRetriedAfterTheInterval) {
  LineCollector lines;
  DebugLogSetLineNotify(&lines);
  // A plain file in place of the folder makes every open fail, even for root.
  WriteAll(root_, "a file where the folder should be");
  logger_.debugFilePath = Wide(root_ / "dev.txt");
  ULONGLONG now = 1000;
  DebugFileSink sink;
  // The sink reads the test's own tick count, so the retry interval passes without waiting. now is
  // captured by reference and declared before the sink, so it outlives it.
  sink.tickCount = [&now] { return now; };
  EXPECT_FALSE(sink.OpenDebugFile(logger_));
  EXPECT_FALSE(sink.IsOpen());
  EXPECT_FALSE(Log(sink, u"lost"));
  // Exactly 300000 ticks after the failure is still too early. One more makes the retry due.
  now += 300000;
  sink.BeforePop(logger_);  // not yet due
  now += 1;
  sink.BeforePop(logger_);  // due, fails the same way: no second report
  EXPECT_FALSE(sink.IsOpen());
  EXPECT_EQ(lines.CountContaining(u"[DIAG] Debug trace file "), 1u);
  EXPECT_EQ(lines.CountContaining(u" was not open : "), 1u);

  fs::remove(root_);
  // The failed retry at 301001 started a new interval, so at 302001 the sink does not try yet,
  // although the path is free again. At 602001 it does.
  now += 1000;
  sink.BeforePop(logger_);
  EXPECT_FALSE(sink.IsOpen());
  now += 300000;
  sink.BeforePop(logger_);
  EXPECT_TRUE(sink.IsOpen());
  EXPECT_TRUE(Log(sink, u"back"));
  sink.CloseDebugFile(logger_);
  EXPECT_EQ(ReadAll(root_ / "dev.txt"), Line("back"));
  // The notify pointer is shared and lines is local, so it must be cleared before the test ends.
  DebugLogSetLineNotify(nullptr);
}

TEST_F(DebugFileSinkTest, DailyFileMovesToTheNewDay) {
  logger_.SetDailyFile(true);
  DebugFileSink sink;
  ASSERT_TRUE(sink.OpenDebugFile(logger_));
  sink.BeforePop(logger_);
  EXPECT_EQ(sink.FileName(), (root_ / "dev20240105.txt").string());
  platform::SetLocalTimeSource([] { return win::SYSTEMTIME{2024, 1, 6, 6, 0, 0, 1, 0}; });
  // The clock now stands one second past midnight, and this call alone moves the sink to the new
  // day's file without a line being logged.
  sink.BeforePop(logger_);
  EXPECT_EQ(sink.FileName(), (root_ / "dev20240106.txt").string());
  sink.CloseDebugFile(logger_);
}

TEST_F(DebugFileSinkTest, SplitLinesWritesEachPieceAsALine) {
  logger_.SetSplitLines(true);
  DebugFileSink sink;
  ASSERT_TRUE(sink.OpenDebugFile(logger_));
  EXPECT_TRUE(Log(sink, u"first  \r\n\r\nsecond"));
  sink.CloseDebugFile(logger_);
  // The trailing spaces of the first piece are cut and the empty piece between the two line breaks
  // gives no line.
  EXPECT_EQ(ReadAll(root_ / "dev.txt"), Line("first") + Line("second"));
}

TEST_F(DebugFileSinkTest, LogFileIsOwnerOnlyAndLinksAreNotFollowed) {
  fs::create_directories(root_);
  const fs::path target = fs::path(std::getenv("LOADER_HOME")) / "target.txt";
  WriteAll(target, "keep");
  // The log name is now a link, and the open has to fail rather than write to its target.
  fs::create_symlink(target, root_ / "dev.txt");
  DebugFileSink sink;
  EXPECT_FALSE(sink.OpenDebugFile(logger_));
  EXPECT_EQ(ReadAll(target), "keep");
  fs::remove(root_ / "dev.txt");
  // With the link gone the same sink can open the path, and the new file gets owner-only access.
  ASSERT_TRUE(sink.ReopenDebugFile(logger_));
  struct stat info {};
  ASSERT_EQ(stat((root_ / "dev.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  sink.CloseDebugFile(logger_);
}

}  // namespace
