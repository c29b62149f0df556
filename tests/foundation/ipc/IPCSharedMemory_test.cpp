#include "foundation/ipc/IPCSharedMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <memory>
#include <random>
#include <thread>

#include "platform/core/Handle.h"
#include "platform/core/LastError.h"
#include "platform/threading/Event.h"
#include "platform/threading/FileMapping.h"

namespace {

class CountingNotify : public InterProcessCommunicationNotify {
 public:
  void OnDisconnected(InterProcessCommunication*) override {}
  void OnConnected(InterProcessCommunication*) override {
    ++connected;
    event.Set();
  }
  // The listener learns of its peer on its reader, after acknowledging the
  // names message that ends the connector's Connect.
  bool WaitConnected() { return event.Wait(20000) == 1; }
  std::atomic<int> connected{0};
  SyncEvent event{true, false};
};

std::string Ascii(const std::u16string& text) { return std::string(text.begin(), text.end()); }

struct Pair {
  explicit Pair(uint32_t size = 10240, IpcChannelOptions options = {})
      : listener(createIPCSharedMemory(&notify, size, options)), connector(createIPCSharedMemory(nullptr, size, options)) {}
  bool Join() {
    return listener->Listen(&connectString) && connector->Connect(connectString) && notify.WaitConnected();
  }
  CountingNotify notify;
  std::unique_ptr<IPCSharedMemory> listener, connector;
  std::string connectString;
};

stringtagpacket Message(int32_t n) {
  stringtagpacket packet;
  packet.setInt("n", n);
  return packet;
}

TEST(IpcChannel, CarriesMessagesBothWaysButNotTheNamesMessage) {
  Pair pair;
  ASSERT_TRUE(pair.listener->valid());
  ASSERT_TRUE(pair.Join());
  EXPECT_EQ(pair.connectString.size(), 618u);
  EXPECT_EQ(pair.notify.connected.load(), 1);
  EXPECT_EQ(pair.listener->state(), 2);
  EXPECT_EQ(pair.connector->state(), 2);
  stringtagpacket got;
  EXPECT_FALSE(pair.listener->Receive(&got, 0));  // the names message stays inside

  ASSERT_TRUE(pair.connector->Send(Message(1)));
  ASSERT_TRUE(pair.connector->Send(Message(2)));
  ASSERT_TRUE(pair.listener->Send(Message(3)));
  int32_t n = 0;
  ASSERT_TRUE(pair.listener->Receive(&got, 1000));
  EXPECT_TRUE(got.getInt("n", &n) && n == 1);
  ASSERT_TRUE(pair.listener->Receive(&got, 1000));
  EXPECT_TRUE(got.getInt("n", &n) && n == 2);
  ASSERT_TRUE(pair.connector->Receive(&got, 1000));
  EXPECT_TRUE(got.getInt("n", &n) && n == 3);

  EXPECT_FALSE(pair.connector->Connect(pair.connectString));  // already connected
  EXPECT_EQ(pair.connector->state(), 2);
}

TEST(IpcChannel, ConnectStringCases) {
  Pair pair;
  ASSERT_TRUE(pair.listener->Listen(&pair.connectString));
  std::string upper = pair.connectString;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return std::toupper(c); });
  std::string badDigit = pair.connectString;
  badDigit[100] = 'g';
  const std::string cases[] = {badDigit, pair.connectString.substr(0, 200), "", std::string(30000, '0')};
  for (const std::string& text : cases) {
    EXPECT_FALSE(pair.connector->Connect(text));
    EXPECT_EQ(pair.connector->state(), 0);
  }
  EXPECT_TRUE(pair.connector->Connect(upper + "7"));  // an odd last digit is ignored
  ASSERT_TRUE(pair.notify.WaitConnected());
  EXPECT_EQ(pair.notify.connected.load(), 1);
}

TEST(IpcChannel, PacketSizeIsBoundByTheBuffer) {
  Pair pair(1024);
  ASSERT_TRUE(pair.Join());
  stringtagpacket packet;
  // One string entry "s": 9 + 12 + 1 + 2 * units bytes.
  const size_t units = (1024 - 4 - 22) / 2;
  packet.setString("s", std::u16string(units, u'x'));
  ASSERT_EQ(packet.serializedSize(), 1020u);
  EXPECT_TRUE(pair.connector->Send(packet));
  packet.setString("s", std::u16string(units, u'x') + u"y");
  EXPECT_FALSE(pair.connector->Send(packet));
  EXPECT_EQ(pair.connector->state(), 2);  // refused, not closed
  stringtagpacket got;
  ASSERT_TRUE(pair.listener->Receive(&got, 1000));
  EXPECT_EQ(got.findString("s")->size(), units);
}

