/*
 * Fills a list with the attached USB devices, keeps it current from monitor reports, and connects
 * the engine to the selected row. A report starts on the monitor's thread, is posted to the page's
 * window and reaches the list through WindowProc. The row text is the link between a row and its
 * device: PINs are parsed back out of it, and m_pinToGuid adds the GUID. The wizard's
 * m_onNewDevice decides which PIN is preferred and whether the old device is refused. Next starts
 * a connection and keeps the page; TryNextEntry moves down the list while detection is on.
 */
#include "ui/switchwizard/pages/PageMigrationPortSelect.h"

#include <memory>

#include "loader/engine/Loader.h"
#include "logging/clogger/CLogger.h"
#include "ui/dialogs/StringTexts.h"
#include "ui/switchwizard/MigrationWizard.h"
#include "ui/switchwizard/pages/PageMigrationDevice.h"
#include "ui/winlayer/AnsiText.h"
#include "ui/winlayer/PropertySheet.h"
#include "ui/wizard/pages/PagePortSelect.h"

namespace {

using desktop_device_connection::IDevice;
using desktop_device_connection::IDevices;

constexpr const char* kComponent = "PageMigrationPortSelect";

// A monitor report on its way to the user-interface thread.
struct DeviceReport {
  // Copied values, not the IDevice itself: the page uses them after the monitor's callback has
  // returned.
  uint32_t pin = 0;
  std::u16string guid;
};

}  // namespace

PageMigrationPortSelect::PageMigrationPortSelect(WizardHeaderFont* headerFont)
    : MigrationWizardPage(headerFont, MigrationWizard::kPortPage, 6017, 6018) {
  // A failed creation and a failed start both leave m_monitor empty, which OnInitDialog and the
  // destructor test before using it.
  if (create_device_monitor(this, &m_monitor) != 0 || (m_monitor && m_monitor->start_monitor() != 0))
    m_monitor.reset();
  if (!m_monitor) {
    // The list stays empty; there is no monitor to pause the device
    // manager through.
    LOG_PRINT(kComponent, 10, "No device monitor: the device list stays empty");
    return;
  }
  // Off whether or not the command line named a device.
  m_monitor->set_manager_flag(false);
  m_managerPaused = true;
}

PageMigrationPortSelect::~PageMigrationPortSelect() {
  // The flag is set back through the monitor, so this must come before the monitor is released.
  if (m_monitor && m_managerPaused) {
    m_managerPaused = false;
    m_monitor->set_manager_flag(true);
  }
  // Releasing the monitor ends its thread: no report comes after this.
  m_monitor.reset();
}

std::u16string PageMigrationPortSelect::EntryText(uint32_t pin) { return PagePortSelect::EntryText(pin); }

void PageMigrationPortSelect::OnInitDialog() {
  MigrationWizardPage::OnInitDialog();
  // Set before the enumeration, so a device attached meanwhile is still reported. One found both
  // ways is listed once, as OnDeviceAttached looks for its text first.
  window_ = Handle();
  winlayer::Control list = control(8001);
  if (m_monitor) {
    managed_object_ptr<IDevices> devices;
    if (m_monitor->get_devices_by_transport(desktop_device_connection::TRANSPORT_USB, &devices) == 0 && devices) {
      for (uint32_t i = 0; i < devices->count(); ++i) {
        managed_object_ptr<IDevice> device(devices->item(i));
        if (!device) continue;
        const std::u16string text = EntryText(device->pin());
        bool listed = false;
        // Rows are compared by text, so devices with PIN 0 share one "USB-PIN: UNKNOWN" row.
        for (int k = 0; k < list.GetCount() && !listed; ++k) listed = list.GetItemText(k) == text;
        if (listed) continue;
        selecting_ = true;
        list.InsertString(0, text);
        selecting_ = false;
        const char16_t* guid = device->guid();
        m_pinToGuid[device->pin()] = guid ? guid : u"";
      }
    }
  }
  if (list.GetCount() > 0) Select(0);
  m_warningIcon.AttachIconResource(control(8115).Widget(), 7004, 16);
}

