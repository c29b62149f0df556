/*
 * Shows the engine's erase reasons and radio plan as check boxes and writes the user's clicks back
 * as reason bits. Each activation rebuilds the whole page from the engine, so the controls hold no
 * state of their own. A click can therefore refresh the page by calling OnSetActive again, as the
 * applications box does on an ARM device. Next and Back pick their page from the engine's state
 * and the device family.
 */
#include "ui/wizard/pages/PageErase.h"

#include "loader/engine/Loader.h"
#include "loader/engine/LoaderPackageDatabase.h"
#include "ui/dialogs/StringTexts.h"
#include "ui/winlayer/PropertySheet.h"
#include "ui/wizard/LoaderWizard.h"

namespace {

constexpr int kDeleteData = 8009;
constexpr int kDataReason = 8013;
constexpr int kDeleteApplications = 8010;
constexpr int kApplicationsReason = 8016;
constexpr int kReloadRadio = 8094;
constexpr uint32_t kUserChoice = 0x01;
constexpr uint32_t kSystemUpdated = 0x04;
constexpr int kArmFamily = 2;
constexpr int kBuiltInFamily = 3;

// Why the application area is erased, the first reason that applies.
UINT AreaReasonText(uint32_t reasons) {
  // The order sets the priority when several bits are present: 0x0A holds 0x08 and 0x02, and 0x08
  // is tested first, so the text is 6103. A set with none of the tested bits gets the same text as
  // the first test.
  if (reasons & (0x04 | 0x20)) return 6104;
  if (reasons & 0x08) return 6103;
  if (reasons & 0x02) return 6102;
  if (reasons & 0x10) return 6105;
  if (reasons & 0x40) return 6159;
  return 6104;
}

}  // namespace

void PageErase::OnCommand(int controlId, int) {
  Loader& engine = *GetLoader();
  const bool checked = control(controlId).GetCheck() == winlayer::BST_CHECKED;
  switch (controlId) {
    case kDeleteData: engine.SetAppDataEraseReason(kUserChoice, checked); return;
    case kDeleteApplications:
      engine.SetAppAreaEraseReason(kUserChoice, checked);
      // The linked data erase is recorded under its own bit rather than the user's. Unticking the
      // applications therefore withdraws only that bit, and a separate user choice to delete data
      // survives.
      if (engine.GetDeviceFamily() == kArmFamily) {
        // An ARM device's applications take their data with them.
        engine.SetAppDataEraseReason(kSystemUpdated, checked);
        // The data box may now be checked, forced or free again, so the page is redrawn from the
        // engine.
        OnSetActive();
      }
      return;
    case kReloadRadio: engine.SetRadioLoadChoice(checked); return;
    default: return;
  }
}

intptr_t PageErase::OnSetActive() {
  Loader& engine = *GetLoader();
  LoaderPackageDatabase* database = engine.GetPackageDatabase();
  // A missing database counts as no system software, which greys the applications box and hides
  // the radio box.
  const bool systemSoftware = database && database->HasSystemSoftwarePart();
  // 1.
  Wizard().SetWizButtons(winlayer::PSWIZB_BACK | winlayer::PSWIZB_NEXT);
  // 2.
  const bool areaForced = engine.IsAppAreaEraseForced();
  // The mask 255 accepts a reason in any of the low eight bits, so the box is checked for forced
  // and chosen erases alike.
  control(kDeleteApplications).SetCheck(engine.HasAppAreaEraseReason(255) ? winlayer::BST_CHECKED
                                                                          : winlayer::BST_UNCHECKED);
  control(kDeleteApplications).Enable(!areaForced && systemSoftware);
  control(kApplicationsReason).Enable(!areaForced && systemSoftware);
  control(kApplicationsReason).SetText(StringTextW(areaForced ? AreaReasonText(engine.GetAppAreaEraseReasons()) : 6106));
  // 3.
  const bool dataForced = engine.IsAppDataEraseForced();
  control(kDeleteData).SetCheck(engine.HasAppDataEraseReason(255) ? winlayer::BST_CHECKED : winlayer::BST_UNCHECKED);
  control(kDeleteData).Enable(!dataForced);
  control(kDataReason).Enable(!dataForced);
  // Starts empty: a forced erase with neither bit 0x02 nor 0x04 shows no reason, and the text of
  // an earlier activation is cleared.
  std::u16string dataText;
  if (!dataForced)
    dataText = StringTextW(6108);
  else if (engine.HasAppDataEraseReason(0x02))
    dataText = StringTextW(6107);
  else if (engine.HasAppDataEraseReason(0x04))
    dataText = StringTextW(6159);
  control(kDataReason).SetText(dataText);
  // 4.
  winlayer::Control radio = control(kReloadRadio);
  if (engine.IsRadioConfigurationRead() && systemSoftware) {
    // A radio load already in the plan is shown checked and locked; otherwise the box follows the
    // user's stored choice.
    const bool planned = engine.GetLoadPlan().radio;
    radio.Show(true);
    radio.SetCheck(planned || engine.GetRadioLoadChoice() ? winlayer::BST_CHECKED : winlayer::BST_UNCHECKED);
    radio.Enable(!planned);
  } else {
    radio.Show(false);
  }
  // 5.
  return 1;
}

intptr_t PageErase::OnWizardNext() {
  Loader& engine = *GetLoader();
  // On the advanced road the mail connector alone is enough to reach the provisioning page;
  // elsewhere the engine has to offer it.
  if (engine.ShouldOfferProvisioning() || (Wizard().advancedChosen && engine.CanProvisionFromMailConnector()))
    return 7027;
  return engine.IsBackupPossible() ? 7025 : 7011;
}

intptr_t PageErase::OnWizardBack() {
  const int family = GetLoader()->GetDeviceFamily();
  return family == kArmFamily || family == kBuiltInFamily ? 7010 : 7014;
}
