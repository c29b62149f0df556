// The progress line of the console modes, byte for byte.

#include <gtest/gtest.h>

#include <string>

#include "ConsoleCapture.h"
#include "rpc/console/CommandLinkProgrammerSink.h"

namespace {

using console_test::PipeConsole;

std::unique_ptr<LoaderProgress> Record(int current, int total, const std::string& text) {
  auto progress = std::make_unique<LoaderProgress>();
  progress->kind = LoaderProgress::kStep;
  progress->currentStep = current;
  progress->totalSteps = total;
  progress->message = text;
  return progress;
}

// The text must not be longer than the columns: the subtraction is unsigned and would wrap to a
// huge count.
std::string Padded(const std::string& text, size_t columns) { return text + std::string(columns - text.size(), ' '); }

struct Step {
  int current, total;
  const char* text;
  std::string expected;
};

TEST(CommandLinkProgress, RecordsPrintOnlyWhatChangedAndKeepTheBarInItsCells) {
  // The bar has 20 cells and the percentage is written over its middle. For 100 that is 8 marks, 5
  // characters of number with its blanks and 7 marks; for 50 it is 8 marks, 4 characters and 8
  // blanks.
  const std::string full = "[########" + std::string(" 100 ") + "#######]";
  const std::string half = "[########" + std::string(" 50 ") + std::string(8, ' ') + "]";
  // The order matters, as all rows go to one sink and a record equal to the one before prints
  // nothing. A line without a bar is padded to 110 columns, one with a bar has its text padded to
  // 40. In the last row 1 of 3 is 33 percent, and 33 percent of 20 cells gives 6 marks.
  const Step steps[] = {
      {0, 10, "Reading", Padded("Reading", 110) + "\r"},
      {10, 10, "Writing", Padded("Writing", 40) + " " + full + "\r"},
      {5, 10, "Writing", Padded("Writing", 40) + " " + half + "\r"},
      {5, 10, "Writing", ""},                      // the same again: nothing
      {1, 0, "x", Padded("x", 110) + "\r"},         // no total: the text alone
      {30, 10, "x", Padded("x", 40) + " " + full + "\r"},  // above the total: 100
      {-3, 10, "y", Padded("y", 110) + "\r"},       // below 0: the text alone
      {1, 3, "z", Padded("z", 40) + " [######" + std::string(2, ' ') + " 33 " + std::string(8, ' ') + "]\r"},
  };
  PipeConsole pipe;
  auto console = pipe.Open();
  CommandLinkProgrammerSink sink(*console);
  for (const Step& step : steps) {
    EXPECT_TRUE(sink.OnProgress(Record(step.current, step.total, step.text)));
    // Take() empties the pipe, so each row is compared with its own output alone.
    EXPECT_EQ(pipe.Take(), step.expected) << step.current << "/" << step.total << " " << step.text;
  }
}

TEST(CommandLinkProgress, TextProgressAlwaysPrintsAndStringIdsPrintNothing) {
  PipeConsole pipe;
  auto console = pipe.Open();
  CommandLinkProgrammerSink sink(*console);
  const std::string line = Padded("Saving", 40) + " [########" + " 50 " + std::string(8, ' ') + "]\r";
  EXPECT_TRUE(sink.OnProgressText("Saving", 1, 2));
  EXPECT_TRUE(sink.OnProgressText("Saving", 1, 2));
  // Two equal calls give two equal lines here, unlike the records of OnProgress, where the second
  // would be dropped.
  EXPECT_EQ(pipe.Take(), line + line);
  EXPECT_TRUE(sink.OnProgressId(6033, 1, 2));
  EXPECT_EQ(pipe.Take(), "");
  // A text longer than its columns is printed whole.
  const std::string longText(120, 'L');
  // 0 of 2 draws no bar, so the 120 characters stand alone, neither cut nor padded to 110.
  EXPECT_TRUE(sink.OnProgressText(longText.c_str(), 0, 2));
  EXPECT_EQ(pipe.Take(), longText + "\r");
}

TEST(CommandLinkProgress, ClosingTheConsoleEndsAnOpenProgressLine) {
  PipeConsole pipe;
  {
    auto console = pipe.Open();
    // Declared after the console, so it is destroyed first and never outlives the console it
    // refers to. The output is taken after the block, when both are gone.
    CommandLinkProgrammerSink sink(*console);
    sink.OnProgressText("a", 0, 1);
  }
  const std::string screen = pipe.Take();
  ASSERT_FALSE(screen.empty());
  EXPECT_EQ(screen.substr(screen.size() - 2), "\r\n");
}

}  // namespace
