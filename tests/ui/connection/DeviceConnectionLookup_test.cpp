/*
 * Checks how a connection is named and how a device is looked up by PIN, using fake monitors in
 * place of attached devices. Each fake reads a MonitorState that the test keeps a share of, so a
 * test can attach devices or script failures there and afterwards read how many monitors were
 * started and released. Lookups get their monitor from a factory or, in the last test, first from
 * one the caller lends. Kind 1 is a serial connection and kind 2 a USB one; a PIN lookup with kind
 * 0 accepts either.
 */
#include "ui/connection/DeviceConnectionLookup.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "loader/support/EngineFakes.h"

namespace {

// Leaves deviceGuid at its default; a test that needs one sets it afterwards.
ConnectParams Connection(int kind, uint32_t pin, int port = 0) {
  ConnectParams params;
  params.kind = kind;
  params.pin = pin;
  params.port = port;
  return params;
}

class DeviceConnectionLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The transport is left at its default, under which the tests find this device as USB.
    MonitorState::Attached usb;
    usb.pin = 0x2A0F31;
    usb.guid = u"{usb-guid}";
    state->Attach(usb);
    MonitorState::Attached serial;
    serial.pin = 0x1234;
    serial.guid = u"{serial-guid}";
    serial.transport = desktop_device_connection::TRANSPORT_SERIAL;
    serial.serialPort = 3;
    state->Attach(serial);
  }
  DeviceMonitorFactory Factory() {
    // The lambda keeps its own share of the state instead of the fixture's this pointer. It reads
    // createResult when called, so a test can change the result after Factory() has returned.
    auto monitorState = state;
    return [monitorState](desktop_device_connection::IDeviceMonitor** out) {
      *out = nullptr;
      if (monitorState->createResult != 0) return monitorState->createResult;
      *out = new FakeDeviceMonitor(monitorState);
      return 0;
    };
  }

  std::shared_ptr<MonitorState> state = std::make_shared<MonitorState>();
};

// The PIN is printed as uppercase hex without padding, so 0 gives "0", and the port as a decimal
// number. The kinds 0 and 3 give an empty name even with a PIN and a port.
TEST(FormatConnectionNameTest, NamesTheConnectionByItsKind) {
  const struct {
    ConnectParams params;
    const char* name;
  } cases[] = {
      {Connection(1, 0, 4), "COM4"},
      {Connection(2, 0x2A0F31), "USB-PIN: 2A0F31"},
      {Connection(2, 0), "USB-PIN: 0"},
      {Connection(2, 0xFFFFFFFF), "USB-PIN: FFFFFFFF"},
      {Connection(1, 0, 2147483647), "COM2147483647"},
      {Connection(0, 5, 4), ""},
      {Connection(3, 5, 4), ""},
  };
  for (const auto& c : cases) {
    // Filled beforehand to show that the text is replaced, or cleared for an unnamed kind, and not
    // appended to.
    std::string text = "old";
    FormatConnectionName(c.params, &text);
    EXPECT_EQ(text, c.name);
  }
}

TEST_F(DeviceConnectionLookupTest, ModemFlagIsReadOnlyForUsbDevicesWithAPin) {
  // The PIN is that of the attached USB device, so it is the serial kind alone that rules it out.
  EXPECT_FALSE(IsDeviceModemEnabled(Connection(1, 0x2A0F31), Factory()));
  EXPECT_FALSE(IsDeviceModemEnabled(Connection(2, 0), Factory()));
  EXPECT_EQ(state->starts, 0);  // no monitor was made for these

  EXPECT_FALSE(IsDeviceModemEnabled(Connection(2, 0x2A0F31), Factory()));
  state->SetModemFlag(0x2A0F31, 1);
  EXPECT_TRUE(IsDeviceModemEnabled(Connection(2, 0x2A0F31), Factory()));
  // A serial device of that PIN is not looked at over USB.
  state->SetModemFlag(0x1234, 1);
  EXPECT_FALSE(IsDeviceModemEnabled(Connection(2, 0x1234), Factory()));
  EXPECT_FALSE(IsDeviceModemEnabled(Connection(2, 0x9999), Factory()));
  // Every monitor made was released.
  EXPECT_EQ(state->released, state->starts);
}

TEST_F(DeviceConnectionLookupTest, ModemCheckFailsClosedWithoutMonitorOrProperty) {
  // The flag is on, so a false answer below comes from the failure and not from the flag.
  state->SetModemFlag(0x2A0F31, 1);
  state->startResult = 5;
  EXPECT_FALSE(IsDeviceModemEnabled(Connection(2, 0x2A0F31), Factory()));
  // The monitor existed although it did not start, so it still has to be released.
  EXPECT_EQ(state->released, 1);
  // Cleared so that the next false answer is due to the failed creation alone.
  state->startResult = 0;
  state->createResult = 14;
  EXPECT_FALSE(IsDeviceModemEnabled(Connection(2, 0x2A0F31), Factory()));
  state->createResult = 0;

  MonitorState::Attached unreadable;
  unreadable.pin = 0x77;
  unreadable.modemEnabled = 1;
  // The flag is set but cannot be read, which must count as off.
  unreadable.modemReadable = false;
  state->Attach(unreadable);
  EXPECT_FALSE(IsDeviceModemEnabled(Connection(2, 0x77), Factory()));
}

