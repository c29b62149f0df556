// The engine's sink calls as the server turns them into calls to the
// client, and what the engine gets back.

#include "ServerFixture.h"
#include "platform/threading/ThreadApi.h"
#include "rpc/core/values/LoaderRpcCallbackRecords.h"
#include "rpc/server/ServerText.h"

namespace {

// Calls the server's sink methods from the test thread, as an engine would, and checks both the
// packet the client recorded and the value or engine state that comes back. SetUp waits until the
// server serves, because a sink call made earlier might not reach the client. A test queues
// answers with Script, makes the call, then reads the packet by its tags. Recorded calls pile up
// until Clear, so a test that repeats a method clears first or reads the last call.
class ServerCallbacksTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    Serve(0, 3);  // the client offers sink levels 0 to 3
    ASSERT_TRUE(WaitServing());
  }
  CTRPC::RpcPacket Only(const std::u16string& method) {
    auto calls = client->Calls(method);
    EXPECT_EQ(calls.size(), 1u);
    return calls.empty() ? CTRPC::RpcPacket() : calls.back().params;
  }
  // The sub-task part is filled in even for subTask -1, so a packet without it shows that the
  // server went by the number alone. The record is on the heap because Progress is handed it for
  // good; the tests do not touch it afterwards.
  static LoaderProgress* Record(int kind, int task, int current, int total, const char* caption, int subTask) {
    auto* progress = new LoaderProgress;
    progress->kind = kind;
    progress->taskId = task;
    progress->currentStep = current;
    progress->totalSteps = total;
    progress->message = caption;
    progress->currentSubTask = subTask;
    progress->totalSubTasks = 3;
    progress->subTaskCurrentStep = 1;
    progress->subTaskTotalSteps = 4;
    progress->subTaskMessage = "part";
    return progress;
  }
};

TEST_F(ServerCallbacksTest, ProgressTravelsWithItsSubTaskOnlyWhenItHasOne) {
  EXPECT_TRUE(server->Progress(lop_writecfg, Record(7, 12, 5, 10, "x", -1)));
  CTRPC::RpcPacket sent = Only(u"update_progress");
  EXPECT_EQ(Int(sent, "param:upd_details:type"), 4);
  EXPECT_EQ(Int(sent, "param:upd_details:id"), 12);
  EXPECT_EQ(Int(sent, "param:upd_details:crnt_subtask"), -1);
  EXPECT_EQ(Text(sent, "param:upd_progress:overall:descr"), u"x");
  EXPECT_EQ(Int(sent, "param:upd_progress:overall:crnt"), 5);
  EXPECT_EQ(Int(sent, "param:upd_progress:overall:total"), 10);
  // The colon matters: "upd_details:crnt_subtask" is present here and must not match, while a tag
  // such as "upd_progress:subtask:crnt" would.
  for (const auto& [tag, value] : sent.tags().ints()) EXPECT_EQ(tag.find("subtask:"), std::string::npos) << tag;
  for (const auto& [tag, value] : sent.tags().strings()) EXPECT_EQ(tag.find("subtask:"), std::string::npos) << tag;

  client->Clear();
  // The third argument of Values is the call's status; with 0 the report counts as refused and
  // Progress returns false.
  client->Script(u"update_progress", {RecordingClient::Values({}, {}, 0)});
  EXPECT_FALSE(server->Progress(lop_writecfg, Record(2, 20, 1, 2, "y", 0)));
  sent = Only(u"update_progress");
  EXPECT_EQ(Int(sent, "param:upd_details:type"), 2);
  EXPECT_EQ(Int(sent, "param:upd_details:total_subtasks"), 3);
  EXPECT_EQ(Text(sent, "param:upd_progress:subtask:descr"), u"part");
  EXPECT_EQ(Int(sent, "param:upd_progress:subtask:crnt"), 1);
  EXPECT_EQ(Int(sent, "param:upd_progress:subtask:total"), 4);
  EXPECT_FALSE(server->Progress(lop_writecfg, nullptr));
}

