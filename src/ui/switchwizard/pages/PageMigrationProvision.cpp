/*
 * Sets up the mail connector for the new device, or turns mail provisioning off. OnSetActive
 * presets the choices, UpdateControls enables the controls that fit them, and OnWizardNext does
 * the work in order: close the old mail session, set the connector kind, log on, read the Postwick
 * properties, enable provisioning. A failed step resets the connector kind to 0 and stays on the
 * page, with a message unless the result is 11.
 */
#include "ui/switchwizard/pages/PageMigrationProvision.h"

#include <QtGui/QCursor>
#include <QtGui/QGuiApplication>

#include <atomic>
#include <memory>

#include "foundation/system/VersionValues.h"
#include "foundation/text/TextHelpers.h"
#include "foundation/threads/SyncEvent.h"
#include "postwick/PostwickAbi.h"
#include "loader/engine/Loader.h"
#include "logging/clogger/CLogger.h"
#include "platform/threading/Wait.h"
#include "platform/window/MessageBox.h"
#include "ui/dialogs/StringTexts.h"
#include "ui/switchwizard/MigrationWizard.h"
#include "ui/winlayer/AnsiText.h"
#include "ui/winlayer/DialogService.h"
#include "ui/wizard/pages/PageProvision.h"

namespace {

std::atomic<bool> g_eventCreationFails{false};

// The wait cursor while the log-on is prepared.
class WaitCursor {
 public:
  WaitCursor() { QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); }
  ~WaitCursor() { Restore(); }
  // The flag lets this run twice: Qt keeps override cursors on a stack, and the destructor after
  // an early Restore would otherwise remove a cursor set elsewhere.
  void Restore() {
    if (shown_) QGuiApplication::restoreOverrideCursor();
    shown_ = false;
  }

 private:
  bool shown_ = true;
};

}  // namespace

PageMigrationProvision::PageMigrationProvision(WizardHeaderFont* headerFont)
    : MigrationWizardPage(headerFont, MigrationWizard::kProvisionPage, 6294, 6295) {}

void PageMigrationProvision::SetEventCreationFailsForTesting(bool fails) { g_eventCreationFails = fails; }

void PageMigrationProvision::OnInitDialog() {
  MigrationWizardPage::OnInitDialog();
  m_warningIcon.AttachIconResource(control(8102).Widget(), 7004, 16);
}

// Both server kinds need activation chosen and their own connector present. The warning shows when
// provisioning is offered but activation is not chosen.
void PageMigrationProvision::UpdateControls() {
  Loader& engine = Engine();
  const bool activate = control(8086).GetCheck() == winlayer::BST_CHECKED;
  control(8096).Enable(activate && engine.IsMailConnectorPresent(Loader::kMailConnectorMapi));
  control(8097).Enable(activate && engine.IsMailConnectorPresent(Loader::kMailConnectorNotes));
  control(8099).Enable(activate);
  m_warningIcon.SetVisible(Wizard().ProvisioningOffered() && !activate);
}

// A connector already set in the engine decides the kind; without one the engine's default does,
// on the first visit only. A later visit without a connector leaves the user's choices as they
// are.
intptr_t PageMigrationProvision::OnSetActive() {
  Loader& engine = Engine();
  SetButtons(winlayer::PSWIZB_NEXT);
  int kind = 0;
  PostwickConnector* connector = engine.GetMailConnector();
  if (connector && connector->GetKind() != 0) {
    kind = connector->GetKind();
  } else if (m_firstActivation) {
    kind = engine.getDefaultPostwickType();
  } else {
    UpdateControls();
    return 0;
  }
  control(8097).SetCheck(kind == Loader::kMailConnectorNotes ? winlayer::BST_CHECKED : winlayer::BST_UNCHECKED);
  control(8096).SetCheck(kind == Loader::kMailConnectorMapi ? winlayer::BST_CHECKED : winlayer::BST_UNCHECKED);
  if (m_firstActivation) {
    const bool offered = Wizard().ProvisioningOffered();
    control(8086).SetCheck(offered ? winlayer::BST_CHECKED : winlayer::BST_UNCHECKED);
    control(8088).SetCheck(offered ? winlayer::BST_UNCHECKED : winlayer::BST_CHECKED);
  }
  m_firstActivation = false;
  UpdateControls();
  return 0;
}

