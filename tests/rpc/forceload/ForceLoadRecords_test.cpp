// The records of a forced load and the texts of its result.

#include <gtest/gtest.h>

#include "foundation/text/ResourceInstance.h"
#include "rpc/forceload/ForceLoadRecords.h"
#include "rpc/support/ForceLoadInvoker.h"

namespace {

using forceload_test::RecordLine;

// Captions and result messages come from the program's string resources, so these are registered
// before each test. When that fails, the ASSERT in SetUp keeps the test body from running.
class ForceLoadRecords : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(RegisterProgramStrings()); }
};

TEST_F(ForceLoadRecords, TasksProgressAndPasswordRequests) {
  // Its own caption, its type's, and none.
  const LoaderTaskList tasks = {{3, 6034}, {5, 0}, {9999, 0}};
  // The line shows string fields first, then numbers, each group in byte order of the names. That
  // is why numtasks stands after the captions but before task0::taskid.
  EXPECT_EQ(RecordLine(forceload::TaskUpdateRecord(tasks)),
            "taskupdate task0::string=\"Reading Configuration\" task1::string=\"Connecting to the device (Intel)...\""
            " task2::string=\"\" numtasks=3 task0::taskid=3 task1::taskid=5 task2::taskid=9999");
  // An empty list still makes a record, with a count of 0 and no task fields.
  EXPECT_EQ(RecordLine(forceload::TaskUpdateRecord({})), "taskupdate numtasks=0");

  // All eight numbers differ, so two fields that were swapped would show in the line.
  LoaderProgress progress;
  progress.kind = 4;
  progress.taskId = 20;
  progress.currentStep = 3;
  progress.totalSteps = 9;
  progress.message = "Loading";
  progress.currentSubTask = 1;
  progress.totalSubTasks = 2;
  progress.subTaskCurrentStep = 5;
  progress.subTaskTotalSteps = 6;
  progress.subTaskMessage = "module";
  EXPECT_EQ(RecordLine(forceload::ProgressRecord(progress)),
            "loaderprogress CTP:msg=\"Loading\" STP:msg=\"module\" CTP:currentSubTask=1 CTP:currentstep=3"
            " CTP:totalSubTasks=2 CTP:totalstep=9 STP:currentstep=5 STP:totalstep=6 taskid=20 updatetype=4");
  EXPECT_EQ(RecordLine(forceload::PasswordRequestRecord(2, 10)),
            "passwordrequest attemptsremaining=2 maxattempts=10");
}

TEST_F(ForceLoadRecords, ResultTexts) {
  const std::string updated = "Your device's software has been updated successfully.";
  const std::string failed = "A fatal error has occurred while updating your device's software. Please try again.";
  const std::string wiped = "The wipe file system operation was successful.";
  const std::string wipeFailed =
      "A fatal error has occurred while wiping your device's file system. Please try again.";
  const std::string noSoftware = "This application is not compatible with your device and cannot be loaded.";
  struct Case {
    int result;
    bool wipe;
    std::string error, warnings;
    forceload::ResultTexts expected;
  };
  // An error detail is kept only for a failed load: success drops it, and so does a failed wipe,
  // which also uses its general message even for 19. Warnings are kept in both modes, with a line
  // break in front only when there are some.
  const Case cases[] = {
      {0, false, "", "", {updated, "", ""}},
      {0, false, "ignored", "w", {updated, "", "\r\nw"}},
      {19, false, "detail", "", {noSoftware, "detail", ""}},
      {6, false, "", "", {failed, "", ""}},  // 6 has no message of its own
      {19, true, "detail", "", {wipeFailed, "", ""}},
      {0, true, "", "w", {wiped, "", "\r\nw"}},
  };
  for (const Case& c : cases) {
    const forceload::ResultTexts texts = forceload::WorkOutResultTexts(c.result, c.wipe, c.error, c.warnings);
    EXPECT_EQ(texts.result, c.expected.result) << c.result;
    EXPECT_EQ(texts.error, c.expected.error) << c.result;
    EXPECT_EQ(texts.warning, c.expected.warning) << c.result;
  }
}

TEST_F(ForceLoadRecords, PasswordAnswers) {
  struct Case {
    std::vector<std::pair<std::string, std::u16string>> strings;
    forceload::AnswerProblem problem;
    std::u16string password;
  };
  // An empty password is a valid answer, while an absent one is a problem. The last row has a
  // password but no packet type and reports the type, and the output stays empty whenever there is
  // a problem.
  const Case cases[] = {
      {{{"packettype", u"passwordresponse"}, {"password", u"abc"}}, forceload::AnswerProblem::kNone, u"abc"},
      {{{"packettype", u"passwordresponse"}, {"password", u""}}, forceload::AnswerProblem::kNone, u""},
      {{{"packettype", u"passwordresponse"}}, forceload::AnswerProblem::kPassword, u""},
      {{{"packettype", u"hello"}, {"password", u"abc"}}, forceload::AnswerProblem::kPacketType, u""},
      {{{"password", u"abc"}}, forceload::AnswerProblem::kPacketType, u""},
  };
  for (const Case& c : cases) {
    stringtagpacket record;
    for (const auto& [name, value] : c.strings) record.setString(name, value);
    // Starts empty, so a refused record that still handed over its password would be noticed.
    std::u16string password;
    EXPECT_EQ(forceload::ReadPasswordAnswer(record, &password), c.problem);
    EXPECT_EQ(password, c.password);
  }
}

}  // namespace
