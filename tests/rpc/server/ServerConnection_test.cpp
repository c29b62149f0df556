// Connecting and disconnecting a device through the server: the
// connection record, the password, the dial-up check, the configuration
// read and the device's marks.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "ServerFixture.h"
#include "device_config/TestModule.h"
#include "platform/threading/SystemWideLock.h"
#include "rpc/core/values/LoaderRpcOptionRecords.h"
#include "rpc/server/DeviceInUseEvents.h"

namespace {

// Drives connect_device and disconnect_device through the client's engine against a scripted Java
// programmer, and checks the reply, the engine's connection record, the log and the mark that
// keeps other processes off a device. SetUp makes the engine and attaches one device but leaves
// Serve to the tests, so they can change the script, modem flag or connection record first. A
// successful connect keeps the mark, the connection and the configuration until disconnect_device;
// a failed one must not leave this server's mark behind. The last test covers the mark's names and
// files without a server.
constexpr const char16_t* kGuid = u"{2A3B4C5D-0000-4000-8000-000000000001}";

class ServerConnectionTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    MakeEngine();
    ScriptedJavaProgrammer& java = rig.programmers->java;
    java.connection.script.result = 0;
    java.connection.script.hardwareId = kArmId;
    java.connection.script.vendorId = 100;
    java.identityResult = 0;  // the Java VM tells the identity: no bootrom switch
    java.fill = [](DeviceConfig& config) { config.AddModule(MakeModule(DeviceModule::kJava, "net_qor_os", "4.5.0.12")); };
    // Requests name the device by its PIN only; this attached entry is where the GUID for it comes
    // from.
    MonitorState::Attached device;
    device.pin = kPin;
    device.guid = kGuid;
    rig.monitor->Attach(device);
  }
  // Speed and password are left out when not given, so the server sees no tag rather than a zero
  // or an empty text.
  static CTRPC::RpcPacket Spec(int port, int pin, const char16_t* pwd = nullptr, int speed = 0) {
    CTRPC::RpcPacket params;
    params.SetParamInt("conn_spec:port", port);
    params.SetParamInt("conn_spec:pin", pin);
    if (speed) params.SetParamInt("conn_spec:speed", speed);
    if (pwd) params.SetParamString("conn_spec:pwd", pwd);
    return params;
  }
  // The call's status and the loader's result are separate: a failed connect still has status 1,
  // and the return value is the result in the reply, or -9999 when the reply has none.
  int32_t Connect(const CTRPC::RpcPacket& params, CTRPC::RpcPacket* results = nullptr) {
    CTRPC::RpcPacket own;
    CTRPC::RpcPacket& answer = results ? *results : own;
    EXPECT_EQ(Call(u"connect_device", params, &answer), 1);
    return Int(answer, "result:loader_result");
  }
  bool Marked() { return server->HoldsDeviceMark(kPin, kGuid); }
};

TEST_F(ServerConnectionTest, ConnectsReadsAndReportsTheDevice) {
  Serve();
  CTRPC::RpcPacket results;
  EXPECT_EQ(Connect(Spec(0, static_cast<int>(kPin)), &results), 0);
  // The task list came first, then the answer.
  const auto tasks = client->Calls(u"update_tasks");
  ASSERT_GE(tasks.size(), 1u);
  EXPECT_EQ(Int(tasks[0].params, "param:task_summary:op"), 1);
  EXPECT_EQ(Int(tasks[0].params, "param:tsk:count"), 4);
  EXPECT_EQ(Int(tasks[0].params, "param:task:3:id"), 7);
  EXPECT_EQ(Int(results, "result:conn_res:hardware"), static_cast<int32_t>(kArmId));
  EXPECT_EQ(Int(results, "result:conn_res:vendor"), 100);
  EXPECT_EQ(Text(results, "result:conn_res:dw_version"), u"4.5.0.12");
  EXPECT_EQ(Int(results, "result:conn_res:wevon_allowed"), engine->GetWevonPolicy());
  EXPECT_EQ(Int(results, "result:conn_res:serviced_by_tamber"), 0);
  EXPECT_EQ(Int(results, "result:conn_res:serviced_by_gathra"), 0);
  // The GUID came from the attached device, the configuration went to the
  // history folder.
  EXPECT_EQ(engine->GetConnectParams().deviceGuid, kGuid);
  EXPECT_TRUE(Marked());
  struct stat info {};
  EXPECT_EQ(stat((history + "/0x2A3B4C5D.xml").c_str(), &info), 0);
  EXPECT_TRUE(server->IsConfigurationRead());
  EXPECT_TRUE(Logged("Attempt to connect to device: 2A3B4C5D ({2A3B4C5D-0000-4000-8000-000000000001})", 20));
  EXPECT_TRUE(Logged("Device is eligible for software upgrade", 20));
  EXPECT_TRUE(Logged("Exit. Loader result: 0", 20));

  // Again for the same device: its own mark is no other loader's, and the
  // configuration is not read again.
  EXPECT_EQ(Connect(Spec(0, static_cast<int>(kPin))), 0);
  int reads = 0;
  // The comparison adds 1 for a matching line, so the total stays 1 over two connects when the
  // second reuses the configuration.
  for (const std::string& line : rig.programmers->journal.Lines()) reads += line == "Java ReadConfiguration";
  EXPECT_EQ(reads, 1);

  CTRPC::RpcPacket none, disconnected;
  ASSERT_EQ(Call(u"disconnect_device", none, &disconnected), 1);
  EXPECT_EQ(Int(disconnected, "result:loader_result"), 1);
  EXPECT_FALSE(Marked());
  EXPECT_FALSE(server->IsConfigurationRead());
  EXPECT_FALSE(engine->IsConnected());
}