void PageMigrationPortSelect::OnDestroy() {
  // From here on the monitor's thread finds no window and drops its reports.
  window_ = nullptr;
  MigrationWizardPage::OnDestroy();
}

// Callers ask this before they touch the sheet's buttons, which belong to another page when this
// one is not shown. activating_ covers the time inside OnSetActive.
bool PageMigrationPortSelect::IsCurrent() const {
  return activating_ || (Sheet() && Sheet()->CurrentPage() == this);
}

void PageMigrationPortSelect::Select(int index) {
  selecting_ = true;
  control(8001).SetCurSel(index);
  selecting_ = false;
}

// Returns false with both outputs untouched for an index outside the list, such as -1 for no
// selection. *port is not cleared here, so callers start it at 0.
bool PageMigrationPortSelect::ParseEntry(int index, int* port, uint32_t* pin) const {
  winlayer::Control list = control(8001);
  if (index < 0 || index >= list.GetCount()) return false;
  *pin = 0;
  PagePortSelect::ParseEntryText(winlayer::NarrowAnsi(list.GetItemText(index)), port, pin);
  return true;
}

uint32_t PageMigrationPortSelect::EntryPin(int index) const {
  int port = 0;
  uint32_t pin = 0;
  return ParseEntry(index, &port, &pin) ? pin : 0;
}

// Selects the first fitting row from start on; rows with PIN 0 never fit. The old device needs the
// given source PIN, or any known PIN when none is given. The new one needs the target PIN, or
// without one any PIN but the old device's: with the old device in row 0 and another in row 1,
// start 0 selects row 1. Without a match the present selection stays, and only a missing one falls
// back to start.
void PageMigrationPortSelect::SelectMatchingEntry(int start) {
  const MigrationWizard& wizard = Wizard();
  winlayer::Control list = control(8001);
  for (int i = start; i < list.GetCount(); ++i) {
    const uint32_t pin = EntryPin(i);
    if (pin == 0) continue;
    bool matches;
    if (wizard.m_onNewDevice == 0)
      matches = wizard.m_sourceDevice.pin == 0 || pin == wizard.m_sourceDevice.pin;
    else
      matches = wizard.m_targetDevice.pin != 0 ? pin == wizard.m_targetDevice.pin : pin != wizard.m_oldDevicePin;
    if (matches) {
      Select(i);
      return;
    }
  }
  if (list.GetCurSel() < 0 && start >= 0 && start < list.GetCount()) Select(start);
}

// For the old device Next is on at once. For the new one it stays off until the selected row is
// another device than the old one; with no selection only Back remains.
void PageMigrationPortSelect::UpdateOriginalDeviceWarning() {
  const bool current = IsCurrent();
  if (Wizard().m_onNewDevice == 0) {
    if (current) SetButtons(winlayer::PSWIZB_BACK | winlayer::PSWIZB_NEXT);
    return;
  }
  if (current) SetButtons(winlayer::PSWIZB_BACK);
  const int selected = control(8001).GetCurSel();
  if (selected >= 0 && EntryPin(selected) != Wizard().m_oldDevicePin) {
    m_warningIcon.SetVisible(false);
    control(8115).Show(false);
    if (current) SetButtons(winlayer::PSWIZB_BACK | winlayer::PSWIZB_NEXT);
  }
}

void PageMigrationPortSelect::OnSelChange() {
  if (Wizard().m_onNewDevice == 0) return;
  const int selected = control(8001).GetCurSel();
  const bool original = selected >= 0 && EntryPin(selected) == Wizard().m_oldDevicePin;
  m_warningIcon.SetVisible(original);
  control(8115).Show(original);
  SetButtons(original ? winlayer::PSWIZB_BACK : winlayer::PSWIZB_BACK | winlayer::PSWIZB_NEXT);
}

