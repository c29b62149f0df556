/*
 * Drives the loader's exported command calls against a device whose replies are either scripted or
 * come from the simulated Java VM. With a script, a test queues the reply packets first, makes the
 * call, then checks its result code, its output buffers and the request bytes the script recorded.
 * One queued reply may hold several packets, and replies are used up in order, so the queue has to
 * match the exchanges a call makes. The calls share one open link, so loaderConnect must succeed
 * before any command and loaderDisconnect ends its use.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "MorrowkitTestSupport.h"

namespace {

using namespace morrowkit_test;

class MorrowkitCommandsTest : public MorrowkitFixture {
 protected:
  // The scripted device must exist before loaderConnect looks for its pin. The check is an EXPECT
  // because an ASSERT cannot be used in a function that returns a value; a failed connect
  // therefore still hands back the script.
  std::shared_ptr<Script> ConnectScripted() {
    auto script = MakeScripted("scripted", 0x4242);
    EXPECT_EQ(loaderConnect(3, 0x4242, -1, nullptr), 0);
    return script;
  }
};

TEST_F(MorrowkitCommandsTest, DeviceInformationOfEveryLength) {
  // The reply length decides which fields the device supplied. At 16 bytes the vendor reads
  // 0xFFFFFFFE and the radio and active WAFs read 0; at 28 the vendor and radio are real but the
  // active WAFs read 0xFFFFFFFF; only at 32 does the device's own mask 0x6 come through.
  struct Case {
    uint32_t length, wafMask;
    uint32_t vendorId, radioId, activeWafs;
  } cases[] = {
      {16, 0x6, 0xFFFFFFFE, 0, 0},
      {28, 0x6, 0x00000089, 0x0ABC, 0xFFFFFFFF},
      {32, 0x6, 0x00000089, 0x0ABC, 0x6},
  };
  // Incremented before each use, so the devices get 0x601, 0x602 and 0x603 and each connect can
  // reach only the device made in its own round.
  uint32_t pin = 0x600;
  for (const Case& c : cases) {
    MakeJava("info" + std::to_string(c.length), ++pin, 0, [&](devsim::DeviceIdentity& id) {
      id.javaInfoLength = c.length;
      id.wafMask = c.wafMask;
      id.radioId = 0x0ABC;
      id.vendorId = 0x89;
    });
    ASSERT_EQ(loaderConnect(3, pin, -1, nullptr), 0);
    MorrowkitDeviceInfo info;
    // The fill makes a field the call leaves unwritten read 0xEEEEEEEE, so an expected 0 or
    // default value has to be stored by the call itself.
    std::memset(&info, 0xEE, sizeof info);
    ASSERT_EQ(loaderGetDeviceInfo(&info), 0);
    EXPECT_EQ(info.pin, pin);
    EXPECT_EQ(info.osVersion, 0x04020038u);
    EXPECT_EQ(info.vmVersion, 0x04020001u);
    EXPECT_EQ(info.vendorId, c.vendorId) << c.length;
    EXPECT_EQ(info.radioId, c.radioId) << c.length;
    EXPECT_EQ(info.activeWafs, c.activeWafs) << c.length;
    loaderDisconnect(0);
  }
}

TEST_F(MorrowkitCommandsTest, RepliesThatDoNotHoldTogether) {
  auto script = ConnectScripted();
  MorrowkitDeviceInfo info{};
  // One byte short of the shortest accepted form, 16 bytes, so the call fails with 5 instead of
  // filling in a part.
  script->Add({{100, 0, std::vector<uint8_t>(15, 1)}});
  EXPECT_EQ(loaderGetDeviceInfo(&info), 5);

  MorrowkitModuleInfo module{};
  // The fixed start of a module reply: a two-byte size of 100, then the creation time. If a
  // four-byte size follows the version it replaces the first one, so the same head yields 5000 or,
  // without that tail, 100.
  auto head = Join({Big16(100), Big32(0x5F000000)});
  // The flags depend on how many bytes follow the long size: a single byte 1 becomes 2, a single
  // byte 0 stays 0, and four bytes are taken as they are, giving 0x11. A 128-character name and a
  // 64-character version are refused with 5, as is a string length that runs past the payload.
  struct Case {
    std::vector<uint8_t> payload;
    int result;
    uint32_t size, flags;
  } cases[] = {
      {Join({head, Big16(3), {'a', 'p', 'p'}, Big16(3), {'1', '.', '0'}, Big32(5000), {1}}), 0, 5000, 2},
      {Join({head, Big16(3), {'a', 'p', 'p'}, Big16(3), {'1', '.', '0'}, Big32(5000), {0}}), 0, 5000, 0},
      {Join({head, Big16(3), {'a', 'p', 'p'}, Big16(3), {'1', '.', '0'}, Big32(5000), Big32(0x11)}), 0, 5000, 0x11},
      {Join({head, Big16(3), {'a', 'p', 'p'}, Big16(3), {'1', '.', '0'}}), 0, 100, 0},
      {Join({head, Big16(128), std::vector<uint8_t>(128, 'n'), Big16(1), {'1'}}), 5, 0, 0},
      {Join({head, Big16(3), {'a', 'p', 'p'}, Big16(64), std::vector<uint8_t>(64, '1')}), 5, 0, 0},
      {Join({head, Big16(40), {'a', 'p', 'p'}}), 5, 0, 0},  // the name runs past the payload
      {Join({head, Big16(3), {'a', 'p', 'p'}, Big16(9), {'1'}}), 5, 0, 0},
      {{1, 2, 3}, 5, 0, 0},
  };
  for (const Case& c : cases) {
    script->Add({{100, 0, c.payload}});
    std::memset(&module, 0xEE, sizeof module);
    ASSERT_EQ(loaderGetModuleInfo(7, &module, true), c.result) << c.payload.size();
    // A refused reply promises nothing about the structure, so its contents are checked only after
    // success.
    if (c.result != 0) continue;
    EXPECT_STREQ(module.name, "app");
    EXPECT_STREQ(module.version, "1.0");
    EXPECT_EQ(module.size, c.size);
    EXPECT_EQ(module.flags, c.flags);
    EXPECT_EQ(module.created, 0x5F000000u);
  }
  // The last argument was true in the calls above, which sends the query as command 110 with the
  // two-byte handle as its payload.
  EXPECT_EQ(script->Received().back().command, 110);
  EXPECT_EQ(script->Received().back().payload, Big16(7));

  // An event-log entry needs room for its NUL; dependencies too.
  char text[8];
  script->Add({{100, 0, Join({Big16(8), std::vector<uint8_t>(8, 'x')})}});
  EXPECT_EQ(loaderGetEventLogEntry(0, text, sizeof text), 5);
  script->Add({{100, 0, Join({Big16(7), std::vector<uint8_t>(7, 'x')})}});
  EXPECT_EQ(loaderGetEventLogEntry(1, text, sizeof text), 0);
  EXPECT_STREQ(text, "xxxxxxx");
  script->Add({{100, 0, Join({Big16(30), std::vector<uint8_t>(7, 'x')})}});
  EXPECT_EQ(loaderGetEventLogEntry(2, text, sizeof text), 5);
  // Names are separated by NULs and one more is added at the end. Eight bytes therefore need nine
  // and fail with 11, while the seven bytes of the next reply fit the buffer exactly, with xyz
  // starting at offset 4.
  script->Add({{100, 0, {'l', 'i', 'b', 0, 'x', 'y', 'z', 'w'}}});
  EXPECT_EQ(loaderGetModuleDependencies(1, text, sizeof text), 11);
  script->Add({{100, 0, {'l', 'i', 'b', 0, 'x', 'y', 'z'}}});
  EXPECT_EQ(loaderGetModuleDependencies(1, text, sizeof text), 0);
  EXPECT_STREQ(text + 4, "xyz");

  // A header that promises more than the packet brings.
  script->Add({{100, 0, {1, 2, 3, 4}, 9}});
  uint32_t count = 0;
  EXPECT_EQ(loaderGetEventLogSize(&count), 5);
}

TEST_F(MorrowkitCommandsTest, HandleLists) {
  auto script = ConnectScripted();
  // Builds a payload of consecutive two-byte handles; handles(3, 1) holds just the handle 3.
  auto handles = [](uint32_t first, uint32_t count) {
    std::vector<uint8_t> out;
    for (uint32_t i = 0; i < count; ++i) {
      auto h = Big16(first + i);
      out.insert(out.end(), h.begin(), h.end());
    }
    return out;
  };
  std::vector<uint16_t> list(256);
  uint32_t count = 0;
  // A 110 packet announces that more follows and 100 ends the list. The three packets bring 300
  // handles, too many for the 256 places, hence 11.
  script->Add({{110, 0, handles(1, 100)}, {110, 0, handles(101, 100)}, {100, 0, handles(201, 100)}});
  EXPECT_EQ(loaderGetModuleHandles(list.data(), 256, &count), 11);
  // The rest of the list was read: the next command gets its own reply.
  script->Add({{110, 0, handles(1, 2)}, {100, 0, Join({handles(3, 1), {0x7}})}});
  ASSERT_EQ(loaderGetModuleGroupHandles(list.data(), 256, &count), 0);
  // Two handles from the first packet and one from the second; the odd byte 0x7 at the end is half
  // a handle and is not counted.
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(list[2], 3);
  script->Add({{104, 0, {}}});
  // A 104 reply to a list request ends as 5, although the same code answers a deletion with 36.
  EXPECT_EQ(loaderGetModuleSiblings(9, list.data(), 256, &count), 5);
  EXPECT_EQ(script->Received().back().payload, Big16(9));
}

TEST_F(MorrowkitCommandsTest, RequestsAsSent) {
  auto script = ConnectScripted();
  uint16_t handle = 0;
  // A writable array, because the call cuts the lower-case .cod ending off in the caller's own
  // buffer before it sends the name. The upper-case form further down keeps its ending and goes
  // out as 7 bytes.
  char name[] = "app.cod";
  script->Add({{100, 0, Big16(0x0102)}});
  ASSERT_EQ(loaderGetModuleHandle(name, &handle), 0);
  EXPECT_EQ(handle, 0x0102);
  EXPECT_STREQ(name, "app");
  EXPECT_EQ(script->Received().back().payload, (std::vector<uint8_t>{'a', 'p', 'p'}));
  char upper[] = "APP.COD";
  script->Add({{100, 0, Big16(1)}});
  ASSERT_EQ(loaderGetModuleHandle(upper, &handle), 0);
  EXPECT_EQ(script->Received().back().payload.size(), 7u);
  char empty[] = "";
  EXPECT_EQ(loaderGetModuleHandle(empty, &handle), 15);
  // One character more than the 2040 bytes a payload may hold. Empty and overlong names are both
  // refused with 15.
  std::string longName(2041, 'n');
  EXPECT_EQ(loaderGetModuleHandle(longName.data(), &handle), 15);
  EXPECT_EQ(loaderGetModuleGroupHandle(longName.c_str(), &handle), 15);
  // Marks the request count so that the unknown screen name can be shown to fail with 22 before
  // anything is sent; it is then also the index of the first request of the valid dump.
  size_t sent = script->Received().size();

  MorrowkitScreenInfo screen{};
  uint8_t pixels[64];
  EXPECT_EQ(loaderScreenDump("foo", &screen, pixels, sizeof pixels, nullptr), 22);
  EXPECT_EQ(script->Received().size(), sent);
  // A dump takes two exchanges: a description that starts with the byte count, here 4, and then
  // that many pixel bytes.
  script->Add({{100, 0, Join({Big32(4), Big16(1), Big16(2), Big16(2), Big16(1)})}});
  script->Add({{100, 0, {9, 8, 7, 6}}});
  ASSERT_EQ(loaderScreenDump("Primary", &screen, pixels, sizeof pixels, nullptr), 0);
  EXPECT_EQ(script->Received()[sent].payload, Big32(1));
  EXPECT_EQ(screen.value2, 2);
  EXPECT_EQ(pixels[3], 6);

  script->Add({{100}});
  EXPECT_EQ(loaderDeleteModule(0x1234, true), 0);
  EXPECT_EQ(script->Received().back().command, 123);
  EXPECT_EQ(script->Received().back().payload, Big16(0x1234));
  script->Add({{100}});
  EXPECT_EQ(loaderDeleteModule(0x1234, false), 0);
  EXPECT_EQ(script->Received().back().command, 105);

  // A radio switch the device wants confirmed.
  script->Add({{113}});
  // The 113 reply makes the call send a second request, 129, so two replies must be queued.
  // Activation confirms with 1, deactivation with 0, and the result comes from the second reply:
  // 100 gives 0 and 111 gives 19.
  script->Add({{100}});
  EXPECT_EQ(loaderActivateWAFs(0x6), 0);
  auto received = script->Received();
  EXPECT_EQ(received[received.size() - 2].command, 143);
  EXPECT_EQ(received[received.size() - 2].payload, Big32(6));
  EXPECT_EQ(received.back().command, 129);
  EXPECT_EQ(received.back().payload, Big32(1));
  script->Add({{113}});
  script->Add({{111}});
  EXPECT_EQ(loaderDeactivateWAFs(0x2), 19);
  EXPECT_EQ(script->Received().back().payload, Big32(0));
}

TEST_F(MorrowkitCommandsTest, DeleteRepliesMapToResults) {
  auto script = ConnectScripted();
  // Codes without a meaning of their own, such as 0 and 200, fall through to 26.
  const std::pair<uint8_t, int> table[] = {{100, 0},  {104, 36}, {107, 16}, {108, 16}, {111, 19},
                                           {114, 24}, {115, 25}, {121, 22}, {0, 26},   {200, 26}};
  for (auto [reply, result] : table) {
    script->Add({{reply}});
    EXPECT_EQ(loaderDeleteModule(1, false), result) << int(reply);
  }
}

TEST_F(MorrowkitCommandsTest, CommandsOnTheSimulatedVm) {
  auto device = MakeJava("vm", 0x5151);
  ASSERT_EQ(loaderConnect(3, 0x5151, -1, nullptr), 0);
  uint8_t metrics[256];
  uint32_t length = 0;
  ASSERT_EQ(loaderGetOSMetrics(metrics, sizeof metrics, &length), 0);
  EXPECT_EQ(length, 64u);
  EXPECT_EQ(loaderGetOSMetrics(metrics, 10, &length), 11);
  EXPECT_EQ(loaderSetTime(0x60000000), 0);
  EXPECT_EQ(loaderDebugMode(true), 0);
  EXPECT_EQ(loaderPurgePersistentStore(), 0);
  EXPECT_EQ(loaderSimpleCommand(199), 26);  // unknown to the device: 200
  uint16_t handles[4];
  // Starts at a wrong value, so the 0 expected for a device without modules must have been written
  // by the call.
  uint32_t count = 9;
  ASSERT_EQ(loaderGetModuleHandles(handles, 4, &count), 0);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(loaderDeleteModule(77, false), 16);
  loaderDisconnect(0);
  // Once the link is closed, commands return 1 whether they read or write.
  EXPECT_EQ(loaderGetModuleHandles(handles, 4, &count), 1);
  EXPECT_EQ(loaderSetTime(1), 1);
}

}  // namespace
