/*
 * Drives USB transports against simulated devices: connecting, sending, receiving, password
 * challenges, closing, and the rules for callbacks around a release. Transport starts a device
 * list, finds the device by pin and acquires a channel from it; connect then ties a notify object
 * to the channel, and on_data tells that recv has a packet to fetch. Callbacks come independently
 * of the calling code, so tests wait on the notify's counters with Eventually. A notify has to
 * stay alive until release has returned. The last two tests turn to the device list itself, its
 * properties and its failures to start.
 */
#include "device_connection/UsbTransport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "device_connection/DeviceManagerAccess.h"
#include "platform/com/Apartment.h"
#include "platform/devsim/DeviceSimTestSupport.h"

using desktop_device_connection::ITransport;
using devsim_test::Eventually;

namespace {

// The counters are atomic because tests poll them while callbacks count up. The password questions
// are recorded in order, and the prepared answers are used up from the front.
class RecordingNotify : public desktop_device_connection::ITransportNotify {
 public:
  void on_data() override { ++data; }
  void on_close() override { ++closed; }
  int32_t password_required(int32_t left, int32_t maximum, WCHAR* buffer) override {
    std::lock_guard<std::mutex> hold(lock);
    asked.push_back({left, maximum});
    // Returning 1 declines the question. That differs from an empty answer, which is a string of
    // length 0 and returns 0.
    if (answers.empty()) return 1;
    std::u16string answer = answers.front();
    answers.erase(answers.begin());
    std::copy(answer.begin(), answer.end(), buffer);
    return 0;
  }
  std::atomic<int> data{0};
  std::atomic<int> closed{0};
  std::mutex lock;
  std::vector<std::pair<int32_t, int32_t>> asked;
  std::vector<std::u16string> answers;
};

class UsbTransportTest : public devsim_test::SimulatorFixture {
 protected:
  // A transport on the channel of the only USB device, through the
  // transport's own device list.
  managed_object_ptr<ITransport> Transport(uint32_t pin, const char16_t* channel) {
    // The references to the list and the device end with this function, so the returned transport
    // must work without the caller holding either. It is null if the device was not found.
    managed_object_ptr<IUSBDeviceMonitor> manager;
    EXPECT_EQ(create_usb_manager(&manager), 0);
    EXPECT_EQ(manager->start(), 0);
    managed_object_ptr<IUSBDevice> device;
    EXPECT_EQ(manager->get_device(pin, &device), 0);
    managed_object_ptr<ITransport> transport;
    if (device) {
      EXPECT_EQ(device->acquire_transport(channel, &transport), 0);
    }
    return transport;
  }
  // Gives the channel a peer that sends packets back, so that a send leads to an on_data.
  static void Echo(devsim::SimulatedDevice& device, const char* channel) {
    device.SetPersonality(channel, [](devsim::SimulatedDevice&) { return std::make_unique<devsim::EchoPersonality>(); });
  }
};

TEST_F(UsbTransportTest, UnitsQueuesAndReleasedChannels) {
  auto device = Make("units", 0x1001, devsim::DeviceMode::Os, [](devsim::DeviceIdentity& id) {
    // Two different sizes, so a mix-up of the sending and receiving limits would show.
    id.mtu = 1000;
    id.mru = 2000;
  });
  Echo(*device, "QOR_DFTP");
  auto transport = Transport(0x1001, u"QOR_DFTP");
  ASSERT_TRUE(transport);
  // The 99 proves that the 0 below was written by the call. Before connect, the receive unit can
  // be asked for and is 0, while the queue size fails with 4.
  uint32_t value = 99;
  EXPECT_EQ(transport->get_property("MAX_RECEIVE_UNIT", &value), 0);
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(transport->get_property("transmit_queue_size", &value), 4);  // no channel yet
  RecordingNotify notify;
  ASSERT_EQ(transport->connect(&notify), 0);
  EXPECT_EQ(transport->get_property("MAX_RECEIVE_UNIT", &value), 0);
  EXPECT_EQ(value, 2000u);
  // Property names are accepted in small letters as well as in capitals.
  EXPECT_EQ(transport->get_property("max_transmit_unit", &value), 0);
  EXPECT_EQ(value, 1000u);
  EXPECT_EQ(transport->get_property("transmit_queue_packets", &value), 0);
  EXPECT_EQ(transport->get_property("no_such_thing", &value), 2);
  uint8_t buffer[2000];
  // An empty queue is no error: recv succeeds and must overwrite the 7 with 0.
  uint32_t length = 7;
  EXPECT_EQ(transport->recv(buffer, sizeof buffer, &length), 0);
  EXPECT_EQ(length, 0u);
  const uint8_t packet[] = {9, 8, 7};
  ASSERT_EQ(transport->send(packet, sizeof packet), 0);
  ASSERT_TRUE(Eventually([&] { return notify.data == 1; }));
  ASSERT_EQ(transport->recv(buffer, sizeof buffer, &length), 0);
  EXPECT_EQ(length, 3u);
  // A packet larger than the buffer fails and stays queued.
  ASSERT_EQ(transport->send(packet, sizeof packet), 0);
  ASSERT_TRUE(Eventually([&] { return notify.data == 2; }));
  // The packet has three bytes. A buffer of 2 fails with 1, and the next call with a buffer of 3
  // gets the same packet whole.
  EXPECT_EQ(transport->recv(buffer, 2, &length), 1);
  EXPECT_EQ(transport->recv(buffer, 3, &length), 0);
  EXPECT_EQ(length, 3u);
  EXPECT_EQ(transport->release(), 0);
  // After a release, send and recv both fail with 1, but the transport object itself can be
  // connected again.
  EXPECT_EQ(transport->send(packet, sizeof packet), 1);
  EXPECT_EQ(transport->recv(buffer, sizeof buffer, &length), 1);
  // connect again after release.
  ASSERT_EQ(transport->connect(&notify), 0);
  EXPECT_EQ(transport->send(packet, sizeof packet), 0);
  transport->release();
}

TEST_F(UsbTransportTest, ChannelOfAnotherModeGivesFiveAndARefusalOne) {
  auto device = Make("boot", 0x1002, devsim::DeviceMode::Bootrom);
  RecordingNotify notify;
  auto transport = Transport(0x1002, u"QOR_DFTP");
  // The device is in boot ROM mode and does not offer this channel, which has its own code, 5.
  EXPECT_EQ(transport->connect(&notify), 5);
  // Here the channel does exist in this mode, but the device is told to refuse it; connect reports
  // that as the general failure 1, not as the refusal code given here.
  device->Faults().Add({"QOR-BootLoader", devsim::kFaultRefuse, {static_cast<int64_t>(0x80040003u)}});
  auto boot = Transport(0x1002, u"QOR-BootLoader");
  EXPECT_EQ(boot->connect(&notify), 1);
}

TEST_F(UsbTransportTest, PasswordDigestsAreCheckedByTheDevice) {
  std::string digest;
  // These are the UTF-8 bytes of the password that the notify answers in UTF-16 below. The digests
  // match only if the transport converts the answer to UTF-8 before hashing.
  ASSERT_TRUE(devsim::PasswordDigestHex("p\xC3\xA4ss", &digest));
  Make("locked", 0x1003, devsim::DeviceMode::Os, [&](devsim::DeviceIdentity& id) {
    id.passwordSha1 = digest;
    id.passwordMaximum = 10;
    id.passwordLeft = 10;
  });
  RecordingNotify notify;
  notify.answers = {u"wrong", u"p\u00E4ss"};
  auto transport = Transport(0x1003, u"QOR_DFTP");
  // A single connect goes through both questions. The wrong answer costs one attempt, so the first
  // question shows 10 left and the second 9.
  ASSERT_EQ(transport->connect(&notify), 0);
  ASSERT_EQ(notify.asked.size(), 2u);
  EXPECT_EQ(notify.asked[0], (std::pair<int32_t, int32_t>(10, 10)));  // (left, maximum)
  EXPECT_EQ(notify.asked[1], (std::pair<int32_t, int32_t>(9, 10)));
  transport->release();
  // A notify that declines fails the challenge; with none left the channel
  // stays refused.
  notify.answers.clear();
  EXPECT_EQ(transport->connect(&notify), 1);
}

TEST_F(UsbTransportTest, EmptyPasswordAndTheOlderChallenge) {
  Make("empty", 0x1004, devsim::DeviceMode::Os, [&](devsim::DeviceIdentity& id) {
    id.passwordSha1 = "da65b2d789c8e4755ffccaefdd482ef14ac16e40";  // SHA-1 of nothing
    // The older challenge does not carry a maximum, so the notify is given 0 for it, next to the 3
    // attempts left.
    id.extendedChallenge = false;
    id.passwordLeft = 3;
  });
  RecordingNotify notify;
  // One empty answer, not an empty list: the notify must accept the question and supply a password
  // of no characters.
  notify.answers = {u""};
  auto transport = Transport(0x1004, u"QOR_DFTP");
  ASSERT_EQ(transport->connect(&notify), 0);
  ASSERT_EQ(notify.asked.size(), 1u);
  EXPECT_EQ(notify.asked[0], (std::pair<int32_t, int32_t>(3, 0)));
  transport->release();
}

// Runs the same echo three times: with the forwarder in place, with the request for its channel
// sink failing, and with no device manager registered. Data must arrive in all three, and the
// count of forwarded events tells which way it came.
TEST_F(UsbTransportTest, EventsComeThroughTheForwarderOrTheOwnSink) {
  auto device = Make("forward", 0x1005);
  Echo(*device, "QOR_DFTP");
  const uint8_t packet[] = {1};
  {
    RecordingNotify notify;
    auto transport = Transport(0x1005, u"QOR_DFTP");
    ASSERT_EQ(transport->connect(&notify), 0);
    ASSERT_EQ(transport->send(packet, 1), 0);
    ASSERT_TRUE(Eventually([&] { return notify.data == 1; }));
    // Remembered before the release, so that the wait below can see the close event raise the
    // count.
    int forwarded = devsim::Controls().forwardedEvents.load();
    EXPECT_GT(forwarded, 0);
    transport->release();
    // The manager's close event for the released channel passes the
    // forwarder too; let it land before counting afresh.
    ASSERT_TRUE(Eventually([&] { return devsim::Controls().forwardedEvents.load() > forwarded; }));
    // The close event caused by the transport's own release is not reported; on_close is kept for
    // closes from the other side.
    EXPECT_EQ(notify.closed, 0);
  }
  // Starts again from zero, so the two checks below can demand that not one event was forwarded.
  devsim::Controls().forwardedEvents = 0;
  {
    // The channel-sink request fails: the transport's own sink serves.
    devsim::Controls().channelSinkFails = true;
    RecordingNotify notify;
    auto transport = Transport(0x1005, u"QOR_DFTP");
    ASSERT_EQ(transport->connect(&notify), 0);
    ASSERT_EQ(transport->send(packet, 1), 0);
    ASSERT_TRUE(Eventually([&] { return notify.data == 1; }));
    EXPECT_EQ(devsim::Controls().forwardedEvents.load(), 0);
    transport->release();
    devsim::Controls().channelSinkFails = false;
  }
  platform::RegisterComClass(devsim_test::DeviceManagerClass(), {});  // no desktop device manager
  RecordingNotify notify;
  auto transport = Transport(0x1005, u"QOR_DFTP");
  ASSERT_EQ(transport->connect(&notify), 0);
  ASSERT_EQ(transport->send(packet, 1), 0);
  ASSERT_TRUE(Eventually([&] { return notify.data == 1; }));
  EXPECT_EQ(devsim::Controls().forwardedEvents.load(), 0);
  // The device closes after a detach: on_close, then sends fail.
  devsim::Simulator::Instance().Detach(device);
  ASSERT_TRUE(Eventually([&] { return notify.closed == 1; }));
  EXPECT_EQ(transport->send(packet, 1), 1);
  transport->release();
}

// Holds its first on_data until opened, and counts calls that come after the
// transport's release returned (the counters outlive the notify).
class GatedNotify : public desktop_device_connection::ITransportNotify {
 public:
  GatedNotify(std::atomic<bool>* released, std::atomic<int>* late) : released_(released), late_(late) {}
  void on_data() override {
    // Checked ahead of the gate, so a late call is counted whichever call it is.
    if (released_->load()) ++*late_;
    // Only the first call is held; later ones return at once.
    if (++calls_ != 1) return;
    std::unique_lock<std::mutex> hold(lock_);
    // Set under the mutex that WaitEntered uses, so the change cannot be missed. The wait below
    // gives the mutex up, which lets Open take it.
    entered_ = true;
    changed_.notify_all();
    // The limit of ten seconds keeps a failing test from hanging for good.
    changed_.wait_for(hold, std::chrono::seconds(10), [&] { return open_; });
  }
  void on_close() override {}
  int32_t password_required(int32_t, int32_t, WCHAR*) override { return 1; }
  void WaitEntered() {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait_for(hold, std::chrono::seconds(10), [&] { return entered_; });
  }
  void Open() {
    std::lock_guard<std::mutex> hold(lock_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::atomic<bool>* released_;
  std::atomic<int>* late_;
  std::atomic<int> calls_{0};
  std::mutex lock_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool open_ = false;
};

TEST_F(UsbTransportTest, NoEventReachesTheNotifyAfterRelease) {
  auto device = Make("release", 0x1007);
  Echo(*device, "QOR_DFTP");
  auto transport = Transport(0x1007, u"QOR_DFTP");
  ASSERT_TRUE(transport);
  // Both live in the test, not in the notify, because they are read after the notify has been
  // deleted.
  std::atomic<bool> released{false};
  std::atomic<int> late{0};
  // On the heap, so that it can be destroyed the moment release returns, as an owner may do.
  auto* gated = new GatedNotify(&released, &late);
  ASSERT_EQ(transport->connect(gated), 0);
  const uint8_t packet[] = {4, 2};
  ASSERT_EQ(transport->send(packet, 2), 0);
  ASSERT_EQ(transport->send(packet, 2), 0);
  // The first event is held in the callback; the second waits behind it.
  gated->WaitEntered();
  // Lets the device finish its queued work, so the second echo is on its way before the release
  // starts.
  device->Thread().Flush();
  // Needs a thread of its own: release waits for the held callback, and only this thread opens the
  // gate.
  std::thread releaser([&] {
    transport->release();
    // Set after release has returned, so an on_data that finds it true has broken the rule.
    released = true;
  });
  // A release waits for the callback under way; give it time to begin.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  gated->Open();
  releaser.join();
  delete gated;  // the owner frees its notify as soon as release returns
  // Events are delivered in order: once a later one arrives, the queued one
  // has been dealt with.
  RecordingNotify after;
  ASSERT_EQ(transport->connect(&after), 0);
  ASSERT_EQ(transport->send(packet, 2), 0);
  ASSERT_TRUE(Eventually([&] { return after.data >= 1; }));
  // A stale event delivered to the old notify would have raised this count.
  EXPECT_EQ(late.load(), 0);
  transport->release();
}

// A release from inside a callback returns at once and detaches the notify.
TEST_F(UsbTransportTest, ReleaseFromInsideACallback) {
  auto device = Make("inside", 0x1008);
  Echo(*device, "QOR_DFTP");
  auto transport = Transport(0x1008, u"QOR_DFTP");
  ASSERT_TRUE(transport);
  // Releases the transport from its own callback. Waiting there for the callback to end, as a
  // release from another thread does, would never finish.
  struct Releasing : RecordingNotify {
    ITransport* transport = nullptr;
    void on_data() override {
      RecordingNotify::on_data();
      transport->release();
    }
  } notify;
  // Set before connect, since a callback may use it from then on.
  notify.transport = transport.get();
  ASSERT_EQ(transport->connect(&notify), 0);
  const uint8_t packet[] = {1};
  ASSERT_EQ(transport->send(packet, 1), 0);
  ASSERT_TRUE(Eventually([&] { return notify.data == 1; }));
  // The release made in the callback counts like any other: sends fail from then on, and no
  // further data is reported.
  EXPECT_EQ(transport->send(packet, 1), 1);
  EXPECT_EQ(notify.data.load(), 1);
}

TEST_F(UsbTransportTest, CloseAfterThreePacketsAndAStalledQueue) {
  auto device = Make("faults", 0x1006);
  // The channel closes after three packets, which is exactly what the loop below sends; the other
  // channel accepts packets but never drains them.
  device->Faults().Add({"QOR_DFTP", devsim::kFaultCloseAfter, {3}});
  device->Faults().Add({"vandrel", devsim::kFaultStallWrites, {}});
  RecordingNotify notify;
  auto transport = Transport(0x1006, u"QOR_DFTP");
  ASSERT_EQ(transport->connect(&notify), 0);
  const uint8_t packet[] = {1, 2};
  for (int i = 0; i < 3; ++i) ASSERT_EQ(transport->send(packet, 2), 0);
  ASSERT_TRUE(Eventually([&] { return notify.closed == 1; }));
  EXPECT_EQ(transport->send(packet, 2), 1);
  transport->release();

  // A second transport on the same device, which shows that the close of the first channel did not
  // take the device away.
  auto radio = Transport(0x1006, u"vandrel");
  ASSERT_EQ(radio->connect(&notify), 0);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(radio->send(packet, 2), 0);
  uint32_t before = 0, after = 0;
  ASSERT_EQ(radio->get_property("transmit_queue_size", &before), 0);
  // Gives the device the chance to take packets off the queue; with writes stalled, the size must
  // stay as it was.
  device->Thread().Flush();
  ASSERT_EQ(radio->get_property("transmit_queue_size", &after), 0);
  // The size counts bytes, not packets: 5 packets of 2 bytes make 10.
  EXPECT_EQ(before, 10u);
  EXPECT_EQ(after, 10u);
  radio->release();
}

TEST_F(UsbTransportTest, DeviceListFollowsEventsAndReadsProperties) {
  std::string error;
  devsim::DeviceIdentity id = devsim_test::Identity(0x1007);
  id.vendorId = 0x2A;
  id.networkType = 9;
  // The three bytes at the end are the boot ROM metrics, found again below as a stream of size 3.
  ASSERT_TRUE(devsim::Simulator::Instance().Create("props", id, devsim::DeviceMode::Os, &error, {1, 2, 3}));
  managed_object_ptr<IUSBDeviceMonitor> manager;
  ASSERT_EQ(create_usb_manager(&manager), 0);
  EXPECT_EQ(manager->is_started(), 0);
  ASSERT_EQ(manager->start(), 0);
  // Starting a running list gives 1 and does no harm: the lookup that follows still works.
  EXPECT_EQ(manager->start(), 1);
  managed_object_ptr<IUSBDevice> device;
  ASSERT_EQ(manager->get_device(0x1007, &device), 0);
  EXPECT_EQ(device->network_type(), 9u);
  // The guid opens with the pin, padded to eight hexadecimal digits: 0x1007 becomes 00001007.
  EXPECT_EQ(std::u16string(device->guid()), u"{00001007-0000-4000-8000-000000000001}");
  uint32_t vendor = 0;
  EXPECT_EQ(device->vendor_id(&vendor), 0);
  EXPECT_EQ(vendor, 0x2Au);
  managed_object_ptr<managed_objects::IBinaryStream> metrics;
  ASSERT_EQ(device->bootrom_metrics(&metrics), 0);
  EXPECT_EQ(metrics->Size(), 3u);
  managed_object_ptr<IUSBDevice> none;
  // 4 means that no device has this pin; the wait for the detach below relies on the same code.
  EXPECT_EQ(manager->get_device(0x999, &none), 4);
  EXPECT_FALSE(none);

  // Attach and detach events keep the list current.
  auto later = Make("later", 0x1008);
  ASSERT_TRUE(Eventually([&] {
    // A fresh pointer for each try, so that no reference is carried from one poll to the next.
    managed_object_ptr<IUSBDevice> found;
    return manager->get_device(0x1008, &found) == 0;
  }));
  devsim::Simulator::Instance().Detach(later);
  ASSERT_TRUE(Eventually([&] {
    managed_object_ptr<IUSBDevice> found;
    return manager->get_device(0x1008, &found) == 4;
  }));
  EXPECT_EQ(manager->stop(), 0);
  EXPECT_EQ(manager->is_started(), 0);
}

TEST_F(UsbTransportTest, StartFailsWithoutTheServerOrItsEvents) {
  managed_object_ptr<IUSBDeviceMonitor> manager;
  create_usb_manager(&manager);
  devsim::Controls().adviseFails = true;
  EXPECT_EQ(manager->start(), 3);
  // A failed start leaves the list stopped, so the same object can be started again below.
  EXPECT_EQ(manager->is_started(), 0);
  devsim::Controls().adviseFails = false;
  // A missing server gives the same 3 as failing events, so the code alone does not tell them
  // apart.
  platform::UninstallDeviceManagerServers(devsim_test::DeviceManagerClass(), devsim_test::UsbManagerClass());
  EXPECT_EQ(manager->start(), 3);
}

}  // namespace
