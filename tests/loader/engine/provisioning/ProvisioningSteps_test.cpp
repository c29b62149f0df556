// When provisioning is requested, and the services and IT policy restoral
// steps against a simulated handheld: the given texts, the RPC client, the
// invoking desktop program, the device's statuses and the published policy
// status.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "foundation/text/TextHelpers.h"
#include "loader/engine/provisioning/ProvisioningFixture.h"
#include "platform/window/MessageBox.h"

extern char** environ;

namespace {

using Bytes = std::vector<uint8_t>;

std::string Text(int id) {
  std::string text;
  LoadResourceString(static_cast<UINT>(id), &text);
  return text;
}

class ProvisionRequestTest : public ProvisioningFixture {};

// Each row changes one or two conditions around the accepted row "text for the device", which
// shows what decides the request. The order of the checks matters too: the saved-device row is
// accepted with a text for another PIN and nothing erased, so that decision must come before those
// two checks.
TEST_F(ProvisionRequestTest, ServiceBookRequestTable) {
  MakeDevice();
  const std::string own = ProvisioningText(kPin, "0102");
  const std::string other = ProvisioningText(0x1234, "0102");
  struct Case {
    const char* name;
    std::string serviceBook;
    int mode;
    bool provision, autoKeyGen;
    uint32_t eraseReasons;
    uint32_t hardwareId;
    std::string msPin;
    bool requested;
  } cases[] = {
      {"hardware id low byte 8", own, 2, false, false, 1, 0x04001508, "", false},
      {"no text, no desktop", "", 2, false, false, 1, 0x04001503, "", false},
      // Before the erase and PIN checks.
      {"saved device with keys", other, 8, true, true, 0, 0x04001503, "", true},
      {"saved device without a text", "", 8, true, true, 1, 0x04001503, "", false},
      {"nothing erased, no backup", own, 2, false, false, 0, 0x04001503, "", false},
      {"text for the device", own, 2, false, false, 1, 0x04001503, "", true},
      {"text for another PIN", other, 2, false, false, 1, 0x04001503, "", false},
      {"another PIN with new keys", other, 2, false, true, 1, 0x04001503, "", true},
      {"mail server PIN differs", own, 2, false, false, 1, 0x04001503, "0x00001234", false},
  };
  // Every row gets a fresh engine, so texts and settings from one row can't leak into the next.
  // The device stays the same throughout.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Loader::Arguments arguments;
    arguments.serviceBook = c.serviceBook;
    arguments.provision = c.provision;
    arguments.autoKeyGen = c.autoKeyGen;
    arguments.msPin = c.msPin;
    ProvisioningEngine& e = MakeEngine(arguments);
    e.SetInvocationMode(c.mode);
    e.SetDataEraseReasons(c.eraseReasons);
    e.Config().SetParameter(DeviceConfig::kHardwareID, c.hardwareId);
    EXPECT_EQ(e.IsProvisionRequested(), c.requested);
  }
  // The sink outlives the engines, so this covers all rows: none of them, not even the mode 8
  // ones, asked the RPC client.
  EXPECT_TRUE(sink.asked.empty());
}

// With no text in the arguments, the request check itself fetches both texts and keeps them in the
// engine. That is why the policy check afterwards says yes, although no policy was passed in.
TEST_F(ProvisionRequestTest, TheRpcClientGivesTheTextsWhenNoneWasGiven) {
  MakeDevice();
  ProvisioningEngine& e = MakeEngine();
  e.SetInvocationMode(7);
  e.SetDataEraseReasons(1);
  sink.answer = true;
  sink.answered.serviceBookText = ProvisioningText(kPin, "AA");
  sink.answered.policyText = ProvisioningText(kPin, "BB");
  sink.answered.mailServerPin = kPin;
  EXPECT_TRUE(e.IsProvisionRequested());
  ASSERT_EQ(sink.asked.size(), 1u);
  // At this stage the client is asked without capabilities; the restoral step is the one that
  // sends the device's record.
  EXPECT_TRUE(sink.asked[0].capabilities.empty());
  EXPECT_EQ(e.ServiceBookText(), ProvisioningText(kPin, "AA"));
  EXPECT_EQ(e.PolicyText(), ProvisioningText(kPin, "BB"));
  EXPECT_TRUE(e.IsPolicyRestoreRequested());

  sink.answered.serviceBookText = ProvisioningText(0x99, "AA");  // step 7 decides
  sink.answered.mailServerPin = 0x99;
  // This destroys the engine behind e. The new one starts without texts and has to ask again, and
  // now gets a PIN that isn't the device's.
  ProvisioningEngine& again = MakeEngine();
  again.SetInvocationMode(7);
  again.SetDataEraseReasons(1);
  EXPECT_FALSE(again.IsProvisionRequested());
}

