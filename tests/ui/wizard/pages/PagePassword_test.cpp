// The password page: its prompt for the attempts of the engine's request,
// the device's name, the field's limit, the answer to the engine and a
// cancelled sheet.

#include <QtWidgets/QLineEdit>

#include "platform/window/MessageBox.h"
#include "ui/dialogs/StringTexts.h"
#include "ui/support/PageFixture.h"
#include "ui/wizard/pages/PagePassword.h"

namespace {

// Puts the password page up in two ways: by calling the wizard's PasswordRequired directly, to
// check the prompt, and by a scripted Java connection that asks for passwords, to check the whole
// exchange. In the second way the engine's request brings the page up, Next hands the field's text
// back, and the script records the answers in order. The device has to be set on the engine before
// the sheet opens, and the connection is started after that. The tests share the page through Page
// and Field, which look it up in the current wizard on every call.
class PasswordPageTest : public PageTest {
 protected:
  PagePassword& Page() { return wizard->Password(); }
  QLineEdit* Field() { return qobject_cast<QLineEdit*>(Page().control(PagePassword::kField).Widget()); }
  void UsbDevice() {
    ConnectParams usb;
    usb.kind = ConnectParams::kUsb;
    // The same PIN comes back in hexadecimal in the page's device line, "USB-PIN: 2A0F31".
    usb.pin = 0x2A0F31;
    Engine().SetConnectParams(usb);
  }
};

TEST_F(PasswordPageTest, ThePromptFollowsTheAttemptsOfTheRequest) {
  // The counter shows the attempt about to be made, maximum - left + 1: 2 left of 10 gives (9/10).
  // With a maximum of 0 there is no such number, so the prompt states the attempts left. The last
  // attempt replaces the counter with the warning text and icon.
  struct Case {
    int left, maximum;
    std::u16string prompt, counter;
    bool counterShown, icon;
  } cases[] = {
      {10, 10, u"Please enter your device password", u"(1/10)", true, false},
      {2, 10, u"Please enter your device password", u"(9/10)", true, false},
      {3, 0, u"You have 3 attempts remaining to enter the correct password.", u"", true, false},
      {1, 10, StringTextW(6023), u"", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.left);
    // Clears the recorded beeps, so that the count below belongs to this row alone.
    TestDialogs().Reset();
    UsbDevice();
    engine->SetPasswordRequest(c.left, c.maximum);
    Open();
    // Mind the order: the request above takes left before maximum, this call takes maximum before
    // left. It runs on a worker thread, so the page change has to be waited for.
    Worker([&] { wizard->PasswordRequired(c.maximum, c.left); });
    ASSERT_TRUE(WaitUntil([&] { return wizard->CurrentDialogId() == 7008; }));
    EXPECT_EQ(Page().control(PagePassword::kPrompt).Text(), c.prompt);
    EXPECT_EQ(Page().control(PagePassword::kCounter).Text(), c.counter);
    EXPECT_EQ(Page().control(PagePassword::kCounter).IsVisible(), c.counterShown);
    EXPECT_EQ(Page().WarningIcon().IsVisible(), c.icon);
    // The icon is loaded even in the rows where it stays hidden.
    EXPECT_NE(Page().WarningIcon().CurrentIcon(), nullptr);
    EXPECT_EQ(TestDialogs().Count("beep"), c.icon ? 1u : 0u);
    if (c.icon) {
      EXPECT_EQ(TestDialogs().RecordsOf("beep")[0].style, win::MB_ICONEXCLAMATION);
    }
    EXPECT_EQ(Page().control(PagePassword::kDevice).Text(), u"Device: USB-PIN: 2A0F31");
    // The field is still empty, so Next is not offered yet.
    EXPECT_EQ(wizard->WizButtons(), 0u);
    wizard.reset();
  }
}

TEST_F(PasswordPageTest, NextHandsAtMost31CharactersToTheEngineAndKeepsNone) {
  UsbDevice();
  ScriptJavaConnect();
  auto& script = rig.programmers->java.connection.script;
  // The last two numbers are the maximum and the attempts left; the second request, 10 and 9,
  // therefore shows (2/10).
  script.passwordRequests = {PasswordRequest{0x2A0F31, ConnectParams::kUsb, 10, 10},
                             PasswordRequest{0x2A0F31, ConnectParams::kUsb, 10, 9}};
  Open();
  ASSERT_EQ(Engine().ConnectDevice(), 1);
  ASSERT_TRUE(WaitUntil([&] { return wizard->CurrentDialogId() == 7008; }));
  EXPECT_EQ(Field()->maxLength(), 31);
  Field()->setText("x");
  EXPECT_EQ(wizard->WizButtons(), winlayer::PSWIZB_NEXT);
  Field()->clear();
  EXPECT_EQ(wizard->WizButtons(), 0u);

  const std::string forty(40, 'p');
  Field()->setText(QString::fromStdString(forty));
  // QLineEdit cuts text set by code at maxLength too, so 40 characters become 31.
  EXPECT_EQ(Field()->text().size(), 31);
  wizard->PressButton(winlayer::PSBTN_NEXT);
  EXPECT_EQ(wizard->CurrentDialogId(), 7008);
  // While the engine judges the answer the page stays, with an empty field and no button, so the
  // same answer cannot be sent twice.
  EXPECT_EQ(wizard->WizButtons(), 0u);
  EXPECT_TRUE(Field()->text().isEmpty());
  // The second request refreshes the prompt (and clears the field); the
  // right answer goes on.
  Field()->setText("left over");
  // The page is already current, so its id cannot tell that the second request has arrived; the
  // refresh count can.
  ASSERT_TRUE(WaitUntil([&] { return Page().Refreshes() == 1; }));
  EXPECT_TRUE(Field()->text().isEmpty());
  EXPECT_EQ(Page().control(PagePassword::kCounter).Text(), u"(2/10)");
  Field()->setText("abc");
  wizard->PressButton(winlayer::PSBTN_NEXT);
  ASSERT_TRUE(WaitUntil([&] { return wizard->CurrentDialogId() == 7009; }));
  const auto answers = rig.programmers->java.connection.Answers();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].value_or(""), std::string(31, 'p'));
  EXPECT_EQ(answers[1].value_or(""), "abc");
  // Neither password may reach the log. Seven letters are searched for, so that a shortened piece
  // of the long one is found as well.
  for (const UiLogCapture::Line& line : log.Lines()) {
    EXPECT_EQ(line.text.find("ppppppp"), std::string::npos) << line.text;
    EXPECT_EQ(line.text.find("abc"), std::string::npos) << line.text;
  }
}

TEST_F(PasswordPageTest, CancellingTheSheetWhileTheEngineWaitsGivesItNoPassword) {
  UsbDevice();
  ScriptJavaConnect();
  rig.programmers->java.connection.script.passwordRequests = {PasswordRequest{0x2A0F31, ConnectParams::kUsb, 10, 10}};
  WizardOptions modal;
  modal.modalForm = true;
  Open(modal);
  ASSERT_EQ(Engine().ConnectDevice(), 1);
  ASSERT_TRUE(WaitUntil([&] { return wizard->CurrentDialogId() == 7008; }));
  Field()->setText("typed");
  wizard->CancelPressed();
  ASSERT_TRUE(WaitUntil([&] { return rig.programmers->java.connection.Answers().size() == 1u; }));
  // An empty answer is expected, not a missing one: "none" would mean that the entry holds no
  // value. The text typed before the cancel must not be sent.
  EXPECT_EQ(rig.programmers->java.connection.Answers()[0].value_or("none"), "");
}

}  // namespace
