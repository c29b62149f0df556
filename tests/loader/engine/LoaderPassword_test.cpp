// The password handshake with the front end and the desktop channel's
// password.

#include <cstring>
#include <string>
#include <thread>

#include "EngineTestFixture.h"

namespace {

using PasswordTest = EngineTest;

// Builds what a device sends when it wants a password. The pin decides which sink call is used,
// since 0 rules out the extended one, and zero attempts left stands for a device that has used up
// its tries.
PasswordRequest Request(uint32_t pin, int maximum, int left) {
  PasswordRequest request;
  request.pin = pin;
  request.kind = ConnectParams::kUsb;
  request.maximumAttempts = maximum;
  request.attemptsLeft = left;
  return request;
}

TEST_F(PasswordTest, RequestWithPinGoesToTheExtendedCallAndAnswersTheGivenPassword) {
  Loader& loader = Make();
  loader.SetConnectParams(Usb(0x2A));
  sink.ScriptPasswords({"abc"});
  programmers().java.connection.script.passwordRequests = {Request(0x2A, 10, 3)};
  ASSERT_EQ(loader.ConnectDevice(), 1);
  sink.WaitForCompletion(0);

  EXPECT_TRUE(SinkCalled("DevicePasswordRequiredEx 0x2A 2 10 3"));
  EXPECT_FALSE(SinkCalled("PasswordRequired "));
  EXPECT_TRUE(Logged("Using OnDevicePasswordRequiredEx.", 1));
  EXPECT_TRUE(Logged("Password attempts remaining: 3 Max Attempts: 10", 20));
  auto answers = programmers().java.connection.Answers();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], std::optional<std::string>("abc"));
  EXPECT_EQ(loader.GetPasswordTriesLeft(), 3);
  EXPECT_EQ(loader.GetPasswordMaxAttempts(), 10);
  // The password never reaches the log.
  for (const std::string& text : log.Texts()) EXPECT_EQ(text.find("abc"), std::string::npos) << text;
}

TEST_F(PasswordTest, RequestWithoutPinOrWithoutTheExtendedLevelGoesToThePlainCall) {
  // Each round lacks one condition for the extended call: level 4 comes with a request without
  // PIN, level 0 with a request that has one.
  for (int level : {4, 0}) {
    RecordingLoaderSink front(level);
    Loader& loader = Make();
    front.SetEngine(&loader);
    loader.SetSink(&front);
    front.ScriptPasswords({"pw"});
    const char* answer = loader.OnPasswordRequired(Request(level == 4 ? 0 : 0x2A, 10, 3));
    ASSERT_NE(answer, nullptr);
    EXPECT_STREQ(answer, "pw");
    EXPECT_EQ(front.Calls(), std::vector<std::string>{"PasswordRequired 10 3"}) << level;
    EXPECT_TRUE(Logged("Using OnPasswordRequired", 1));
    // The sink is local to this round, so the engine has to let go of it before it is destroyed.
    loader.SetSink(nullptr);
    engine.reset();
  }
}

TEST_F(PasswordTest, LastTryAsksTheSinkButAnswersNoneAtOnceAndTheConnectReportsErasure) {
  Loader& loader = Make();
  loader.SetConnectParams(Usb(0x2A));
  sink.ScriptPasswords({"never used"});
  programmers().java.connection.script.passwordRequests = {Request(0x2A, 10, 0)};
  // A bootrom would answer, but the device has erased itself.
  programmers().arm.connection.script.result = 0;
  programmers().arm.connection.script.hardwareId = 0x04001503;
  ASSERT_EQ(loader.ConnectDevice(), 1);
  EXPECT_EQ(sink.WaitForCompletion(0), 15);
  EXPECT_TRUE(SinkCalled("DevicePasswordRequiredEx 0x2A 2 10 0"));
  EXPECT_EQ(programmers().java.connection.Answers(), (std::vector<std::optional<std::string>>{std::nullopt}));
  EXPECT_TRUE(loader.IsPasswordExhausted());
  EXPECT_FALSE(programmers().Tried("ARM"));
}

TEST_F(PasswordTest, CancelledEngineAnswersNoneWithoutAskingTheSink) {
  Loader& loader = Make();
  loader.Cancel();
  EXPECT_EQ(loader.OnPasswordRequired(Request(0x2A, 10, 3)), nullptr);
  EXPECT_TRUE(sink.Calls().empty());
}

TEST_F(PasswordTest, CancelWhileWaitingAnswersNoneAtOnce) {
  Loader& loader = Make();
  const char* answer = "unset";
  // The request blocks until an answer or a cancel, so it needs its own thread. Waiting for the
  // sink call first makes sure that the cancel meets a pending request and not one still to come,
  // which is the case of the test above.
  std::thread requester([&] { answer = loader.OnPasswordRequired(Request(0, 10, 3)); });
  ASSERT_TRUE(sink.WaitForCall("PasswordRequired 10 3"));
  loader.Cancel();
  // The join comes before the answer is read, as the other thread writes it.
  requester.join();
  EXPECT_EQ(answer, nullptr);
}

TEST_F(PasswordTest, DesktopChannelTakesTheStoredPasswordOnceThenAsksTheFrontEnd) {
  Loader& loader = Make();
  ConnectParams params = Usb(0x2A);
  params.password = "abc";
  loader.SetConnectParams(params);
  WCHAR buffer[128];
  // Filled with non-zero bytes, so the comparison succeeds only if the engine writes the
  // terminator itself.
  std::memset(buffer, 0x55, sizeof buffer);
  ASSERT_TRUE(loader.password_required(nullptr, 3, 10, buffer));
  EXPECT_EQ(std::u16string(buffer), u"abc");
  EXPECT_TRUE(sink.Calls().empty());

  sink.ScriptPasswords({"xyz"});
  // The stored password was given out once already, so a second request means it was refused and
  // the front end is asked. Attempts left come before the maximum here, while the sink's record
  // has the maximum first.
  ASSERT_TRUE(loader.password_required(nullptr, 2, 10, buffer));
  EXPECT_EQ(std::u16string(buffer), u"xyz");
  EXPECT_TRUE(SinkCalled("DevicePasswordRequiredEx 0x2A 2 10 2"));

  // A new connection may use the stored password again.
  loader.ResetDesktopPasswordMark();
  // The expected text is the front end's xyz and not the abc from the connect parameters: the
  // answer has become the stored password.
  ASSERT_TRUE(loader.password_required(nullptr, 1, 10, buffer));
  EXPECT_EQ(std::u16string(buffer), u"xyz");
}

TEST_F(PasswordTest, DesktopChannelDeclinesAPasswordTooLongForItsBuffer) {
  Loader& loader = Make();
  ConnectParams params = Usb(0x2A);
  // 127 characters and the terminator fill the 128 places of the buffer exactly; one character
  // more is declined.
  params.password = std::string(127, 'p');
  loader.SetConnectParams(params);
  WCHAR buffer[128] = {};
  ASSERT_TRUE(loader.password_required(nullptr, 3, 10, buffer));
  EXPECT_EQ(std::u16string(buffer).size(), 127u);

  params.password = std::string(128, 'q');
  loader.SetConnectParams(params);
  loader.ResetDesktopPasswordMark();
  // A non-zero first character shows that declining also empties the buffer. The front end is not
  // asked for another password in this case.
  buffer[0] = u'x';
  EXPECT_FALSE(loader.password_required(nullptr, 3, 10, buffer));
  EXPECT_EQ(buffer[0], 0);
  EXPECT_TRUE(Logged("Device password too long for the desktop channel", 1));
  EXPECT_TRUE(sink.Calls().empty());
}

}  // namespace
