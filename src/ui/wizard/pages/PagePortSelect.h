#pragma once
// Dialog 7007: the user chooses the device to load. The page lists the USB
// devices the device manager reports and keeps the list current through a
// device monitor of its own, stores the chosen connection in the engine and
// starts the connection; while the engine connects it stays shown with its
// buttons off. With "Detect" checked, a failed connection moves on to the
// next entry.
//
// The monitor's notifications run on the monitor's thread: they post a
// copy of the device's PIN, identity and transport to the page's window
// and keep no device. The list and the PIN-to-identity map are touched on
// the user-interface thread only, in arrival order. The page being
// destroyed gives the device manager its automatic handling back, stops
// its monitor, and drops notifications still queued.

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "device_connection/DeviceInterfaces.h"
#include "foundation/managed/ManagedObject.h"
#include "ui/wizard/LoaderWizardPage.h"

class PagePortSelect : public LoaderWizardPage, public desktop_device_connection::IDeviceMonitorNotify {
 public:
  // A device's attach or detach, posted by the monitor's thread.
  static constexpr UINT kWmDeviceChange = win::WM_USER + 60;
  static constexpr int kList = 8001;
  static constexpr int kDetect = 8061;
  static constexpr int kStatus = 8060;

  explicit PagePortSelect(WizardHeaderFont* headerFont);
  ~PagePortSelect() override;

  // "USB-PIN: %X", or "USB-PIN: UNKNOWN" for PIN 0.
  static std::u16string EntryText(uint32_t pin);

  // --- For the sheet ---
  // The connection failed with result 5 while this page was current.
  void TryNextEntry();
  // The connection succeeded while this page or the password page was
  // current: the device manager's automatic handling comes back on.
  void ResumeDeviceManager();

  // The entry's port (0 when the text after its first three characters
  // reads no number) and PIN; false when there is no such entry.
  bool ParseEntry(int index, int* port, uint32_t* pin) const;
  // The same read of an entry's text (the device-switch wizard's port page
  // lists its entries the same way).
  static void ParseEntryText(const std::string& text, int* port, uint32_t* pin);
  // Stores the entry's connection in the engine and starts connecting
  // (after the dial-up check); true when the engine started.
  bool ConnectSelected(int index);

  bool IsPaused() const { return paused_; }
  bool IsDetect() const { return detect_; }
  const std::map<uint32_t, std::u16string>& Identities() const { return identities_; }
  int TryNextEntryCalls() const { return tryNextEntryCalls_; }
  int ResumeDeviceManagerCalls() const { return resumeCalls_; }

  // --- Page ---
  void OnInitDialog() override;
  intptr_t OnSetActive() override;
  intptr_t OnWizardNext() override;
  intptr_t OnWizardBack() override { return 0; }
  intptr_t OnQueryCancel() override;
  void OnCommand(int controlId, int code) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam, bool* handled) override;

  // --- Device monitor (its own thread) ---
  void device_attached(desktop_device_connection::IDevice* device) override;
  void device_detached(desktop_device_connection::IDevice* device) override;

 protected:
  // The connection attempt being made, in control 8060.
  void OnProgress(int operation, const LoaderProgress& record) override;

 private:
  struct DeviceChange {
    bool attached = false;
    uint32_t pin = 0;
    std::u16string identity;
    uint32_t transport = 0;
  };
  void Post(desktop_device_connection::IDevice* device, bool attached);
  void OnDeviceAttached(const DeviceChange& change);
  void OnDeviceDetached(const DeviceChange& change);
  // Back only, and no Detect, when the list is empty; Back and Next else.
  void OfferButtons();
  int FindEntry(const std::u16string& text) const;
  bool IsCurrent() const;

  managed_object_ptr<desktop_device_connection::IDeviceMonitor> monitor_;
  bool paused_ = false;
  bool detect_ = false;
  std::map<uint32_t, std::u16string> identities_;
  // The window the monitor's thread posts to; null once the page goes.
  std::atomic<HWND> window_{nullptr};
  int tryNextEntryCalls_ = 0;
  int resumeCalls_ = 0;
};