void PageMigrationPortSelect::OnCommand(int controlId, int code) {
  if (controlId == 8061) {
    m_detect = control(8061).GetCheck() == winlayer::BST_CHECKED;
    return;
  }
  // The page's own list changes run under selecting_ and must not get to OnSelChange, which sets
  // the buttons without asking IsCurrent.
  if (controlId == 8001 && code == winlayer::CBN_SELCHANGE && !selecting_) OnSelChange();
}

intptr_t PageMigrationPortSelect::OnSetActive() {
  // The sheet makes the page current once the activation is over.
  activating_ = true;
  const MigrationWizard& wizard = Wizard();
  if (control(8001).GetCount() > 0) {
    SelectMatchingEntry(0);
    UpdateOriginalDeviceWarning();
  } else {
    SetButtons(winlayer::PSWIZB_BACK);
  }
  // A PIN already given for this device leaves nothing to detect, so the detection box is
  // disabled.
  const ConnectParams& given = wizard.m_onNewDevice == 0 ? wizard.m_sourceDevice : wizard.m_targetDevice;
  control(8061).Enable(given.pin == 0);
  control(8060).SetText(u"");
  control(8060).Show(false);
  // Undoes the disabling in OnWizardNext when the page is activated again.
  if (QWidget* window = Window()) window->setEnabled(true);
  activating_ = false;
  return 0;
}

intptr_t PageMigrationPortSelect::OnWizardNext() {
  if (m_detect) SelectMatchingEntry(0);
  // On true, -1 keeps the sheet on this page, with its window disabled and no buttons. Without a
  // selected row ConnectSelected returns false, and the final page follows.
  if (ConnectSelected(control(8001).GetCurSel())) {
    if (QWidget* window = Window()) window->setEnabled(false);
    SetButtons(0);
    return -1;
  }
  // The final page shows its initial code.
  return MigrationWizard::kFinalPage;
}

intptr_t PageMigrationPortSelect::OnWizardBack() { return MigrationWizard::kDevicePage; }

// A port of 1 or more makes a serial target, 0 a USB target addressed by PIN, with the GUID added
// when the map has one. The baud rate is carried over from the engine's present parameters.
bool PageMigrationPortSelect::ConnectSelected(int index) {
  int port = 0;
  uint32_t pin = 0;
  if (!ParseEntry(index, &port, &pin)) return false;
  ConnectParams target;
  target.baudRate = Engine().GetConnectParams().baudRate;
  if (port >= 1) {
    target.kind = ConnectParams::kSerial;
    target.port = port;
  } else {
    target.kind = ConnectParams::kUsb;
    target.pin = pin;
    auto found = m_pinToGuid.find(pin);
    if (found != m_pinToGuid.end()) target.deviceGuid = found->second;
  }
  return PageMigrationDevice::ConnectWithModemCheck(*this, target);
}

void PageMigrationPortSelect::TryNextEntry() {
  const int selected = control(8001).GetCurSel();
  if (m_detect && selected >= 0 && selected + 1 < control(8001).GetCount()) {
    SelectMatchingEntry(selected + 1);
    const int next = control(8001).GetCurSel();
    // SelectMatchingEntry leaves the selection alone when no later row fits. Then next equals
    // selected, and without this test the row that has just failed would be tried again.
    if (next > selected && ConnectSelected(next)) return;
  }
  Wizard().GoToFinalPage(5);
}

void PageMigrationPortSelect::OnProgress(int, const LoaderProgress& record) {
  if (record.kind != LoaderProgress::kTaskStarted) return;
  const UINT id = ConnectionTextId(record.taskId);
  if (id == 0) return;
  std::string status = StringText(id);
  const int selected = control(8001).GetCurSel();
  int port = 0;
  uint32_t pin = 0;
  // While detecting, the status is preceded by the text of the row being tried, since the
  // selection can move on without the user.
  if (m_detect && ParseEntry(selected, &port, &pin)) {
    const std::string entry = winlayer::NarrowAnsi(control(8001).GetItemText(selected));
    status = FormattedStringText(6138, {platform::MessageInsert::Text(entry.c_str())}) + status;
  }
  control(8060).SetTextA(status);
  control(8060).Show(true);
}

