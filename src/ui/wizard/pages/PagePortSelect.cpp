/*
 * Feeds one list from two sources, a scan when the dialog is made and the attach and detach
 * messages of the monitor, and turns the selected entry back into connection parameters. The entry
 * text is the key throughout: it finds duplicates, and its PIN is parsed out again to look up the
 * identity. Next starts a connection through ConnectSelected, and TryNextEntry does the same for
 * the following entry while Detect is on. A pause of the device manager, set before the scan, is
 * ended by ResumeDeviceManager.
 */
#include "ui/wizard/pages/PagePortSelect.h"

#include <QtWidgets/QWidget>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "loader/engine/Loader.h"
#include "platform/window/MessageBox.h"
#include "ui/connection/DeviceConnectionLookup.h"
#include "ui/dialogs/StringTexts.h"
#include "ui/winlayer/AnsiText.h"
#include "ui/winlayer/DialogService.h"
#include "ui/winlayer/PropertySheet.h"
#include "ui/wizard/LoaderWizard.h"

namespace {

using desktop_device_connection::IDevice;
using desktop_device_connection::IDevices;
using desktop_device_connection::TRANSPORT_USB;

constexpr int kFinalPage = 7012;

std::string Narrow(const std::u16string& text) { return winlayer::NarrowAnsi(text); }

}  // namespace

PagePortSelect::PagePortSelect(WizardHeaderFont* headerFont) : LoaderWizardPage(headerFont, 7007, 6017, 6018) {}

PagePortSelect::~PagePortSelect() {
  // Notifications from now on, and those queued, are dropped.
  window_ = nullptr;
  // This needs the live monitor to hand the flag back, so it runs before the stop and the reset.
  ResumeDeviceManager();
  if (monitor_) monitor_->stop_monitor();
  monitor_.reset();
}

std::u16string PagePortSelect::EntryText(uint32_t pin) {
  if (pin == 0) return u"USB-PIN: UNKNOWN";
  char text[32];
  std::snprintf(text, sizeof text, "USB-PIN: %X", pin);
  return winlayer::WidenAnsi(text);
}

// --- The device list ---

void PagePortSelect::OnInitDialog() {
  LoaderWizardPage::OnInitDialog();
  window_ = Handle();
  // A window made again starts from a new monitor.
  if (monitor_) {
    // The old monitor gets its flag back here because paused_ is cleared below, after which
    // ResumeDeviceManager would do nothing.
    if (paused_) monitor_->set_manager_flag(true);
    monitor_->stop_monitor();
    monitor_.reset();
  }
  paused_ = false;
  identities_.clear();
  if (create_device_monitor(this, &monitor_) != 0 || !monitor_) {
    monitor_.reset();
    return;
  }
  // Starting before the scan leaves no gap between the two; a device seen by both arrives a second
  // time as a message, and FindEntry drops it.
  monitor_->start_monitor();
  const ConnectParams& given = GetLoader()->GetConnectParams();
  // The manager is paused only when the engine's record names no device: kind 0, serial port 0 or
  // USB PIN 0.
  const bool noDevice = given.kind == 0 || (given.kind == ConnectParams::kSerial && given.port == 0) ||
                        (given.kind == ConnectParams::kUsb && given.pin == 0);
  if (noDevice) {
    paused_ = true;
    monitor_->set_manager_flag(false);
  }
  winlayer::Control list = control(kList);
  managed_object_ptr<IDevices> devices;
  if (monitor_->get_devices_by_transport(TRANSPORT_USB, &devices) == 0 && devices) {
    for (uint32_t i = 0; i < devices->count(); ++i) {
      managed_object_ptr<IDevice> device(devices->item(i));
      if (!device) continue;
      const std::u16string text = EntryText(device->pin());
      // Devices with PIN 0 read the same, UNKNOWN, so they share one entry.
      if (FindEntry(text) >= 0) continue;
      list.InsertString(0, text);
      const char16_t* guid = device->guid();
      identities_[device->pin()] = guid ? guid : u"";
    }
  }
  if (list.GetCount() > 0) list.SetCurSel(0);
}

