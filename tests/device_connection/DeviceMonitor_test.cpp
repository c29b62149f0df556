/*
 * Runs the device monitor against simulated devices and checks the devices it lists, the attach
 * and detach callbacks it makes, and the numeric codes its calls return. The fixture keeps one
 * monitor: Start creates and starts it, and tests that need another order of calls create it
 * themselves. Devices made before Start are picked up by starting, later ones through events, and
 * Eventually polls because callbacks do not come at a fixed moment. Some tests skip the simulator
 * and call the monitor's event sink directly, or write the registry settings that the monitor
 * reads.
 */
#include "device_connection/DeviceMonitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "device_connection/DeviceInterfaces.h"
#include "foundation/registry/Registry.h"
#include "platform/com/Bstr.h"
#include "platform/devsim/DeviceSimTestSupport.h"

using desktop_device_connection::IDevice;
using desktop_device_connection::IDeviceMonitor;
using desktop_device_connection::IDevices;
using devsim_test::Eventually;

namespace {

// Keeps pins rather than device pointers, so nothing here prolongs a device's life. The mutex lets
// a test poll the counts while a callback is appending.
class CountingNotify : public desktop_device_connection::IDeviceMonitorNotify {
 public:
  void device_attached(IDevice* device) override {
    std::lock_guard<std::mutex> hold(lock);
    attached.push_back(device->pin());
  }
  void device_detached(IDevice* device) override {
    std::lock_guard<std::mutex> hold(lock);
    detached.push_back(device->pin());
    // By the time the detach callback runs, the device must already say that it is gone.
    EXPECT_FALSE(device->is_attached());
  }
  size_t Attached() {
    std::lock_guard<std::mutex> hold(lock);
    return attached.size();
  }
  size_t Detached() {
    std::lock_guard<std::mutex> hold(lock);
    return detached.size();
  }
  std::mutex lock;
  std::vector<uint32_t> attached, detached;
};

class DeviceMonitorTest : public devsim_test::SimulatorFixture {
 protected:
  void TearDown() override {
    // The monitor is dropped before the base class tears down, so it never outlives the simulator
    // set up around it.
    monitor.reset();
    devsim_test::SimulatorFixture::TearDown();
  }
  // An ASSERT in a helper returns from the helper only; the calling test carries on after a failed
  // Start.
  void Start(CountingNotify* notify = nullptr) {
    ASSERT_EQ(create_device_monitor(notify, &monitor), 0);
    ASSERT_EQ(monitor->start_monitor(), 0);
  }
  // The code of get_device is dropped, so callers judge by the pointer alone.
  managed_object_ptr<IDevice> Find(uint32_t pin) {
    managed_object_ptr<IDevice> device;
    monitor->get_device(pin, 0, &device);
    return device;
  }
  // Hands one event with a single positional argument straight to the sink, without the simulator.
  // The parameters point at the by-value copy of arg, which lives until Invoke returns.
  static HRESULT Event(IDeviceMonitorImpl* impl, DISPID id, VARIANT arg) {
    DISPPARAMS params{&arg, nullptr, 1, 0};
    return impl->event_sink()->Invoke(id, win::IID_NULL, win::LOCALE_SYSTEM_DEFAULT, win::DISPATCH_METHOD, &params,
                                      nullptr, nullptr, nullptr);
  }
  managed_object_ptr<IDeviceMonitor> monitor;
};

TEST_F(DeviceMonitorTest, DevicesDescribeThemselves) {
  auto sim = Make("one", 0x1FFFFFFF, devsim::DeviceMode::Os, [](devsim::DeviceIdentity& id) {
    id.coreAppVersion = 0x1234;  // reported as 0x3412
    id.modem = true;
    id.port = 4;
  });
  Start();
  auto device = Find(0x1FFFFFFF);
  ASSERT_TRUE(device);
  uint16_t version = 0;
  EXPECT_EQ(device->core_app_version(&version), 0);
  // The two bytes are swapped back on the way: the reported 0x3412 comes out as 0x1234 again.
  EXPECT_EQ(version, 0x1234);
  uint32_t value = 0;
  EXPECT_EQ(device->extended_property(u"MODEM_ENABLED", &value), 0);
  EXPECT_EQ(value, 1u);
  EXPECT_EQ(device->extended_property(u"Serial_Port", &value), 0);
  EXPECT_EQ(value, 4u);
  // The identity has a field called modem, but that is no property name, so the call gives 8.
  EXPECT_EQ(device->extended_property(u"modem", &value), 8);
  EXPECT_EQ(std::u16string(device->guid()), u"{1FFFFFFF-0000-4000-8000-000000000001}");
  EXPECT_TRUE(device->is_attached());
  managed_object_ptr<managed_objects::IBinaryStream> metrics;
  EXPECT_EQ(device->bootrom_metrics(&metrics), 8);  // none recorded
  EXPECT_EQ(device->enable_serial_bypass(true), 0);

  // No vendor id: the registry is read on every call until it has one.
  EXPECT_EQ(device->vendor_id(&value), 18);
  // The settings key is named after the pin, here in decimal: 0x1FFFFFFF is 536870911.
  Registry key("Software\\Orvanta\\Device Manager\\Device Settings\\536870911", true, false);
  ASSERT_TRUE(key.Create());
  ASSERT_TRUE(key.SetDword("VendorID", 0x77));
  EXPECT_EQ(device->vendor_id(&value), 0);
  EXPECT_EQ(value, 0x77u);
}

TEST_F(DeviceMonitorTest, HexadecimalKeyForHighPins) {
  Make("high", 0x2A3B4C5D);
  Start();
  // This pin lies above 0x1FFFFFFF, and its key is named by the hexadecimal digits without a
  // prefix. With the decimal key of the test before, both forms are covered.
  Registry key("Software\\Orvanta\\Device Manager\\Device Settings\\2A3B4C5D", true, false);
  ASSERT_TRUE(key.Create());
  ASSERT_TRUE(key.SetDword("VendorID", 5));
  uint32_t value = 0;
  EXPECT_EQ(Find(0x2A3B4C5D)->vendor_id(&value), 0);
  EXPECT_EQ(value, 5u);
}

TEST_F(DeviceMonitorTest, SerialDeviceHasNoTransportAndListsEnd) {
  // Connector 1 is what makes this device serial; the query for transport 1 below has to find it
  // and leave the USB one out.
  Make("serial", 0x300, devsim::DeviceMode::Os, [](devsim::DeviceIdentity& id) { id.connector = 1; });
  Make("usb", 0x301);
  Start();
  auto serial = Find(0x300);
  managed_object_ptr<desktop_device_connection::ITransport> transport;
  // A serial device refuses with 20 and leaves the pointer empty, while the same channel name
  // works on the USB device.
  EXPECT_EQ(serial->acquire_transport(u"QOR_DFTP", &transport), 20);
  EXPECT_FALSE(transport);
  managed_object_ptr<desktop_device_connection::ITransport> usb;
  EXPECT_EQ(Find(0x301)->acquire_transport(u"QOR_DFTP", &usb), 0);
  EXPECT_TRUE(usb);
  managed_object_ptr<IDevices> all;
  ASSERT_EQ(monitor->get_devices(&all), 0);
  ASSERT_EQ(all->count(), 2u);
  // Index 2 is one past the two entries and gives null instead of failing.
  EXPECT_EQ(all->item(2), nullptr);
  managed_object_ptr<IDevices> serials;
  ASSERT_EQ(monitor->get_devices_by_transport(1, &serials), 0);
  EXPECT_EQ(serials->count(), 1u);
  managed_object_ptr<IDevice> first;
  // Pin 0 asks for no particular device. 0x300 was made before 0x301 and is the one returned.
  ASSERT_EQ(monitor->get_device(0, 0, &first), 0);
  EXPECT_EQ(first->pin(), 0x300u);  // lowest handle
  managed_object_ptr<IDevice> none;
  EXPECT_EQ(monitor->get_device(0x999, 0, &none), 20);
  EXPECT_EQ(monitor->get_device(0, 0, nullptr), 8);
}

TEST_F(DeviceMonitorTest, EventsAttachOnceAndIgnoreStrangers) {
  CountingNotify notify;
  Make("first", 0x400);
  Start(&notify);
  ASSERT_TRUE(Eventually([&] { return notify.Attached() == 1; }));
  // The event sink is reached through the implementation's interface, not through IDeviceMonitor.
  auto* impl = dynamic_cast<IDeviceMonitorImpl*>(monitor.get());
  auto sim = Make("second", 0x401);
  ASSERT_TRUE(Eventually([&] { return notify.Attached() == 2; }));
  VARIANT handle;
  handle.vt = win::VT_I4;
  handle.lVal = static_cast<LONG>(sim->Handle());
  EXPECT_EQ(Event(impl, 1, handle), win::S_OK);  // again: no second device
  VARIANT stranger = handle;
  stranger.lVal = 0x7777;
  // Event 2 is a detach. For a handle that belongs to no device it still succeeds, and it must not
  // reach the notify, or the wait for one detach below would be met too early.
  EXPECT_EQ(Event(impl, 2, stranger), win::S_OK);
  VARIANT text;
  text.vt = win::VT_BSTR;
  text.bstrVal = win::SysAllocString(u"7");
  // The handle must arrive as VT_I4; a string holding a number is not converted.
  EXPECT_EQ(Event(impl, 1, text), win::E_FAIL);
  win::VariantClear(&text);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  EXPECT_EQ(impl->event_sink()->Invoke(2, win::IID_NULL, 0, 0, &none, nullptr, nullptr, nullptr), win::E_FAIL);
  // An unknown id is told apart from a missing argument: 9 gives member not found, although the
  // argument is missing here as well.
  EXPECT_EQ(impl->event_sink()->Invoke(9, win::IID_NULL, 0, 0, &none, nullptr, nullptr, nullptr),
            win::DISP_E_MEMBERNOTFOUND);
  // Event 3 is a question rather than a notice: its answer comes back in the result variant, next
  // to the S_OK of the call itself.
  VARIANT result;
  win::VariantInit(&result);
  VARIANT one = handle;
  one.lVal = 1;
  DISPPARAMS query{&one, nullptr, 1, 0};
  EXPECT_EQ(impl->event_sink()->Invoke(3, win::IID_NULL, 0, 0, &query, &result, nullptr, nullptr), win::S_OK);
  EXPECT_EQ(result.scode, win::S_OK);
  devsim::Simulator::Instance().Detach(sim);
  ASSERT_TRUE(Eventually([&] { return notify.Detached() == 1; }));
  // Looked at after the detach has come through, so a wrong second attach from the repeated event
  // 1 has had time to show.
  EXPECT_EQ(notify.Attached(), 2u);
  managed_object_ptr<IDevices> all;
  monitor->get_devices(&all);
  EXPECT_EQ(all->count(), 1u);
  EXPECT_EQ(monitor->start_monitor(), 13);
}

TEST_F(DeviceMonitorTest, SilentDepartureIsFoundByVerification) {
  // Set before Start, so that the monitor runs its check at the short interval from the beginning.
  set_device_monitor_verify_interval(50);
  CountingNotify notify;
  auto sim = Make("quiet", 0x500);
  Start(&notify);
  ASSERT_TRUE(Eventually([&] { return notify.Attached() == 1; }));
  // The second argument keeps the departure quiet, which leaves the periodic check as the way to
  // notice it.
  devsim::Simulator::Instance().Detach(sim, true);
  ASSERT_TRUE(Eventually([&] { return notify.Detached() == 1; }));
  // The interval is set by a free function, not on one monitor, so it would carry over into later
  // tests.
  set_device_monitor_verify_interval(10000);
}

TEST_F(DeviceMonitorTest, SettingsAndManagerProperties) {
  Registry key("Software\\Orvanta\\Device Manager", true, false);
  ASSERT_TRUE(key.Create());
  ASSERT_TRUE(key.SetDword("SUPPORTBLUETOOTH", 1));
  ASSERT_TRUE(key.SetDword("BLUETOOTHENABLED", 1));
  ASSERT_TRUE(key.SetDword("MODEMPORT", 0));
  // Created without Start, because the first call below must meet a monitor that is not running.
  ASSERT_EQ(create_device_monitor(nullptr, &monitor), 0);
  EXPECT_EQ(monitor->set_manager_value(7), 14);  // not running
  ASSERT_EQ(monitor->start_monitor(), 0);
  uint32_t port = 0;
  // A MODEMPORT of 0 counts as no port and gives 8; the second monitor below reads 3 and succeeds.
  EXPECT_EQ(monitor->get_property(u"MODEM_PORT", &port), 8);
  EXPECT_TRUE(monitor->is_bluetooth_supported(0));
  EXPECT_FALSE(monitor->is_bluetooth_supported(1));
  EXPECT_TRUE(monitor->is_bluetooth_enabled(0));
  // The value is stored under the name 4096 and the flag under 4097, in the same key as the
  // settings. 0xFFFFFFF0 has the top bit set, so it shows that all 32 bits are kept.
  EXPECT_EQ(monitor->set_manager_value(0xFFFFFFF0u), 0);
  EXPECT_EQ(monitor->set_manager_flag(true), 0);
  DWORD stored = 0;
  ASSERT_TRUE(key.Open());
  ASSERT_TRUE(key.GetDword("4096", &stored));
  EXPECT_EQ(stored, 0xFFFFFFF0u);
  ASSERT_TRUE(key.GetDword("4097", &stored));
  EXPECT_EQ(stored, 1u);
  EXPECT_EQ(monitor->stop_monitor(), 0);

  ASSERT_TRUE(key.SetDword("MODEMPORT", 3));
  // A new monitor is created after the change, so the test does not rest on a running one reading
  // its settings again.
  managed_object_ptr<IDeviceMonitor> second;
  create_device_monitor(nullptr, &second);
  ASSERT_EQ(second->start_monitor(), 0);
  EXPECT_EQ(second->get_property(u"modem_port", &port), 0);
  EXPECT_EQ(port, 3u);
}

TEST_F(DeviceMonitorTest, ServerFailuresGiveTheirCodes) {
  create_device_monitor(nullptr, &monitor);
  // One cause at a time: each fault is cleared before the next is set, and the monitor is stopped
  // after each of these failed starts. Otherwise one code could hide another.
  devsim::Controls().noManager3 = true;
  EXPECT_EQ(monitor->start_monitor(), 4);
  monitor->stop_monitor();
  devsim::Controls().noManager3 = false;
  devsim::Controls().adviseFails = true;
  EXPECT_EQ(monitor->start_monitor(), 9);
  monitor->stop_monitor();
  devsim::Controls().adviseFails = false;
  // Comes last, since nothing in this test installs the servers again.
  platform::UninstallDeviceManagerServers(devsim_test::DeviceManagerClass(), devsim_test::UsbManagerClass());
  EXPECT_EQ(monitor->start_monitor(), 4);
}

}  // namespace
