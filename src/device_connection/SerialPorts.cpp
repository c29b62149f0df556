/*
 * Reads the serial links out of the device manager's property bag and changes one through its
 * serial links interface. Listing takes the port numbers from the "COMPORTS" text, then looks up
 * each port's settings under names built from its number, and returns them as a list of fixed
 * snapshots. Both operations create their own device manager object for the call and answer 15
 * when it can't be had. A snapshot doesn't follow later changes, so a caller lists again to see
 * them.
 */
#include "device_connection/SerialPorts.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "device_connection/DeviceManagerAccess.h"
#include "logging/debuglog/DebugLog.h"
#include "platform/com/Apartment.h"
#include "platform/com/Bstr.h"
#include "platform/devmgr/DeviceManagerInterfaces.h"

using desktop_device_connection::ISerialPort;
using desktop_device_connection::ISerialPorts;
using win::ComPtr;

namespace {

class ISerialPortImpl : public IManagedObjectImpl<ISerialPort> {
 public:
  ISerialPortImpl(uint32_t port, int32_t speed, bool enabled, bool usbToSerial)
      : port_(port), speed_(speed), enabled_(enabled), usbToSerial_(usbToSerial) {}
  uint32_t port() override { return port_; }
  int32_t speed() override { return speed_; }
  bool enabled() override { return enabled_; }
  bool usb_to_serial() override { return usbToSerial_; }

 private:
  const uint32_t port_;
  const int32_t speed_;
  const bool enabled_;
  const bool usbToSerial_;
};

class ISerialPortsImpl : public IManagedObjectImpl<ISerialPorts> {
 public:
  ~ISerialPortsImpl() override {
    for (ISerialPort* p : ports_) p->Release();
  }
  // Takes over the caller's reference without adding one; the destructor gives it back.
  void add(ISerialPort* port) { ports_.push_back(port); }
  ISerialPort* item(uint32_t index) override {
    if (index >= ports_.size()) return nullptr;
    ports_[index]->AddRef();
    return ports_[index];
  }
  uint32_t count() override { return static_cast<uint32_t>(ports_.size()); }

 private:
  std::vector<ISerialPort*> ports_;
};

// Widens char by char with no decoding, which is enough for the plain ASCII property names built
// below.
std::u16string Wide(const char* text) { return std::u16string(text, text + std::char_traits<char>::length(text)); }

class ISerialPortManagerImpl : public IManagedObjectImpl<desktop_device_connection::ISerialPortManager> {
 public:
  int32_t get_serial_ports(ISerialPorts** ports) override {
    if (!ports) return 8;
    *ports = nullptr;
    ComPtr<IQorDeviceManager> manager;
    if (!_get_device_manager(manager.Receive())) return 15;
    ComPtr<IQorPropertyBag> bag;
    BSTR text = nullptr;
    if (win::FAILED(manager->GetProperties(bag.Receive())) || win::FAILED(bag->GetText(u"COMPORTS", &text)))
      return 15;
    std::u16string list = text ? std::u16string(text) : std::u16string();
    win::SysFreeString(text);
    // An empty text leaves *ports null with result 0, whereas a text whose entries are all skipped
    // gives a list object with a count of 0. Callers have to test the pointer as well as the
    // result.
    if (list.empty()) return 0;
    auto* made = new ISerialPortsImpl;
    size_t start = 0;
    // An entry counts once its ';' is found. For "3;12;" the first ';' is at 1 and gives port 3,
    // the next search starts at 2, finds 4 and gives port 12, and the search from 5 finds nothing
    // and ends the loop.
    for (size_t end = list.find(u';'); end != std::u16string::npos; start = end + 1, end = list.find(u';', start)) {
      std::string digits;
      // A character outside ASCII becomes '?', where atoi stops, so it can't turn into a digit by
      // being cut down to a char.
      for (size_t i = start; i < end; ++i) digits.push_back(list[i] < 0x80 ? static_cast<char>(list[i]) : '?');
      int port = std::atoi(digits.c_str());
      char name[64];
      LONG enabled = 0, speed = 0, usb = 0;
      std::snprintf(name, sizeof name, "LINKS::COMPORT%d::ENABLED", port);
      // A port without a readable ENABLED or SPEED value is left out, and the loop goes on with
      // the next entry. The test is for S_OK itself, so other success codes skip the port too.
      if (bag->GetLong(Wide(name).c_str(), &enabled) != win::S_OK) continue;
      std::snprintf(name, sizeof name, "LINKS::COMPORT%d::SPEED", port);
      if (bag->GetLong(Wide(name).c_str(), &speed) != win::S_OK) continue;
      std::snprintf(name, sizeof name, "LINKS::COMPORT%d::USBTOSERIAL", port);
      // This value is optional: when it can't be read the port is still listed, as not USB to
      // serial.
      bool usbToSerial = bag->GetLong(Wide(name).c_str(), &usb) == win::S_OK && usb != 0;
      made->add(new ISerialPortImpl(static_cast<uint32_t>(port), speed, enabled != 0, usbToSerial));
    }
    *ports = made;
    return 0;
  }

  int32_t configure_serial_port(bool enabled, uint32_t port, int32_t speed, bool usbToSerial) override {
    ComPtr<IQorDeviceManager> manager;
    if (!_get_device_manager(manager.Receive())) return 15;
    ComPtr<IQorSerialLinks> links;
    if (win::FAILED(manager->QueryInterface(win::IID_IQorSerialLinks, reinterpret_cast<void**>(links.Receive()))))
      return 15;
    // True is passed as -1, the value COM uses for a true VARIANT_BOOL.
    HRESULT hr = links->SetLink(static_cast<LONG>(port), enabled ? -1 : 0, speed, usbToSerial ? -1 : 0);
    return win::SUCCEEDED(hr) ? 0 : 15;
  }

 private:
  // A thread without an apartment joins the multithreaded one and stays.
  static bool _get_device_manager(IQorDeviceManager** manager) {
    if (!platform::IsComInitialized()) win::CoInitializeEx(nullptr, win::COINIT_MULTITHREADED);
    HRESULT hr = CreateQorDeviceManager(manager);
    if (win::FAILED(hr)) {
      DebugLog(1, "[ISerialPortManagerImpl::_get_device_manager] Error creating QORDeviceManager. Error: %X", hr);
      return false;
    }
    return true;
  }
};

}  // namespace

// A null argument is accepted and creates nothing.
int32_t create_serial_port_manager(desktop_device_connection::ISerialPortManager** manager) {
  if (manager) *manager = new (std::nothrow) ISerialPortManagerImpl;
  return 0;
}
