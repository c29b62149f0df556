#pragma once
// Dialog 7036: the attached USB devices, newest at the top; connects the
// engine to the chosen one, for the old device and again for the new one,
// where the old device is refused. Its device monitor lives from the
// wizard's construction to its destruction and keeps the device manager's
// property 4097 off meanwhile.
//
// Attach and detach reports come on the monitor's thread; they are queued
// to the user-interface thread, which alone touches the list and
// m_pinToGuid.

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "device_connection/DeviceInterfaces.h"
#include "foundation/managed/ManagedObject.h"
#include "ui/dialogs/BuddyIcon.h"
#include "ui/switchwizard/MigrationWizardPage.h"

class PageMigrationPortSelect : public MigrationWizardPage, public desktop_device_connection::IDeviceMonitorNotify {
 public:
  // The queued monitor reports (page messages).
  static constexpr UINT kWmDeviceAttached = win::WM_USER + 20;
  static constexpr UINT kWmDeviceDetached = win::WM_USER + 21;

  explicit PageMigrationPortSelect(WizardHeaderFont* headerFont);
  ~PageMigrationPortSelect() override;

  void OnInitDialog() override;
  void OnDestroy() override;
  intptr_t OnSetActive() override;
  intptr_t OnWizardNext() override;
  intptr_t OnWizardBack() override;
  void OnCommand(int controlId, int code) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam, bool* handled) override;

  // The last connection failed with result 5.
  void TryNextEntry();
  void SelectMatchingEntry(int start);
  void UpdateOriginalDeviceWarning();
  void OnSelChange();
  bool ConnectSelected(int index);
  // The entry's serial port (0 for a USB entry) and PIN.
  bool ParseEntry(int index, int* port, uint32_t* pin) const;
  // "USB-PIN: %X", or "USB-PIN: UNKNOWN" for PIN 0.
  static std::u16string EntryText(uint32_t pin);

  // IDeviceMonitorNotify (the monitor's thread).
  void device_attached(desktop_device_connection::IDevice* device) override;
  void device_detached(desktop_device_connection::IDevice* device) override;

  // The user-interface thread's part of the reports.
  void OnDeviceAttached(uint32_t pin, const std::u16string& guid);
  void OnDeviceDetached(uint32_t pin);

  managed_object_ptr<desktop_device_connection::IDeviceMonitor> m_monitor;
  bool m_managerPaused = false;
  std::map<uint32_t, std::u16string> m_pinToGuid;
  bool m_detect = false;
  BuddyIcon m_warningIcon;

 protected:
  void OnProgress(int operation, const LoaderProgress& record) override;

 private:
  bool IsCurrent() const;
  // The entry's PIN, or 0.
  uint32_t EntryPin(int index) const;
  // Selection changes the page makes itself are not the user's.
  void Select(int index);
  std::atomic<HWND> window_{nullptr};
  bool selecting_ = false;
  bool activating_ = false;
};
