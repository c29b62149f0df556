// The radio-modem loader: connecting, the radio's values, line speed,
// resets and monitor scripts, against the radio kept in the tests.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "RadioRig.h"
#include "cfp/model/ResultCodes.h"

namespace {

using namespace QOR_CFP;
using cfp_test::RadioRig;

TEST(VandrelValuesTest, VersionTextsParseAndFormat) {
  uint32_t version = 1;
  // Lower case is accepted. The top byte 0x0A marks a parsed version, and the three hex pairs fill
  // the bytes below it.
  EXPECT_EQ(Vandrel::ParseVersion("r0a.0B.0c", &version), 0);
  EXPECT_EQ(version, 0x0A0A0B0Cu);
  // Wrong first letter, wrong separators, too short, not hex, too long: each gives -1 and also
  // sets the version to 0, so a caller that ignores the result does not keep the old value.
  for (const char* bad : {"Q01.02.03", "R01-02-03", "R01.02.0", "R01.02.0G", "R01.02.033"}) {
    EXPECT_EQ(Vandrel::ParseVersion(bad, &version), -1) << bad;
    EXPECT_EQ(version, 0u);
  }
  char text[32];
  // The top byte picks the wording: 0x0A for a normal version, 0 for the old form and 0x0E for an
  // error.
  Vandrel::FormatVersion(0x0A010203, text, sizeof text);
  EXPECT_STREQ(text, "R01.02.03");
  Vandrel::FormatVersion(0x00010203, text, sizeof text);
  EXPECT_STREQ(text, "old D01.02.03");
  Vandrel::FormatVersion(0x0E000000, text, sizeof text);
  EXPECT_STREQ(text, "ERROR 00.00.00");
}

TEST(VandrelValuesTest, VoltageClasses) {
  // The values sit on both sides of each limit: 3700 to 4999 is good, 3001 to 3699 gives 56, and
  // 3000 or less and 5000 or more give 58. 0xFFFFFFFF means no reading and has to be told apart
  // before the upper limit is applied.
  const std::pair<uint32_t, int> cases[] = {{3700, 0},  {4999, 0},  {3699, 56},         {3001, 56},
                                            {3000, 58}, {5000, 58}, {0xFFFFFFFFu, 99}, {0, 58}};
  for (auto [millivolts, expected] : cases) EXPECT_EQ(Vandrel::CheckVoltage(millivolts), expected) << millivolts;
}

TEST(VandrelValuesTest, TazmotScriptsParseInPlace) {
  // The script must be a writable array that outlives the pairs, since the parser cuts the text up
  // where it stands and the pairs point into it.
  char script[] = "a\nA\nb\n";
  std::vector<TazmotPair> pairs;
  ASSERT_EQ(Vandrel::ParseTazmotScript(script, &pairs), kOk);
  // Two commands give three pairs, because a pair with a null command closes the list. A command
  // without a reply line gets a null response.
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_STREQ(pairs[0].command, "a");
  EXPECT_STREQ(pairs[0].response, "A");
  EXPECT_STREQ(pairs[1].command, "b");
  EXPECT_EQ(pairs[1].response, nullptr);
  EXPECT_EQ(pairs[2].command, nullptr);

  // Blank lines before a command are skipped, leading spaces and tabs are dropped, and text after
  // a carriage return is ignored. A blank line right after a command means that it has no
  // response, as for "next".
  char spaced[] = "\n  \t cmd one\r\n\treply\r junk\n\nnext\n\nlast\r\n";
  ASSERT_EQ(Vandrel::ParseTazmotScript(spaced, &pairs), kOk);
  ASSERT_EQ(pairs.size(), 4u);
  EXPECT_STREQ(pairs[0].command, "cmd one");
  EXPECT_STREQ(pairs[0].response, "reply");
  EXPECT_STREQ(pairs[1].command, "next");
  EXPECT_EQ(pairs[1].response, nullptr);
  EXPECT_STREQ(pairs[2].command, "last");
  EXPECT_EQ(pairs[2].response, nullptr);

  // Lines of nothing but white space count as no script at all, just like the empty text.
  char blank[] = " \n\r\n\t\n";
  EXPECT_EQ(Vandrel::ParseTazmotScript(blank, &pairs), kEmptyScript);
  char empty[] = "";
  EXPECT_EQ(Vandrel::ParseTazmotScript(empty, &pairs), kEmptyScript);
}

// The parameters are the radio's generation and whether the link runs through the tunnel. Every
// generation is tried both ways.
class VandrelConnectTest : public ::testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(VandrelConnectTest, ConnectsAndReadsTheRadio) {
  const auto [generation, tunnel] = GetParam();
  RadioRig rig(generation, tunnel);
  rig.radio.battery = 4100;
  ASSERT_EQ(rig.Connect(), kOk);
  EXPECT_EQ(rig.vandrel->GetState(), Vandrel::kStateBooted);
  EXPECT_EQ(rig.vandrel->GetGeneration(), generation);
  // The link runs at 115200 for the known radios and keeps 19200 otherwise.
  EXPECT_EQ(rig.radio.hostSpeed, generation == 0 ? 19200u : 115200u);
  // Connecting also picks the RAM image, whose length must be the one that the generation's own
  // protocol variant reports.
  EXPECT_EQ(rig.vandrel->GetRamImage().GetDataLength(), rig.vandrel->GetSBEP()->RamImageLength());
  uint32_t millivolts = 0;
  EXPECT_EQ(rig.vandrel->GetVoltage(&millivolts), kOk);
  EXPECT_EQ(millivolts, 4100u);
  bool completed = false;
  EXPECT_EQ(rig.vandrel->GetLoadState(&completed), kOk);
  EXPECT_TRUE(completed);
  uint32_t version = 0;
  ASSERT_EQ(rig.vandrel->GetVersion(&version), kOk);
  // Generation 0 here has id 0x505: the version is read as old decimal.
  EXPECT_EQ(version, generation == 0 ? 0x0A010203u : 0x0A010203u);
  uint8_t digest[20];
  EXPECT_EQ(rig.vandrel->ReadDigest(digest), generation == 2 ? kOk : kUnsupportedCommand);
  EXPECT_EQ(rig.vandrel->Disconnect(), kOk);
  EXPECT_EQ(rig.vandrel->GetState(), Vandrel::kStateIdle);
  // After a disconnect the object refuses requests by its state, before any question of an answer
  // from the radio.
  EXPECT_EQ(rig.vandrel->GetVoltage(&millivolts), kWrongState);
}

INSTANTIATE_TEST_SUITE_P(Generations, VandrelConnectTest,
                         ::testing::Combine(::testing::Values(0, 1, 2), ::testing::Bool()));

TEST(VandrelTest, OldDecimalVersionsAreConverted) {
  RadioRig rig(0);
  // Digits above 9 are needed to see the conversion. Read as decimal, 12.13.14 becomes 0C 0D 0E;
  // read as hex it would stay 12 13 14. A version such as 01.02.03 is the same either way.
  rig.radio.version = "R12.13.14";
  ASSERT_EQ(rig.Connect(), kOk);
  uint32_t version = 0;
  ASSERT_EQ(rig.vandrel->GetVersion(&version), kOk);
  EXPECT_EQ(version, 0x0A0C0D0Eu);
  EXPECT_TRUE(rig.Logged("Converting old-style decimal HardwareID"));
}

TEST(VandrelTest, AnUnfinishedLoadHasVersionZero) {
  RadioRig rig(2);
  rig.radio.loadFlag = 1;
  ASSERT_EQ(rig.Connect(), kOk);
  uint32_t version = 7;
  // An unfinished load is reported as version 0 with kOk, and the radio is not booted to ask for
  // its version.
  EXPECT_EQ(rig.vandrel->GetVersion(&version), kOk);
  EXPECT_EQ(version, 0u);
  EXPECT_EQ(rig.radio.boots, 0);
}

TEST(VandrelTest, ARejectedHardwareIdIsGenerationZero) {
  RadioRig rig(0, true);
  rig.radio.rejectHardwareId = true;
  ASSERT_EQ(rig.Connect(), kOk);
  EXPECT_EQ(rig.vandrel->GetHardwareId(), 0u);
  // Without an id the loader falls back to a flash size of 0x400000, which is 4 MB.
  EXPECT_EQ(rig.vandrel->GetFlashSize(), 0x400000u);
}

TEST(VandrelTest, ConnectFailuresAreLogged) {
  RadioRig rig(1);
  rig.radio.Abort();
  EXPECT_EQ(rig.Connect(), 1);
  EXPECT_TRUE(rig.Logged("Vandrel failed to boot."));
}

TEST(VandrelTest, LineSpeedIsFoundAfterSilentTries) {
  RadioRig rig(0);
  rig.radio.atSpeed = 19200;
  ASSERT_EQ(rig.Connect(), kOk);
  // Forgetting the speed that connecting set makes the search start from nothing. It must pass
  // 115200 in silence before it finds 19200.
  rig.radio.hostSpeed = 0;
  uint32_t speed = 0;
  int mode = 0;
  ASSERT_EQ(rig.vandrel->FindLineSpeed(&speed, &mode), kOk);
  EXPECT_EQ(speed, 19200u);
  EXPECT_EQ(mode, Vandrel::kModeAT);
  EXPECT_TRUE(rig.Logged("Vandrel baud rate is 19200 in AT mode"));
  EXPECT_EQ(rig.radio.CountOfType(kTmpControlSignalsOut), 3);  // connect, 115200, 19200
  int atCommands = 0;
  for (const auto& m : rig.radio.tmpSent)
    if (m[0] == kTmpData && std::string(m.begin() + 4, m.end()) == "AT\r\n") ++atCommands;
  // The four AT commands are the total over both speeds.
  EXPECT_EQ(atCommands, 4);

  // A speed that the search does not try ends in an error instead of an endless loop.
  rig.radio.atSpeed = 300;
  EXPECT_EQ(rig.vandrel->FindLineSpeed(&speed, &mode), kNoValidResponse);
  EXPECT_TRUE(rig.Logged("Can't find Vandrel's baud rate."));
}

TEST(VandrelTest, GenerationTwoStartDialogue) {
  RadioRig rig(2, true);
  // With its code erased the radio has no version to give, and the start dialogue must still
  // finish and log "Not Loaded".
  rig.radio.codeErased = true;
  ASSERT_EQ(rig.Connect(), kOk);
  ASSERT_EQ(rig.vandrel->ResetRadio(Vandrel::kDownloadMode), kOk);
  EXPECT_TRUE(rig.Logged("Vandrel Kindlepin version KP 2.5.1"));
  EXPECT_TRUE(rig.Logged("Vandrel code version Not Loaded"));
  EXPECT_TRUE(rig.Logged("Finished waiting for vandrel to boot."));

  ASSERT_EQ(rig.vandrel->ResetRadio(Vandrel::kExecuteMode), kOk);
  // These settings build on each other: first the file system gives no answer, then it answers
  // with an error. The two cases have separate result codes.
  rig.radio.answerFspu = false;
  EXPECT_EQ(rig.vandrel->ResetRadio(Vandrel::kExecuteMode), kNoFsPowerUpAnswer);
  rig.radio.fsAnswer = "FSERR\r\n";
  EXPECT_EQ(rig.vandrel->ResetRadio(Vandrel::kExecuteMode), kRadioFileSystemError);
  // 7 is not a known mode and is refused.
  EXPECT_EQ(rig.vandrel->ResetRadio(7), kFailed);
  EXPECT_TRUE(rig.Logged("Could not reset radio."));
  // Retries pause half a second between attempts.
  rig.clock.sleeps.clear();
  EXPECT_EQ(rig.vandrel->ResetRadioRetry(Vandrel::kExecuteMode), kRadioFileSystemError);
  EXPECT_EQ(rig.clock.sleeps, (std::vector<int>{500, 500, 500}));
}

TEST(VandrelTest, BatteryIsCheckedOnlyOnGenerationTwo) {
  RadioRig old(1);
  // CheckVoltage puts 3000 mV in class 58, yet this radio passes, because the check does not apply
  // to generation 1.
  old.radio.battery = 3000;
  ASSERT_EQ(old.Connect(), kOk);
  EXPECT_EQ(old.vandrel->CheckBattery(), kOk);
  RadioRig rig(2);
  rig.radio.battery = 0xFFFFFFFFu;
  ASSERT_EQ(rig.Connect(), kOk);
  EXPECT_EQ(rig.vandrel->CheckBattery(), kRadioBatteryUnknown);
  EXPECT_TRUE(rig.Logged("Vandrel Voltage unknown or no battery present"));
}

class TazmotTest : public ::testing::TestWithParam<int> {};

// Runs a script with two answered commands and one without a response, then a script whose
// expected answer never comes.
TEST_P(TazmotTest, ScriptsRunInMonitorMode) {
  RadioRig rig(GetParam());
  rig.radio.tazmot = {{"set a", "done a"}, {"set b", "done b"}};
  ASSERT_EQ(rig.Connect(), kOk);
  char script[] = "set a\ndone a\nset b\ndone b\nfire\n";
  std::vector<TazmotPair> pairs;
  ASSERT_EQ(Vandrel::ParseTazmotScript(script, &pairs), kOk);
  ASSERT_EQ(rig.vandrel->TazmotCommands(pairs), kOk);
  EXPECT_TRUE(rig.vandrel->InMonitorMode());
  EXPECT_TRUE(rig.Logged("Got desired response: done b"));
  // Generation 2 ends its commands with a bare carriage return, the others with a carriage return
  // and line feed.
  const std::string end = GetParam() == 2 ? "\r" : "\r\n";
  EXPECT_EQ(rig.radio.commands.back(), "fire" + end);
  EXPECT_EQ(rig.notifier.progress.back(), (cfp_test::RecordingNotifier::ProgressCall{7, 100, 3}));
  EXPECT_EQ(rig.clock.sleeps.back(), 500);

  // A response that never comes.
  char wrong[] = "set a\nnever\n";
  // The radio still answers "done a" to this command, so there are replies, but none that match.
  ASSERT_EQ(Vandrel::ParseTazmotScript(wrong, &pairs), kOk);
  EXPECT_EQ(rig.vandrel->TazmotCommands(pairs), kTimeout);
  EXPECT_EQ(rig.notifier.Logged(1).back(), "Timed out waiting for response...");
  int unexpected = 0;
  for (const auto& line : rig.notifier.Logged(1))
    if (line.rfind("Unexpected response: ", 0) == 0) ++unexpected;
  EXPECT_EQ(unexpected, 5);
}

INSTANTIATE_TEST_SUITE_P(Generations, TazmotTest, ::testing::Values(0, 1, 2));

TEST(VandrelTest, ZeroLengthScriptLinesAreRefused) {
  RadioRig rig(2);
  ASSERT_EQ(rig.Connect(), kOk);
  // The pairs are made by hand because the parser gives no empty strings for blank lines. An empty
  // command is an error, while a null one ends the list.
  std::vector<TazmotPair> pairs{{"", nullptr}, {nullptr, nullptr}};
  EXPECT_EQ(rig.vandrel->TazmotCommands(pairs), 1);
  EXPECT_TRUE(rig.Logged("Zero-length command encountered."));
  // In the same way an empty response is refused, where a null one means that no answer is
  // expected.
  pairs = {{"x", ""}, {nullptr, nullptr}};
  EXPECT_EQ(rig.vandrel->TazmotCommands(pairs), 1);
  EXPECT_TRUE(rig.Logged("Zero-length response encountered."));
}

}  // namespace