TEST_F(ServerConnectionTest, ConnectionRecordFollowsTheSpecification) {
  ConnectParams before;
  before.kind = ConnectParams::kUsb;
  before.pin = 0x77;
  before.deviceGuid = u"{kept}";
  engine->SetConnectParams(before);
  Serve();
  // Empty parameters: nothing at all.
  CTRPC::RpcPacket results;
  ASSERT_EQ(Call(u"connect_device", CTRPC::RpcPacket(), &results), 1);
  EXPECT_FALSE(Has(results, "result:loader_result"));
  EXPECT_TRUE(client->Calls().empty());

  // A serial port keeps the PIN and GUID it had.
  rig.programmers->java.connection.script.result = 5;
  // Port 3 selects a serial connection, so the PIN 9 in the request is ignored and 0x77 stays. The
  // scripted result 5 comes back as it is, and the failed connect leaves the device unmarked.
  EXPECT_EQ(Connect(Spec(3, 9, nullptr, 57600)), 5);
  EXPECT_EQ(engine->GetConnectParams().kind, ConnectParams::kSerial);
  EXPECT_EQ(engine->GetConnectParams().port, 3);
  EXPECT_EQ(engine->GetConnectParams().baudRate, 57600);
  EXPECT_EQ(engine->GetConnectParams().pin, 0x77u);
  EXPECT_EQ(engine->GetConnectParams().deviceGuid, u"{kept}");
  EXPECT_FALSE(engine->IsConnected());
  EXPECT_FALSE(server->HoldsDeviceMark(0x77, u"{kept}"));

  // Port 0 and PIN 0: USB to PIN 0; the password goes to the engine only.
  EXPECT_EQ(Connect(Spec(0, 0, u"abc")), 5);
  EXPECT_EQ(engine->GetConnectParams().kind, ConnectParams::kUsb);
  EXPECT_EQ(engine->GetConnectParams().pin, 0u);
  EXPECT_STREQ(engine->DevicePassword(), "abc");
  for (const std::string& line : log.Texts()) EXPECT_EQ(line.find("abc"), std::string::npos) << line;
}

TEST_F(ServerConnectionTest, DialUpSessionIsRefusedOrRetried) {
  rig.monitor->SetModemFlag(kPin, 1);
  Serve();
  client->Script(u"message_box", {RecordingClient::Values({{"msgbox_ret", 2}})});
  EXPECT_EQ(Connect(Spec(0, static_cast<int>(kPin))), 6);
  const CTRPC::RpcPacket box = client->Calls(u"message_box").at(0).params;
  EXPECT_EQ(Text(box, "param:msgbox_title"), u"Warning");
  // Searching backwards from position 0 can match only at the very beginning, so this checks how
  // the text starts.
  EXPECT_EQ(Text(box, "param:msgbox_msg").rfind(u"The selected device is currently supporting an active dial-up", 0), 0u);
  EXPECT_EQ(Int(box, "param:msgbox_type"), 0x35);
  EXPECT_FALSE(Marked());

  // Not answered at all counts as no retry.
  client->Script(u"message_box", {RecordingClient::Values({{"msgbox_ret", 4}}, {}, 0)});
  EXPECT_EQ(Connect(Spec(0, static_cast<int>(kPin))), 6);

  // Retry, retry: the session ended meanwhile, so the connect goes on.
  client->Clear();
  // The gate holds the second answer back until the modem flag is cleared. The first retry thus
  // still finds the session and asks again, and the second finds it ended; without the gate the
  // flag could change too early or too late.
  auto second = std::make_shared<AnswerGate>();
  RecordingClient::Answer held = RecordingClient::Values({{"msgbox_ret", 4}});
  held.gate = second;
  client->Script(u"message_box", {RecordingClient::Values({{"msgbox_ret", 4}}), held});
  std::thread clearer([&] {
    ASSERT_TRUE(second->WaitReached());
    rig.monitor->SetModemFlag(kPin, 0);
    second->Open();
  });
  EXPECT_EQ(Connect(Spec(0, static_cast<int>(kPin))), 0);
  clearer.join();
  EXPECT_EQ(client->Calls(u"message_box").size(), 2u);
}

