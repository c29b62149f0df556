/*
 * Checks message boxes that need no user: the headless form takes the next queued answer or, with
 * none queued, the default button of the style, and logs caption, text and answer to the debug
 * output. An installed backend replaces that form completely. The queue and the backend outlast a
 * single call, so each test uses up or clears what it sets.
 */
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
  // Both queued answers are used up, so this one falls back to the first button, Yes.
  EXPECT_EQ(MessageBoxA(nullptr, "Third", "Loader", MB_YESNO), IDYES);
  std::string text = capture.Text();
  // The number after the arrow is the id of the answer: 7 for IDNO, 2 for IDCANCEL.
  EXPECT_NE(text.find("[Loader] Retry the load? -> 7"), std::string::npos) << text;
  EXPECT_NE(text.find("[Caption] Second -> 2"), std::string::npos) << text;

  platform::QueueMessageBoxAnswer(IDNO);
  platform::ClearMessageBoxAnswers();
  EXPECT_EQ(MessageBoxA(nullptr, "x", "y", MB_YESNO), IDYES);
}

}  // namespace

namespace {

// The backend is a plain function that can't capture, so it records its arguments in globals, with
// the strings copied.
std::u16string g_backendText, g_backendCaption;
HWND g_backendOwner = nullptr;
UINT g_backendStyle = 0;

int RecordingBackend(HWND owner, const WCHAR* text, const WCHAR* caption, UINT style) {
  g_backendOwner = owner;
  g_backendText = text;
  g_backendCaption = caption;
  g_backendStyle = style;
  return win::IDRETRY;
}

TEST(MessageBoxTest, AnInstalledBackendShowsTheBoxInstead) {
  platform::QueueMessageBoxAnswer(win::IDNO);  // left for the headless form
  platform::SetMessageBoxBackend(&RecordingBackend);
  // Not a real window, only a value to recognise when the backend passes it on.
  HWND owner = reinterpret_cast<HWND>(0x10);
  EXPECT_EQ(win::MessageBoxA(owner, "Text", nullptr, win::MB_RETRYCANCEL), win::IDRETRY);
  EXPECT_EQ(g_backendOwner, owner);
  EXPECT_EQ(g_backendText, u"Text");
  EXPECT_EQ(g_backendCaption, u"");  // null as empty
  EXPECT_EQ(g_backendStyle, win::MB_RETRYCANCEL);
  platform::SetMessageBoxBackend(nullptr);
  // Gives the IDNO queued at the top, not the default Yes, which shows that the backend's call
  // left the queue alone.
  EXPECT_EQ(win::MessageBoxA(nullptr, "t", "c", win::MB_YESNO), win::IDNO);
}

}  // namespace
