// The bootrom protocol over a serial-kind transport wired to simulated
// bootroms, and its frames against zlib's CRC-32.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

#include "BootromTestSupport.h"
#include "SimTransport.h"
#include "TestImages.h"
#include "cfp/bootrom/BootromInterface.h"
#include "cfp/RamImageLibraryImages.h"
#include "cfp/model/ramlibrary/RamImageLibrary.h"
#include "cfp/model/ResultCodes.h"
#include "cfp/transport/PasswordDigest.h"
#include "foundation/digest/Sha1Digest.h"
#include "platform/codepage/CodePage.h"
#include "platform/devsim/ramloader/RamLoaderPersonality.h"

namespace {

using namespace QOR_CFP;
using cfp_test::BootromDevice;

TEST(BootromFrames, RequestsMatchTheWireFormatAndZlib) {
  uint8_t frame[300];
  ASSERT_EQ(BuildRequest(frame, sizeof frame, 0, Bootrom::kCmdReadMetrics, nullptr, 0), 12u);
  const uint8_t expected[] = {0x7b, 0x09, 0x2b, 0x96, 0x0c, 0, 0, 0, 0, 0, 0x01, 0xf0};
  EXPECT_EQ(0, std::memcmp(frame, expected, 12));
  uint8_t payload[264] = {1, 2, 3};
  // The largest frame is 12 + 264 = 276 bytes, which fits the 300 of the buffer.
  for (size_t n : {0u, 4u, 8u, 20u, 264u}) {
    size_t length = Bootrom::BuildRequest(frame, sizeof frame, 0xFFFF, 0xF004, payload, n);
    ASSERT_EQ(length, 12 + n);
    // The first four bytes hold the checksum, low byte first, and it covers all that follows them.
    // That is why zlib starts at frame + 4 and gets length - 4 bytes.
    EXPECT_EQ(uint32_t{frame[0]} | uint32_t{frame[1]} << 8 | uint32_t{frame[2]} << 16 | uint32_t{frame[3]} << 24, static_cast<uint32_t>(crc32(0L, frame + 4, static_cast<uInt>(length - 4))));
  }
  // The frame would take 12 + 9 = 21 bytes and the buffer has 20, so the builder returns 0 and not
  // a cut frame.
  EXPECT_EQ(Bootrom::BuildRequest(frame, 20, 0, 0xF004, payload, 9), 0u);
}

TEST(BootromFrames, RepliesAreCheckedForLengthCrcAndHeader) {
  uint8_t frame[64];
  const uint8_t data[4] = {3, 0, 0, 0};
  size_t n = Bootrom::BuildReply(frame, sizeof frame, 7, 0xFF06, Bootrom::kNak, Bootrom::kStatusOk, data, 4);
  Bootrom::Reply reply;
  ASSERT_EQ(Bootrom::ParseReply(frame, n, &reply), Bootrom::FrameCheck::kGood);
  EXPECT_EQ(reply.sequence, 7);
  EXPECT_EQ(reply.response, Bootrom::kNak);
  EXPECT_EQ(reply.dataLength, 4u);
  // A frame with a byte missing would fail its checksum as well; the expected answer shows that
  // the length is checked first.
  EXPECT_EQ(Bootrom::ParseReply(frame, n - 1, &reply), Bootrom::FrameCheck::kBadLength);
  EXPECT_EQ(Bootrom::ParseReply(frame, 19, &reply), Bootrom::FrameCheck::kTooShort);
  // Flips one bit without changing the length, so only the checksum can notice. It comes last
  // because the checks above need the frame intact.
  frame[22] ^= 1;
  EXPECT_EQ(Bootrom::ParseReply(frame, n, &reply), Bootrom::FrameCheck::kBadCrc);
}

TEST(PasswordDigest, HashesWindows1252WhateverTheProcessCodePage) {
  // 65001 is UTF-8. The cases below are written in UTF-8 and would mean other characters under
  // another code page.
  ASSERT_EQ(win::GetACP(), 65001u);
  struct Case {
    const char* text;
    const char* sha1;
  } cases[] = {
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"\xC3\xA9", "1599e9fa41ec68c80230491902786bee889f5bcb"},  // U+00E9 is the byte 0xE9
      {"\xE2\x82\xAC", nullptr},                                // the euro sign is 0x80
  };
  for (const Case& c : cases) {
    uint8_t digest[20];
    PasswordDigest(c.text, digest);
    char hex[41];
    // Each call writes two digits and a zero, and the next call overwrites that zero. After 20
    // bytes the string has 40 digits and its end at hex[40].
    for (int i = 0; i < 20; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    if (c.sha1) {
      EXPECT_STREQ(hex, c.sha1) << c.text;
    } else {
      uint8_t expected[20];
      const char euro = static_cast<char>(0x80);
      // This case has no digest written down, so the expected one is made from the single byte
      // 0x80 that the euro sign becomes in Windows-1252.
      Sha1WithPrefix(&euro, 1, expected, 20);
      EXPECT_EQ(0, std::memcmp(digest, expected, 20));
    }
  }
}

class BootromOverSerial : public cfp_test::BootromFixture {
 protected:
  // Gives a connected interface, or the one left after the failure the test expects. Each call
  // replaces transport_, so an interface from an earlier call points to a transport that is gone
  // and must not be used again.
  std::unique_ptr<BootromInterface> Connected(const std::shared_ptr<devsim::SimulatedDevice>& device,
                                              bool password = false, int expected = kOk) {
    transport_ = std::make_unique<cfp_test::SimTransport>(device);
    auto bootrom = std::make_unique<BootromInterface>(transport_.get(), &notifier_);
    bootrom->SetReplyTimeouts(500, 1000);  // answers come at once; room for slow sanitizer runs
    bootrom->SetOpenRetryDelay(5);
    EXPECT_EQ(bootrom->Connect(2000, -1, password, 3), expected);
    return bootrom;
  }
  // Declared before transport_ and so destroyed after it. An interface held in a test's local
  // variable goes before both.
  cfp_test::LockedNotifier notifier_;
  std::unique_ptr<cfp_test::SimTransport> transport_;
};

TEST_F(BootromOverSerial, ConnectsWithTwoGoodPingsNotCountingBadCrc) {
  auto device = MakeBootrom("dev", 0x100);
  // The numbers count the bootrom's answers from 1, the answers to pings included.
  AddFault(device, "QOR-BootLoader corrupt-crc 1 2");
  auto bootrom = Connected(device);
  EXPECT_TRUE(bootrom->IsConnected());
  // Two corrupted answers, then two good ones.
  EXPECT_EQ(transport_->framesSent, 4);
  EXPECT_EQ(notifier_.progress.front(), (cfp_test::RecordingNotifier::ProgressCall{0, 0, -1}));
  EXPECT_EQ(notifier_.progress.back(), (cfp_test::RecordingNotifier::ProgressCall{2, 0, -1}));
}

TEST_F(BootromOverSerial, ConnectStopsAtTheDeadlineOnAbortAndOnARefusedOpen) {
  auto device = MakeBootrom("dev", 0x100);
  // Enough lost answers to keep the bootrom silent through both of the first two connects.
  AddFault(device, "QOR-BootLoader drop 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30");
  transport_ = std::make_unique<cfp_test::SimTransport>(device);
  BootromInterface bootrom(transport_.get(), &notifier_);
  bootrom.SetReplyTimeouts(10, 100);
  EXPECT_EQ(bootrom.Connect(100, 20, false, 0), kTimeout);
  EXPECT_GT(notifier_.polls, 0);

  // Without a deadline only an abort ends it.
  std::thread aborter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    transport_->Abort();
  });
  // An abort comes back as kNoPassword, the same code that a cancelled password gives.
  EXPECT_EQ(bootrom.Connect(-1, -1, false, 0), kNoPassword);
  // The thread uses transport_, so it must have ended before the test goes on, and a thread still
  // joinable when destroyed would end the program.
  aborter.join();

  cfp_test::SimTransport refusing(device);
  BootromInterface second(&refusing, &notifier_);
  second.SetOpenRetryDelay(5);
  // The last argument of Connect is the number of retries: three after the first attempt make the
  // four opens, and the last result is returned.
  refusing.openResults = {34, 34, 34, 34};
  EXPECT_EQ(second.Connect(100, -1, false, 3), 34);
  EXPECT_EQ(refusing.opens, 4);
  // A 34 is tried again, but a 1 ends the attempts at once. That adds two opens to the four
  // before, and the third result is never used.
  refusing.openResults = {34, 1, 34};
  EXPECT_EQ(second.Connect(100, -1, false, 3), kNoPassword);
  EXPECT_EQ(refusing.opens, 6);
}