TEST_F(ServerConnectionTest, DeviceWithoutItsIdentityIsNotLeftConnected) {
  // The connection is scripted to succeed and only the configuration comes back empty, so the
  // result 3 arises after connecting and the connection has to be undone.
  rig.programmers->java.fill = [](DeviceConfig& config) { config.Reset(); };
  Serve();
  CTRPC::RpcPacket results;
  EXPECT_EQ(Connect(Spec(0, static_cast<int>(kPin)), &results), 3);
  EXPECT_FALSE(Has(results, "result:conn_res:hardware"));
  EXPECT_FALSE(Marked());
  EXPECT_FALSE(engine->IsConnected());
  EXPECT_FALSE(server->IsConfigurationRead());
}

TEST_F(ServerConnectionTest, DeviceServedByAnotherProcessIsRefused) {
  // Another process holds the device's mark.
  int ready[2], release[2];
  // One pipe tells the test that the child has tried for the mark, the other tells the child to
  // let it go.
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  const std::string mark = DeviceInUseMarkFileName(BuildDeviceInUseEventName(kPin, kGuid));
  // Forked before Serve, because a child process gets a copy of the calling thread only and would
  // not have the serving thread.
  const pid_t other = fork();
  if (other == 0) {
    platform::SystemWideLock lock;
    const bool held = lock.Open(mark) && lock.Acquire(0) == platform::LockResult::Acquired;
    char byte = held ? 1 : 0;
    (void)!write(ready[1], &byte, 1);
    (void)!read(release[0], &byte, 1);
    // Leaves without running destructors or exit handlers, which belong to the test process this
    // child was copied from.
    _exit(0);
  }
  char byte = 0;
  // Blocks until the child has tried for the mark, so the connect below cannot run ahead of it.
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 1);
  Serve();
  EXPECT_EQ(Connect(Spec(0, static_cast<int>(kPin))), 27);
  EXPECT_TRUE(Logged("Failed to connect. Device is being loaded by another loader!", 1));
  // The refusal comes before the Java programmer is tried, so the other loader's work on the
  // device is not disturbed.
  EXPECT_FALSE(rig.programmers->Tried("Java"));
  // The other keeps its mark; once it lets go the device can be served.
  EXPECT_TRUE(IsDeviceMarkedElsewhere(kPin, kGuid));
  (void)!write(release[1], &byte, 1);
  // Waiting for the child's end makes sure that the mark is free before the second connect.
  waitpid(other, nullptr, 0);
  EXPECT_EQ(Connect(Spec(0, static_cast<int>(kPin))), 0);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
}

TEST(DeviceInUseEventsTest, NamesAndMarkFilesStayInsideTheRunFolder) {
  // The PIN is written in hex without padding, 31 as 1f, and a null or empty GUID becomes 32
  // letters F.
  EXPECT_EQ(BuildDeviceInUseEventName(31, nullptr), "Loader_1f_" + std::string(32, 'F'));
  EXPECT_EQ(BuildDeviceInUseEventName(0x2A3B4C5D, u""), "Loader_2a3b4c5d_" + std::string(32, 'F'));
  EXPECT_EQ(BuildDeviceInUseEventName(0, u"{g}"), "Loader_0_{g}");
  const std::string escaped = DeviceInUseMarkFileName(BuildDeviceInUseEventName(31, u"../x/y"));
  // A slash becomes %2f, so the GUID's ../ does not act as a path; the dots stay as they are.
  EXPECT_EQ(escaped, "Loader_1f_..%2fx%2fy");
  const std::string longName = DeviceInUseMarkFileName("Loader_1_" + std::string(300, '/'));
  // The 9 leading characters and 300 slashes would escape to 9 + 900 = 909 characters; the file
  // name is held to 180 + 1 + 16 = 197.
  EXPECT_EQ(longName.size(), 180u + 1 + 16);
  EXPECT_EQ(longName.find('/'), std::string::npos);

  DeviceInUseEvents marks;
  ASSERT_TRUE(marks.Add(31, u"../x/y"));
  EXPECT_TRUE(marks.Holds(31, u"../x/y"));
  const std::string run = std::string(std::getenv("LOADER_HOME")) + "/run/";
  struct stat info {};
  ASSERT_EQ(stat((run + escaped + ".lock").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_NE(stat((run + "x").c_str(), &info), 0);
  marks.Remove(31, u"../x/y");
  EXPECT_FALSE(marks.Holds(31, u"../x/y"));
  EXPECT_FALSE(IsDeviceMarkedElsewhere(31, u"../x/y"));
}

}  // namespace