int PagePortSelect::FindEntry(const std::u16string& text) const {
  winlayer::Control list = control(kList);
  for (int i = 0; i < list.GetCount(); ++i)
    if (list.GetItemText(i) == text) return i;
  return -1;
}

bool PagePortSelect::IsCurrent() const { return Wizard().CurrentPage() == this; }

void PagePortSelect::OfferButtons() {
  const bool empty = control(kList).GetCount() == 0;
  control(kDetect).Enable(!empty);
  Wizard().SetWizButtons(empty ? winlayer::PSWIZB_BACK : winlayer::PSWIZB_BACK | winlayer::PSWIZB_NEXT);
}

void PagePortSelect::device_attached(IDevice* device) { Post(device, true); }
void PagePortSelect::device_detached(IDevice* device) { Post(device, false); }

void PagePortSelect::Post(IDevice* device, bool attached) {
  // Loaded once, so the null test and the post use the same handle even if the destructor clears
  // the member in between.
  const HWND window = window_.load();
  if (!device || !window) return;
  auto* change = new DeviceChange;
  change->attached = attached;
  change->pin = device->pin();
  const char16_t* guid = device->guid();
  change->identity = guid ? guid : u"";
  change->transport = device->transport();
  // The message owns the record from here: WindowProc frees it on arrival, and the callback is
  // there for a message that is never delivered.
  winlayer::PostWindowMessage(window, kWmDeviceChange, 0, reinterpret_cast<LPARAM>(change), [change] { delete change; });
}

LRESULT PagePortSelect::WindowProc(UINT message, WPARAM wParam, LPARAM lParam, bool* handled) {
  if (message != kWmDeviceChange) return LoaderWizardPage::WindowProc(message, wParam, lParam, handled);
  *handled = true;
  std::unique_ptr<DeviceChange> change(reinterpret_cast<DeviceChange*>(lParam));
  if (!change || change->transport != TRANSPORT_USB || !Window()) return 0;
  if (change->attached)
    OnDeviceAttached(*change);
  else
    OnDeviceDetached(*change);
  return 0;
}

void PagePortSelect::OnDeviceAttached(const DeviceChange& change) {
  const std::u16string text = EntryText(change.pin);
  if (FindEntry(text) >= 0) return;
  winlayer::Control list = control(kList);
  list.InsertString(0, text);
  list.SetCurSel(0);
  identities_[change.pin] = change.identity;
  if (IsCurrent()) OfferButtons();
}

void PagePortSelect::OnDeviceDetached(const DeviceChange& change) {
  const int index = FindEntry(EntryText(change.pin));
  if (index < 0) return;
  identities_.erase(change.pin);
  winlayer::Control list = control(kList);
  const bool selected = list.GetCurSel() == index;
  list.DeleteString(index);
  // Selects the entry that moved up into the gap, or else the new last one: of three entries,
  // deleting index 1 selects 1, and deleting index 2 selects 1 as well.
  if (selected && list.GetCount() > 0) list.SetCurSel(index < list.GetCount() ? index : index - 1);
  if (IsCurrent() && list.GetCount() == 0) OfferButtons();
}

// --- The page ---

intptr_t PagePortSelect::OnSetActive() {
  OfferButtons();
  winlayer::Control status = control(kStatus);
  status.SetText(u"");
  status.Show(false);
  if (QWidget* window = Window()) window->setEnabled(true);
  return 0;
}

void PagePortSelect::OnCommand(int controlId, int code) {
  if (controlId == kDetect && code == winlayer::BN_CLICKED) detect_ = control(kDetect).GetCheck() == winlayer::BST_CHECKED;
}

intptr_t PagePortSelect::OnWizardNext() {
  winlayer::Control list = control(kList);
  // Detect starts at the top, since TryNextEntry only moves down from the selection.
  if (detect_) list.SetCurSel(0);
  if (ConnectSelected(list.GetCurSel())) {
    if (QWidget* window = Window()) window->setEnabled(false);
    Wizard().SetWizButtons(0);
    return -1;
  }
  // The final page shows its default failure.
  ResumeDeviceManager();
  return kFinalPage;
}