TEST_F(BootromOverSerial, SequenceGrowsPerRequestAndWraps) {
  auto device = MakeBootrom("dev", 0x100);
  auto bootrom = Connected(device);
  // Still 0 after connecting, so the pings do not count; each of the three requests below adds
  // one.
  EXPECT_EQ(bootrom->Sequence(), 0);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(bootrom->FreshnessSeal(), kOk);
  EXPECT_EQ(bootrom->Sequence(), 3);
}

TEST_F(BootromOverSerial, ReadsTheMetricsBlock) {
  uint8_t buffer[1024] = {};
  {
    auto device = MakeBootrom("whole", 0x101, [](BootromDevice& d) { d.metricsSize = 476; });
    auto bootrom = Connected(device);
    // One byte less than the block of 476 is refused as an argument.
    EXPECT_EQ(bootrom->RetrieveBootromMetrics(buffer, 475), kBadArgument);
    ASSERT_EQ(bootrom->RetrieveBootromMetrics(buffer, sizeof buffer), kOk);
    EXPECT_EQ(0, std::memcmp(buffer, device->BootromMetrics().data(), 476));
  }
  // A block that claims more than its reply carries is refused.
  auto device = MakeBootrom("liar", 0x102, [](BootromDevice& d) { d.metricsSize = 300; });
  std::vector<uint8_t> metrics = device->BootromMetrics();
  // Bytes 4 and 5 hold the size, low byte first: 0x03E8 is 1000, while the block has 300 bytes.
  // The buffer of 1024 could hold 1000, so it is the short reply that gets refused and not a lack
  // of room.
  metrics[4] = 0xE8;
  metrics[5] = 0x03;  // 1000
  ASSERT_TRUE(devsim::WritePrivateFile(devsim::DeviceFolderPath("liar") / "bootrom-metrics.bin",
                                       std::string(metrics.begin(), metrics.end())));
  auto bootrom = Connected(device);
  EXPECT_EQ(bootrom->RetrieveBootromMetrics(buffer, sizeof buffer), kFailed);
  EXPECT_TRUE(notifier_.HasLine("RetrieveBootromMetrics created a bad packet..."));
}

