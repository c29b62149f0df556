/*
 * Keeps two choices in step with the engine: whether to provision, and through which connector.
 * OnSetActive presets the radios, and UpdateControls derives the enabled states and the warning
 * from them. OnWizardNext works in a fixed order, connector kind, log-on, properties, device
 * support, and switches provisioning on only once these succeed or the user accepts the device
 * mismatch. Returning 7027, this page's own dialog, keeps the user here.
 */
#include "ui/wizard/pages/PageProvision.h"

#include "foundation/text/ResourceInstance.h"
#include "foundation/text/TextHelpers.h"
#include "loader/engine/Loader.h"
#include "platform/window/MessageBox.h"
#include "postwick/PostwickAbi.h"
#include "ui/winlayer/DialogService.h"
#include "ui/winlayer/PropertySheet.h"
#include "ui/wizard/LoaderWizard.h"

namespace {

constexpr int kProvision = 8086;
constexpr int kExchange = 8096;
constexpr int kDomino = 8097;
constexpr int kConfigureSettings = 8099;
constexpr int kNoProvision = 8088;
constexpr int kWarningText = 8102;
constexpr int kWarningIconId = 7004;
constexpr UINT kErrorCaption = 6300;
constexpr UINT kMismatchText = 6312;
constexpr size_t kMismatchWidth = 75;
// The log-on the user abandoned.
constexpr int kLogonAbandoned = 11;

std::u16string Text(UINT id) {
  std::u16string text;
  LoadResourceStringW(id, &text);
  return text;
}

}  // namespace

void PageProvision::OnInitDialog() {
  LoaderWizardPage::OnInitDialog();
  m_warningIcon.AttachIconResource(control(kWarningText).Widget(), kWarningIconId, 16);
}

void PageProvision::OnCommand(int controlId, int code) {
  if (code != winlayer::BN_CLICKED) return;
  if (controlId == kProvision || controlId == kNoProvision)
    UpdateControls();
  else if (controlId == kConfigureSettings)
    OnConfigureSettings();
}

void PageProvision::UpdateControls() {
  Loader& engine = *GetLoader();
  const bool chosen = control(kProvision).GetCheck() == winlayer::BST_CHECKED;
  // A connector that is not present stays disabled even when provisioning is chosen.
  control(kExchange).Enable(chosen && engine.IsMailConnectorPresent(Loader::kMailConnectorMapi));
  control(kDomino).Enable(chosen && engine.IsMailConnectorPresent(Loader::kMailConnectorNotes));
  control(kConfigureSettings).Enable(chosen);
  // The warning shows when the engine would offer provisioning but the user has not chosen it.
  m_warningIcon.SetVisible(engine.ShouldOfferProvisioning() && !chosen);
}

intptr_t PageProvision::OnSetActive() {
  Loader& engine = *GetLoader();
  // 1.
  Wizard().SetWizButtons(Wizard().IsForced() ? winlayer::PSWIZB_NEXT : winlayer::PSWIZB_BACK | winlayer::PSWIZB_NEXT);
  // 2.
  int kind = Loader::kMailConnectorNone;
  PostwickConnector* connector = engine.GetMailConnector();
  // A connector already loaded decides the radio on each visit; the engine's default counts only
  // on the first. On later visits with none loaded, kind stays None and the radios keep what the
  // user picked.
  if (connector && connector->GetKind() != Loader::kMailConnectorNone)
    kind = connector->GetKind();
  else if (m_bFirstActivation)
    kind = engine.getDefaultPostwickType();
  if (kind == Loader::kMailConnectorNotes)
    control(kDomino).SetCheck(winlayer::BST_CHECKED);
  else if (kind == Loader::kMailConnectorMapi)
    control(kExchange).SetCheck(winlayer::BST_CHECKED);
  // 3.
  if (m_bFirstActivation) {
    control(engine.ShouldOfferProvisioning() ? kProvision : kNoProvision).SetCheck(winlayer::BST_CHECKED);
    m_bFirstActivation = false;
  }
  // 4.
  UpdateControls();
  return 1;
}

void PageProvision::OnConfigureSettings() {
  Loader& engine = *GetLoader();
  const int kind = control(kExchange).GetCheck() == winlayer::BST_CHECKED ? Loader::kMailConnectorMapi
                                                                           : Loader::kMailConnectorNotes;
  ShowConnectorSettings(engine, kind, Handle());
}

void PageProvision::ShowConnectorSettings(Loader& engine, int kind, HWND owner) {
  if (engine.SetMailConnectorKind(kind) != 0) return;
  PostwickConnector* connector = engine.GetMailConnector();
  // A successful InitializeThread is paired with UninitializeThread below; a failed one returns
  // without it.
  if (!connector || connector->InitializeThread() != 0) return;
  connector->ShowSettingsDialog(owner);
  connector->UninitializeThread();
}

intptr_t PageProvision::OnWizardNext() {
  Loader& engine = *GetLoader();
  const bool forced = Wizard().IsForced();
  const intptr_t advancedNext = forced ? 7013 : 7025, basicNext = forced ? 7013 : 7011;
  if (control(kNoProvision).GetCheck() != winlayer::BST_CHECKED) {
    // 1.
    engine.LogoffMailSession();
    // Any earlier session was logged off just above, so a changed server choice starts with a new
    // log-on.
    int error = engine.SetMailConnectorKind(control(kDomino).GetCheck() == winlayer::BST_CHECKED
                                                ? Loader::kMailConnectorNotes
                                                : Loader::kMailConnectorMapi);
    if (error == 0) {
      error = engine.LogonMailSession(nullptr, 0);
      if (error == 0) {
        error = engine.GetPostwickProperties();
        // The session is already open here, so a failure to read the properties has to close it
        // before the connector is unloaded below.
        if (error != 0) engine.LogoffMailSession();
      }
    }
    // 2.
    if (error != 0) {
      // With kind None, the next activation finds no connector to preset from and leaves the
      // user's radios alone.
      engine.SetMailConnectorKind(Loader::kMailConnectorNone);
      // A user who gave up the log-on knows why it ended and gets no message.
      if (error != kLogonAbandoned) {
        const qor::QORString message = engine.GetMailErrorText(error);
        const WCHAR* wide = message.WideText();
        winlayer::ShowMessageBox(Handle(), wide ? wide : u"", Text(kErrorCaption), win::MB_ICONEXCLAMATION);
      }
      return 7027;
    }
    // 3.
    if (!engine.DeviceSupportsMailProvisioning()) {
      const std::u16string question = WrapTextW(Text(kMismatchText).c_str(), kMismatchWidth);
      const int answer = winlayer::ShowMessageBox(Handle(), question, Text(kErrorCaption),
                                                  win::MB_YESNO | win::MB_ICONEXCLAMATION);
      if (answer == win::IDNO) return 7027;
    }
    // 4.
    engine.SetMailProvisioningEnabled(true);
  } else {
    engine.SetMailProvisioningEnabled(false);
  }
  // The || binds tighter than the ?:, so either condition alone selects advancedNext. With
  // Advanced off but a backup on offer the run goes to 7025, or to 7013 when forced.
  return Wizard().advancedChosen || engine.CanOfferBackup() ? advancedNext : basicNext;
}

intptr_t PageProvision::OnWizardBack() { return Wizard().advancedChosen ? 7017 : 7010; }
