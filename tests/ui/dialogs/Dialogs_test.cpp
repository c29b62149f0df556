// The buddy icon, the device password prompt and the locked-device
// warning.

#include <gtest/gtest.h>

#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QWidget>

#include <cstdlib>
#include <string>

#include "foundation/text/ResourceInstance.h"
#include "platform/window/MessageBox.h"
#include "ui/dialogs/BuddyIcon.h"
#include "ui/dialogs/PasswordDlg.h"
#include "ui/dialogs/WarningDlg.h"
#include "ui/support/ScriptedDialogService.h"
#include "ui/support/UiTestSupport.h"
#include "ui/winlayer/Images.h"
#include "ui/winlayer/WindowHandles.h"

namespace {

// Works the dialogs without a user: a test either calls Initialise and reads the controls, or
// hands the scripted dialog service a callback that plays the user while Show is running. Expected
// pictures, and some of the texts, are loaded by resource id, the same way for every test. Icon
// ownership is checked by counting the live icons before, during and after a BuddyIcon's life.
std::u16string Text(UINT id) {
  std::u16string text;
  LoadResourceStringW(id, &text);
  return text;
}

// A null pointer, a widget that is no label and a label without a picture all give a null image.
QImage ImageOf(const QWidget* label) {
  auto* picture = qobject_cast<const QLabel*>(label);
  return picture ? picture->pixmap().toImage() : QImage();
}

TEST(BuddyIconTest, SitsLeftOfItsBuddyAndFreesOnlyWhatItOwns) {
  QWidget parent;
  QWidget buddy(&parent);
  buddy.setGeometry(100, 40, 200, 20);
  // Counts are compared with this starting value, as icons from elsewhere may be alive already.
  const int before = winlayer::Icon::Alive();
  {
    BuddyIcon icon;
    icon.SetBuddy(&buddy);
    ASSERT_TRUE(icon.Create(16));
    // The icon ends 5 pixels before its buddy, 100 - 5 - 16 = 79, and shares its top edge instead
    // of being centred on the height of 20.
    EXPECT_EQ(icon.Window()->geometry(), QRect(79, 40, 16, 16));
    EXPECT_EQ(icon.Window()->parentWidget(), &parent);
    EXPECT_TRUE(icon.Window()->isHidden());  // until made visible

    ASSERT_TRUE(icon.LoadIconResource(7005, 16));
    EXPECT_EQ(winlayer::Icon::Alive(), before + 1);
    ASSERT_TRUE(icon.LoadIconResource(7004, 16));  // the first is freed once
    EXPECT_EQ(winlayer::Icon::Alive(), before + 1);
    EXPECT_EQ(ImageOf(icon.Window()), winlayer::LoadIconPixmap(7004, 16).toImage());

    winlayer::Icon* lent = winlayer::LoadIcon(7019, 16);
    icon.ShowIcon(lent);
    // Loading the lent icon added one and replacing 7004 removed one, so the total stays.
    EXPECT_EQ(winlayer::Icon::Alive(), before + 1);  // 7004 freed, the lent one kept
    // The icon must let go of the lent picture before the test deletes it below; the unchanged
    // count shows that letting go did not free it.
    icon.SetIcon(nullptr, false);
    EXPECT_EQ(winlayer::Icon::Alive(), before + 1);
    delete lent;

    // A missing resource leaves the window as it was and answers false.
    BuddyIcon empty;
    EXPECT_FALSE(empty.AttachIconResource(&buddy, 4242, 16));
    EXPECT_TRUE(ImageOf(empty.Window()).isNull());
    icon.SetVisible(true);
    EXPECT_FALSE(icon.Window()->isHidden());
    // Leaves an owned icon in place, so the destructor has something to free before the last
    // count.
    ASSERT_TRUE(icon.LoadIconResource(7020, 16));
  }
  EXPECT_EQ(winlayer::Icon::Alive(), before);
}

struct Prompt {
  int tries, maximum;
  std::u16string text;
  int icon;  // 0 hidden
};

TEST(PasswordDlgTest, TheAttemptsTextAndIconFollowTheTriesLeft) {
  // The number shown is the current attempt, maximum - tries + 1: 3 left of 10 gives 8/10. With a
  // maximum of 0 no such number exists, and the text gives the attempts left instead. The last try
  // has its own text and icon.
  const Prompt prompts[] = {
      {10, 10, u"Please enter your device password (1/10).", 0},
      {3, 10, u"Please enter your device password (8/10).", 7005},
      {1, 10, Text(6023), 7004},
      {5, 0, u"You have 5 attempts remaining to enter the correct password.", 7005},
  };
  for (const Prompt& p : prompts) {
    // Clears the records of the previous round, so a beep found below belongs to this dialog.
    TestDialogs().Reset();
    PasswordDlg dialog(p.tries, p.maximum);
    dialog.Initialise();
    EXPECT_EQ(dialog.control(8025).Text(), p.text) << p.tries << "/" << p.maximum;
    QWidget* icon = dialog.AttemptsIcon().Window();
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(!icon->isHidden(), p.icon != 0) << p.tries;
    if (p.icon) {
      EXPECT_EQ(ImageOf(icon), winlayer::LoadIconPixmap(p.icon, 16).toImage()) << p.tries;
    }
    auto beeps = TestDialogs().RecordsOf("beep");
    EXPECT_EQ(beeps.size(), p.tries == 1 ? 1u : 0u);
    if (!beeps.empty()) {
      EXPECT_EQ(beeps[0].style, win::MB_ICONEXCLAMATION);
    }
  }
  // The third row takes its expected text from the same resource, so two empty strings would match
  // there; this pins the wording.
  EXPECT_EQ(Text(6023), u"This is your final chance to enter the correct password.");
}

TEST(PasswordDlgTest, OkNeedsATextWhichIsCutToThirtyOneCharacters) {
  PasswordDlg dialog(4, 10);
  TestDialogs().AnswerModal([&](QDialog&) {
    winlayer::Control ok = dialog.control(1), field = dialog.control(8017);
    EXPECT_FALSE(ok.IsEnabled());
    field.SetText(u"a");
    EXPECT_TRUE(ok.IsEnabled());
    field.SetText(u"");
    EXPECT_FALSE(ok.IsEnabled());
    // Inserting through the edit applies its length limit as typing would, so 40 characters arrive
    // as 31.
    static_cast<QLineEdit*>(field.Widget())->insert(QString(40, 'p'));  // a paste
    EXPECT_EQ(field.Text().size(), 31u);
    EXPECT_TRUE(ok.IsEnabled());
    // Invoked on the same thread, the click has run its handlers by the time the result is read.
    QMetaObject::invokeMethod(ok.Widget(), "click");
    return dialog.result();
  });
  EXPECT_EQ(dialog.Show(), 1);
  EXPECT_EQ(std::string(dialog.Password()), std::string(31, 'p'));

  PasswordDlg cancelled(4, 10);
  TestDialogs().AnswerModal([&](QDialog&) {
    cancelled.control(8017).SetText(u"secret");
    QMetaObject::invokeMethod(cancelled.control(2).Widget(), "click");
    return cancelled.result();
  });
  EXPECT_EQ(cancelled.Show(), 2);
  // The text typed before Cancel must not be left in the password.
  EXPECT_STREQ(cancelled.Password(), "");
}

TEST(PasswordDlgTest, ALanguageTextWhoseInsertsDoNotMatchGivesAnEmptyText) {
  // The handle is only a key for the string table below; no module is loaded.
  HMODULE language = reinterpret_cast<HMODULE>(0x5151);
  // The text skips from insert 1 to insert 3. The dialog then shows nothing rather than a
  // half-filled sentence.
  platform::RegisterStringTable(language, {{6328, u"Versuch %1!d! von %3!d!"}});
  SetResourceInstance(language);
  PasswordDlg dialog(4, 10);
  dialog.Initialise();
  EXPECT_EQ(dialog.control(8025).Text(), u"");
  // The resource instance is global: it is reset before its table goes, so no later lookup uses a
  // removed table.
  SetResourceInstance(nullptr);
  platform::UnregisterStringTable(language);
}

TEST(WarningDlgTest, ShowsTheLockedDeviceWarningCentredOnItsOwner) {
  QWidget owner;
  owner.setGeometry(200, 100, 600, 400);
  // The dialog takes its owner as a handle, so the widget needs one first. The inner scope ends
  // the dialog before the handle is withdrawn.
  HWND handle = winlayer::RegisterWindow(&owner);
  {
    WarningDlg dialog(handle);
    dialog.Create();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.control(8130).Text(),
              u"Your Driftwhale\u00ae device is currently locked. To continue, unlock your device.");
    EXPECT_EQ(ImageOf(dialog.control(7004).Widget()), winlayer::LoadIconPixmap(7004, 16).toImage());
    // Centred to the pixel (an odd size rounds either way).
    const QPoint offset = dialog.geometry().center() - owner.geometry().center();
    EXPECT_LE(std::abs(offset.x()), 1);
    EXPECT_LE(std::abs(offset.y()), 1);
    EXPECT_EQ(dialog.windowTitle(), "Warning");
  }
  winlayer::UnregisterWindow(&owner);
}

}  // namespace