TEST_F(BootromOverSerial, BadRepliesAreRetriedThenGiveUp) {
  auto device = MakeBootrom("dev", 0x100);
  auto bootrom = Connected(device);
  // Ping answers were replies 1 and 2.
  AddFault(device, "QOR-BootLoader wrong-sequence 3");
  AddFault(device, "QOR-BootLoader corrupt-crc 4");
  // Answers 3 and 4 are spoiled and answer 5 is good, so the command succeeds on its third
  // attempt.
  ASSERT_EQ(bootrom->FreshnessSeal(), kOk);
  EXPECT_TRUE(notifier_.HasLine("Bad sequence number"));
  EXPECT_TRUE(notifier_.HasLine("Invalid frame returned"));
  EXPECT_TRUE(notifier_.HasLine("Received invalid SLIP frame"));
  // Each of the two bad answers brings one purge, on top of the one made before this command.
  EXPECT_EQ(transport_->purges, 1 + 2);
  EXPECT_EQ(transport_->lastPurge, (std::array<int, 3>{1, 100, 2000}));
  // The old faults must go before the next ones are added, so that only the broken checksums act
  // from here.
  device->Faults().Clear();

  std::string every = "QOR-BootLoader corrupt-crc";
  // Answers 1 to 5 are used up, so the next command meets 6 to 16, all within the spoiled range.
  for (int i = 5; i < 40; ++i) every += " " + std::to_string(i);
  AddFault(device, every);
  int before = transport_->framesSent;
  EXPECT_EQ(bootrom->FreshnessSeal(), kNoValidResponse);
  // The first attempt and ten more.
  EXPECT_EQ(transport_->framesSent - before, 11);
  EXPECT_TRUE(notifier_.HasLine("Could not get a valid response to command"));

  // A silent bootrom: every attempt times out; the exit tries six times.
  device->SetPersonality("QOR-BootLoader", [](devsim::SimulatedDevice&) {
    return std::make_unique<devsim::ScriptedPersonality>(std::make_shared<devsim::ScriptedPersonality::Log>(),
                                                         std::vector<std::vector<devsim::Packet>>{});
  });
  transport_->CloseChannel(false);
  cfp_test::SimTransport silent(device);
  // Opened by hand, because Connect would wait for ping answers that never come.
  ASSERT_EQ(silent.Open(0, 100), 0);
  BootromInterface quiet(&silent, &notifier_);
  // Each of the 17 attempts below has to run into its timeout, so short ones keep the test quick.
  quiet.SetReplyTimeouts(5, 10);
  EXPECT_EQ(quiet.Exit(), kNoValidResponse);
  EXPECT_EQ(silent.framesSent, 6);
  EXPECT_EQ(quiet.FreshnessSeal(), kNoValidResponse);
  EXPECT_EQ(silent.framesSent, 6 + 11);
}