TEST(IpcChannel, CloseDropsQueuedMessagesAndASilentPeerClosesTheSender) {
  IpcChannelOptions shortWait;
  shortWait.acknowledgementTimeoutMs = 50;
  Pair pair(10240, shortWait);
  ASSERT_TRUE(pair.Join());
  ASSERT_TRUE(pair.connector->Send(Message(1)));
  pair.listener->Close();
  stringtagpacket got;
  EXPECT_FALSE(pair.listener->Receive(&got, 1000));
  // The listener's reader ends on its next frame without acknowledging it.
  EXPECT_FALSE(pair.connector->Send(Message(2)));
  EXPECT_EQ(pair.connector->state(), 0);
  EXPECT_FALSE(pair.connector->Send(Message(3)));
}

TEST(IpcChannel, ATakenFrameLeavesNothingInTheSharedBuffer) {
  Pair pair;
  ASSERT_TRUE(pair.Join());
  const std::u16string secret = u"a password of the device";
  stringtagpacket packet;
  packet.setString("password", secret);
  ASSERT_TRUE(pair.connector->Send(packet));
  stringtagpacket got;
  ASSERT_TRUE(pair.listener->Receive(&got, 1000));
  std::u16string received;
  EXPECT_TRUE(got.getString("password", &received));
  EXPECT_EQ(received, secret);

  HANDLE mapping = win::OpenFileMappingA(win::FILE_MAP_ALL_ACCESS, FALSE, Ascii(pair.listener->bufferName()).c_str());
  ASSERT_NE(mapping, nullptr);
  const auto* view = static_cast<const char*>(win::MapViewOfFile(mapping, win::FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  const std::string bytes(view, platform::FileMappingSize(mapping));
  const std::string needle(reinterpret_cast<const char*>(secret.data()), secret.size() * sizeof(char16_t));
  EXPECT_EQ(bytes.find(needle), std::string::npos);
  EXPECT_EQ(bytes.find("password"), std::string::npos);
  win::UnmapViewOfFile(view);
  win::CloseHandle(mapping);
}

TEST(IpcChannel, NamesAreUnlinkedOnceThePeerHoldsThem) {
  IpcChannelOptions unlink;
  unlink.unlinkNamesOnceOpened = true;
  Pair pair(10240, unlink);
  ASSERT_TRUE(pair.Join());
  ASSERT_TRUE(pair.listener->Send(Message(1)));  // the connector's first frame from the listener
  stringtagpacket got;
  ASSERT_TRUE(pair.connector->Receive(&got, 1000));
  for (IPCSharedMemory* end : {pair.listener.get(), pair.connector.get()}) {
    for (const std::u16string* name : {&end->sendEventName(), &end->sendCompleteEventName()}) {
      EXPECT_EQ(win::OpenEventA(win::SYNCHRONIZE, FALSE, Ascii(*name).c_str()), nullptr);
      EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_NOT_FOUND);
    }
    EXPECT_EQ(win::OpenFileMappingA(win::FILE_MAP_ALL_ACCESS, FALSE, Ascii(end->bufferName()).c_str()), nullptr);
    EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_NOT_FOUND);
  }
  ASSERT_TRUE(pair.connector->Send(Message(2)));
  ASSERT_TRUE(pair.listener->Receive(&got, 1000));

  Pair plain;  // without the option the names stay
  ASSERT_TRUE(plain.Join());
  HANDLE opened = win::OpenEventA(win::SYNCHRONIZE, FALSE, Ascii(plain.listener->sendEventName()).c_str());
  EXPECT_NE(opened, nullptr);
  win::CloseHandle(opened);
}

// Frames taken by a waiting receiver itself and frames the reader queues
// while nobody receives (the receiver pauses, polls, times out) come out
// exactly once, in the order sent and with their own texts (storage that
// serves again holds nothing of an earlier message); a frame nobody took
// would fail its send after the acknowledgement time.
// With acknowledgements awaited later, a send comes back once its frame is
// written; the next send waits for that frame to be taken, and a frame the
// peer never takes fails the wait for its number and closes the channel.
TEST(IpcChannel, LaterAcknowledgementsAreAwaitedByNumber) {
  IpcChannelOptions later;
  later.acknowledgeLater = true;
  later.acknowledgementTimeoutMs = 200;
  Pair pair(10240, later);
  ASSERT_TRUE(pair.Join());
  uint64_t first = 0, second = 0, third = 0;
  ASSERT_TRUE(pair.connector->SendNumbered(Message(1), stringtagpacket(), &first));
  ASSERT_TRUE(pair.connector->SendNumbered(Message(2), stringtagpacket(), &second));
  EXPECT_EQ(second, first + 1);
  EXPECT_TRUE(pair.connector->AwaitAcknowledgement(first, 0));
  stringtagpacket got;
  int32_t n = 0;
  ASSERT_TRUE(pair.listener->Receive(&got, 20000));
  EXPECT_TRUE(got.getInt("n", &n) && n == 1);
  ASSERT_TRUE(pair.listener->Receive(&got, 20000));
  EXPECT_TRUE(got.getInt("n", &n) && n == 2);
  EXPECT_TRUE(pair.connector->AwaitAcknowledgement(second, 20000));

  pair.listener->Close();  // its reader ends on the next frame, not taking it
  ASSERT_TRUE(pair.connector->SendNumbered(Message(3), stringtagpacket(), &third));
  EXPECT_FALSE(pair.connector->AwaitAcknowledgement(third, 200));
  EXPECT_EQ(pair.connector->state(), 0);
  EXPECT_TRUE(pair.connector->AwaitAcknowledgement(second, 0));  // what was taken stays so
  EXPECT_FALSE(pair.connector->AwaitAcknowledgement(third, 0));
  EXPECT_FALSE(pair.connector->Send(Message(4)));
}