// Policy is requested only for a text whose leading PIN matches: 0x1234 against the configured
// 0x4670 is refused, and an empty text requests nothing.
TEST_F(ProvisionRequestTest, PolicyRequestTable) {
  MakeDevice();
  struct Case {
    std::string policy;
    bool requested;
  } cases[] = {{"", false}, {ProvisioningText(0x1234, "01"), false}, {ProvisioningText(kPin, "01"), true}};
  for (const Case& c : cases) {
    Loader::Arguments arguments;
    arguments.policy = c.policy;
    ProvisioningEngine& e = MakeEngine(arguments);
    e.SetDataEraseReasons(1);
    EXPECT_EQ(e.IsPolicyRestoreRequested(), c.requested) << c.policy;
  }
}

class ServicesRestoralTest : public ProvisioningFixture {
 protected:
  // Runs the step with a fresh result and checks the rule that a failing code is also reported as
  // exactly one failure carrying that same code. The inner test keeps front() from being called on
  // an empty list, since EXPECT_EQ lets the test go on.
  int Restore(ProvisioningEngine& e) {
    OperationResult result;
    const int code = e.PerformServicesRestoral(result);
    if (code != 0) {
      EXPECT_EQ(result.failures.size(), 1u);
      if (!result.failures.empty()) {
        EXPECT_EQ(result.failures.front().code, code);
      }
    }
    return code;
  }
  // The warning has to be followed by a blank line, as the warnings are gathered in one text.
  bool Warned(ProvisioningEngine& e) { return e.Warnings().find(Text(6221) + "\r\n\r\n") != std::string::npos; }
};

// The PIN in front only addresses the text: the device receives the bytes after it, so
// "704600000A0B0C" arrives as 0A 0B 0C. A foreign PIN is let through only together with new keys.
TEST_F(ServicesRestoralTest, GivenTextsAreSentOnlyToTheirDevice) {
  MakeDevice();
  struct Case {
    const char* name;
    std::string text;
    bool autoKeyGen;
    bool sent;
  } cases[] = {
      {"the device's text", ProvisioningText(kPin, "0A0B0C"), false, true},
      {"another PIN", ProvisioningText(0x1234, "0A0B0C"), false, false},
      {"another PIN with new keys", ProvisioningText(0x1234, "0A0B0C"), true, true},
      {"not hex", "7046GG00", false, false},
  };
  // Counts deliveries over all rows, because the device numbers its files across engines. The
  // first row makes service-book-1 and the third service-book-2.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Loader::Arguments arguments;
    arguments.serviceBook = c.text;
    arguments.autoKeyGen = c.autoKeyGen;
    ProvisioningEngine& e = MakeEngine(arguments);
    EXPECT_EQ(Restore(e), c.sent ? 0 : 4207);
    EXPECT_EQ(Warned(e), !c.sent);
    if (c.sent) {
      EXPECT_EQ(Received("service-book", ++n), Bytes({0x0A, 0x0B, 0x0C}));
    }
    // Looks for the file after the last expected one. For a refused row n hasn't moved, so this
    // shows that nothing was sent; for a sent row it rules out a second delivery.
    EXPECT_TRUE(Received("service-book", n + 1).empty());
  }
  EXPECT_TRUE(Logged("Sending service book data to device"));
  EXPECT_TRUE(Logged("Service book injection result code = 0"));
}

// The text carries the right PIN, so the missing protocol is the only reason left for the refusal.
// The second half repeats it on the same engine with another connection state.
TEST_F(ServicesRestoralTest, ADeviceWithoutTheProtocolGetsNothing) {
  MakeDevice("protocols = Database Access, Device Options\n");
  Loader::Arguments arguments;
  arguments.serviceBook = ProvisioningText(kPin, "0A");
  ProvisioningEngine& e = MakeEngine(arguments);
  EXPECT_EQ(Restore(e), 4207);
  EXPECT_TRUE(Warned(e));
  EXPECT_TRUE(Received("service-book").empty());

  e.SetState(Loader::kJavaVm);  // only the desktop channel carries them
  EXPECT_EQ(Restore(e), 4207);
}