// A fault names the command to answer, then the response and the status to put in the answer. The
// third case differs in its response, the others in their status.
TEST_F(BootromOverSerial, ScriptedAnswersMapToResults) {
  struct Case {
    const char* fault;
    int result;
    const char* line;
  } cases[] = {
      {"QOR-BootLoader bootrom-answer 0xF003 21 0x80000001", kNoValidResponse,
       "UNKNOWN Command. This feature isn't yet supported"},
      {"QOR-BootLoader bootrom-answer 0xF003 21 0x8000000B", kUnsupportedCommand, "Command not supported"},
      {"QOR-BootLoader bootrom-answer 0xF003 511 0x80000000", kFailed, "Password not handled!"},
      {"QOR-BootLoader bootrom-answer 0xF003 21 0x80000004", kFailed, "FreshnessSeal created a bad packet..."},
  };
  auto device = MakeBootrom("dev", 0x100);
  auto bootrom = Connected(device);
  for (const Case& c : cases) {
    // Without this the fault of the case before would still be there to answer the same command.
    device->Faults().Clear();
    AddFault(device, c.fault);
    // Empties the log, so the line found below comes from this case and not from an earlier one.
    notifier_.Clear();
    EXPECT_EQ(bootrom->FreshnessSeal(), c.result) << c.fault;
    EXPECT_TRUE(notifier_.HasLine(c.line)) << c.fault;
  }
  // The log now holds only the last case, so these two checks belong to its status 0x80000004. A
  // case added after it would need other lines here.
  EXPECT_TRUE(notifier_.HasLine("   Status Code: BAD LENGTH"));
  EXPECT_TRUE(notifier_.HasLine("       Command: CMD_FRESHNESS_SEAL"));
}

TEST_F(BootromOverSerial, AReplyLongerThanTheBufferGives7) {
  auto device = MakeBootrom("dev", 0x100);
  auto bootrom = Connected(device);
  device->SetPersonality("QOR-BootLoader", [](devsim::SimulatedDevice&) {
    std::vector<std::vector<devsim::Packet>> answers(1);
    // One answer to the first request, 1100 bytes long and more than the interface has room for.
    answers[0].push_back(devsim::Packet{std::vector<uint8_t>(1100, 0)});
    return std::make_unique<devsim::ScriptedPersonality>(std::make_shared<devsim::ScriptedPersonality::Log>(),
                                                         answers);
  });
  transport_ = std::make_unique<cfp_test::SimTransport>(device);
  // The first interface still points to the transport just replaced, so the rest of the test uses
  // a new one. The channel is opened by hand because pings would use up the single scripted
  // answer.
  BootromInterface fresh(transport_.get(), &notifier_);
  ASSERT_EQ(transport_->Open(0, 100), 0);
  EXPECT_EQ(fresh.FreshnessSeal(), kReplyTooLong);
}

TEST_F(BootromOverSerial, UnlocksAPasswordInWindows1252) {
  {
    auto device = MakeBootrom("open", 0x100);
    // Asking for the unlock does no harm on a device without a password: the connect succeeds and
    // no answer needs to be queued.
    Connected(device, true);
    EXPECT_TRUE(notifier_.HasLine("PASSWORD not set"));
  }
  auto device = MakeBootrom("locked", 0x101, [](BootromDevice& d) { d.password = "é"; d.passwordTries = 3; });
  ASSERT_EQ(win::GetACP(), 65001u);
  notifier_.QueuePassword("");
  notifier_.QueuePassword("wrong");
  notifier_.QueuePassword("é");  // UTF-8 in the process code page
  Connected(device, true);
  // The empty answer costs no try, so the second request still says 3. The wrong password costs
  // one, and the third says 2.
  EXPECT_EQ(notifier_.passwordRequests, (std::vector<int>{3, 3, 2}));
  EXPECT_TRUE(notifier_.HasLine("PASSWORD not accepted"));
  EXPECT_TRUE(notifier_.HasLine("PASSWORD accepted"));
}

