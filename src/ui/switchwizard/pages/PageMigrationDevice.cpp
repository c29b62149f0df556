/*
 * Prepares the connection to one of the two devices, chosen by the wizard's m_onNewDevice.
 * Activation drops the engine's connection, resets its connect parameters and then tries the
 * device given for that side. While such a connection runs, OnProgress shows its state;
 * OnConnectFailed marks the side as tried, so that Next then leads to the port page instead of
 * repeating the attempt.
 */
#include "ui/switchwizard/pages/PageMigrationDevice.h"

#include "loader/engine/Loader.h"
#include "platform/window/MessageBox.h"
#include "ui/connection/DeviceConnectionLookup.h"
#include "ui/dialogs/StringTexts.h"
#include "ui/switchwizard/MigrationWizard.h"
#include "ui/switchwizard/pages/PageMigrationPortSelect.h"
#include "ui/winlayer/DialogService.h"

namespace {

// The port page watches the devices for the sheet's whole life; the
// lookups ask its monitor rather than start one of their own each time.
desktop_device_connection::IDeviceMonitor* SheetMonitor(const MigrationWizardPage& page) {
  // The port page keeps ownership of the monitor; callers only borrow the pointer.
  return page.Wizard().PortSelect().m_monitor.get();
}

}  // namespace

PageMigrationDevice::PageMigrationDevice(WizardHeaderFont* headerFont)
    : MigrationWizardPage(headerFont, MigrationWizard::kDevicePage, ExteriorTitle{8035}) {}

void PageMigrationDevice::OnInitDialog() {
  MigrationWizardPage::OnInitDialog();
  // The dialog's own texts are saved before UpdateTexts can replace them, since flow 1 puts them
  // back.
  m_dialogTitle = control(8035).TextA();
  m_dialogIntro = control(8119).TextA();
  m_dialogPrompt = control(8120).TextA();
}

void PageMigrationDevice::UpdateTexts() {
  const MigrationWizard& wizard = Wizard();
  if (wizard.m_flow == 1) {
    control(8035).SetTextA(m_dialogTitle);
    control(8119).SetTextA(m_dialogIntro);
    control(8120).SetTextA(m_dialogPrompt);
  } else {
    const bool newDevice = wizard.m_onNewDevice == 1;
    control(8035).SetText(StringTextW(newDevice ? 7033 : 7030));
    control(8119).SetText(StringTextW(newDevice ? 7034 : 7031));
    control(8120).SetText(StringTextW(newDevice ? 7035 : 7032));
  }
  control(8060).SetText(u"");
}

intptr_t PageMigrationDevice::OnSetActive() {
  MigrationWizard& wizard = Wizard();
  Loader& engine = Engine();
  UpdateTexts();
  // After a backup on the new device's side there is no way back.
  const bool nextOnly = !wizard.m_hasWelcome || (wizard.m_flow == 2 && wizard.m_onNewDevice == 1 &&
                                                 (engine.DataBackupApplies() || engine.GetBackupOtaApplicationsChoice()));
  SetButtons(nextOnly ? winlayer::PSWIZB_NEXT : winlayer::PSWIZB_BACK | winlayer::PSWIZB_NEXT);
  wizard.EnableSystemClose(true, false);
  winlayer::DispatchWindowMessage(wizard.Handle(), MigrationWizard::kWmEnableCancel, 1, 0);
  engine.DisconnectDevice();
  // Only the baud rate is carried over. Without the reset, the device of the previous connection
  // would remain the engine's target.
  ConnectParams empty;
  empty.baudRate = engine.GetConnectParams().baudRate;
  engine.SetConnectParams(empty);
  // Cleared before TryAutoConnect, which sets it again if a connection starts.
  connecting_ = false;
  TryAutoConnect();
  return 0;
}

bool PageMigrationDevice::TryAutoConnect() {
  MigrationWizard& wizard = Wizard();
  const bool newDevice = wizard.m_onNewDevice == 1;
  const ConnectParams& given = newDevice ? wizard.m_targetDevice : wizard.m_sourceDevice;
  const bool tried = newDevice ? m_newDeviceTried : m_oldDeviceTried;
  // Kind 0 counts as no device given for this side.
  if (given.kind == 0 || tried) return false;
  // The lookup writes into a copy, so the wizard's given parameters stay unchanged for a later
  // attempt.
  ConnectParams device = given;
  if (!FindDeviceSerialPort(given, &device, SheetMonitor(*this))) return false;
  std::string name;
  FormatConnectionName(device, &name);
  control(8120).SetTextA(FormattedStringText(6182, {platform::MessageInsert::Text(name.c_str())}));
  SetButtons(0);
  connecting_ = ConnectWithModemCheck(*this, device);
  return connecting_;
}

bool PageMigrationDevice::ConnectWithModemCheck(MigrationWizardPage& page, const ConnectParams& device) {
  Loader& engine = page.Engine();
  engine.SetConnectParams(device);
  // The state is asked for again after each Retry, so the loop ends only when the dial-up session
  // is gone or the user cancels. After a cancel the engine keeps `device` as its parameters, but
  // no connection is started.
  while (IsDeviceModemEnabled(engine.GetConnectParams(), SheetMonitor(page))) {
    if (winlayer::Dialogs().MessageBox(page.Handle(), StringTextW(6285), StringTextW(6284),
                                       win::MB_RETRYCANCEL | win::MB_ICONEXCLAMATION) == win::IDCANCEL)
      return false;
  }
  return engine.ConnectDevice() == 1;
}

intptr_t PageMigrationDevice::OnWizardNext() {
  // -1 keeps this page current while the connection just started runs.
  if (TryAutoConnect()) return -1;
  return MigrationWizard::kPortPage;
}

intptr_t PageMigrationDevice::OnWizardBack() {
  const MigrationWizard& wizard = Wizard();
  // On the new device's side of flow 2, Back returns to the backup page; otherwise it goes to the
  // welcome page.
  if (wizard.m_flow == 2 && wizard.m_onNewDevice == 1) return MigrationWizard::kBackupPage;
  return MigrationWizard::kWelcomePage;
}

void PageMigrationDevice::OnConnectFailed() {
  connecting_ = false;
  // The mark is kept per side, so a failure with the old device does not prevent the automatic
  // attempt with the new one.
  if (Wizard().m_onNewDevice == 1)
    m_newDeviceTried = true;
  else
    m_oldDeviceTried = true;
  UpdateTexts();
  control(8060).SetText(u"");
  SetButtons(winlayer::PSWIZB_NEXT);
}

void PageMigrationDevice::OnProgress(int, const LoaderProgress& record) {
  if (connecting_) ShowConnectionText(record);
}
