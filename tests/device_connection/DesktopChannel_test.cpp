/*
 * Drives a desktop channel from opening to disconnect against a simulated device. A test makes the
 * device, opens it by pin through a monitor, and calls open_channel with a ChannelNotify that
 * counts events and answers password requests. Requests then go out with send, packets come back
 * through recv once on_data has announced them, and send_reply closes the exchange. Errors are
 * checked as plain result numbers, for example 8 for a bad argument.
 */
#include "device_connection/DesktopChannelConnection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "device_connection/DeviceInterfaces.h"
#include "platform/devsim/device/DeviceFolder.h"
#include "platform/devsim/DeviceSimTestSupport.h"

using desktop_device_connection::IDesktopChannelConnection;
using desktop_device_connection::IDesktopChannelPacket;
using desktop_device_connection::IDevice;
using desktop_device_connection::IDeviceMonitor;
using devsim_test::Eventually;

namespace {

// The counters are atomic because a test polls them while callbacks may still arrive, and the
// mutex guards the two vectors that password requests change.
class ChannelNotify : public desktop_device_connection::IDesktopChannelConnectionNotify {
 public:
  void on_disconnected(IDevice*) override { ++disconnected; }
  void on_data(IDevice*) override { ++data; }
  bool password_required(IDevice*, int32_t first, int32_t second, WCHAR* buffer) override {
    std::lock_guard<std::mutex> hold(lock);
    asked.push_back({first, second});
    // With no answers left the request is declined, which open_channel treats as a cancel.
    if (answers.empty()) return false;
    std::u16string answer = answers.front();
    // Each answer is used once, so a repeated request gets the next one in the list.
    answers.erase(answers.begin());
    // Only the characters are copied, without a terminating zero and without a length, so the
    // caller's buffer must have room and already hold a zero behind them.
    std::copy(answer.begin(), answer.end(), buffer);
    return true;
  }
  std::atomic<int> disconnected{0}, data{0};
  std::mutex lock;
  std::vector<std::pair<int32_t, int32_t>> asked;
  std::vector<std::u16string> answers;
};

std::shared_ptr<devsim::ScriptedPersonality::Log> g_log;

// "Database Access": a request gets a message of three packets, the next a
// bare status.
uint8_t RegisterProtocol() {
  // The log is replaced before registration because the factory below reads the global when a
  // personality is created, and both then share one log.
  g_log = std::make_shared<devsim::ScriptedPersonality::Log>();
  return devsim::RegisterDesktopProtocol("Database Access", [](devsim::SimulatedDevice&) {
    // The third field says that more packets follow, so a and b are continued by c and the message
    // is 1 to 6 in all.
    devsim::Packet a{{1, 2, 3}, 0, true}, b{{4, 5}, 0, true}, c{{6}, 0, false};
    devsim::Packet status{{}, 0, false, true, 0x1F};
    // The outer list has one entry per request: the first is answered by three packets, the second
    // by the status alone.
    return std::make_unique<devsim::ScriptedPersonality>(g_log, std::vector<std::vector<devsim::Packet>>{{a, b, c}, {status}});
  });
}

class DesktopChannelTest : public devsim_test::SimulatorFixture {
 protected:
  // Objects are released from the innermost outwards, connection, device, monitor, and all of them
  // before the simulator beneath them is torn down.
  void TearDown() override {
    connection.reset();
    device.reset();
    monitor.reset();
    devsim_test::SimulatorFixture::TearDown();
  }
  // The monitor has to be started before it is asked for a device; the pin picks out the one that
  // the test made.
  void Open(uint32_t pin) {
    ASSERT_EQ(create_device_monitor(nullptr, &monitor), 0);
    ASSERT_EQ(monitor->start_monitor(), 0);
    ASSERT_EQ(monitor->get_device(pin, 0, &device), 0);
  }
  managed_object_ptr<IDeviceMonitor> monitor;
  managed_object_ptr<IDevice> device;
  managed_object_ptr<IDesktopChannelConnection> connection;
};

TEST_F(DesktopChannelTest, MessagesStatusAndReplies) {
  // The protocol is registered before the device is made, so that it is in place when the channel
  // opens.
  uint8_t id = RegisterProtocol();
  auto sim = Make("desk", 0x700);
  Open(0x700);
  ChannelNotify notify;
  ASSERT_EQ(device->open_channel(&notify, &connection), 0);
  EXPECT_TRUE(connection->is_connected());
  EXPECT_TRUE(monitor->channel_opened());
  uint32_t size = 0;
  EXPECT_EQ(connection->get_max_packet_size(&size), 0);
  EXPECT_EQ(size, 512u);
  uint8_t protocol = 0;
  ASSERT_EQ(connection->get_protocol_id("Database Access", &protocol), 0);
  EXPECT_EQ(protocol, id);
  EXPECT_EQ(connection->get_protocol_id(nullptr, &protocol), 8);
  // An unknown name gives 15, a different result from the 8 for a null name.
  EXPECT_EQ(connection->get_protocol_id("No Such Protocol", &protocol), 15);
  uint16_t version = 0;
  EXPECT_EQ(connection->get_core_app_version(&version), 0);
  EXPECT_EQ(version, 0x1234);

  const uint8_t request[] = {0x42};
  ASSERT_EQ(connection->send(protocol, request, 1), 0);
  // Notification is per packet, not per message, so one request raises the count to 3. The status
  // packet later makes it 4.
  ASSERT_TRUE(Eventually([&] { return notify.data == 3; }));
  std::vector<uint8_t> message;
  for (;;) {
    managed_object_ptr<IDesktopChannelPacket> packet;
    ASSERT_EQ(connection->recv(&packet), 0);
    ASSERT_FALSE(packet->is_status());
    // Eight bytes hold more than the longest packet of three, so one read empties each packet.
    uint8_t chunk[8];
    uint32_t read = 0;
    ASSERT_EQ(packet->read_data(chunk, sizeof chunk, &read), 0);
    message.insert(message.end(), chunk, chunk + read);
    EXPECT_EQ(packet->read_data(chunk, sizeof chunk, &read), 0);  // at the end: nothing more
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(packet->read_data(chunk, 0, &read), 8);
    // Valid positions end one before the length, so seeking to the length itself is a bad
    // argument.
    EXPECT_EQ(packet->seek(packet->length()), 8);
    if (packet->is_final()) break;
  }
  EXPECT_EQ(message, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
  ASSERT_EQ(connection->send_reply(0), 0);
  ASSERT_EQ(connection->send(protocol, request, 1), 0);
  ASSERT_TRUE(Eventually([&] { return notify.data == 4; }));
  managed_object_ptr<IDesktopChannelPacket> status;
  ASSERT_EQ(connection->recv(&status), 0);
  EXPECT_TRUE(status->is_status());
  EXPECT_EQ(status->status(), 0x1F);
  // The device handles replies on its own thread; flushing it makes sure the reply is in the log
  // before it is read.
  sim->Thread().Flush();
  EXPECT_EQ(g_log->replies, std::vector<uint32_t>{0});
  auto events = devsim::ReadEvents("desk");
  EXPECT_NE(std::find(events.begin(), events.end(), "reply 0 on QORDESKTOPCHANNEL"), events.end());

  // A detach reaches the notify; the connection is then no longer connected.
  devsim::Simulator::Instance().Detach(sim);
  // The detach is reported asynchronously, so the test waits for the callback before it asks for
  // the state.
  ASSERT_TRUE(Eventually([&] { return notify.disconnected == 1; }));
  EXPECT_FALSE(connection->is_connected());
}

TEST_F(DesktopChannelTest, PasswordCountsCancelAndEmptyAnswers) {
  std::string digest;
  ASSERT_TRUE(devsim::PasswordDigestHex("open sesame", &digest));
  Make("guarded", 0x701, devsim::DeviceMode::Os, [&](devsim::DeviceIdentity& id) {
    id.passwordSha1 = digest;
    id.passwordMaximum = 10;
    // Starting at seven of ten makes the remaining count differ from the maximum, so a mix-up of
    // the two would show.
    id.passwordLeft = 7;
  });
  Open(0x701);
  ChannelNotify notify;
  notify.answers = {u"wrong", u"open sesame"};
  ASSERT_EQ(device->open_channel(&notify, &connection), 0);
  ASSERT_EQ(notify.asked.size(), 2u);
  EXPECT_EQ(notify.asked[0], (std::pair<int32_t, int32_t>(7, 10)));
  // The wrong first answer used up one attempt, so the second request reports 6 left of 10.
  EXPECT_EQ(notify.asked[1], (std::pair<int32_t, int32_t>(6, 10)));
  // The first channel is released before the device is opened again with other notify objects.
  connection.reset();

  ChannelNotify cancel;
  managed_object_ptr<IDesktopChannelConnection> refused;
  // This notify has no answers and so cancels, giving 11 and no connection; an empty password
  // below gives 10 instead.
  EXPECT_EQ(device->open_channel(&cancel, &refused), 11);
  EXPECT_FALSE(refused);

  ChannelNotify empty;
  empty.answers = {u""};
  EXPECT_EQ(device->open_channel(&empty, &refused), 10);
  EXPECT_EQ(device->open_channel(nullptr, &refused), 8);
}

TEST_F(DesktopChannelTest, RefusedAcquireAndNameLookups) {
  Make("plain", 0x702);
  Open(0x702);
  ChannelNotify notify;
  devsim::Controls().acquireFails = true;
  EXPECT_EQ(device->open_channel(&notify, &connection), 6);
  // The switch belongs to the simulator as a whole and must be turned off again, or the next open
  // would be refused too.
  devsim::Controls().acquireFails = false;
  ASSERT_EQ(device->open_channel(&notify, &connection), 0);
  // The event sink is not part of the public interface, so the test goes through the
  // implementation class to call it directly.
  auto* impl = dynamic_cast<IDesktopChannelConnectionImpl*>(connection.get());
  ASSERT_NE(impl, nullptr);
  IDispatch* sink = impl->event_sink();
  std::u16string data = u"OnData", ex = u"OnPasswordRequriedEx", bad = u"OnNothing";
  WCHAR* one[] = {data.data()};
  WCHAR* two[] = {data.data(), ex.data()};
  WCHAR* unknown[] = {bad.data()};
  DISPID ids[2] = {};
  ASSERT_EQ(sink->GetIDsOfNames(win::IID_NULL, one, 1, win::LOCALE_SYSTEM_DEFAULT, ids), win::S_OK);
  EXPECT_EQ(ids[0], 1);
  // Asking for two names at once fails even though the first was just found alone, and so does a
  // locale other than the system default.
  EXPECT_TRUE(win::FAILED(sink->GetIDsOfNames(win::IID_NULL, two, 2, win::LOCALE_SYSTEM_DEFAULT, ids)));
  EXPECT_TRUE(win::FAILED(sink->GetIDsOfNames(win::IID_NULL, one, 1, 0x409, ids)));
  EXPECT_EQ(sink->GetIDsOfNames(win::IID_NULL, unknown, 1, win::LOCALE_SYSTEM_DEFAULT, ids), win::DISP_E_UNKNOWNNAME);
  // Wrong argument counts and types.
  VARIANT arg;
  arg.vt = win::VT_I4;
  arg.lVal = 1;
  DISPPARAMS withArg{&arg, nullptr, 1, 0};
  VARIANT result;
  win::VariantInit(&result);
  // Member 1 is OnData, as the lookup above showed, and it refuses an argument it does not expect.
  EXPECT_EQ(sink->Invoke(1, win::IID_NULL, 0, 0, &withArg, nullptr, nullptr, nullptr), win::E_FAIL);
  EXPECT_EQ(sink->Invoke(4, win::IID_NULL, 0, 0, &withArg, &result, nullptr, nullptr), win::E_FAIL);
  // Called without arguments, member 5 still succeeds, and its result carries an error type rather
  // than a value.
  EXPECT_EQ(sink->Invoke(5, win::IID_NULL, 0, 0, nullptr, &result, nullptr, nullptr), win::S_OK);
  EXPECT_EQ(result.vt, win::VT_ERROR);
  EXPECT_EQ(sink->Invoke(6, win::IID_NULL, 0, 0, nullptr, &result, nullptr, nullptr), win::DISP_E_MEMBERNOTFOUND);
  connection->disconnect();
  EXPECT_FALSE(connection->is_connected());
  managed_object_ptr<IDesktopChannelPacket> packet;
  // After an explicit disconnect recv returns at once with an error instead of waiting for a
  // packet.
  EXPECT_EQ(connection->recv(&packet), 15);
}

}  // namespace
