/*
 * Exercises the transfers between host and device: module uploads and downloads, block reads, a
 * received file and group records. Each test makes its own device, connects to it by PIN and then
 * judges a command by its numeric result together with what it left behind, such as the frames in
 * the device's journal, the progress calls, the output buffer or the file on disk. Replies that
 * the simulator's Java VM would not give come from injected faults or from a script with one
 * queued answer for each host frame.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "MorrowkitTestSupport.h"
#include "platform/devsim/java/JavaCod.h"

namespace {

using namespace morrowkit_test;

// Picks the host's frames of one command from the journal kept under the device's name. Repeated
// requests count again, which the retry test relies on.
std::vector<devsim::JavaFrameRecord> HostFrames(const std::string& device, uint8_t command) {
  std::vector<devsim::JavaFrameRecord> out;
  for (const auto& r : devsim::JavaFrameJournal(device))
    if (!r.toHost && r.command == command) out.push_back(r);
  return out;
}

class MorrowkitTransferTest : public MorrowkitFixture {};

TEST_F(MorrowkitTransferTest, UploadInChunksAndCancel) {
  auto device = MakeJava("up", 0x7001);
  ASSERT_EQ(loaderConnect(3, 0x7001, -1, nullptr), 0);
  devsim::CodSpec spec;
  spec.name = "app";
  spec.codeSize = 4800;
  std::vector<uint8_t> cod = devsim::BuildCod(spec);
  // The exact size matters for the chunk lengths and progress values below.
  cod.resize(5000, 0);  // bytes after the sections are carried along
  std::vector<std::pair<uint32_t, uint32_t>> progress;
  auto record = [&](uint32_t total, uint32_t done) {
    progress.emplace_back(total, done);
    return true;
  };
  // The 9000 and 1000 place this module in a larger job: they are the total to report and the
  // amount already done before it.
  ASSERT_EQ(morrowkit::UploadCod(cod.data(), 5000, true, 9000, 1000, record), 0);
  std::vector<uint16_t> lengths;
  for (const auto& r : HostFrames("up", 104)) lengths.push_back(r.length);
  // Full chunks carry 2040 bytes and the last one the rest: 2040 + 2040 + 920 = 5000.
  EXPECT_EQ(lengths, (std::vector<uint16_t>{2040, 2040, 920}));
  // One call reports the starting offset, then one comes for each chunk: 1000, 1000 + 2040 = 3040,
  // 3040 + 2040 = 5080 and 5080 + 920 = 6000. The total stays at 9000, since other parts of the
  // job would follow.
  EXPECT_EQ(progress, (std::vector<std::pair<uint32_t, uint32_t>>{{9000, 1000}, {9000, 3040}, {9000, 5080}, {9000, 6000}}));

  // Stored as sent, flagged for the load flag.
  uint16_t handle = 0;
  char name[] = "app";
  ASSERT_EQ(loaderGetModuleHandle(name, &handle), 0);
  MorrowkitModuleInfo info{};
  ASSERT_EQ(loaderGetModuleInfo(handle, &info, true), 0);
  EXPECT_EQ(info.size, 5000u);
  EXPECT_EQ(info.flags, 2u);
  std::vector<uint8_t> back;
  ASSERT_EQ(morrowkit::DownloadModule(handle, &back, nullptr), 0);
  EXPECT_EQ(back, cod);
  // Into the vector of the last download: its bytes are replaced, not added to.
  ASSERT_EQ(morrowkit::DownloadModule(handle, &back, nullptr), 0);
  EXPECT_EQ(back, cod);

  // Cancelled before the second chunk: one chunk, then 122.
  devsim::ClearJavaFrameJournal("up");
  int calls = 0;
  // Calls one and two return true and the third returns false. As a single chunk is expected, the
  // call that accounts for the second chunk has to come before that chunk is sent.
  EXPECT_EQ(morrowkit::UploadCod(cod.data(), 5000, false, 5000, 0, [&](uint32_t, uint32_t) { return ++calls < 3; }),
            18);
  // The 122 frame may reach the journal after UploadCod has returned, so it is waited for. Once it
  // is there, the number of 104 frames can be checked at once.
  EXPECT_TRUE(devsim_test::Eventually([] { return HostFrames("up", 122).size() == 1; }));
  EXPECT_EQ(HostFrames("up", 104).size(), 1u);
  // The device dropped the partial module and answers the next command.
  uint32_t count = 0;
  EXPECT_EQ(loaderGetEventLogSize(&count), 0);
}

TEST_F(MorrowkitTransferTest, LoadVerdicts) {
  auto device = MakeJava("verdict", 0x7002);
  ASSERT_EQ(loaderConnect(3, 0x7002, -1, nullptr), 0);
  devsim::CodSpec spec;
  spec.name = "lib";
  std::vector<uint8_t> cod = devsim::BuildCod(spec);
  // Pairs the code the device is made to answer with the result the host call must turn it into.
  struct Case {
    uint8_t verdict;
    int result;
  } cases[] = {{111, 19}, {114, 24}, {109, 17}};
  for (const Case& c : cases) {
    // Without this the fault of the previous round would still be in place beside the new one.
    device->Faults().Clear();
    AddFault(device, devsim::kFaultJavaAnswer, {103, c.verdict, 1});
    EXPECT_EQ(morrowkit::UploadCod(cod.data(), static_cast<uint32_t>(cod.size()), false, 0, 0, nullptr), c.result);
  }
  std::vector<uint8_t> notCod(300, 0x11);
  EXPECT_EQ(morrowkit::UploadCod(notCod.data(), 300, false, 0, 0, nullptr), 17);
  uint16_t handles[4];
  // Starts at 9 so that the 0 expected below must have been written by the call. It shows that
  // none of the uploads above left a module behind.
  uint32_t count = 9;
  ASSERT_EQ(loaderGetModuleHandles(handles, 4, &count), 0);
  EXPECT_EQ(count, 0u);
  device->Faults().Clear();
  // 17u << 20 is 17 MiB, or 17,825,792 bytes. The content is no module either, yet the result is
  // 13 and not the 17 of the short junk above, so the size decides first.
  std::vector<uint8_t> huge(17u << 20, 0);
  EXPECT_EQ(morrowkit::UploadCod(huge.data(), static_cast<uint32_t>(huge.size()), false, 0, 0, nullptr), 13);
}

TEST_F(MorrowkitTransferTest, DownloadsSurviveRefusalsButNotShortEnds) {
  auto device = MakeJava("down", 0x7003);
  ASSERT_EQ(loaderConnect(3, 0x7003, -1, nullptr), 0);
  uint8_t block[8000];
  uint32_t length = 0;
  ASSERT_EQ(loaderReadBlock(block, sizeof block, &length, nullptr), 0);
  // A copy from an undisturbed read, to compare with the one that meets a refusal.
  std::vector<uint8_t> clean(block, block + length);
  EXPECT_EQ(length, 5000u);
  // One byte less room than the 5000 needed gives result 11.
  EXPECT_EQ(loaderReadBlock(block, 4999, &length, nullptr), 11);

  // The device refuses the second request once: it is sent again.
  loaderDisconnect(0);
  AddFault(device, devsim::kFaultJavaRefuse, {3});
  ASSERT_EQ(loaderConnect(3, 0x7003, -1, nullptr), 0);
  // Cleared after connecting, so the count below covers just this read.
  devsim::ClearJavaFrameJournal("down");
  std::vector<std::pair<uint32_t, uint32_t>> progress;
  ASSERT_EQ(loaderReadBlock(block, sizeof block, &length, [&](uint32_t t, uint32_t d) {
    progress.emplace_back(t, d);
    return false;  // ignored by this command
  }), 0);
  EXPECT_EQ(std::vector<uint8_t>(block, block + length), clean);
  // The refused request and its repeat both count.
  EXPECT_EQ(HostFrames("down", 104).size(), 4u);
  EXPECT_EQ(progress.front(), (std::pair<uint32_t, uint32_t>{5000, 0}));
  // The refusal costs no data: progress still ends at the full 5000.
  EXPECT_EQ(progress.back(), (std::pair<uint32_t, uint32_t>{5000, 5000}));
}

// Works through broken and odd replies on one connection. Each Add answers one host frame, so
// every step has to use up just what it queued; an answer left over would be taken by the next
// step.
TEST_F(MorrowkitTransferTest, ScriptedDownloadFaults) {
  auto script = MakeScripted("sd", 0x7004);
  ASSERT_EQ(loaderConnect(3, 0x7004, -1, nullptr), 0);
  // What the vector held goes, also when the download fails.
  std::vector<uint8_t> bytes(3000, 9);
  // A total of 5000 that ends after 4000 bytes.
  script->Add({{100, 0, Big32(5000)}});
  // Code 110 marks a part with more to follow and 100 the last one. Here 2000 + 2000 bytes end the
  // transfer 1000 short of the announced 5000.
  script->Add({{110, 0, std::vector<uint8_t>(2000, 1)}});
  script->Add({{100, 0, std::vector<uint8_t>(2000, 2)}});
  EXPECT_EQ(morrowkit::DownloadModule(1, &bytes, nullptr), 5);
  EXPECT_TRUE(bytes.empty());
  // A claimed total of 4 GiB takes room only as bytes arrive.
  script->Add({{100, 0, Big32(0xFFFFFFFF)}});
  script->Add({{100, 0, {1, 2, 3}}});
  EXPECT_EQ(morrowkit::DownloadModule(1, &bytes, nullptr), 5);
  // Three requests for the first download and two for the second, one for each answer queued so
  // far.
  EXPECT_EQ(script->Received().size(), 5u);
  // Refusals without end.
  script->Add({{100, 0, Big32(10)}});
  // Ten refusals are queued because the host gives up at the tenth. The count below adds one
  // request for the size and ten refused ones.
  for (int i = 0; i < 10; ++i) script->Add({{0, 2}});
  EXPECT_EQ(morrowkit::DownloadModule(1, &bytes, nullptr), 5);
  EXPECT_EQ(script->Received().size(), 5u + 1u + 10u);
  // The first reply must carry its size.
  script->Add({{100, 0, {0, 0, 1}}});
  // The reply holds three bytes, one less than the four of a 32-bit size.
  EXPECT_EQ(morrowkit::DownloadModule(1, &bytes, nullptr), 5);
  script->Add({{100, 0, Big32(10)}});
  MorrowkitScreenInfo screen{};
  uint8_t pixels[16];
  EXPECT_EQ(loaderScreenDump("active", &screen, pixels, sizeof pixels, nullptr), 5);
  // An unexpected code is refused and the transfer goes on.
  script->Add({{100, 0, Big32(3)}});
  script->Add({{230}});
  script->Add({{100, 0, {7, 8, 9}}});
  ASSERT_EQ(morrowkit::DownloadModule(1, &bytes, nullptr), 0);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{7, 8, 9}));
  // The last frame the host sent is its refusal, command 0 with subcommand 4. The {7, 8, 9} came
  // as the answer to it, with no new request in between.
  EXPECT_EQ(script->Received().back().command, 0);
  EXPECT_EQ(script->Received().back().subCommand, 4);
  // The progress callback cancels after a frame that has more to follow.
  script->Add({{100, 0, Big32(4)}});
  script->Add({{110, 0, {1, 2}}});
  // Two of four bytes have arrived when the callback returns false. The result is 18 as for a
  // cancelled upload, and again a 122 frame tells the device.
  EXPECT_EQ(morrowkit::DownloadModule(1, &bytes, [](uint32_t, uint32_t) { return false; }), 18);
  EXPECT_TRUE(devsim_test::Eventually([&] { return script->Received().back().command == 122; }));
}

TEST_F(MorrowkitTransferTest, ReceivedFileReplacesTheOldOneOnlyWhenWhole) {
  auto device = MakeJava("file", 0x7005);
  std::filesystem::path dir = std::filesystem::path(std::getenv("LOADER_HOME")) / "out";
  std::filesystem::create_directories(dir);
  std::string path = (dir / "dump.bin").string();
  // The old file must outlive the failed transfer below.
  std::ofstream(path) << "old contents";
  AddFault(device, devsim::kFaultJavaDsrLost, {3});
  ASSERT_EQ(loaderConnect(3, 0x7005, -1, nullptr), 0);
  EXPECT_EQ(loaderReceiveFile(path.c_str()), 5);
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "old contents");
  // A single entry means that the failed transfer left no partial file beside the old one.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
  // The device may leave before the next request is written: then the write
  // meets the closed channel instead of the read.
  bool closed = false;
  for (const std::string& line : Log())
    closed |= line == "Port closed" || line.rfind("COM error during Send: (0x80070006)", 0) == 0;
  EXPECT_TRUE(closed);
  loaderDisconnect(0);

  // With the fault gone the same path can be received in full and the old contents are replaced.
  device->Faults().Clear();
  ASSERT_EQ(loaderConnect(3, 0x7005, -1, nullptr), 0);
  ASSERT_EQ(loaderReceiveFile(path.c_str()), 0);
  EXPECT_EQ(std::filesystem::file_size(path), 4500u);
  // The directory does not exist, so the file cannot be created although the device is connected.
  EXPECT_EQ(loaderReceiveFile((dir / "missing" / "x").string().c_str()), 8);
}

TEST_F(MorrowkitTransferTest, GroupRecordsAreCheckedByTheDevice) {
  auto device = MakeJava("groups", 0x7006);
  ASSERT_EQ(loaderConnect(3, 0x7006, -1, nullptr), 0);
  std::vector<uint8_t> record = devsim::BuildGroupRecord("suite", 5);
  ASSERT_EQ(loaderWriteModuleGroup(record.data(), static_cast<uint32_t>(record.size())), 0);
  std::vector<uint8_t> broken = record;
  // Flips one bit and keeps the length, so the record can be turned down for its content alone.
  broken[4] ^= 1;
  EXPECT_EQ(loaderWriteModuleGroup(broken.data(), static_cast<uint32_t>(broken.size())), 17);
  uint16_t handle = 0;
  ASSERT_EQ(loaderGetModuleGroupHandle("suite", &handle), 0);
  std::vector<uint8_t> back;
  ASSERT_EQ(loaderGetModuleGroup(handle, &back), 0);
  EXPECT_EQ(back, record);
  EXPECT_EQ(loaderDeleteModuleGroup(handle), 0);
  // The name no longer resolves after the deletion.
  EXPECT_EQ(loaderGetModuleGroupHandle("suite", &handle), 15);
  loaderDisconnect(0);

  MakeJava("nogroups", 0x7007, 0, [](devsim::DeviceIdentity& id) { id.javaNoGroups = true; });
  ASSERT_EQ(loaderConnect(3, 0x7007, -1, nullptr), 0);
  // The same record was accepted by the first device, so 23 comes from this device's lack of
  // groups and not from the data.
  EXPECT_EQ(loaderWriteModuleGroup(record.data(), static_cast<uint32_t>(record.size())), 23);
}

}  // namespace
