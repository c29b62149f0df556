// Every page of both loader sheets, the password prompt and the warning,
// rendered offscreen to PNG files: into the test's folder, or into the
// folder LOADER_PICTURES_DIR names (make pictures: docs/pictures/).

#include <QtGui/QImage>
#include <QtWidgets/QDialog>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "ui/dialogs/PasswordDlg.h"
#include "ui/winlayer/PageBase.h"
#include "ui/dialogs/WarningDlg.h"
#include "ui/support/Pictures.h"
#include "ui/support/WizardFixture.h"
#include "ui/switchwizard/MigrationWizard.h"

namespace {

// The pages whose activation runs the engine have pictures of their own
// states (MainRoad_test.cpp).
bool HasStatePictures(int id) {
  for (int page : {7006, 7007, 7008, 7009, 7012, 7013})
    if (page == id) return true;
  return false;
}

void PictureEveryPage(LoaderWizard& sheet, const std::string& prefix) {
  ASSERT_TRUE(sheet.Create());
  for (int i = 0; i < sheet.PageCount(); ++i) {
    const int id = sheet.Page(i)->DialogId();
    if (HasStatePictures(id)) continue;
    sheet.SetCurSelId(id);
    ASSERT_EQ(sheet.CurrentDialogId(), id);
    Picture(*sheet.Window(), prefix + "-" + std::to_string(id));
  }
  sheet.DestroyWindow();
}

TEST_F(WizardTest, PicturesOfEveryPageAndDialog) {
  PictureEveryPage(Make(), "loader-wizard");
  WizardOptions forced;
  forced.forcedLoadForm = true;
  forced.modalForm = true;
  PictureEveryPage(Make(forced), "forced-load");

  PasswordDlg password(3, 10);
  password.Initialise();
  Picture(password, "device-password-7022");
  WarningDlg warning;
  warning.Initialise();
  Picture(warning, "warning-7043");
}

// The device-switch sheet's pages: every one into the test's folder; of
// them the device, backup and final pages into docs/pictures/. A page
// whose activation leads on (its operation cannot start on this engine)
// is pictured by itself.
TEST_F(WizardTest, SwitchWizardPicturesOfEveryPageAndDialog) {
  const bool documented = std::getenv("LOADER_PICTURES_DIR") != nullptr;
  MigrationWizard sheet(Engine(), nullptr, 0, nullptr, nullptr, -1);
  ASSERT_TRUE(sheet.Create());
  for (int i = 0; i < sheet.PageCount(); ++i) {
    winlayer::PageBase* page = sheet.Page(i);
    const int id = page->DialogId();
    if (documented && id != MigrationWizard::kDevicePage && id != MigrationWizard::kBackupPage &&
        id != MigrationWizard::kFinalPage)
      continue;
    sheet.SetCurSelId(id);
    const std::string name = "switch-wizard-" + std::to_string(id);
    if (sheet.CurrentDialogId() == id) {
      Picture(*sheet.Window(), name);
    } else {
      ASSERT_NE(page->Window(), nullptr) << id;
      Picture(*page->Window(), name);
    }
  }
  sheet.DestroyWindow();
}

}  // namespace
