/*
 * Decides on Next how a connection begins. With no device known the sheet goes on to its following
 * page; otherwise the modem check, the automatic device search, the desktop password and
 * ConnectDevice run in that order. The result of ConnectDevice picks between waiting here, the
 * application page and the final page.
 */
#include "ui/wizard/pages/PageWelcome.h"

#include <QtWidgets/QWidget>

#include "loader/engine/Loader.h"
#include "platform/window/MessageBox.h"
#include "ui/connection/DeviceConnectionLookup.h"
#include "ui/connection/FirstUsbDevice.h"
#include "ui/dialogs/DesktopPasswordRequest.h"
#include "ui/dialogs/StringTexts.h"
#include "ui/winlayer/DialogService.h"
#include "ui/winlayer/PropertySheet.h"
#include "ui/wizard/LoaderWizard.h"

namespace {

constexpr int kAppSelectPage = 7010;
constexpr int kFinalPage = 7012;

bool NamesADevice(const ConnectParams& record) {
  if (record.kind == ConnectParams::kSerial) return record.port != 0;
  if (record.kind == ConnectParams::kUsb) return record.pin != 0;
  return false;
}

}  // namespace

intptr_t PageWelcome::OnSetActive() {
  // A device-switch run starts on the application page.
  if (GetLoader()->IsMigrationMode()) return kAppSelectPage;
  Wizard().SetWizButtons(winlayer::PSWIZB_NEXT);
  return 1;
}

intptr_t PageWelcome::OnWizardNext() {
  Loader& engine = *GetLoader();
  // An automatic device passes without a named one, since the search below fills the record in.
  if (!engine.IsAutomaticDevice() && !NamesADevice(engine.GetConnectParams())) return 0;
  while (IsDeviceModemEnabled(engine.GetConnectParams())) {
    const int answer = winlayer::Dialogs().MessageBox(Handle(), StringTextW(6285), StringTextW(6284),
                                                      win::MB_RETRYCANCEL | win::MB_ICONEXCLAMATION);
    // The final page shows the result it holds.
    if (answer != win::IDRETRY) return kFinalPage;
  }
  if (engine.IsAutomaticDevice()) {
    ConnectParams record = engine.GetConnectParams();
    if (TakeFirstUsbDevice(&record)) engine.SetConnectParams(record);
    // Kind 0 after the search leaves nothing to connect to, so the final page gets result 5.
    if (engine.GetConnectParams().kind == 0) {
      Wizard().GoToFinalPage(5);
      return -1;
    }
  }
  FetchDesktopPassword(engine);
  const int started = engine.ConnectDevice();
  // 1 keeps the page, disabled, while the engine connects; 0 goes straight on to the applications
  // after the back-level check; any other value goes to the final page as the result.
  if (started == 1) {
    if (QWidget* window = Window()) window->setEnabled(false);
    Wizard().SetWizButtons(0);
    return -1;
  }
  if (started == 0) {
    bool downgrade = false, suppressed = false;
    Wizard().CheckBackLevel(&downgrade, &suppressed);
    return kAppSelectPage;
  }
  Wizard().GoToFinalPage(started);
  return -1;
}

intptr_t PageWelcome::OnQueryCancel() {
  GetLoader()->Cancel();
  return 0;
}