// The packet as the progress records write it, with the call's own tags.
CTRPC::RpcPacket RecordsForm(const LoaderProgress& progress, const CTRPC::RpcPacket& call) {
  CTRPC::LoaderRpcProgressUpdateDetailsImpl details;
  // Kinds 0 to 3 go out unchanged and anything else becomes 4, so both 7 and -3 give 4.
  details.SetType(progress.kind >= 0 && progress.kind <= 3 ? progress.kind : 4);
  details.SetFieldInt(0, progress.taskId);
  details.SetFieldInt(1, progress.currentSubTask);
  details.SetFieldInt(2, progress.totalSubTasks);
  CTRPC::RpcPacket packet;
  // The qualified name calls the base class's writer directly, without virtual dispatch to a
  // version in the record's own class.
  details.CTRPC::RpcDataObject::WriteParams(packet, nullptr);
  const auto part = [&](const std::string& caption, int current, int total, const char* prefix) {
    CTRPC::LoaderRpcProgressUpdateImpl record;
    record.SetFieldString(0, ToWireText(caption).c_str());
    record.SetFieldInt(0, current);
    record.SetFieldInt(1, total);
    record.CTRPC::RpcDataObject::WriteParams(packet, prefix);
  };
  part(progress.message, progress.currentStep, progress.totalSteps, "overall");
  if (progress.currentSubTask >= 0)
    part(progress.subTaskMessage, progress.subTaskCurrentStep, progress.subTaskTotalSteps, "subtask");
  // Method, id and type belong to the call and not to the report, so they are copied from the
  // packet that was sent. A packet without a method, as the nested test passes, leaves them out.
  if (call.HasMethod()) {
    packet.SetMethod(call.GetMethod());
    packet.SetId(call.GetId());
    packet.SetType(call.GetType());
  }
  return packet;
}

// Each report sets every tag of its packet, whatever the thread sent
// before: with and without a sub-task, in turn.
TEST_F(ServerCallbacksTest, ProgressPacketsAreWhatTheRecordsWrite) {
  // Sub-tasks 1, -1, 0, -1, 2 alternate reports with and without one, so a tag left over from the
  // report before would show. The values also cover quotes, an empty caption, non-ASCII text and
  // negative numbers.
  const LoaderProgress* reports[] = {Record(2, 20, 5, 10, "Loading module \"net_qor_app\"", 1),
                                     Record(7, 12, 0, 0, "", -1),
                                     Record(-3, -1, -5, 1 << 30, "\xc3\xa9t\xc3\xa9", 0),
                                     Record(1, 3, 1, 2, "short", -1),
                                     Record(0, 0, 0, 0, "", 2)};
  for (const LoaderProgress* report : reports) {
    SCOPED_TRACE(report->message);
    client->Clear();
    EXPECT_TRUE(server->Progress(lop_writecfg, new LoaderProgress(*report)));
    const CTRPC::RpcPacket sent = Only(u"update_progress");
    // Compares the whole tag sets, so an extra tag fails as surely as a missing or different one.
    EXPECT_TRUE(sent.tags() == RecordsForm(*report, sent).tags());
  }
  for (const LoaderProgress* report : reports) delete report;
}

// A report made while the client answers another (on the same thread)
// leaves the outer report's packet as it was.
class NestingServer : public LoaderRpcServer {
 public:
  using LoaderRpcServer::LoaderRpcServer;
  // Ends up holding the outer packet before the nested report, the inner packet, then the outer
  // one again after it.
  std::vector<CTRPC::RpcPacket> sent;

 protected:
  bool CallClient(const char16_t*, int32_t* status, const RpcParams& params, RpcResults*) override {
    sent.push_back(params);
    // Only the first call nests. The inner report comes back here with the size at 2, so it is
    // just recorded and the recursion ends.
    if (sent.size() == 1) {
      auto* inner = new LoaderProgress;
      inner->message = "inner";
      inner->currentSubTask = -1;
      Progress(lop_writecfg, inner);
      sent.push_back(params);
    }
    *status = 1;
    return true;
  }
};

TEST(ServerProgress, ANestedReportLeavesTheOuterPacketAlone) {
  Loader engine{Loader::Arguments()};
  NestingServer server(engine, 0, 0x409, "", "", "Software\\Orvanta\\Driftwhale", "");
  auto* outer = new LoaderProgress;
  outer->taskId = 7;
  outer->message = "outer";
  outer->currentSubTask = -1;
  const LoaderProgress copy = *outer;
  EXPECT_TRUE(server.Progress(lop_writecfg, outer));
  // The server is declared after the engine and so destroyed first; the engine must not keep a
  // pointer to a sink that is gone.
  engine.SetSink(nullptr);
  ASSERT_EQ(server.sent.size(), 3u);
  EXPECT_TRUE(server.sent[0].tags() == RecordsForm(copy, CTRPC::RpcPacket()).tags());
  EXPECT_TRUE(server.sent[2].tags() == server.sent[0].tags());
  const std::u16string* inner = server.sent[1].tags().findString("param:upd_progress:overall:descr");
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(*inner, u"inner");
}

