/*
 * Checks how the serial port manager turns registry values into a list of links and writes one
 * link back. COMPORTS names the ports to list, and the details of a port sit in values prefixed
 * with LINKS::COMPORT and its number. SetUp writes three ports that differ in what they hold;
 * Links then sets COMPORTS and returns what the manager makes of it.
 */
#include "device_connection/SerialPorts.h"

#include <gtest/gtest.h>

#include "foundation/registry/Registry.h"
#include "platform/devsim/DeviceSimTestSupport.h"

using desktop_device_connection::ISerialPort;
using desktop_device_connection::ISerialPortManager;
using desktop_device_connection::ISerialPorts;

namespace {

class SerialPortsTest : public devsim_test::SimulatorFixture {
 protected:
  void SetUp() override {
    devsim_test::SimulatorFixture::SetUp();
    ASSERT_TRUE(key.Create());
    for (int port : {1, 2, 3}) {
      std::string prefix = "LINKS::COMPORT" + std::to_string(port) + "::";
      // Port 1 is enabled with 0xFFFFFFFF and port 3 disabled with 0. Port 2 lacks the value
      // altogether, which drops it from the list, whereas a disabled port stays in.
      if (port != 2) {
        ASSERT_TRUE(key.SetDword((prefix + "ENABLED").c_str(), port == 1 ? 0xFFFFFFFF : 0));
      }
      ASSERT_TRUE(key.SetDword((prefix + "SPEED").c_str(), 19200 * port));
    }
    ASSERT_TRUE(key.SetDword("LINKS::COMPORT3::USBTOSERIAL", 1));
    create_serial_port_manager(&manager);
  }
  // Each tuple is port, speed, enabled, USB to serial.
  std::vector<std::tuple<uint32_t, int32_t, bool, bool>> Links(const char* comports) {
    key.SetString("COMPORTS", comports);
    managed_object_ptr<ISerialPorts> ports;
    EXPECT_EQ(manager->get_serial_ports(&ports), 0);
    std::vector<std::tuple<uint32_t, int32_t, bool, bool>> out;
    // The manager can answer 0 and still hand out no list, as it does for an empty COMPORTS.
    if (!ports) return out;
    for (uint32_t i = 0; i < ports->count(); ++i) {
      managed_object_ptr<ISerialPort> p(ports->item(i));
      out.emplace_back(p->port(), p->speed(), p->enabled(), p->usb_to_serial());
    }
    EXPECT_EQ(ports->item(ports->count()), nullptr);
    return out;
  }
  Registry key{"Software\\Orvanta\\Device Manager", true, false};
  managed_object_ptr<ISerialPortManager> manager;
};

TEST_F(SerialPortsTest, ListsTheLinksOfComports) {
  using L = std::vector<std::tuple<uint32_t, int32_t, bool, bool>>;
  EXPECT_EQ(Links("1;3;"), (L{{1, 19200, true, false}, {3, 57600, false, true}}));
  // A port counts only once its semicolon has been read: "1;3" yields port 1 alone, and "3" yields
  // nothing.
  EXPECT_EQ(Links("1;3"), (L{{1, 19200, true, false}}));
  EXPECT_EQ(Links("2;3;"), (L{{3, 57600, false, true}}));  // COM2 has no ENABLED
  EXPECT_EQ(Links("3"), L{});
  key.SetString("COMPORTS", "");
  managed_object_ptr<ISerialPorts> none;
  EXPECT_EQ(manager->get_serial_ports(&none), 0);
  EXPECT_FALSE(none);
}

TEST_F(SerialPortsTest, ConfiguresOneLinkAndFailsWithoutTheServer) {
  ASSERT_EQ(manager->configure_serial_port(true, 3, 115200, false), 0);
  // The 7 makes sure that the 0 expected below was read from the registry.
  DWORD enabled = 0, speed = 0, usb = 7;
  ASSERT_TRUE(key.Open());
  ASSERT_TRUE(key.GetDword("LINKS::COMPORT3::ENABLED", &enabled));
  ASSERT_TRUE(key.GetDword("LINKS::COMPORT3::SPEED", &speed));
  ASSERT_TRUE(key.GetDword("LINKS::COMPORT3::USBTOSERIAL", &usb));
  // Enabled is stored as 0xFFFFFFFF, which reads as -1 when signed, not as 1.
  EXPECT_EQ(static_cast<int32_t>(enabled), -1);
  EXPECT_EQ(speed, 115200u);
  EXPECT_EQ(usb, 0u);
  // A missing value is an error, unlike an empty one, which gave 0 and no list.
  key.DeleteValue("COMPORTS");
  managed_object_ptr<ISerialPorts> ports;
  EXPECT_EQ(manager->get_serial_ports(&ports), 15);  // no COMPORTS value
  platform::UninstallDeviceManagerServers(devsim_test::DeviceManagerClass(), devsim_test::UsbManagerClass());
  EXPECT_EQ(manager->configure_serial_port(false, 1, 9600, false), 15);
  EXPECT_EQ(manager->get_serial_ports(&ports), 15);
}

}  // namespace
