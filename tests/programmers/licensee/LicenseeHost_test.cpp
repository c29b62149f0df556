/*
 * Tests the walk over licensee plug-ins and the separate process that can host one. The protocol
 * cases check the payload reader and writer alone. The Walk cases run a
 * BuiltInDeviceProgrammerLoader over faulty plug-ins in both modes, and the Host cases open a
 * HostedLicenseePlugin directly to crash it, hang it or take its host away. The BrokenHost cases
 * replace the host program with one that answers wrongly. Throughout, a failure has to come back
 * as a fault result and a log line, never as a crash of the test process.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>

#include "device_config/LogCapture.h"
#include "programmers/licensee/BuiltInDeviceProgrammerLoader.h"
#include "programmers/licensee/HostedLicenseePlugin.h"
#include "programmers/licensee/LicenseeHostProtocol.h"
#include "programmers/licensee/LicenseeTree.h"

using licensee_test::Licensee;
using licensee_test::LicenseeTree;
using namespace licensee_host;

namespace {

// Compares whole lines, so a message with anything added before or after it does not count.
bool Logged(LogCapture& log, const std::string& text) {
  for (const std::string& line : log.Texts())
    if (line == text) return true;
  return false;
}

// The cases append the name of the failing function. The wording must match the logged text letter
// for letter, because Logged compares complete lines.
const std::string kFatal = "Fatal error occured when calling the Built-In licensee DLL's function ";

TEST(LicenseeHostProtocol, ReadsRoundTripAndRefusesOverruns) {
  PayloadWriter writer;
  writer.U32(7).U64(0x0102030405060708ull).Text("abc").Text16(u"GUID");
  PayloadReader reader(writer.Data());
  uint32_t number = 0;
  uint64_t wide = 0;
  std::string text;
  std::u16string guid;
  EXPECT_TRUE(reader.U32(&number) && reader.U64(&wide) && reader.Text(&text) && reader.Text16(&guid));
  EXPECT_TRUE(reader.AtEnd());
  EXPECT_EQ(number, 7u);
  EXPECT_EQ(wide, 0x0102030405060708ull);
  EXPECT_EQ(text, "abc");
  EXPECT_EQ(guid, u"GUID");

  // A text whose count overruns the payload, or passes the limit, is
  // refused and every later read fails.
  const std::vector<std::vector<uint8_t>> broken = {
      {5, 0, 0, 0, 'a', 'b'},
      {0, 0, 1, 0},  // the limit, but no bytes follow
      {1, 0, 1, 0, 'x'},
      {0xFF, 0xFF, 0xFF, 0xFF},
      {1, 0},
  };
  // A refused read leaves the output untouched and makes the reader fail for good. The counts are
  // little-endian: {1, 0, 1, 0} is 65537, one past the limit, and {1, 0} is too short to be a
  // count at all.
  for (const auto& bytes : broken) {
    PayloadReader bad(bytes);
    std::string out = "kept";
    EXPECT_FALSE(bad.Text(&out));
    EXPECT_EQ(out, "kept");
    EXPECT_FALSE(bad.Ok());
    EXPECT_FALSE(bad.U32(&number));
  }
  // The count is in 16-bit units: 0x8001 is 32769 units, or 65538 bytes, and none follow.
  std::vector<uint8_t> overUnits = {0x01, 0x80, 0, 0};
  PayloadReader units(overUnits);
  EXPECT_FALSE(units.Text16(&guid));
  // The length covers the message type and call id, 8 bytes together, plus the payload. So 8 is a
  // frame with an empty payload, and 7 could not even hold those two fields.
  EXPECT_FALSE(FrameLengthValid(7));
  EXPECT_TRUE(FrameLengthValid(8));
  EXPECT_TRUE(FrameLengthValid(static_cast<uint32_t>(8 + kMaxPayload)));
  EXPECT_FALSE(FrameLengthValid(static_cast<uint32_t>(9 + kMaxPayload)));
}

// The writer has to cut, because the reader would refuse a count above kMaxText and the whole
// message would be lost with it.
TEST(LicenseeHostProtocol, LongTextsAreCut) {
  PayloadWriter writer;
  writer.Text(std::string(kMaxText + 10, 'x').c_str());
  PayloadReader reader(writer.Data());
  std::string text;
  ASSERT_TRUE(reader.Text(&text));
  EXPECT_EQ(text.size(), kMaxText);
}

class Walk : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    licensee_test::UseHostFromBuild();
    licensee_test::SetIsolation(GetParam());
  }
  LicenseeTree tree_;
};

// Next moves on by one plug-in per call and gives 0 for one without a programmer, so 0 alone does
// not mean the end; HasMore tells the two apart. Folder names and ids rise together, which fixes
// the order the checks rely on.
TEST_P(Walk, PassesOverPluginsWithoutAProgrammerAndLogsTheirFaults) {
  LogCapture log;
  tree_.Add({.folder = "a", .id = "1", .variant = "noget"});
  tree_.Add({.folder = "b", .id = "2", .variant = "nullprogrammer"});
  tree_.Add({.folder = "c", .id = "3", .variant = "throwlogger"});
  tree_.Add({.folder = "d", .id = "4", .variant = ""});  // no library file
  BuiltInDeviceProgrammerLoader loader(tree_.Base().c_str());
  ASSERT_EQ(loader.Paths().size(), 4u);
  EXPECT_EQ(loader.Next(), 0u);
  EXPECT_TRUE(Logged(log, kFatal + "getBuiltInDeviceProgrammer"));
  EXPECT_EQ(loader.Next(), 0u);
  // A plug-in that throws while taking the logger still gets to deliver its programmer; the
  // failure is only logged.
  EXPECT_NE(loader.Next(), 0u);
  EXPECT_TRUE(Logged(log, "Failed to set a logger for Built-In licensee DLL " + tree_.Folder("c") +
                              "/libsample_licensee.so"));
  EXPECT_EQ(loader.Next(), 0u);
  EXPECT_FALSE(loader.HasMore());
  EXPECT_EQ(loader.Next(), 0u);
  loader.Rewind();
  EXPECT_TRUE(loader.HasMore());
}

TEST_P(Walk, AnExceptionInAnObjectCallIsAFault) {
  LogCapture log;
  tree_.Add({.folder = "a", .variant = "throwclaims", .guid = "G"});
  BuiltInDeviceProgrammerLoader loader(tree_.Base().c_str());
  PluginObject programmer = loader.Next();
  ASSERT_NE(programmer, 0u);
  // Starts as true so that the check below proves a fault clears it.
  bool claims = true;
  EXPECT_EQ(loader.Plugin()->ClaimsDevice(programmer, u"G", &claims), PluginCall::kFault);
  EXPECT_FALSE(claims);
  EXPECT_TRUE(Logged(log, kFatal + "claimsDevice"));
  // The plug-in still serves: an exception is no crash.
  EXPECT_FALSE(loader.Plugin()->IsDead());
  BuiltInDeviceIdentity identity{};
  EXPECT_EQ(loader.Plugin()->GetIdentity(programmer, &identity), PluginCall::kOk);
  EXPECT_EQ(identity.vendorId, 120u);
  // A handle the plug-in never gave is refused, not called.
  if (GetParam()) {
    EXPECT_EQ(loader.Plugin()->GetIdentity(programmer + 8, &identity), PluginCall::kFault);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, Walk, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Host" : "InProcess");
                         });

class Host : public ::testing::Test {
 protected:
  void SetUp() override { licensee_test::UseHostFromBuild(); }
  // The idle limit outlives a single case, so it is put back here, where it also runs after a
  // failed ASSERT.
  void TearDown() override { SetLicenseeHostIdleLimit(std::chrono::minutes(10)); }

  // Uses EXPECT because ASSERT macros only work in functions returning void. The result can
  // therefore be null, and callers must check it.
  std::unique_ptr<HostedLicenseePlugin> Open(const std::string& variant) {
    const std::string folder = tree_.Add({.folder = variant, .variant = variant, .guid = "G"});
    std::string error;
    auto plugin = HostedLicenseePlugin::Open(folder + "/libsample_licensee.so", &error);
    EXPECT_TRUE(plugin) << error;
    return plugin;
  }

  LicenseeTree tree_;
};

TEST_F(Host, ACrashInThePluginEndsOnlyItsHost) {
  LogCapture log;
  auto plugin = Open("crashidentity");
  ASSERT_TRUE(plugin);
  plugin->SetLogComponent("Test");
  PluginObject programmer = 0;
  ASSERT_EQ(plugin->GetDeviceProgrammer(&programmer), PluginCall::kOk);
  BuiltInDeviceIdentity identity{};
  EXPECT_EQ(plugin->GetIdentity(programmer, &identity), PluginCall::kFault);
  EXPECT_TRUE(plugin->IsDead());
  EXPECT_TRUE(Logged(log, kFatal + "getIdentity"));
  bool claims = true;
  // With the host gone, later calls must fail at once and still clear their output.
  EXPECT_EQ(plugin->ClaimsDevice(programmer, u"G", &claims), PluginCall::kFault);
  EXPECT_FALSE(claims);
}

TEST_F(Host, AHungCallIsKilledAfterTheIdleLimit) {
  LogCapture log;
  auto plugin = Open("hangload");
  ASSERT_TRUE(plugin);
  PluginObject programmer = 0;
  ASSERT_EQ(plugin->GetDeviceProgrammer(&programmer), PluginCall::kOk);
  // Lowered only after the start-up calls, so a slow start of the host cannot trip the 300 ms
  // limit.
  SetLicenseeHostIdleLimit(std::chrono::milliseconds(300));
  // Read while the host is alive, for the check at the end.
  const pid_t pid = plugin->HostProcessId();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(plugin->LoadOS(programmer, "/os.bin"), PluginCall::kFault);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(plugin->IsDead());
  EXPECT_TRUE(Logged(log, kFatal + "loadOS"));
  plugin.reset();
  // Signal 0 only asks whether the process exists. A killed child that nobody has waited for would
  // still be found, so -1 shows it was reaped too.
  EXPECT_EQ(kill(pid, 0), -1);
}

TEST_F(Host, WithoutTheHostProgramNothingLoads) {
  setenv("LOADER_LIBRARY_PATH", (licensee_test::Home() + "/nothing").c_str(), 1);
  const std::string folder = tree_.Add({.folder = "a"});
  std::string error;
  EXPECT_FALSE(HostedLicenseePlugin::Open(folder + "/libsample_licensee.so", &error));
  EXPECT_NE(error.find("licensee-host"), std::string::npos);
  licensee_test::UseHostFromBuild();
  // The host program can be found again, so this failure comes from the missing library.
  EXPECT_FALSE(HostedLicenseePlugin::Open(folder + "/libmissing.so", &error));
}

// A host that breaks the protocol: every answer is checked before use, and
// the host is dropped.
class BrokenHost : public ::testing::TestWithParam<const char*> {};

// The fake host answers the load request properly, so Open succeeds and the next call meets the
// bad answer. Its mode travels in the environment and must be set before Open starts it.
// LOADER_LIBRARY_PATH still points at the fake afterwards, so a case needing the real host calls
// UseHostFromBuild first.
TEST_P(BrokenHost, IsAFaultAndNeverOverreads) {
  setenv("LOADER_LIBRARY_PATH", FAKE_LICENSEE_HOST_DIR, 1);
  setenv("LICENSEE_FAKE_HOST_MODE", GetParam(), 1);
  LicenseeTree tree;
  const std::string folder = tree.Add({.folder = "a"});
  std::string error;
  auto plugin = HostedLicenseePlugin::Open(folder + "/libsample_licensee.so", &error);
  ASSERT_TRUE(plugin) << error;
  // The silent mode sends nothing to reject, so only this limit ends the call.
  SetLicenseeHostIdleLimit(std::chrono::milliseconds(300));
  PluginObject programmer = 99;
  EXPECT_EQ(plugin->GetDeviceProgrammer(&programmer), PluginCall::kFault);
  EXPECT_EQ(programmer, 0u);
  EXPECT_TRUE(plugin->IsDead());
  plugin.reset();
  SetLicenseeHostIdleLimit(std::chrono::minutes(10));
  unsetenv("LICENSEE_FAKE_HOST_MODE");
}

INSTANTIATE_TEST_SUITE_P(Modes, BrokenHost,
                         ::testing::Values("huge-frame", "short-result", "bad-status", "text-overrun", "silent"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           // Test names may not contain dashes, so "huge-frame" becomes
                           // "hugeframe".
                           std::string name;
                           for (const char* at = info.param; *at; ++at)
                             if (*at != '-') name.push_back(*at);
                           return name;
                         });

}  // namespace