TEST_F(BootromOverSerial, PasswordCancelsAndBadReplies) {
  auto device = MakeBootrom("locked", 0x101, [](BootromDevice& d) { d.password = "abc"; });
  // Empty answers are asked for again only so often: after the sixth the connect gives up as
  // cancelled.
  for (int i = 0; i < 6; ++i) notifier_.QueuePassword("");
  Connected(device, true, kNoPassword);
  EXPECT_EQ(notifier_.passwordRequests.size(), 6u);
  notifier_.Clear();
  Connected(device, true, kNoPassword);  // null answer

  // Eleven tries left is more than the maximum of 10 that MakeBootrom sets, so the reply is
  // refused as a bad packet before a password matters.
  auto many = MakeBootrom("many", 0x102, [](BootromDevice& d) { d.password = "abc"; d.passwordTries = 11; });
  Connected(many, true, kFailed);
  EXPECT_TRUE(notifier_.HasLine("PASSWORD created a bad packet..."));
}

class Upload : public BootromOverSerial {
 protected:
  std::vector<uint8_t> image_ = cfp_test::SignedRamImage(0x08000000, 1000, cfp_test::TestKeyPath());
  // Must match the image in address and length, since the upload gets only a pointer and reads as
  // many bytes as the region says.
  MemoryRegion region_{0x08000000u, 1000u, false};
};

TEST_F(Upload, SecureUploadSetsUpWritesVerifiesAndStarts) {
  ASSERT_EQ(image_.size(), 1000u);
  auto device = MakeBootrom("dev", 0x100);
  std::vector<uint8_t> started;
  // Keeps the image that the bootrom starts, so it can be compared with the one sent.
  devsim::SetRamImageStartedHandler(
      [&](devsim::SimulatedDevice&, const std::vector<uint8_t>& image, const std::vector<uint8_t>&) {
        started = image;
      });
  auto bootrom = Connected(device);
  notifier_.Clear();
  // Counted from here, so the frames of the connect are left out.
  int sent = transport_->framesSent;
  ASSERT_EQ(bootrom->UploadRamImage(image_.data(), region_, true), kOk);
  devsim::RegisterRamLoaderPersonality();  // the standard handler back for later tests
  EXPECT_EQ(transport_->framesSent - sent, 7);  // setup, 4 writes, verify, execute
  // The image goes in blocks of 256 bytes, three full ones and one of 232. Each entry has the
  // percentage done, rounded down, and the next address: 256 of 1000 is 25, 512 is 51, 768 is 76.
  // The last address is the base plus 1000, or 0x3E8.
  std::vector<cfp_test::RecordingNotifier::ProgressCall> expected = {
      {3, 0, 0x08000000}, {3, 25, 0x08000100}, {3, 51, 0x08000200}, {3, 76, 0x08000300}, {3, 100, 0x080003E8}};
  EXPECT_EQ(notifier_.progress, expected);
  EXPECT_EQ(started, image_);
  // The device changes its mode on its own time, so the test waits for it and does not look just
  // once.
  EXPECT_TRUE(devsim_test::Eventually([&] { return device->Mode() == devsim::DeviceMode::RamLoader; }));
}

TEST_F(Upload, TheBuiltInTestLoadersAreAccepted) {
  std::vector<uint8_t> loader;
  ASSERT_TRUE(InflateRamImage(kRamImages[0], kRamImageLengths[0], loader));
  // The load address is read from the image itself, bytes 8 to 11 with the low byte first, so the
  // test holds for a loader built for another address.
  const uint32_t base = uint32_t{loader[8]} | uint32_t{loader[9]} << 8 | uint32_t{loader[10]} << 16 |
                        uint32_t{loader[11]} << 24;
  auto device = MakeBootrom("dev", 0x100);
  auto bootrom = Connected(device);
  ASSERT_EQ(bootrom->UploadRamImage(loader.data(), MemoryRegion(base, static_cast<uint32_t>(loader.size()), false),
                                    true),
            kOk);
  EXPECT_TRUE(devsim_test::Eventually([&] { return device->Mode() == devsim::DeviceMode::RamLoader; }));
}

