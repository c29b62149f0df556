/*
 * Turns the planned configuration into a readable summary at each activation, writes the manifest
 * from the same configuration and decides whether the activation warning applies. That decision
 * has to precede the layout, because AfterLayout reads it to place the summary. Finish moves on to
 * the progress page, while Back retraces the road the user took, as recorded in the wizard's
 * advancedChosen flag.
 */
#include "ui/wizard/pages/PageBasicFinish.h"

#include <QtWidgets/QWidget>

#include <string>

#include "device_config/DeviceConfig.h"
#include "loader/engine/Loader.h"
#include "ui/dialogs/StringTexts.h"
#include "ui/texts/UpdateSummary.h"
#include "ui/winlayer/AnsiText.h"
#include "ui/winlayer/PropertySheet.h"
#include "ui/wizard/LoaderWizard.h"
#include "ui/wizard/configuration/ManifestFile.h"

namespace {

constexpr int kTitle = 8039;
constexpr int kInstruction = 8067;
constexpr int kSummary = 8006;
constexpr int kAdvanced = 8008;
constexpr int kWarning = 8095;
constexpr int kWarningIconId = 7004;
constexpr int kArmFamily = 2;
constexpr int kBuiltInFamily = 3;

}  // namespace

void PageBasicFinish::OnCommand(int controlId, int) {
  if (controlId == kAdvanced) OnAdvanced();
}

void PageBasicFinish::OnAdvanced() {
  // The flag stays set, so the later pages follow the advanced road and this page hides the button
  // when it is shown again.
  Wizard().advancedChosen = true;
  const int family = GetLoader()->GetDeviceFamily();
  // Families 2 and 3 skip the partition page 7014 and begin at the erase page; PageErase's Back
  // makes the same test.
  Wizard().SetCurSelId(family == kArmFamily || family == kBuiltInFamily ? 7017 : 7014);
}

bool PageBasicFinish::WarningApplies() {
  Loader& engine = *GetLoader();
  // All the conditions must hold together: without a reason to erase application data there is no
  // warning, whatever the others say.
  return !engine.GetDeviceConfig().HardwareIdLowByteIs8() && !engine.IsProvisionRequested() &&
         engine.HasAppDataEraseReason(255) && !engine.IsMailProvisioningEnabled() && !Wizard().NoActivationWarning();
}

intptr_t PageBasicFinish::OnSetActive() {
  Loader& engine = *GetLoader();
  LoaderWizard& wizard = Wizard();
  // 1.
  wizard.SetWizButtons(winlayer::PSWIZB_BACK | winlayer::PSWIZB_FINISH);
  // 2.
  std::string summary;
  // Without a package database the summary stays empty, which also clears text left from an
  // earlier activation.
  if (LoaderPackageDatabase* database = engine.GetPackageDatabase())
    BuildUpdateSummary(engine.GetDeviceConfig(), wizard.NewConfiguration(), &summary, engine, *database, nullptr);
  control(kSummary).SetText(winlayer::WidenAnsi(summary.c_str()));
  // 3.
  WriteManifestFile(wizard.NewConfiguration());
  // 4.
  control(kTitle).SetText(StringTextW(engine.GetInvocationMode() == 6 ? 7040 : 7039));
  // 5.
  if (wizard.advancedChosen) {
    control(kInstruction).SetText(StringTextW(6152) + u".");
    control(kAdvanced).Show(false);
  } else {
    control(kInstruction).SetText(StringTextW(6152) + StringTextW(6153));
  }
  // 6.
  warningShown_ = WarningApplies();
  if (warningShown_) {
    control(kWarning).SetText(StringTextW(6287));
    control(kWarning).Show(true);
    // The summary's geometry is stored once, before the warning first moves it. Storing it again
    // later would take the shifted top as the base and push the summary further down each time.
    if (!m_bWarningPlaced) {
      m_summaryPlacement = control(kSummary).Geometry();
      m_warningIcon.AttachIconResource(control(kWarning).Widget(), kWarningIconId, 16);
      m_bWarningPlaced = true;
    }
    m_warningIcon.SetVisible(true);
  } else if (m_bWarningPlaced) {
    control(kWarning).Show(false);
    m_warningIcon.SetVisible(false);
  }
  // 7.
  LayOutControls();
  // 8.
  return 1;
}

void PageBasicFinish::AfterLayout() {
  // Until the warning has shown once, no placement is stored and the resize map's result stands.
  if (!m_bWarningPlaced) return;
  // The resize map stretched the summary to the page's bottom margin; its
  // top is the stored one, moved down by the warning's height while the
  // warning shows.
  winlayer::Control summary = control(kSummary);
  const QRect laidOut = summary.Geometry();
  const int top = m_summaryPlacement.top() + (warningShown_ ? control(kWarning).Geometry().height() : 0);
  // The bottom edge is kept and only the top moves. With a stored top of 60, a warning 20 high and
  // a bottom of 199, the top becomes 80 and the height 199 - 80 + 1 = 120; the 1 is needed because
  // QRect's bottom is inclusive.
  summary.SetGeometry(QRect(laidOut.left(), top, laidOut.width(), laidOut.bottom() - top + 1));
}

intptr_t PageBasicFinish::OnWizardFinish() {
  Wizard().SetCurSelId(7013);
  return 1;
}

intptr_t PageBasicFinish::OnWizardBack() {
  Loader& engine = *GetLoader();
  // 1.
  if (engine.IsMigrationMode()) return 7010;
  // 2.
  if (!Wizard().advancedChosen) return engine.CanOfferBackup() ? 7025 : 7010;
  // 3.
  if (!engine.IsBackupPossible()) return engine.CanProvisionFromMailConnector() ? 7027 : 7017;
  return 7025;
}