void PageMigrationProvision::OnCommand(int controlId, int code) {
  if (code != winlayer::BN_CLICKED) return;
  if (controlId == 8086 || controlId == 8088) UpdateControls();
  if (controlId == 8099) OnConfigureSettings();
}

void PageMigrationProvision::OnConfigureSettings() {
  const int kind = control(8096).GetCheck() == winlayer::BST_CHECKED ? Loader::kMailConnectorMapi
                                                                      : Loader::kMailConnectorNotes;
  PageProvision::ShowConnectorSettings(Engine(), kind, Handle());
}

intptr_t PageMigrationProvision::OnWizardNext() {
  Loader& engine = Engine();
  WaitCursor cursor;
  SetButtons(0);
  // Opting out needs no log-on, so it goes straight to the confirmation.
  if (control(8088).GetCheck() == winlayer::BST_CHECKED) {
    engine.SetMailProvisioningEnabled(false);
    return MigrationWizard::kConfirmPage;
  }
  engine.LogoffMailSession();
  const int kind = control(8097).GetCheck() == winlayer::BST_CHECKED ? Loader::kMailConnectorNotes
                                                                      : Loader::kMailConnectorMapi;
  int result = engine.SetMailConnectorKind(kind);
  // The wait below keeps the windows live and message boxes may follow, so the normal cursor comes
  // back first.
  cursor.Restore();
  if (result == 0) {
    // The log-on runs on the engine's log-on thread; this thread keeps its
    // windows live until the thread signals, and reads the result after.
    std::unique_ptr<SyncEvent> done;
    if (!g_eventCreationFails) done = std::make_unique<SyncEvent>(true, true);
    // Lives on this stack frame while the log-on thread writes it, so the method must not return
    // before that thread is done.
    int answer = 2;
    if (done && done->Handle() && engine.LogonMailSessionAsync(nullptr, done.get(), &answer)) {
      if (WaitWithMessages(done->Handle(), win::INFINITE) != win::WAIT_OBJECT_0)
        engine.WaitForOperation(win::INFINITE);  // the thread still writes the answer
      result = answer;
    } else {
      LOG_PRINT("PageMigrationProvision", 1, "Failed to log on to Postwick session");
      result = 2;
    }
    if (result == 0) {
      result = engine.GetPostwickProperties();
      // The log-on worked but the properties did not load, so the session just opened is closed
      // again.
      if (result != 0) engine.LogoffMailSession();
    }
    if (result == 0) {
      if (!engine.DeviceSupportsMailProvisioning()) {
        const std::u16string text = WrapTextW(StringTextW(6312).c_str(), 75);
        if (winlayer::Dialogs().MessageBox(Handle(), text, StringTextW(6300), win::MB_YESNO | win::MB_ICONEXCLAMATION) ==
            win::IDNO) {
          // Answering No comes back to this page with Next on again, before provisioning is
          // enabled.
          SetButtons(winlayer::PSWIZB_NEXT);
          return MigrationWizard::kProvisionPage;
        }
      }
      engine.SetMailProvisioningEnabled(true);
      return MigrationWizard::kConfirmPage;
    }
  }
  // With kind 0 a later OnSetActive does not take over the kind that failed.
  engine.SetMailConnectorKind(0);
  if (result != 11) {
    const qor::QORString error = engine.GetMailErrorText(result);
    const WCHAR* wide = error.WideText();
    const std::u16string text = wide ? wide : u"";
    winlayer::Dialogs().MessageBox(Handle(), text, StringTextW(6300), win::MB_ICONEXCLAMATION);
  }
  SetButtons(winlayer::PSWIZB_NEXT);
  return MigrationWizard::kProvisionPage;
}