TEST_F(ServerCallbacksTest, TaskListsCarryTheirCaptions) {
  EXPECT_TRUE(server->UpdateTasks(8, {LoaderTask{29, 0}, LoaderTask{30, 0}, LoaderTask{3, 6315}}));
  const CTRPC::RpcPacket sent = Only(u"update_tasks");
  EXPECT_EQ(Int(sent, "param:task_summary:op"), 0);
  EXPECT_EQ(Int(sent, "param:tsk:count"), 3);
  EXPECT_EQ(Int(sent, "param:task:0:id"), 29);
  EXPECT_EQ(Text(sent, "param:task:0:descr"), u"Check for device application updates");
  EXPECT_EQ(Text(sent, "param:task:1:descr"), u"");
  EXPECT_EQ(Text(sent, "param:task:2:descr"), u"The loading operation was cancelled by the user.");
  client->Clear();
  server->UpdateTasks(lop_connect, {});
  EXPECT_EQ(Int(Only(u"update_tasks"), "param:task_summary:op"), 1);
}

TEST_F(ServerCallbacksTest, PasswordsReachTheEngineEmptyWhenNotGiven) {
  // A password set beforehand shows that an answer without one clears it instead of leaving the
  // old one in use.
  engine->SetPassword("old");
  server->PasswordRequired(10, 3);
  CTRPC::RpcPacket sent = Only(u"get_password");
  EXPECT_EQ(Int(sent, "param:max_attempts"), 10);
  EXPECT_EQ(Int(sent, "param:tries_left"), 3);
  EXPECT_STREQ(engine->DevicePassword(), "");

  client->Script(u"get_password_ex", {RecordingClient::Values({}, {{"password", u"abc"}})});
  server->DevicePasswordRequiredEx(kPin, 2, 10, 3);
  sent = Only(u"get_password_ex");
  EXPECT_EQ(Int(sent, "param:device_pin"), static_cast<int32_t>(kPin));
  EXPECT_EQ(Int(sent, "param:connection_type"), 2);
  EXPECT_STREQ(engine->DevicePassword(), "abc");

  client->Clear();
  client->Script(u"get_password", {RecordingClient::Values({}, {{"password", u"pw"}})});
  server->PasswordRequiredByType(1);
  EXPECT_EQ(Int(Only(u"get_password"), "param:password_type"), 1);
  EXPECT_STREQ(engine->DevicePassword(), "pw");
  // A refused answer carries no password.
  client->Script(u"get_password", {RecordingClient::Values({}, {{"password", u"no"}}, 0)});
  server->PasswordRequiredByType(1);
  EXPECT_STREQ(engine->DevicePassword(), "");
}

TEST_F(ServerCallbacksTest, QuestionsReturnTheClientsAnswerOrZero) {
  // The answers are used in order. The first carries 6 but has status 0, so its value is ignored
  // and the result is 0; the second is accepted and gives 6.
  client->Script(u"message_box", {RecordingClient::Values({{"msgbox_ret", 6}}, {}, 0),
                                  RecordingClient::Values({{"msgbox_ret", 6}})});
  EXPECT_EQ(server->MessageBox("c", "t", 0x24), 0);
  EXPECT_EQ(server->MessageBox("c", "t", 0x24), 6);
  const CTRPC::RpcPacket box = client->Calls(u"message_box").back().params;
  EXPECT_EQ(Text(box, "param:msgbox_title"), u"c");
  EXPECT_EQ(Text(box, "param:msgbox_msg"), u"t");
  EXPECT_EQ(Int(box, "param:msgbox_type"), 0x24);

  EXPECT_TRUE(server->EnableCancel(false));
  EXPECT_EQ(Int(Only(u"enable_cancel"), "param:enable"), 0);
  EXPECT_EQ(server->ChooseFile(nullptr), 0);

  EXPECT_EQ(server->PromptOverwriteFile("f.dat", "/d", 2, 1, 4, 3, 6, 5, 8, 7), 0);
  client->Script(u"prompt_overwrite_file", {RecordingClient::Values({{"overwrite_ret", 3}})});
  // The numbers come in pairs, low half first: 2, 1 are the existing file's time, 4, 3 its size,
  // and the last four the same for the new file. Eight different values make swapped halves show
  // up.
  EXPECT_EQ(server->PromptOverwriteFile("f.dat", "/d", 2, 1, 4, 3, 6, 5, 8, 7), 3);
  const CTRPC::RpcPacket prompt = client->Calls(u"prompt_overwrite_file").back().params;
  EXPECT_EQ(Text(prompt, "param:filename"), u"f.dat");
  EXPECT_EQ(Text(prompt, "param:path"), u"/d");
  const std::pair<const char*, int32_t> halves[] = {
      {"existing_time_high", 1}, {"existing_time_low", 2}, {"existing_size_high", 3}, {"existing_size_low", 4},
      {"new_time_high", 5},      {"new_time_low", 6},      {"new_size_high", 7},      {"new_size_low", 8}};
  for (const auto& [name, value] : halves) EXPECT_EQ(Int(prompt, std::string("param:") + name), value) << name;
}