// Waits until `value` reaches `n`; false after a generous time.
bool AwaitAtLeast(const std::atomic<int>& value, int n) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (value.load() < n) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  return true;
}

TEST(IpcChannel, RoundTripsSurviveEitherSideComingBackLateOrNotUntilTheSendEnded) {
  // Before each receive a side goes on at once, pauses a little, or stays
  // away until the peer's send has returned: that frame must then have been
  // taken by the reader thread, after the receiver that said it would be
  // back did not come.
  Pair pair;
  ASSERT_TRUE(pair.Join());
  constexpr int kTrips = 600;
  std::atomic<int> connectorSent{-1}, listenerSent{-1};
  std::atomic<bool> stop{false};
  auto pauseBefore = [&](std::mt19937& random, const std::atomic<int>& peerSent, int n) {
    const int pick = static_cast<int>(random() % 20);
    if (pick < 3) return AwaitAtLeast(peerSent, n);
    if (pick < 8) std::this_thread::sleep_for(std::chrono::microseconds(random() % 300));
    return true;
  };
  int echoed = 0;
  std::thread echo([&] {
    std::mt19937 random(5);
    stringtagpacket got;
    for (int n = 0; n < kTrips && !stop.load(); ++n) {
      int32_t value = -1;
      if (!pauseBefore(random, connectorSent, n) || !pair.listener->Receive(&got, 20000) ||
          !got.getInt("n", &value) || value != n || !pair.listener->Send(got))
        break;
      listenerSent.store(n);
      ++echoed;
    }
    stop.store(true);
  });
  std::mt19937 random(8);
  stringtagpacket back;
  int trips = 0;
  for (int n = 0; n < kTrips && !stop.load(); ++n) {
    int32_t value = -1;
    if (!pair.connector->Send(Message(n))) break;
    connectorSent.store(n);
    if (!pauseBefore(random, listenerSent, n) || !pair.connector->Receive(&back, 20000) ||
        !back.getInt("n", &value) || value != n)
      break;
    ++trips;
  }
  stop.store(true);
  echo.join();
  EXPECT_EQ(echoed, kTrips);
  EXPECT_EQ(trips, kTrips);
}

class IpcChannelOrder : public testing::TestWithParam<bool> {};

TEST_P(IpcChannelOrder, EveryFrameArrivesOnceInOrderWhetherTheReceiverWaitsOrNot) {
  IpcChannelOptions options;
  options.acknowledgeLater = GetParam();
  Pair pair(10240, options);
  ASSERT_TRUE(pair.Join());
  constexpr int kMessages = 3000;
  auto textOf = [](int n) {
    return std::u16string(static_cast<size_t>(n * 7 % 300), static_cast<char16_t>(u'a' + n % 26));
  };
  std::atomic<int> failedSends{0};
  std::thread sender([&] {
    for (int n = 0; n < kMessages; ++n) {
      stringtagpacket message = Message(n);
      if (n % 3 != 0) message.setString("s", textOf(n));
      if (!pair.connector->Send(message)) failedSends.fetch_add(1);
    }
  });
  std::mt19937 random(11);
  int expected = 0, outOfOrder = 0, wrongText = 0;
  stringtagpacket got;
  while (expected < kMessages && failedSends.load() == 0) {
    const int pick = static_cast<int>(random() % 10);
    if (pick == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));  // frames pile up
    const int32_t timeout = pick < 3 ? 0 : (pick < 5 ? 1 : 20000);
    if (!pair.listener->Receive(&got, timeout)) continue;
    int32_t n = -1;
    got.getInt("n", &n);
    if (n != expected) ++outOfOrder;
    const std::u16string* text = got.findString("s");
    if (n % 3 != 0 ? (text == nullptr || *text != textOf(n)) : text != nullptr) ++wrongText;
    expected = n + 1;
  }
  sender.join();
  EXPECT_EQ(failedSends.load(), 0);
  EXPECT_EQ(outOfOrder, 0);
  EXPECT_EQ(wrongText, 0);
  EXPECT_EQ(expected, kMessages);
  EXPECT_FALSE(pair.listener->Receive(&got, 0));
}

INSTANTIATE_TEST_SUITE_P(AcknowledgedOnSendOrLater, IpcChannelOrder, testing::Bool());

}  // namespace
