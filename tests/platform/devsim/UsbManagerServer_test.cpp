/*
 * Drives the simulated USB manager through its COM-style interfaces as a client would: the manager
 * gives a device list, a device opens a named channel, and answers to written packets are queued
 * for ReadPacket and announced to the client's sink. The other side is reached through the
 * Simulator singleton and the device object, which set personalities, modes and faults. Channel
 * events may arrive after the call that caused them, so the tests wait with Eventually before
 * checking them. Devices live in folders on disk; Unload drops the loaded ones, and the next
 * lookup reads the folders again.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "DeviceSimTestSupport.h"
#include "platform/devsim/device/DeviceFolder.h"
#include "platform/devsim/simulator/SimChannel.h"
#include "platform/usbmgr/UsbManagerInterfaces.h"

using devsim_test::Eventually;
using win::ComPtr;

namespace {

// Counts channel events; answers challenges with a fixed digest.
class ChannelSink : public win::ComObject<IChannelEventsEx> {
 public:
  // Follows the COM rules: a successful query hands out a counted reference, which the caller must
  // release, and a failed one clears the out pointer.
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (iid == win::IID_IUnknown || iid == win::IID_IChannelEvents || iid == win::IID_IChannelEventsEx) {
      AddRef();
      *out = static_cast<IChannelEventsEx*>(this);
      return win::S_OK;
    }
    *out = nullptr;
    return win::E_NOINTERFACE;
  }
  HRESULT CheckClientStatus() override { return win::S_OK; }
  // Forwards with a maximum of 0, so a recorded challenge shows which of the two callbacks was
  // used; the password test expects the real maximum and therefore the Ex form.
  HRESULT OnChallenge(LONG left, BYTE* digest) override { return OnChallengeEx(0, left, digest); }
  HRESULT OnNewData() override {
    ++data;
    return win::S_OK;
  }
  HRESULT OnClose() override {
    ++closed;
    return win::S_OK;
  }
  // Answers each challenge with the next prepared digest and uses it up. The challenge is recorded
  // before the check for answers, so declined ones are counted too.
  HRESULT OnChallengeEx(LONG maximum, LONG left, BYTE* digest) override {
    challenges.push_back({maximum, left});
    // With no answer left the sink declines, which is how a test plays a user who gives up.
    if (answers.empty()) return win::E_FAIL;
    // Copies 20 bytes, the length of a SHA-1 digest, so every prepared answer must hold at least
    // that many.
    std::memcpy(digest, answers.front().data(), 20);
    answers.erase(answers.begin());
    return win::S_OK;
  }
  HRESULT OnChannelNotify(LONG) override { return win::S_OK; }

  // The counters are atomic because tests poll them while channel callbacks may still be changing
  // them. The two vectors are plain: tests fill answers before opening a channel and read
  // challenges after the open has returned.
  std::atomic<int> data{0};
  std::atomic<int> closed{0};
  std::vector<std::pair<LONG, LONG>> challenges;
  std::vector<std::vector<uint8_t>> answers;
};

class UsbServer : public devsim_test::SimulatorFixture {
 protected:
  // Takes item 0 of a newly created manager's list, so callers make a single device first. The
  // returned pointer holds its own reference and outlives the manager and the list, which are
  // released here. EXPECT is used because the function returns a value.
  ComPtr<IUsbDevice> FirstDevice() {
    ComPtr<IUsbDeviceManager> manager;
    EXPECT_EQ(win::CoCreateInstance(devsim_test::UsbManagerClass(), nullptr, win::CLSCTX_ALL,
                                    win::IID_IUsbDeviceManager, reinterpret_cast<void**>(manager.Receive())),
              win::S_OK);
    ComPtr<IUsbDevices> devices;
    EXPECT_EQ(manager->get_Devices(devices.Receive()), win::S_OK);
    ComPtr<IUsbDevice> device;
    EXPECT_EQ(devices->get_Item(0, device.Receive()), win::S_OK);
    return device;
  }
  // Widens char by char without decoding, so it suits ASCII names only.
  static std::u16string W(const char* s) { return std::u16string(s, s + std::strlen(s)); }
};

TEST_F(UsbServer, OpensAChannelAndExchangesPackets) {
  auto device = Make("echo", 0x2A3B4C5D);
  // The personality is set before the channel is opened, so the open below finds the echo in
  // place.
  device->SetPersonality("QOR_DFTP", [](devsim::SimulatedDevice&) { return std::make_unique<devsim::EchoPersonality>(); });
  ComPtr<IUsbDevice> usb = FirstDevice();
  auto sink = ComPtr<ChannelSink>::Adopt(new ChannelSink);
  ComPtr<IChannel> channel;
  ASSERT_EQ(usb->OpenChannel(W("QOR_DFTP").c_str(), sink.get(), channel.Receive()), win::S_OK);
  ChannelParams params{};
  ASSERT_EQ(channel->get_Params(&params), win::S_OK);
  EXPECT_EQ(params.maxTransmitUnit, 512);
  const BYTE hello[] = {1, 2, 3, 4, 5};
  ASSERT_EQ(channel->WritePacket(hello, sizeof hello), win::S_OK);
  ASSERT_TRUE(Eventually([&] { return sink->data == 1; }));
  // One byte short of the five-byte packet, to show that a read into too small a buffer fails
  // without losing the packet.
  BYTE small[4];
  DWORD length = 99;
  EXPECT_EQ(channel->ReadPacket(small, sizeof small, &length), devsim::kPacketTooLarge);  // stays queued
  BYTE buffer[16];
  ASSERT_EQ(channel->ReadPacket(buffer, sizeof buffer, &length), win::S_OK);
  EXPECT_EQ(length, 5u);
  EXPECT_EQ(0, std::memcmp(buffer, hello, 5));
  // An empty queue is still S_OK, with length 0. Read loops therefore have to test the length as
  // well as the result, or they would never end.
  ASSERT_EQ(channel->ReadPacket(buffer, sizeof buffer, &length), win::S_OK);
  EXPECT_EQ(length, 0u);
}

// The channel reuses the blocks of handled packets: long and short
// packets in turn, written faster than the device takes them, come back
// whole and in order.
TEST_F(UsbServer, PacketsOfEverySizeComeBackWholeInOrder) {
  auto device = Make("sizes", 0x2A3B4C5E);
  device->SetPersonality("QOR_DFTP", [](devsim::SimulatedDevice&) { return std::make_unique<devsim::EchoPersonality>(); });
  ComPtr<IUsbDevice> usb = FirstDevice();
  auto sink = ComPtr<ChannelSink>::Adopt(new ChannelSink);
  ComPtr<IChannel> channel;
  ASSERT_EQ(usb->OpenChannel(W("QOR_DFTP").c_str(), sink.get(), channel.Receive()), win::S_OK);
  std::vector<std::vector<BYTE>> sent;
  for (int i = 0; i < 60; ++i) {
    // Every third packet has the full 512 bytes; the rest vary between 1 and 300, for example 8
    // bytes for i=1 and 2 bytes for i=43, where 301 % 300 leaves 1.
    std::vector<BYTE> packet(i % 3 == 0 ? 512 : static_cast<size_t>(1 + i * 7 % 300));
    // The fill starts at a different value for each packet, so bytes left over from a reused block
    // would show up in the comparison.
    for (size_t j = 0; j < packet.size(); ++j) packet[j] = static_cast<BYTE>(i * 31 + j);
    ASSERT_EQ(channel->WritePacket(packet.data(), static_cast<DWORD>(packet.size())), win::S_OK);
    sent.push_back(std::move(packet));
  }
  std::vector<std::vector<BYTE>> got;
  BYTE buffer[512];
  // The lambda may run many times; got lives outside it and keeps what earlier rounds collected.
  ASSERT_TRUE(Eventually([&] {
    DWORD length = 0;
    while (channel->ReadPacket(buffer, sizeof buffer, &length) == win::S_OK && length)
      got.emplace_back(buffer, buffer + length);
    // Accepts more packets than were sent, so that a duplicate ends the wait and then fails the
    // comparison below.
    return got.size() >= sent.size();
  }));
  EXPECT_EQ(got, sent);
}

TEST_F(UsbServer, ModesSecondOpensAndRefusals) {
  auto device = Make("modes", 0x100);
  ComPtr<IUsbDevice> usb = FirstDevice();
  auto sink = ComPtr<ChannelSink>::Adopt(new ChannelSink);
  ComPtr<IChannel> first, second, boot;
  EXPECT_EQ(usb->OpenChannel(W("QOR-BootLoader").c_str(), sink.get(), boot.Receive()), win::CHANNEL_E_NOT_AVAILABLE);
  ASSERT_EQ(usb->OpenChannel(W("QOR_DFTP").c_str(), sink.get(), first.Receive()), win::S_OK);
  EXPECT_EQ(usb->OpenChannel(W("QOR_DFTP").c_str(), sink.get(), second.Receive()), win::CHANNEL_E_ALREADY_OPEN);
  first = ComPtr<IChannel>();  // released: closed, and the sink told
  // The name is opened again only after the sink has heard of the close, since the old channel
  // might otherwise still count as open.
  EXPECT_TRUE(Eventually([&] { return sink->closed == 1; }));
  EXPECT_EQ(usb->OpenChannel(W("QOR_DFTP").c_str(), sink.get(), second.Receive()), win::S_OK);
  // Faults can be added while a channel is open; the next open of that name meets this one. Going
  // through an unsigned value keeps the code positive in the 64-bit parameter.
  device->Faults().Add({"vandrel", devsim::kFaultRefuse, {static_cast<int64_t>(0x80040004u)}});
  ComPtr<IChannel> radio;
  EXPECT_EQ(usb->OpenChannel(W("vandrel").c_str(), sink.get(), radio.Receive()), win::CHANNEL_E_REJECTED);
}

TEST_F(UsbServer, PasswordIsAskedUntilRightOrDeclined) {
  std::string digest;
  // C3 A4 is the UTF-8 form of a single non-ASCII letter, so the digest also depends on how the
  // text is converted before hashing. The hex escape ends at the s, which is not a hex digit.
  ASSERT_TRUE(devsim::PasswordDigestHex("p\xC3\xA4ss", &digest));
  EXPECT_EQ(digest, "8b31f4083151c9b013f9bf85c064980b03707962");
  Make("locked", 0x200, devsim::DeviceMode::Os, [&](devsim::DeviceIdentity& id) {
    id.passwordSha1 = digest;
    id.passwordMaximum = 10;
    id.passwordLeft = 7;
  });
  ComPtr<IUsbDevice> usb = FirstDevice();
  auto sink = ComPtr<ChannelSink>::Adopt(new ChannelSink);
  std::vector<uint8_t> right(20), wrong(20, 0x55);
  // Turns the 40 hex digits into 20 bytes, two digits at a time: "8b" gives 0x8B.
  for (int i = 0; i < 20; ++i) right[i] = static_cast<uint8_t>(std::stoi(digest.substr(i * 2, 2), nullptr, 16));
  // The wrong digest goes first. It costs one attempt, so the second challenge reports 6 left
  // where the first reported 7.
  sink->answers = {wrong, right};
  ComPtr<IChannel> channel;
  ASSERT_EQ(usb->OpenChannel(W("QOR_DFTP").c_str(), sink.get(), channel.Receive()), win::S_OK);
  ASSERT_EQ(sink->challenges.size(), 2u);
  EXPECT_EQ(sink->challenges[0], (std::pair<LONG, LONG>(10, 7)));
  EXPECT_EQ(sink->challenges[1], (std::pair<LONG, LONG>(10, 6)));
  // Released first, so that the next open is refused for the password and not because the channel
  // is already open.
  channel = ComPtr<IChannel>();
  // Declined: refused with access denied.
  ComPtr<IChannel> refused;
  // Both answers have been used up, so the sink declines. It also shows that an earlier right
  // answer does not carry over to a new open.
  EXPECT_EQ(usb->OpenChannel(W("QOR_DFTP").c_str(), sink.get(), refused.Receive()), win::E_ACCESSDENIED);
}

TEST_F(UsbServer, DeviceStateSurvivesUnloadAndFaultsShapePackets) {
  auto device = Make("kept", 0x300);
  device->SetMode(devsim::DeviceMode::Bootrom);
  // The test's own pointer is dropped before the unload, so the device found next comes from its
  // folder and proves that the mode was written there.
  device.reset();
  devsim::Simulator::Instance().Unload();
  auto again = devsim::Simulator::Instance().FindByName("kept");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Mode(), devsim::DeviceMode::Bootrom);
  EXPECT_EQ(again->Identity().pin, 0x300u);

  again->SetMode(devsim::DeviceMode::Os);
  again->SetPersonality("QOR_DFTP", [](devsim::SimulatedDevice&) { return std::make_unique<devsim::EchoPersonality>(); });
  // The parameter is the number of the packet, counted from 1: the second is dropped and the third
  // loses its last byte.
  again->Faults().Add({"QOR_DFTP", devsim::kFaultDrop, {2}});
  again->Faults().Add({"QOR_DFTP", devsim::kFaultShortFrame, {3}});
  ComPtr<IUsbDevice> usb = FirstDevice();
  auto sink = ComPtr<ChannelSink>::Adopt(new ChannelSink);
  ComPtr<IChannel> channel;
  ASSERT_EQ(usb->OpenChannel(W("QOR_DFTP").c_str(), sink.get(), channel.Receive()), win::S_OK);
  for (BYTE b = 1; b <= 4; ++b) {
    const BYTE packet[] = {b, b, b};
    ASSERT_EQ(channel->WritePacket(packet, 3), win::S_OK);
  }
  // Four packets are written but three notifications are expected, because the dropped one causes
  // none.
  ASSERT_TRUE(Eventually([&] { return sink->data == 3; }));
  std::vector<std::vector<BYTE>> got;
  BYTE buffer[8];
  DWORD length = 0;
  while (channel->ReadPacket(buffer, sizeof buffer, &length) == win::S_OK && length) got.emplace_back(buffer, buffer + length);
  EXPECT_EQ(got, (std::vector<std::vector<BYTE>>{{1, 1, 1}, {3, 3}, {4, 4, 4}}));
}

TEST_F(UsbServer, CloseAfterStallAndShrinkingQueue) {
  auto device = Make("faulty", 0x400);
  // The channel closes once three packets have been written: those writes still succeed, the sink
  // is told, and a fourth write fails.
  device->Faults().Add({"QOR_DFTP", devsim::kFaultCloseAfter, {3}});
  device->Faults().Add({"QOR UPL", devsim::kFaultStallWrites, {}});
  device->Faults().Add({"QOR UPL", devsim::kFaultShrinkingQueue, {}});
  ComPtr<IUsbDevice> usb = FirstDevice();
  auto sink = ComPtr<ChannelSink>::Adopt(new ChannelSink);
  ComPtr<IChannel> channel;
  ASSERT_EQ(usb->OpenChannel(W("QOR_DFTP").c_str(), sink.get(), channel.Receive()), win::S_OK);
  const BYTE packet[] = {7};
  for (int i = 0; i < 3; ++i) ASSERT_EQ(channel->WritePacket(packet, 1), win::S_OK);
  ASSERT_TRUE(Eventually([&] { return sink->closed == 1; }));
  EXPECT_NE(channel->WritePacket(packet, 1), win::S_OK);

  // A second sink keeps this channel's events apart from the closed count checked above.
  auto upl = ComPtr<ChannelSink>::Adopt(new ChannelSink);
  ComPtr<IChannel> stalled;
  ASSERT_EQ(usb->OpenChannel(W("QOR UPL").c_str(), upl.get(), stalled.Receive()), win::S_OK);
  // Writes on a stalled channel still return S_OK; the packets just stay in the queue, where
  // GetWriteQueueInfo can count them.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(stalled->WritePacket(packet, 1), win::S_OK);
  device->Thread().Flush();
  ComPtr<IChannel_300> queue;
  ASSERT_EQ(stalled->QueryInterface(win::IID_IChannel_300, reinterpret_cast<void**>(queue.Receive())), win::S_OK);
  DWORD packets = 0, bytes = 0;
  ASSERT_EQ(queue->GetWriteQueueInfo(&packets, &bytes), win::S_OK);
  EXPECT_EQ(packets, 4u);
  EXPECT_EQ(bytes, 4u);
  // Asking again without any write in between gives 3 bytes where there were 4: with this fault
  // the reported size shrinks from one query to the next.
  ASSERT_EQ(queue->GetWriteQueueInfo(&packets, &bytes), win::S_OK);
  EXPECT_EQ(bytes, 3u);
}

TEST_F(UsbServer, ResetReattachesInBootromWithTheSameGuid) {
  auto device = Make("resettable", 0x500);
  // Copied before the reset, so the comparison is with the value the device had when it was first
  // attached.
  std::string guid = device->Identity().guid;
  std::vector<std::pair<bool, std::string>> seen;
  std::mutex lock;
  int observer = devsim::Simulator::Instance().AddObserver([&](const auto& d, bool attached, bool) {
    // The observer may be called on another thread, so seen is guarded here and in the wait below.
    std::lock_guard<std::mutex> hold(lock);
    seen.emplace_back(attached, d->Identity().guid);
  });
  ComPtr<IUsbDevice> usb = FirstDevice();
  ASSERT_EQ(usb->Reset(), win::S_OK);
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard<std::mutex> hold(lock);
    return seen.size() == 2;
  }));
  // The observer holds references to seen and lock, which are locals, so it must be removed before
  // they go. After that seen is read without the lock.
  devsim::Simulator::Instance().RemoveObserver(observer);
  // The detach has to come first, then the attach, both with the old guid, so that a client can
  // recognise the device.
  EXPECT_EQ(seen[0], std::make_pair(false, guid));
  EXPECT_EQ(seen[1], std::make_pair(true, guid));
  EXPECT_EQ(device->Mode(), devsim::DeviceMode::Bootrom);
}

TEST_F(UsbServer, ADamagedIdentityLeavesOnlyThatDeviceOut) {
  Make("good", 0x600);
  Make("bad", 0x601);
  devsim::Simulator::Instance().Unload();
  // Written while nothing is loaded, so the Attached call below is what first reads the damaged
  // file.
  ASSERT_TRUE(devsim::WritePrivateFile(devsim::DeviceFolderPath("bad") / "identity", "pin = nonsense\n"));
  auto attached = devsim::Simulator::Instance().Attached();
  ASSERT_EQ(attached.size(), 1u);
  EXPECT_EQ(attached[0]->Name(), "good");
  // The reason goes into the damaged device's own event log, which can be read although the device
  // itself was not loaded.
  auto events = devsim::ReadEvents("bad");
  ASSERT_FALSE(events.empty());
  EXPECT_NE(events.back().find("not loaded"), std::string::npos);
}

TEST_F(UsbServer, CreationBeforeInstallIsRefused) {
  // The other tests create the manager without installing anything themselves, so the classes have
  // to be removed here before creation can fail.
  platform::UninstallDeviceManagerServers(devsim_test::DeviceManagerClass(), devsim_test::UsbManagerClass());
  ComPtr<IUsbDeviceManager> manager;
  EXPECT_EQ(win::CoCreateInstance(devsim_test::UsbManagerClass(), nullptr, win::CLSCTX_ALL, win::IID_IUsbDeviceManager,
                                  reinterpret_cast<void**>(manager.Receive())),
            win::REGDB_E_CLASSNOTREG);
}

}  // namespace

#include "platform/devmgr/DeviceManagerInterfaces.h"

namespace {

TEST_F(UsbServer, FaultFileSkipsUnknownLinesAndMtpRequestsAreLogged) {
  Make("logged", 0x700);
  devsim::Simulator::Instance().Unload();
  // Fields are separated by spaces, so a space inside a channel name is written as a plus: QOR+UPL
  // is found below as "QOR UPL". The unknown line before it is skipped and logged without stopping
  // the rest from loading.
  ASSERT_TRUE(devsim::WritePrivateFile(devsim::DeviceFolderPath("logged") / "faults",
                                       "QOR_DFTP melt 1\nQOR+UPL refuse 0x80040004\n"));
  auto device = devsim::Simulator::Instance().FindByName("logged");
  ASSERT_TRUE(device);
  EXPECT_TRUE(device->Faults().Find("QOR UPL", devsim::kFaultRefuse));
  EXPECT_EQ(device->Faults().All().size(), 1u);
  auto events = devsim::ReadEvents("logged");
  EXPECT_NE(std::find(events.begin(), events.end(), "unknown fault line skipped: QOR_DFTP melt 1"), events.end());

  win::ComPtr<IQorDeviceManager> manager;
  ASSERT_EQ(win::CoCreateInstance(devsim_test::DeviceManagerClass(), nullptr, win::CLSCTX_ALL,
                                  win::IID_IQorDeviceManager, reinterpret_cast<void**>(manager.Receive())),
            win::S_OK);
  win::ComPtr<IQorDeviceManager5> manager5;
  ASSERT_EQ(manager->QueryInterface(win::IID_IQorDeviceManager5, reinterpret_cast<void**>(manager5.Receive())),
            win::S_OK);
  VARIANT pin;
  // The tag must name the member that is filled in, here the unsigned 32-bit ulVal holding the pin
  // given to Make.
  pin.vt = win::VT_UI4;
  pin.ulVal = 0x700;
  win::ComPtr<IUnknown> specific;
  ASSERT_EQ(manager5->GetSpecificDevice(pin, 2, specific.Receive()), win::S_OK);
  win::ComPtr<IQorDevice4> device4;
  // GetSpecificDevice hands back a bare IUnknown, so the device interface has to be queried for.
  ASSERT_EQ(specific->QueryInterface(win::IID_IQorDevice4, reinterpret_cast<void**>(device4.Receive())), win::S_OK);
  ASSERT_EQ(device4->MTPSwitchRequest(), win::S_OK);
  // Read again because events still holds the log as it was before the request; the newest entry
  // is the last.
  events = devsim::ReadEvents("logged");
  EXPECT_EQ(events.back(), "MTPSwitchRequest");
  // Property bags fail for names they lack.
  win::ComPtr<IQorPropertyBag> bag;
  ASSERT_EQ(manager->GetProperties(bag.Receive()), win::S_OK);
  LONG value = 0;
  EXPECT_TRUE(win::FAILED(bag->GetLong(u"NOSUCHVALUE", &value)));
}

}  // namespace
