#include "platform/window/MessageBox.h"

#include <gtest/gtest.h>

#include "platform/debug/DebugOutput.h"

namespace {

using namespace win;

TEST(MessageBoxTest, AnswersTheDefaultButton) {
  struct Case {
    UINT style;
    int answer;
  } cases[] = {
      {MB_OK, IDOK},
      {MB_YESNO | MB_ICONQUESTION, IDYES},
      {MB_YESNO | MB_DEFBUTTON2, IDNO},
      {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
      {MB_RETRYCANCEL, IDRETRY},
      {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, IDRETRY},
      {MB_OKCANCEL | MB_DEFBUTTON3, IDOK},  // no third button: the first
  };
  for (const Case& c : cases) EXPECT_EQ(MessageBoxA(nullptr, "t", "c", c.style), c.answer) << c.style;
}

TEST(MessageBoxTest, AnswersScriptedButtonsInOrderAndLogsTheText) {
  platform::DebugOutputCapture capture;
  platform::QueueMessageBoxAnswer(IDNO);
  platform::QueueMessageBoxAnswer(IDCANCEL);
  EXPECT_EQ(MessageBoxA(nullptr, "Retry the load?", "Loader", MB_YESNO), IDNO);
  EXPECT_EQ(MessageBoxW(nullptr, u"Second", u"Caption", MB_YESNOCANCEL), IDCANCEL);
  EXPECT_EQ(MessageBoxA(nullptr, "Third", "Loader", MB_YESNO), IDYES);
  std::string text = capture.Text();
  EXPECT_NE(text.find("[Loader] Retry the load? -> 7"), std::string::npos) << text;
  EXPECT_NE(text.find("[Caption] Second -> 2"), std::string::npos) << text;

  platform::QueueMessageBoxAnswer(IDNO);
  platform::ClearMessageBoxAnswers();
  EXPECT_EQ(MessageBoxA(nullptr, "x", "y", MB_YESNO), IDYES);
}

}  // namespace
