// The update dialog: the rows of the applications to install or update, the
// message and deferral texts with their icon, where the message goes, and
// the commands that end it.

#include <gtest/gtest.h>

#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QStyle>

#include "packages/database/PackageTestKit.h"
#include "platform/window/MessageBox.h"
#include "ui/dialogs/StringTexts.h"
#include "ui/dialogs/UpdateDlg.h"

namespace {

using pkgkit::AddFile;
using pkgkit::AddPackage;
using pkgkit::Module;

// Builds update dialogs over a small package database and reads their controls after Initialise,
// without showing them modally. The deferral count and the message text given to the constructor
// decide the texts, the icon and whether Cancel is enabled, and the database decides the rows.
// Commands are sent straight to OnCommand, and the dialog's result tells how it ended.
class UpdateDlgTest : public ::testing::Test {
 protected:
  // Named packages of each device action.
  void AddPackages() {
    // The name is set to the id, so a row's text and a package's id can be compared with the same
    // word.
    auto named = [&](const char* id) {
      packagedb::Package* package = AddPackage(db, id);
      package->SetText(PackageItem::kName, qor::QORString(id));
      return package;
    };
    // The first module is the new one, the second the installed one. Only a new module that is
    // also selected counts: Install has no installed module and Update replaces 1.0 by 2.0, while
    // Remove has nothing new and Unchanged is not selected.
    AddFile(db, named("Install"), Module(DeviceModule::kJava, "a", "1.0"))->SetSelected(true);
    AddFile(db, named("Update"), Module(DeviceModule::kJava, "b", "2.0"), Module(DeviceModule::kJava, "b", "1.0"))
        ->SetSelected(true);
    AddFile(db, named("Remove"), nullptr, Module(DeviceModule::kJava, "c", "1.0"));
    AddFile(db, named("Unchanged"), Module(DeviceModule::kJava, "d", "1.0"));
  }
  static QImage Icon(const UpdateDlg& dialog) {
    auto* label = qobject_cast<QLabel*>(dialog.control(8081).Widget());
    return label ? label->pixmap().toImage() : QImage();
  }
  static QImage StandardIcon(QStyle::StandardPixmap which) {
    return QApplication::style()->standardIcon(which).pixmap(32, 32).toImage();
  }

  packagedb::PackageDB db{nullptr, nullptr, "Software\\Orvanta\\Driftwhale", 0x0409, nullptr};
};

TEST_F(UpdateDlgTest, ListsOnlyTheApplicationsToInstallOrUpdate) {
  AddPackages();
  UpdateDlg dialog(&db, 1, "");
  dialog.Initialise();
  winlayer::Control list = dialog.control(8068);
  ASSERT_EQ(list.GetItemCount(), 2);
  EXPECT_EQ(list.GetItemText(0, 0), u"Install");
  EXPECT_EQ(list.GetItemText(1, 0), u"Update");
  ASSERT_EQ(dialog.Rows().size(), 2u);
  // Rows runs parallel to the list, so the entry at 1 must be the package shown in row 1.
  EXPECT_EQ(dialog.Rows()[1]->GetId(), "Update");
  EXPECT_EQ(list.GetSelectedItem(), 0);

  // Without a database nothing is listed or selected.
  UpdateDlg empty(nullptr, 1, "");
  empty.Initialise();
  EXPECT_EQ(empty.control(8068).GetItemCount(), 0);
  EXPECT_EQ(empty.control(8068).GetSelectedItem(), -1);
}

TEST_F(UpdateDlgTest, TheDeferralsLeftChooseTheTextsTheIconAndCancel) {
  // With 1 or 0 deferrals the default message is two texts joined by a space. With 3 a given text
  // replaces it, and the number appears in the deferral line. With -1 the given text is ignored,
  // the deferral line is empty and the icon is the information one. Only 0 disables Cancel.
  struct Case {
    int deferrals;
    const char* text;
    std::u16string message, deferral;
    QStyle::StandardPixmap icon;
    bool cancel;
  } cases[] = {
      {1, "", StringTextW(6224) + u" " + StringTextW(6225), StringTextW(6227), QStyle::SP_MessageBoxWarning, true},
      {0, "", StringTextW(6224) + u" " + StringTextW(6225), StringTextW(6228), QStyle::SP_MessageBoxWarning, false},
      {3, "Custom", u"Custom", u"You may defer the update operation 3 more times.", QStyle::SP_MessageBoxWarning, true},
      {-1, "Ignored", StringTextW(6224), u"", QStyle::SP_MessageBoxInformation, true},
  };
  for (const Case& c : cases) {
    // Adds the deferral count to each failure message, since all cases share the same checks.
    SCOPED_TRACE(c.deferrals);
    UpdateDlg dialog(&db, c.deferrals, c.text);
    dialog.Initialise();
    EXPECT_EQ(dialog.Message(), c.message);
    EXPECT_EQ(dialog.control(8089).Text(), c.message);
    EXPECT_EQ(dialog.control(8080).Text(), c.deferral);
    EXPECT_EQ(Icon(dialog), StandardIcon(c.icon));
    EXPECT_EQ(dialog.control(win::IDCANCEL).IsEnabled(), c.cancel);
  }
}

TEST_F(UpdateDlgTest, AMessageThatNeedsScrollingStaysInTheScrollingEdit) {
  std::string longText;
  // Forty lines, so the text is too tall for the plain field whatever the font.
  for (int i = 0; i < 40; ++i) longText += "This line of the administrator's message is long enough to wrap.\n";
  UpdateDlg dialog(&db, 2, longText);
  dialog.Initialise();
  // Just one of the two message controls is visible at a time: 8090 scrolls, 8089 does not.
  EXPECT_TRUE(dialog.control(8090).IsVisible());
  EXPECT_FALSE(dialog.control(8089).IsVisible());
  // Filling the edit must leave it at the start of the message, not scrolled to its end.
  EXPECT_EQ(dialog.control(8090).FirstVisibleLine(), 0);

  UpdateDlg brief(&db, 2, "Short.");
  brief.Initialise();
  EXPECT_TRUE(brief.control(8089).IsVisible());
  EXPECT_FALSE(brief.control(8090).IsVisible());
}

TEST_F(UpdateDlgTest, ItsCommandsEndItWithTheirIds) {
  // A fresh dialog for each command, so a result cannot be left over from the one before.
  for (int command : {win::IDCANCEL, UpdateDlg::kUpdateNow, UpdateDlg::kSecondCommand}) {
    UpdateDlg dialog(&db, 1, "");
    dialog.Initialise();
    dialog.OnCommand(command, winlayer::BN_CLICKED);
    EXPECT_EQ(dialog.result(), command);
  }
  // Esc is Cancel, but not while Cancel is disabled.
  UpdateDlg deferrable(&db, 1, "");
  deferrable.Initialise();
  deferrable.reject();
  EXPECT_EQ(deferrable.result(), win::IDCANCEL);
  UpdateDlg mandatory(&db, 0, "");
  mandatory.Initialise();
  // Both a new dialog and a rejected QDialog have the result 0, so -1 is set as a marker: it
  // survives only if reject does nothing.
  mandatory.setResult(-1);
  mandatory.reject();
  EXPECT_EQ(mandatory.result(), -1);
}

}  // namespace