// Follows the client's answer all the way: the service book goes to the device, the pending key is
// promoted once, and the policy text is kept in the engine for the later policy step.
TEST_F(ServicesRestoralTest, TheRpcClientsBytesAndItsKeyPromotion) {
  MakeDevice();
  ProvisioningEngine& e = MakeEngine();
  e.SetInvocationMode(7);
  sink.answer = true;
  sink.answered.serviceBookText = ProvisioningText(kPin, "DEAD");
  sink.answered.policyText = ProvisioningText(kPin, "BEEF");
  sink.answered.mailServerPin = kPin;
  EXPECT_EQ(Restore(e), 0);
  EXPECT_EQ(Received("service-book"), Bytes({0xDE, 0xAD}));
  ASSERT_EQ(sink.asked.size(), 1u);
  EXPECT_EQ(sink.asked[0].pin, kPin);
  EXPECT_EQ(sink.asked[0].coreAppVersion, 0x0405u);
  EXPECT_EQ(sink.asked[0].capabilities, Bytes({0x10, 0x01, 0x02}));  // the kind-7 record
  EXPECT_FALSE(sink.asked[0].autoKeyGen);
  EXPECT_EQ(sink.promoted, (std::vector<std::pair<int, uint32_t>>{{4, kPin}}));
  EXPECT_EQ(e.PolicyText(), ProvisioningText(kPin, "BEEF"));
  EXPECT_TRUE(Logged("Retrieving device provisioning data from RPC client"));

  sink.answer = false;
  // Replaces the engine behind e, which must not be used after this. A client that refuses leaves
  // no text at all, so the step fails with the same code as an undeliverable one.
  ProvisioningEngine& refused = MakeEngine();
  refused.SetInvocationMode(8);
  EXPECT_EQ(Restore(refused), 4207);
  EXPECT_TRUE(Logged("Error retrieving device provisioning data from RPC client."));
}

// Arrival and acceptance are separate things. The device keeps the byte it was sent and then
// answers 5, so the step fails, warns, and must not promote the pending key.
TEST_F(ServicesRestoralTest, ADeviceStatusOtherThanZeroIsNoDelivery) {
  MakeDevice("service-book-status = 5\n");
  ProvisioningEngine& e = MakeEngine();
  e.SetInvocationMode(7);
  sink.answer = true;
  sink.answered.serviceBookText = ProvisioningText(kPin, "01");
  sink.answered.mailServerPin = kPin;
  EXPECT_EQ(Restore(e), 4207);
  EXPECT_EQ(Received("service-book"), Bytes({0x01}));
  EXPECT_TRUE(sink.promoted.empty());
  EXPECT_TRUE(Warned(e));
  EXPECT_TRUE(Logged("Service book injection refused by the device. Status: 5"));
}

class DesktopServiceBookTest : public ServicesRestoralTest {
 protected:
  // Starts the desktop program and points the engine at it through its connect string, with the
  // mail server PIN equal to kPin. The text, when given, is what the engine already holds before
  // it asks the desktop.
  ProvisioningEngine& WithDesktop(FakeDesktopProgram& desktop, const std::string& text = "") {
    // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
    // returns a value.
    EXPECT_TRUE(desktop.Start());
    Loader::Arguments arguments;
    arguments.desktopComm = desktop.ConnectString();
    arguments.msPin = "0x00004670";
    arguments.serviceBook = text;
    return MakeEngine(arguments);
  }
};

TEST_F(DesktopServiceBookTest, TheDesktopsBytesWithTheDevicesCapabilities) {
  MakeDevice();
  FakeDesktopProgram::Script script;
  script.answerServiceBook = true;
  script.serviceBook = ProvisioningText(kPin, "c0ffee");
  FakeDesktopProgram desktop(script);
  ProvisioningEngine& e = WithDesktop(desktop);
  EXPECT_EQ(Restore(e), 0);
  EXPECT_EQ(Received("service-book"), Bytes({0xC0, 0xFF, 0xEE}));
  EXPECT_EQ(desktop.ServiceBookRequests(), 1);
  // The same three capability bytes the RPC client is given, 10 01 02, here passed as hex text.
  EXPECT_EQ(desktop.DeviceCaps(), "100102");
  EXPECT_EQ(desktop.CoreAppVersion(), 0x0405);
  for (const char* line : {"Retrieving service book data from Desktop IPC", "Sending device data to Desktop",
                           "Requesting service book data from Desktop", "Waiting for service book data",
                           "service book data received"})
    EXPECT_TRUE(Logged(line)) << line;
  // The log may tell that data came, but not its content. The search is case-sensitive and uses
  // the spelling the desktop sent.
  EXPECT_FALSE(LoggedPart("c0ffee"));
}