intptr_t PagePortSelect::OnQueryCancel() {
  GetLoader()->Cancel();
  return 0;
}

bool PagePortSelect::ParseEntry(int index, int* port, uint32_t* pin) const {
  winlayer::Control list = control(kList);
  if (index < 0 || index >= list.GetCount()) return false;
  ParseEntryText(Narrow(list.GetItemText(index)), port, pin);
  return true;
}

// *pin is written only when no port was read and the text holds "PIN:", so callers set it
// beforehand. "COM3" gives port 3. In "USB-PIN: 2100000A" the text after three characters starts
// with "-PIN", which reads as 0, and the hexadecimal digits after the marker become the PIN.
// UNKNOWN reads as PIN 0.
void PagePortSelect::ParseEntryText(const std::string& text, int* port, uint32_t* pin) {
  *port = 0;
  // The number after "COM"; a shorter text gives none.
  if (text.size() > 3) *port = std::atoi(text.c_str() + 3);
  if (*port != 0) return;
  const size_t marker = text.find("PIN:");
  if (marker != std::string::npos) *pin = static_cast<uint32_t>(std::strtoul(text.c_str() + marker + 4, nullptr, 16));
}

bool PagePortSelect::ConnectSelected(int index) {
  int port = 0;
  uint32_t pin = 0;
  if (!ParseEntry(index, &port, &pin)) return false;
  Loader& engine = *GetLoader();
  ConnectParams params = engine.GetConnectParams();
  if (port < 1) {
    params.kind = ConnectParams::kUsb;
    params.port = 0;
    params.pin = pin;
    auto found = identities_.find(pin);
    // A PIN without a map entry gets an empty identity, so none is left over from an earlier
    // choice.
    params.deviceGuid = found != identities_.end() ? found->second : std::u16string();
  } else {
    params.kind = ConnectParams::kSerial;
    params.port = port;
  }
  engine.SetConnectParams(params);
  for (;;) {
    // The check runs again after each Retry, so the user can change the modem setting and go on;
    // Cancel counts as not started.
    if (!IsDeviceModemEnabled(engine.GetConnectParams())) return engine.ConnectDevice() == 1;
    const int answer = winlayer::Dialogs().MessageBox(Handle(), StringTextW(6285), StringTextW(6284),
                                                      win::MB_RETRYCANCEL | win::MB_ICONEXCLAMATION);
    if (answer != win::IDRETRY) return false;
  }
}

void PagePortSelect::TryNextEntry() {
  ++tryNextEntryCalls_;
  winlayer::Control list = control(kList);
  const int next = list.GetCurSel() + 1;
  // With nothing selected (-1) next is 0 and the search ends, as it does past the last entry. An
  // entry that does not start also leads to the final page, without a try of those below it.
  if (detect_ && next > 0 && next < list.GetCount()) {
    list.SetCurSel(next);
    if (ConnectSelected(next)) return;
  }
  Wizard().GoToFinalPage(5);
}

void PagePortSelect::ResumeDeviceManager() {
  ++resumeCalls_;
  if (!paused_) return;
  paused_ = false;
  if (monitor_) monitor_->set_manager_flag(true);
}

void PagePortSelect::OnProgress(int, const LoaderProgress& record) {
  if (record.kind != LoaderProgress::kTaskStarted) return;
  const UINT id = ConnectionTextId(record.taskId);
  if (id == 0) return;
  std::string text = StringText(id);
  if (detect_) {
    // While detecting, the entry being tried is put before the task text, since the selection
    // moves without the user.
    const std::string entry = Narrow(control(kList).GetItemText(control(kList).GetCurSel()));
    text = FormattedStringText(6138, {platform::MessageInsert::Text(entry.c_str())}) + text;
  }
  winlayer::Control status = control(kStatus);
  status.SetTextA(text);
  status.Show(true);
}