// --- Monitor reports ---

void PageMigrationPortSelect::device_attached(IDevice* device) {
  if (!device || device->transport() != desktop_device_connection::TRANSPORT_USB) return;
  HWND window = window_.load();
  if (!window) return;
  auto* report = new DeviceReport;
  report->pin = device->pin();
  const char16_t* guid = device->guid();
  report->guid = guid ? guid : u"";
  // Ownership goes with the message: WindowProc deletes a delivered report, so the deleter passed
  // here must run only for one that is not delivered.
  winlayer::PostWindowMessage(window, kWmDeviceAttached, 0, reinterpret_cast<LPARAM>(report),
                              [report] { delete report; });
}

void PageMigrationPortSelect::device_detached(IDevice* device) {
  if (!device || device->transport() != desktop_device_connection::TRANSPORT_USB) return;
  HWND window = window_.load();
  if (!window) return;
  winlayer::PostWindowMessage(window, kWmDeviceDetached, device->pin(), 0);
}

LRESULT PageMigrationPortSelect::WindowProc(UINT message, WPARAM wParam, LPARAM lParam, bool* handled) {
  if (message == kWmDeviceAttached) {
    *handled = true;
    std::unique_ptr<DeviceReport> report(reinterpret_cast<DeviceReport*>(lParam));
    if (report) OnDeviceAttached(report->pin, report->guid);
    return 0;
  }
  if (message == kWmDeviceDetached) {
    *handled = true;
    OnDeviceDetached(static_cast<uint32_t>(wParam));
    return 0;
  }
  return MigrationWizardPage::WindowProc(message, wParam, lParam, handled);
}

void PageMigrationPortSelect::OnDeviceAttached(uint32_t pin, const std::u16string& guid) {
  winlayer::Control list = control(8001);
  const std::u16string text = EntryText(pin);
  for (int i = 0; i < list.GetCount(); ++i)
    if (list.GetItemText(i) == text) return;
  selecting_ = true;
  list.InsertString(0, text);
  selecting_ = false;
  // The search starts over at the top, so a fitting new device takes the selection from the row
  // selected before.
  SelectMatchingEntry(0);
  m_pinToGuid[pin] = guid;
  if (IsCurrent()) UpdateOriginalDeviceWarning();
}

void PageMigrationPortSelect::OnDeviceDetached(uint32_t pin) {
  winlayer::Control list = control(8001);
  const std::u16string text = EntryText(pin);
  int found = -1;
  for (int i = 0; i < list.GetCount() && found < 0; ++i)
    if (list.GetItemText(i) == text) found = i;
  if (found < 0) return;
  m_pinToGuid.erase(pin);
  // Both are read before the deletion, which moves the later rows up.
  const bool wasSelected = list.GetCurSel() == found;
  const bool wasLast = found == list.GetCount() - 1;
  selecting_ = true;
  list.DeleteString(found);
  // As the platform's list: nothing is selected once the selected item
  // went.
  if (wasSelected) list.SetCurSel(-1);
  selecting_ = false;
  // The search goes on from the row that moved into the gap, or from the one above when the last
  // row went. In a list of 3, losing selected row 2 starts at 1; losing an only row starts at -1,
  // which selects nothing.
  if (wasSelected) SelectMatchingEntry(wasLast ? found - 1 : found);
  UpdateOriginalDeviceWarning();
  // Has to follow the call above, which turns Next on for the old device even when the list is
  // empty.
  if (IsCurrent() && list.GetCount() == 0) SetButtons(winlayer::PSWIZB_BACK);
}
