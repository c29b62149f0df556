// The dialog service over Qt's own dialogs, answered from inside their
// modal loops as a user would.

#include <gtest/gtest.h>

#include <QtCore/QTimer>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/window/MessageBox.h"
#include "ui/winlayer/QtDialogService.h"

namespace {

using namespace winlayer;

// Runs `act` on the modal dialog once its loop runs.
void WhenModal(std::function<void(QWidget*)> act) {
  // Must be called before the dialog is opened: the opening call blocks, and the timer fires
  // inside the dialog's own loop. The action is copied into the timer, so it stays valid through
  // the retries.
  QTimer::singleShot(0, [act] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) {
      // No dialog is up yet, so it tries again on a later turn of the loop, for as long as it
      // takes.
      WhenModal(act);
      return;
    }
    act(modal);
  });
}

TEST(QtDialogServiceTest, MessageBoxesHaveTheStylesButtonsIconAndDefault) {
  QtDialogService service;
  struct Case {
    UINT style;
    int answer;
    QMessageBox::Icon icon;
    int buttons;
  } cases[] = {{win::MB_YESNO | win::MB_DEFBUTTON2 | win::MB_ICONQUESTION, win::IDNO, QMessageBox::Question, 2},
               {win::MB_RETRYCANCEL | win::MB_ICONEXCLAMATION, win::IDRETRY, QMessageBox::Warning, 2},
               {win::MB_CANCELTRYCONTINUE | win::MB_DEFBUTTON3, win::IDCONTINUE, QMessageBox::NoIcon, 3},
               {win::MB_OK | win::MB_ICONHAND, win::IDOK, QMessageBox::Critical, 1}};
  // The lambda writes to this round's locals by reference. That holds because MessageBox returns
  // only after the click, while they still exist.
  for (const Case& c : cases) {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttons = 0;
    QString text;
    WhenModal([&](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      ASSERT_NE(box, nullptr);
      icon = box->icon();
      buttons = static_cast<int>(box->buttons().size());
      text = box->text();
      // Clicking whatever button is the default makes the answer tell which one it was:
      // MB_DEFBUTTON2 on a Yes/No box gives IDNO, and a style without a default flag gives the
      // first button, as IDRETRY shows.
      box->defaultButton()->click();
    });
    EXPECT_EQ(service.MessageBox(nullptr, u"Text", u"Caption", c.style), c.answer) << c.style;
    EXPECT_EQ(icon, c.icon);
    EXPECT_EQ(buttons, c.buttons);
    EXPECT_EQ(text, "Text");
  }
  // Closed without a button: Cancel where the box has one.
  WhenModal([](QWidget* modal) { modal->close(); });
  EXPECT_EQ(service.MessageBox(nullptr, u"t", u"c", win::MB_OKCANCEL), win::IDCANCEL);
}

TEST(QtDialogServiceTest, FileDialogsAnswerTheChosenPathOrNone) {
  // LOADER_HOME must be set in the environment, because std::getenv gives null otherwise and a
  // path cannot be built from that.
  const std::filesystem::path folder = std::filesystem::path(std::getenv("LOADER_HOME")) / "choose";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "a.ipd") << "x";
  QtDialogService service;
  FileDialogRequest request;
  request.save = true;
  request.initialFolder = folder.string();
  // Differs from the file created above, so accepting does not raise a question about overwriting.
  request.initialName = "backup.ipd";
  request.filters = {{"Backups", "*.ipd"}};
  WhenModal([](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(dialog->nameFilters(), QStringList{"Backups (*.ipd)"});
    // QFileDialog's accept() is protected. Called through QDialog it is public, and being virtual
    // it still runs the file dialog's version.
    static_cast<QDialog*>(dialog)->accept();
  });
  auto chosen = service.ChooseFiles(request);
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(*chosen, std::vector<std::string>{(folder / "backup.ipd").string()});

  // The same request is used again to open a file. A rejected dialog gives no value at all, not an
  // empty list.
  request.save = false;
  request.initialName.clear();
  WhenModal([](QWidget* modal) { static_cast<QDialog*>(modal)->reject(); });
  EXPECT_FALSE(service.ChooseFiles(request).has_value());
}

TEST(QtDialogServiceTest, AMultipleSelectionAnswersEveryChosenFileWithItsFolder) {
  const std::filesystem::path folder = std::filesystem::path(std::getenv("LOADER_HOME")) / "descriptors";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "mail.alx") << "x";
  std::ofstream(folder / "games.alx") << "x";
  QtDialogService service;
  FileDialogRequest request;
  request.multiSelect = true;
  request.initialFolder = folder.string();
  request.defaultExtension = "alx";
  // The patterns come separated by semicolons and the first label already carries its own list in
  // brackets. Qt reads the last bracketed list of a filter, separated by spaces.
  request.filters = {{"Sorvane Files (*.alx;*.ali)", "*.alx;*.ali"}, {"All Files (*.*)", "*.*"}};
  WhenModal([](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFiles);
    EXPECT_EQ(dialog->defaultSuffix(), "alx");
    ASSERT_EQ(dialog->nameFilters().size(), 2);
    // Both patterns of the first filter apply.
    EXPECT_TRUE(dialog->nameFilters()[0].endsWith("(*.alx *.ali)"));
    // The name field is found by the object name it has within Qt's own dialog, so this works with
    // that dialog and not with a native one.
    auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    // Several names are typed each in its own quotes. They are relative, and the answer has to put
    // the folder before them.
    name->setText("\"mail.alx\" \"games.alx\"");
    static_cast<QDialog*>(dialog)->accept();
  });
  auto chosen = service.ChooseFiles(request);
  ASSERT_TRUE(chosen.has_value());
  std::vector<std::string> paths = *chosen;
  // Sorted because the order of the chosen files is not part of what is checked.
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{(folder / "games.alx").string(), (folder / "mail.alx").string()}));
}

}  // namespace