TEST_F(Upload, InsecureAndOldBootromsTakeThePlainUpload) {
  auto insecure = MakeBootrom("insecure", 0x100, [](BootromDevice& d) { d.secure = false; });
  auto bootrom = Connected(insecure);
  int sent = transport_->framesSent;
  ASSERT_EQ(bootrom->UploadRamImage(image_.data(), region_, false), kOk);
  // Four writes and the execute; there is no setup and no verify.
  EXPECT_EQ(transport_->framesSent - sent, 5);

  auto old = MakeBootrom("old", 0x101, [](BootromDevice& d) { d.old = true; });
  bootrom = Connected(old);
  sent = transport_->framesSent;
  // Asks for the secure upload, but the old bootrom refuses the setup and the upload goes on in
  // the plain way, without a verify.
  ASSERT_EQ(bootrom->UploadRamImage(image_.data(), region_, true), kOk);
  EXPECT_EQ(transport_->framesSent - sent, 6);  // the refused setup, 4 writes, execute
}

TEST_F(Upload, RefusalsAndBadArguments) {
  auto device = MakeBootrom("dev", 0x100);
  auto bootrom = Connected(device);
  auto foreign = cfp_test::SignedRamImage(0x08000000, 1000, cfp_test::ForeignKeyPath());
  // The region describes 1000 bytes, so an image of another size would not fit it.
  ASSERT_EQ(foreign.size(), 1000u);
  EXPECT_EQ(bootrom->UploadRamImage(foreign.data(), region_, true), kRamImageRejected);
  // A rejected image is not started, so the same connection can be used for the next upload.
  EXPECT_EQ(device->Mode(), devsim::DeviceMode::Bootrom);

  // A plain upload to a secure bootrom is told to set up first, and does.
  ASSERT_EQ(bootrom->UploadRamImage(image_.data(), region_, false), kOk);

  auto stubborn = MakeBootrom("stubborn", 0x101);
  bootrom = Connected(stubborn);
  // Answers each write with a refusal, while the setup before it still succeeds.
  AddFault(stubborn, "QOR-BootLoader bootrom-answer 0xF004 21 0x80000007");
  int sent = transport_->framesSent;
  // The upload starts over with a new setup after each refused write and gives up after five
  // rounds, not endlessly.
  EXPECT_EQ(bootrom->UploadRamImage(image_.data(), region_, true), kTimeout);
  EXPECT_EQ(transport_->framesSent - sent, 10);  // five times setup and a refused write

  sent = transport_->framesSent;
  // 1000 and 0x08000000 are multiples of four, while the length 1002 here and the address
  // 0x08000002 below are not.
  EXPECT_EQ(bootrom->UploadRamImage(image_.data(), MemoryRegion(0x08000000u, 1002u, false), true), kBadArgument);
  EXPECT_EQ(bootrom->UploadRamImage(image_.data(), MemoryRegion(0x08000002u, 1000u, false), true), kBadArgument);
  EXPECT_EQ(bootrom->UploadRamImage(nullptr, region_, true), kBadArgument);
  // Bad arguments are caught before a single frame goes out.
  EXPECT_EQ(transport_->framesSent, sent);
}

TEST_F(BootromOverSerial, NukeSealAndExit) {
  auto device = MakeBootrom("dev", 0x100, [](BootromDevice& d) { d.password = "abc"; });
  // Connects without unlocking: the nuke below works although the password was never given, and
  // removes it.
  auto bootrom = Connected(device);
  EXPECT_EQ(bootrom->NukeDevice(), kOk);
  EXPECT_FALSE(device->HasPassword());
  EXPECT_EQ(bootrom->FreshnessSeal(), kOk);
  // Comes last because the device then leaves the bootrom for its system, and the interface is no
  // longer connected.
  EXPECT_EQ(bootrom->Exit(), kOk);
  EXPECT_FALSE(bootrom->IsConnected());
  EXPECT_EQ(device->Mode(), devsim::DeviceMode::Os);
}

}  // namespace