// A failed desktop request isn't a failed step: the text from the arguments stays in place and is
// sent instead. All three blocks share one device, so its file numbers go on counting from block
// to block.
TEST_F(DesktopServiceBookTest, AnErrorOrSilenceLeavesTheEarlierText) {
  MakeDevice();
  const std::string earlier = ProvisioningText(kPin, "0102");
  {
    FakeDesktopProgram::Script script;
    script.answerError = true;
    script.error = "nope";
    FakeDesktopProgram desktop(script);
    ProvisioningEngine& e = WithDesktop(desktop, earlier);
    EXPECT_EQ(Restore(e), 0);
    EXPECT_EQ(Received("service-book", 1), Bytes({0x01, 0x02}));
    EXPECT_TRUE(Logged("Desktop returned invalid service book data. Error: nope"));
  }
  {
    // An empty script gives no answer, so the engine's short service book wait runs out. The
    // request count of 1 shows that it isn't repeated.
    FakeDesktopProgram desktop(FakeDesktopProgram::Script{});
    ProvisioningEngine& e = WithDesktop(desktop, earlier);
    EXPECT_EQ(Restore(e), 0);
    EXPECT_EQ(desktop.ServiceBookRequests(), 1);
    EXPECT_EQ(Received("service-book", 2), Bytes({0x01, 0x02}));
    EXPECT_TRUE(Logged("Failed to request service book data from Desktop"));
  }
  {
    FakeDesktopProgram::Script script;
    script.answerError = true;
    script.error = std::string(300, 'e');
    FakeDesktopProgram desktop(script);
    ProvisioningEngine& e = WithDesktop(desktop, earlier);
    EXPECT_EQ(Restore(e), 0);
    // Logged compares whole lines, so this proves that the 300-character error is cut to exactly
    // 256 characters.
    EXPECT_TRUE(Logged("Desktop returned invalid service book data. Error: " + std::string(256, 'e')));
  }
}

class PolicyRestoralTest : public ProvisioningFixture {};

// The policy is addressed to this very device, so the connection state alone causes the refusal.
TEST_F(PolicyRestoralTest, OnlyTheDesktopChannelCarriesPolicy) {
  MakeDevice();
  Loader::Arguments arguments;
  arguments.policy = ProvisioningText(kPin, "01");
  ProvisioningEngine& e = MakeEngine(arguments);
  e.SetState(Loader::kBootrom);
  OperationResult result;
  EXPECT_EQ(e.PerformPolicyRestoral(result), 4207);
  EXPECT_NE(e.Warnings().find(Text(6238) + "\r\n\r\n"), std::string::npos);
  EXPECT_TRUE(Received("device-options").empty());
}

// One status takes three ways: the device answers 0x0102, the sink is told that number, and
// another process reads it from where the engine published it.
TEST_F(PolicyRestoralTest, TheStatusIsPublishedForTheDesktopProgram) {
  MakeDevice("device-options-status = 0x0102\n");
  Loader::Arguments arguments;
  arguments.policy = ProvisioningText(kPin, "0410000000070300AABB");
  ProvisioningEngine& e = MakeEngine(arguments);
  e.SetInvocationMode(7);
  OperationResult result;
  EXPECT_EQ(e.PerformPolicyRestoral(result), 0);
  EXPECT_EQ(Received("device-options"), Bytes({0x04, 0x10, 0, 0, 0, 0x07, 0x03, 0x00, 0xAA, 0xBB}));
  EXPECT_EQ(sink.statuses, std::vector<uint32_t>{0x0102});

  // A second process reads the two bytes while this one holds them.
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output becomes the pipe's write end, so that what it prints can be read
  // here.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<std::string> args = {LOADER_FAKE_DESKTOP, "--policy-status", "--", "true"};
  std::vector<char*> argv;
  // The pointers lead into args, which must stay unchanged until the child has been spawned. The
  // list has to end with a null pointer.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, LOADER_FAKE_DESKTOP, &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy of the write end must be closed before reading; while it is open, read never
  // reports the end and the loop below would hang.
  close(out[1]);
  std::string printed;
  char buffer[256];
  // Collects until the child has closed its end, since one read may return only part of the
  // output.
  for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;) printed.append(buffer, static_cast<size_t>(got));
  close(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(printed, "policy status 0102\n");
}

// Unlike a service book for another PIN, which fails with 4207, a foreign policy is skipped and
// the step still returns 0. The missing file is what shows that nothing was sent.
TEST_F(PolicyRestoralTest, APolicyForAnotherDeviceIsNotSent) {
  MakeDevice();
  Loader::Arguments arguments;
  arguments.policy = ProvisioningText(0x1234, "01");
  ProvisioningEngine& e = MakeEngine(arguments);
  OperationResult result;
  EXPECT_EQ(e.PerformPolicyRestoral(result), 0);
  EXPECT_TRUE(Received("device-options").empty());
}

}  // namespace