TEST_F(DeviceConnectionLookupTest, FindsTheConnectionOfAPin) {
  ConnectParams out;
  // The input has kind 0 and no port; the result takes its kind, port and GUID from the device
  // found.
  ASSERT_TRUE(FindDeviceSerialPort(Connection(0, 0x1234), &out, Factory()));
  EXPECT_EQ(out.kind, 1);
  EXPECT_EQ(out.port, 3);
  EXPECT_EQ(out.pin, 0x1234u);
  EXPECT_EQ(out.deviceGuid, u"{serial-guid}");

  ConnectParams usb;
  ASSERT_TRUE(FindDeviceSerialPort(Connection(2, 0x2A0F31), &usb, Factory()));
  EXPECT_EQ(usb.kind, 2);
  EXPECT_EQ(usb.deviceGuid, u"{usb-guid}");
  EXPECT_EQ(state->released, state->starts);
}

TEST_F(DeviceConnectionLookupTest, NothingFoundLeavesTheOutputAlone) {
  // Holds values unlike those of either attached device, so a partial write by a failed lookup
  // would show.
  ConnectParams out = Connection(2, 7, 9);
  out.deviceGuid = u"kept";
  // The transport of the input kind must match.
  EXPECT_FALSE(FindDeviceSerialPort(Connection(1, 0x2A0F31), &out, Factory()));
  EXPECT_FALSE(FindDeviceSerialPort(Connection(2, 0x1234), &out, Factory()));
  // A PIN of 0 finds nothing, even with the kind that accepts both transports.
  EXPECT_FALSE(FindDeviceSerialPort(Connection(0, 0), &out, Factory()));
  EXPECT_FALSE(FindDeviceSerialPort(Connection(0, 0x5555), &out, Factory()));
  // The device is attached and would be found, so this lookup fails only because the monitor does
  // not start.
  state->startResult = 3;
  EXPECT_FALSE(FindDeviceSerialPort(Connection(0, 0x1234), &out, Factory()));
  EXPECT_EQ(out.kind, 2);
  EXPECT_EQ(out.pin, 7u);
  EXPECT_EQ(out.port, 9);
  EXPECT_EQ(out.deviceGuid, u"kept");
}

// The two monitors have separate states, so their counters tell which one answered. The lent one
// is asked first, and the factory is used only for a device it does not list.
TEST_F(DeviceConnectionLookupTest, ALentMonitorAnswersWhatItListsAndTheFactoryTheRest) {
  // The lent monitor lists only the USB device; the factory's lists both.
  auto lentState = std::make_shared<MonitorState>();
  MonitorState::Attached usb;
  usb.pin = 0x2A0F31;
  usb.guid = u"{usb-guid}";
  lentState->Attach(usb);
  managed_object_ptr<desktop_device_connection::IDeviceMonitor> lent(new FakeDeviceMonitor(lentState));

  ConnectParams viaLent, viaFactory;
  ASSERT_TRUE(FindDeviceSerialPort(Connection(2, 0x2A0F31), &viaLent, lent.get(), Factory()));
  ASSERT_TRUE(FindDeviceSerialPort(Connection(2, 0x2A0F31), &viaFactory, Factory()));
  EXPECT_EQ(viaLent.kind, viaFactory.kind);
  EXPECT_EQ(viaLent.pin, viaFactory.pin);
  EXPECT_EQ(viaLent.deviceGuid, viaFactory.deviceGuid);
  EXPECT_EQ(state->starts, 1);  // only the plain lookup made a monitor

  // The flag is read from the device each time, not kept.
  EXPECT_FALSE(IsDeviceModemEnabled(Connection(2, 0x2A0F31), lent.get(), Factory()));
  // Set only in the lent state, so a true answer can only have come from the lent monitor.
  lentState->SetModemFlag(0x2A0F31, 1);
  EXPECT_TRUE(IsDeviceModemEnabled(Connection(2, 0x2A0F31), lent.get(), Factory()));
  EXPECT_EQ(state->starts, 1);
  EXPECT_EQ(lentState->starts, 0);  // the lender starts and stops its own

  // A device the lent monitor does not list is looked up as without it.
  ConnectParams serial;
  ASSERT_TRUE(FindDeviceSerialPort(Connection(0, 0x1234), &serial, lent.get(), Factory()));
  EXPECT_EQ(serial.kind, 1);
  EXPECT_EQ(serial.port, 3);
  state->SetModemFlag(0x9999, 1);
  EXPECT_FALSE(IsDeviceModemEnabled(Connection(2, 0x9999), lent.get(), Factory()));
  // One start from the plain lookup above, one from the serial lookup and one from the modem check
  // of 0x9999, which neither monitor lists.
  EXPECT_EQ(state->starts, 3);
  EXPECT_EQ(state->released, state->starts);
  ConnectParams none = Connection(2, 7);
  // Found by neither monitor, so the output keeps its PIN of 7.
  EXPECT_FALSE(FindDeviceSerialPort(Connection(2, 0x5555), &none, lent.get(), Factory()));
  EXPECT_EQ(none.pin, 7u);
}

}  // namespace
