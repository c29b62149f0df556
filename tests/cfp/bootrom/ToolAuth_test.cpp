// Tool authentication of a channel: the simulated manager's challenge, the
// driver's relay and the client behind it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <thread>

#include "BootromTestSupport.h"
#include "cfp/model/ResultCodes.h"
#include "cfp/transport/USBDriver.h"
#include "platform/core/LoaderHome.h"
#include "platform/devsim/device/ToolAuthSettings.h"
#include "platform/toolauth/ToolAuthClient.h"

namespace {

using namespace QOR_CFP;
using platform::ToolAuthAnswer;

// Shared by the device settings and the client, so a digest made with it is the answer the device
// expects.
const std::vector<uint8_t> kDeviceKey = {'d', 'e', 'v', 'i', 'c', 'e', '-', 'k', 'e', 'y'};

class ToolAuthTest : public cfp_test::BootromFixture {
 protected:
  // The installed client is global to the process and would otherwise still answer in the next
  // test.
  void TearDown() override {
    platform::UninstallToolAuthClient();
    BootromFixture::TearDown();
  }
  // Only the boot channel asks for authentication here. The settings are stored under the same
  // name as the device; capacity limits how long a reply may be.
  std::shared_ptr<devsim::SimulatedDevice> Device(uint32_t capacity = 256) {
    auto device = MakeBootrom("dev", 0x400);
    devsim::ToolAuthSettings settings;
    settings.channels = {"QOR-BootLoader"};
    settings.capacity = capacity;
    settings.key = kDeviceKey;
    EXPECT_TRUE(devsim::WriteToolAuthSettings("dev", settings));
    return device;
  }
  // The first Open only selects the device; the second opens channel kind 0, and its result is
  // returned. A meanwhile callback runs on a second thread while that call blocks.
  int Open(const std::shared_ptr<devsim::SimulatedDevice>& device, int timeoutMs = 60000,
           std::function<void(USBDriver&)> meanwhile = nullptr) {
    USBDriverTimings timings;
    timings.toolAuthTimeoutMs = timeoutMs;
    timings.closeChannelWaitMs = 50;
    std::unique_ptr<USBDriver> driver(CreateUSBDriver(&notifier_, timings));
    const std::string text = device->Identity().guid;
    std::u16string guid(text.begin(), text.end());
    EXPECT_EQ(driver->Open(u"GUID", guid.c_str(), guid.c_str()), kOk);
    std::thread side;
    if (meanwhile) side = std::thread([&] { meanwhile(*driver); });
    int rc = driver->Open(0, 1000);
    // The thread uses the driver and the callback by reference, so it must end before either goes
    // away.
    if (side.joinable()) side.join();
    return rc;
  }
  // Answers with the digest of the challenge. The key is captured by value because the
  // authenticator outlives this call; a wrong key gives a well-formed reply that does not match.
  static platform::ToolAuthenticator Hmac(std::vector<uint8_t> key) {
    return [key](const std::vector<uint8_t>& challenge) -> std::optional<ToolAuthAnswer> {
      ToolAuthAnswer answer;
      answer.reply = platform::ToolAuthDigest(key, challenge.data(), challenge.size());
      return answer;
    };
  }
  // Ignores the challenge and returns the given error with that many filler bytes.
  static platform::ToolAuthenticator Fixed(HRESULT error, size_t bytes) {
    return [error, bytes](const std::vector<uint8_t>&) -> std::optional<ToolAuthAnswer> {
      ToolAuthAnswer answer;
      answer.error = error;
      answer.reply.assign(bytes, 0x42);
      return answer;
    };
  }
  cfp_test::LockedNotifier notifier_;
};

TEST_F(ToolAuthTest, TheDevicesKeyOpensTheChannel) {
  auto device = Device();
  platform::InstallToolAuthClient(Hmac(kDeviceKey));
  EXPECT_EQ(Open(device), kOk);
  std::vector<cfp_test::RecordingNotifier::ProgressCall> expected = {{9, 0, 0}, {9, 100, 0}, {10, 0, 0}};
  EXPECT_EQ(notifier_.progress, expected);
}

TEST_F(ToolAuthTest, FailedAuthentications) {
  // A reply made with the wrong key ends in 34 and no error line is expected. Having no client
  // gives 94. The other cases end in 93: an error from the client, an empty reply without an
  // error, which is reported like 0x80004005, and replies longer than the capacity, such as 1024
  // bytes against 256.
  struct Case {
    platform::ToolAuthenticator authenticator;
    uint32_t capacity;
    int expected;
    const char* line;
  } cases[] = {
      {Hmac({'o', 't', 'h', 'e', 'r'}), 256, 34, nullptr},
      {nullptr, 256, 94, "Vekta error: 0x80040154"},
      {Fixed(static_cast<HRESULT>(0x80004005u), 0), 256, 93, "Vekta error: 0x80004005"},
      {Fixed(0, 0), 256, 93, "Vekta error: 0x80004005"},
      {Fixed(0, 1024), 256, 93, "Vekta error: 0x8007000E"},
      {Hmac(kDeviceKey), 16, 93, "Vekta error: 0x8007000E"},
  };
  for (const Case& c : cases) {
    auto device = Device(c.capacity);
    if (c.authenticator)
      platform::InstallToolAuthClient(c.authenticator);
    else
      platform::UninstallToolAuthClient();
    // Lines of an earlier case must not satisfy the check for this one.
    notifier_.Clear();
    EXPECT_EQ(Open(device), c.expected) << c.line;
    if (c.line) {
      EXPECT_TRUE(notifier_.HasLine(c.line)) << c.line;
    }
    // The device and its folder go away, so the next round can create "dev" again with its own
    // capacity.
    devsim::Simulator::Instance().Unload();
    std::error_code ec;
    std::filesystem::remove_all(devsim::DevicesFolder(), ec);
  }
}

TEST_F(ToolAuthTest, ASilentClientTimesOutAndAnAbortEndsTheWait) {
  auto device = Device();
  // An empty optional means the client gives no answer, so the driver's own time limit has to end
  // the wait.
  platform::InstallToolAuthClient([](const std::vector<uint8_t>&) -> std::optional<ToolAuthAnswer> { return {}; });
  EXPECT_EQ(Open(device, 100), 93);
  EXPECT_TRUE(notifier_.HasLine("Vekta error: 0x800705B4"));
  auto start = std::chrono::steady_clock::now();
  // The limit is now 60 seconds, so returning within five shows that the abort ended the wait and
  // not the timeout.
  EXPECT_EQ(Open(device, 60000,
                 [](USBDriver& driver) {
                   std::this_thread::sleep_for(std::chrono::milliseconds(100));
                   driver.Abort();
                 }),
            kNoPassword);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// Goes through three states of the key file: absent, readable by others, and private. Only the
// last lets the client install, and the channel then opens with the key from the file.
TEST_F(ToolAuthTest, TheStandardAuthenticatorUsesThePrivateKeyFile) {
  auto device = Device();
  std::string path = platform::LoaderHomeFolder("toolauth") / "key";
  ::unlink(path.c_str());
  EXPECT_FALSE(platform::InstallStandardToolAuthClient());
  EXPECT_EQ(Open(device), 94);
  // O_EXCL fails on an existing file, so the mode given here belongs to a newly made one; the
  // unlink above clears the way.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, kDeviceKey.data(), kDeviceKey.size()), static_cast<ssize_t>(kDeviceKey.size()));
  ::close(fd);
  EXPECT_FALSE(platform::InstallStandardToolAuthClient());  // readable by others
  ::chmod(path.c_str(), 0600);
  ASSERT_TRUE(platform::InstallStandardToolAuthClient());
  EXPECT_EQ(Open(device), kOk);
  ::unlink(path.c_str());
}

}  // namespace
