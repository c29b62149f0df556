// Pictures of the choice pages in filled states (the application tree, the
// partition slider, the activation warning) and of the package details
// sheet's pages (make pictures: docs/pictures/).

#include <QtWidgets/QDialog>

#include "device_config/DeviceConfig.h"
#include "ui/dialogs/PackageDetailsSheet.h"
#include "ui/support/ChoicePageFixture.h"
#include "ui/support/Pictures.h"
#include "ui/wizard/pages/PageAppSelect.h"

namespace {

// Fills the fixture's package database, engine and wizard with one made-up device state and saves
// a picture of each page that shows it. The order matters: the packages exist before the wizard
// opens, and the values a page displays are set before that page is selected. The details sheet
// comes last, because its pictures are taken from inside its modal run. Apart from that run's
// result nothing is compared, so the pictures themselves are the outcome.
class ChoicePicturesTest : public ChoicePageTest {};

std::shared_ptr<DeviceModule> Module(const std::string& name, const char* version) {
  return std::make_shared<ScriptedModule>(name, ModuleVersion(version));
}

TEST_F(ChoicePicturesTest, PicturesOfEveryPageAndDialogWithChoices) {
  EngineWith(false, false).SetInvocationMode(2);
  PackageDatabaseState& packages = Packages();
  ScriptedPackage& core = packages.Make("Core Applications");
  core.MakeMandatory();
  core.action = 3;
  core.values[3] = 1843200;
  ScriptedPackage& mail = packages.Make("Messages");
  mail.texts[PackageItem::kDescription] = "Email, PIN and SMS messages on the device.";
  mail.texts[PackageItem::kVersion] = "4.2.1";
  mail.texts[PackageItem::kVendor] = "Orvanta";
  mail.hasSource = true;
  mail.location = "Registry";
  mail.action = 3;
  mail.values[3] = 412000;
  mail.Preselect(true);
  // One file gets two modules of the same name with different versions, the next one only a first
  // module, so the details have both kinds to show.
  mail.AddFile(Module("net_msg.cod", "4.2.1.7"), Module("net_msg.cod", "4.0.0.3"));
  mail.AddFile(Module("net_msg_res.cod", "4.2.1.7"), nullptr);
  ScriptedPackage& attachments = packages.Make("Attachment Viewer", &mail);
  attachments.action = 2;
  attachments.values[3] = 98000;
  attachments.Preselect(true);
  ScriptedPackage& lib = packages.Make("Mail Library");
  lib.texts[PackageItem::kId] = "net.mail.lib";
  lib.values[3] = 30000;
  lib.AddFile(Module("net_mail_lib.cod", "1.2"), nullptr);
  // The first id is the one given to the library above. No package made here has the second id,
  // and its flag is false.
  mail.dependencies = {{"net.mail.lib", true}, {"net.calendar", false}};
  ScriptedPackage& games = packages.Make("Games");
  games.action = 2;
  games.values[3] = 250000;
  packages.requiredBytes = 120000;
  packages.nativeBytes = 2400000;

  WizardTest::Open();
  engine->GetDeviceConfigForPackages().SetParameter(DeviceConfig::kAppSectors, 400);
  wizard->SetCurSelId(7010);
  PageAppSelect& page = PageOf<PageAppSelect>(7010);
  page.Tree().SelectItem(1);
  Picture(*wizard->Window(), "loader-wizard-7010-applications");

  // The partition page of an older device.
  DeviceConfig planned;
  // The numbers leave room on both sides: 400 application sectors are more than the 300 required
  // below, and the other 600 of the 1000 are more than the minimum of 150.
  planned.SetParameter(DeviceConfig::kTotalSectors, 1000);
  planned.SetParameter(DeviceConfig::kAppSectors, 400);
  planned.SetParameter(DeviceConfig::kBytesPerSector, 65536);
  planned.SetParameter(DeviceConfig::kMinFileSysSectors, 150);
  planned.SetParameter(DeviceConfig::kJVMLevel, 1);
  // The plan has to be in the wizard before page 7014 is selected, as the page is filled from it.
  wizard->NewConfiguration() = planned;
  wizard->requiredAppSectors = 300;
  packages.javaBytes = 200000;
  wizard->SetCurSelId(7014);
  winlayer::PageBase& partition = *wizard->Page(wizard->IndexOfId(7014));
  // The button is checked first and the click is then reported to the page by hand, so that the
  // page finds the new state when it handles the click.
  partition.control(8058).SetCheck(winlayer::BST_CHECKED);
  partition.OnCommand(8058, winlayer::BN_CLICKED);
  Picture(*wizard->Window(), "loader-wizard-7014-partition");

  // The summary with the activation warning above it.
  engine->SetAppDataEraseReason(2, true);
  wizard->SetCurSelId(7011);
  Picture(*wizard->Window(), "loader-wizard-7011-warning");

  PackageDetailsSheet details(&mail, *engine->GetPackageDatabase());
  // Only stored here; it runs when Show opens the dialog below, which is why it can switch the
  // sheet's pages while the dialog is up. Its return value becomes the result of Show.
  TestDialogs().AnswerModal([&](QDialog& dialog) {
    Picture(dialog, "package-details-7003");
    details.Sheet().SetCurSelId(7018);
    Picture(dialog, "package-details-7018");
    details.Sheet().SetCurSelId(102);
    Picture(dialog, "package-details-102");
    return 1;
  });
  EXPECT_EQ(details.Show(wizard->Handle()), 1);
}

}  // namespace