TEST_F(ServerCallbacksTest, ProvisioningAndEventsGoToTheClient) {
  EXPECT_TRUE(server->PromotePendingKey(1, kPin));
  EXPECT_EQ(Int(Only(u"promote_pending_key"), "param:ms_device_type"), 1);
  EXPECT_TRUE(server->SetProvisionStatus(0x0102));
  EXPECT_EQ(Int(Only(u"set_provision_status"), "param:it_policy_status"), 0x0102);
  server->HandleLoaderEvent(1);
  EXPECT_EQ(Int(Only(u"handle_loader_event"), "param:event"), 1);

  RecordingClient::Answer answer =
      RecordingClient::Values({{"upd_opts:ms_pin", 7}, {"upd_opts:use_pending_key", 1}}, {{"upd_opts:itpolicy", u"P"}});
  // The second answer has status 0 and a PIN of 7, which must not reach the options.
  client->Script(u"get_provision_options", {answer, RecordingClient::Values({{"upd_opts:ms_pin", 7}}, {}, 0)});
  const uint8_t capabilities[] = {0xAB, 0x01};
  LoaderProvisionOptions options;
  // The answer has no service book tag, so this text must survive the call.
  options.serviceBookText = "kept";
  EXPECT_TRUE(server->GetProvisionOptions(kPin, 0x12340405, capabilities, 2, true, &options));
  const CTRPC::RpcPacket sent = Only(u"get_provision_options");
  // Only the low 16 bits of the version are sent: 0x12340405 becomes 0x0405.
  EXPECT_EQ(Int(sent, "param:core_app_ver"), 0x0405);
  // The capability bytes travel as lower-case hex, two digits a byte: 0xAB, 0x01 gives "ab01".
  EXPECT_EQ(Text(sent, "param:device_caps"), u"ab01");
  EXPECT_EQ(Int(sent, "param:auto_key_gen"), 1);
  EXPECT_EQ(options.policyText, "P");
  EXPECT_EQ(options.serviceBookText, "kept");
  EXPECT_EQ(options.mailServerPin, 7u);
  EXPECT_TRUE(options.usePendingKey);
  // Not answered: still true, with no PIN.
  LoaderProvisionOptions none;
  EXPECT_TRUE(server->GetProvisionOptions(kPin, 0, nullptr, 0, false, &none));
  EXPECT_EQ(none.mailServerPin, 0u);
  EXPECT_FALSE(none.usePendingKey);
}

TEST_F(ServerCallbacksTest, SinkLevelsAreThoseTheClientOffers) {
  // A value that is neither null nor a real sink, so that a refused query can be seen to leave the
  // pointer untouched.
  void* answer = reinterpret_cast<void*>(0x1);
  ASSERT_TRUE(server->QuerySinkInterface(3, &answer));
  EXPECT_EQ(answer, static_cast<LoaderSink4*>(server.get()));
  answer = reinterpret_cast<void*>(0x1);
  // Level 4 is the first one past what SetUp offers; 5 and -1 are refused as well.
  EXPECT_FALSE(server->QuerySinkInterface(4, &answer));
  EXPECT_FALSE(server->QuerySinkInterface(5, &answer));
  EXPECT_FALSE(server->QuerySinkInterface(-1, &answer));
  EXPECT_EQ(answer, reinterpret_cast<void*>(0x1));
}

TEST_F(ServerCallbacksTest, CallbacksArriveOnTheClientsRequestThread) {
  server->EnableCancel(true);
  server->HandleLoaderEvent(2);
  const auto calls = client->Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].thread, calls[1].thread);
  EXPECT_NE(calls[0].thread, static_cast<uint32_t>(win::GetCurrentThreadId()));
}

}  // namespace
