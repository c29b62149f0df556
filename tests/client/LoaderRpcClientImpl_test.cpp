// The library's client over the RPC engine: against the scripted server
// for levels, requests, replies and callbacks, and against the spawn probe
// for a Loader that is missing, dies or never connects.

#include "client/LoaderRpcClientImpl.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "client/support/RecordingHost.h"
#include "client/support/ScriptedServer.h"
#include "client/support/SpawnProbeFiles.h"
#include "rpc/client/LoaderRpcCallbacks.h"
#include "rpc/client/LoaderRpcOptionFactories.h"

namespace {

using client_test::Gate;
using client_test::RecordingHost;
using client_test::ScriptedServer;
using CTRPC::RpcPacket;

// A client of a host at some level, connected to a scripted server in the
// same process. A level below 0 answers no id.
class Rig {
 public:
  // Selects which of the client's two host arguments receives the recording host. The other
  // argument is null, so a test can tell what the client takes from a plain sink and what from a
  // full host.
  enum Kind { kSinkOnly, kHost };
  // The connection is made in the constructor, so a test starts with the outcome in `connected`
  // and `launched`. The connectInstead hook hands the connect string to the scripted server in
  // place of starting a process. The hook captures `this`, which is why a rig can be neither
  // copied nor assigned.
  explicit Rig(int level, Kind kind = kHost) : host(level) {
    LoaderRpcClientSettings settings;
    settings.launcher.connectInstead = [this](const std::string& connectString) {
      launched = true;
      return server.Connect(connectString);
    };
    client = new LoaderRpcClientImpl(kind == kSinkOnly ? host.AsSink() : nullptr,
                                     kind == kHost ? host.AsHost() : nullptr, settings);
    connected = client->Connect({});
  }
  // The client's reference goes first and the server stops afterwards. The members are then
  // destroyed in reverse order, so the host outlives the release of the client that calls into it.
  ~Rig() {
    client->Release();
    server.Stop();
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  // A callback from the server: its status, with the answer in *results.
  int32_t Callback(const char16_t* method, const RpcPacket& params, RpcPacket* results = nullptr) {
    // Starts at -1, which no test expects, so a callback that was not delivered cannot pass for
    // one answered with 0 or 1. The local packet takes the answer when the caller passes no
    // results.
    RpcPacket ignored;
    int32_t status = -1;
    EXPECT_TRUE(server.Callback(method, params, &status, results ? results : &ignored)) << "not delivered";
    return status;
  }
  // Drops the QueryInterface entries, which the client causes while it finds out the host's level.
  // What remains is the host calls proper, in the order they were recorded, so tests can count and
  // index them.
  std::vector<RecordingHost::Call> HostCalls() {
    std::vector<RecordingHost::Call> calls;
    for (auto& call : host.Calls())
      if (call.name != "QueryInterface") calls.push_back(call);
    return calls;
  }

  ScriptedServer server;
  RecordingHost host;
  // A raw pointer to a reference-counted object: the rig holds one reference from `new` and gives
  // it back in its destructor. Tests must not release it themselves.
  LoaderRpcClientImpl* client = nullptr;
  bool launched = false;
  bool connected = false;
};

// Starts from a visible placeholder and ignores the lookup's own return, so an absent result shows
// up in the failure message as a mismatch and not as an empty string.
std::u16string ResultText(const RpcPacket& packet, const std::string& name) {
  std::u16string value = u"<missing>";
  packet.GetResultString(name, &value);
  return value;
}

// The odd start value plays the same part for numbers: 0 would be mistaken for a genuine result.
int32_t ResultInt(const RpcPacket& packet, const std::string& name) {
  int32_t value = -12345;
  packet.GetResultInt(name, &value);
  return value;
}

// Every operation of a client that has nothing to talk to.
void ExpectEveryOperationFailsUndelivered(LoaderRpcClientV2* client) {
  // A real spec is passed, so the -2 below cannot be put down to a null argument. The code -2
  // stands for a request that never reached a server, while -3 is expected elsewhere for one that
  // was delivered but got no good answer.
  LoaderRpcConnectionSpec* spec = NewLoaderRpcConnectionSpec();
  LoaderRpcConnectionResult* connection = nullptr;
  LoaderRpcUpdateSummary* summary = nullptr;
  LoaderRpcValidationResult* validation = nullptr;
  EXPECT_EQ(client->ConnectDeviceEx(spec, &connection), -2);
  // The out pointer must stay null on failure, since a caller would otherwise try to release a
  // record it never got.
  EXPECT_EQ(connection, nullptr);
  EXPECT_EQ(client->GetUpdateSummary(nullptr, &summary), -2);
  EXPECT_EQ(client->ValidateUpdate(&validation), -2);
  EXPECT_EQ(client->GetErrorDescription(0, nullptr, 0), -2);
  EXPECT_EQ(client->Cancel(), -2);
  EXPECT_EQ(client->Exit(), -2);
  spec->Release();
}

// Two ways to have no level: in the first pass a host is given but answers no id, in the second
// both arguments are null. Connect must then return false before anything is launched and leave
// the engine stopped.
TEST(LoaderRpcClientImpl, AClientWithoutAnyHostLevelStartsNothing) {
  for (Rig::Kind kind : {Rig::kHost, Rig::kSinkOnly}) {
    LoaderRpcClientSettings settings;
    bool launched = false;
    // The assignment's value is also the return value, so a launch would both set the flag and
    // look successful. The client cannot pass this test merely because the launch failed.
    settings.launcher.connectInstead = [&](const std::string&) { return launched = true; };
    RecordingHost host(-1);
    auto* client = new LoaderRpcClientImpl(nullptr, kind == Rig::kHost ? host.AsHost() : nullptr, settings);
    EXPECT_FALSE(client->Connect({}));
    EXPECT_FALSE(launched);
    EXPECT_FALSE(client->Engine().IsStarted());
    ExpectEveryOperationFailsUndelivered(client);
    client->Release();
  }
}

// Levels are cumulative: a host offering 2 must make the server see the first three sink
// interfaces and neither of the last two. Trying 0, 2 and 4 covers the lowest, a middle and the
// highest level.
TEST(LoaderRpcClientImpl, TheServerSeesTheLevelsTheHostOffers) {
  const GUID levels[] = {IID_LoaderRpcClientSink, IID_LoaderRpcClientSink2, IID_LoaderRpcClientSink3,
                         IID_LoaderRpcClientSink4, IID_LoaderRpcClientSink5};
  for (int offered : {0, 2, 4}) {
    Rig rig(offered);
    ASSERT_TRUE(rig.connected);
    ASSERT_TRUE(rig.launched);
    for (int level = 0; level < 5; ++level)
      EXPECT_EQ(rig.server.ClientSupports(levels[level]), level <= offered) << offered << " " << level;
    // The client's own interface is not something the server may ask for, whatever the host
    // offers.
    EXPECT_FALSE(rig.server.ClientSupports(IID_LoaderRpcClientV2));
  }
  // The host could answer up to level 4, but it is handed over only as a plain sink, so the server
  // must see the base sink interface and not the next one.
  Rig sinkOnly(4, Rig::kSinkOnly);
  EXPECT_TRUE(sinkOnly.server.ClientSupports(IID_LoaderRpcClientSink));
  EXPECT_FALSE(sinkOnly.server.ClientSupports(IID_LoaderRpcClientSink2));
}

// Compares the whole name table at once, so a name that is added, dropped, misspelt or moved
// fails. Building strings from the table makes the comparison one of text and not of pointers.
TEST(LoaderRpcClientImpl, RegistersTheElevenCallbacksInOrder) {
  const std::vector<std::u16string> expected = {
      u"get_password",          u"get_password_ex",       u"update_tasks",        u"update_progress",
      u"enable_cancel",         u"get_provision_options", u"set_provision_status", u"message_box",
      u"promote_pending_key",   u"prompt_overwrite_file", u"handle_loader_event"};
  EXPECT_EQ(std::vector<std::u16string>(std::begin(kLoaderRpcCallbackNames), std::end(kLoaderRpcCallbackNames)),
            expected);
}

// Each reply is scripted before its request is made. The test then checks both directions: what
// the client unpacked from the answers, and what the server recorded of the parameters.
TEST(LoaderRpcClientImpl, RequestsAndRepliesCrossTheChannel) {
  Rig rig(0);
  ScriptedServer::Reply connect;
  connect.results.SetResultInt("loader_result", 0);
  connect.results.SetResultInt("conn_res:hardware", 0x04001503);
  connect.results.SetResultString("conn_res:dw_version", u"4.5.0.12");
  rig.server.Script(u"connect_device", connect);
  ScriptedServer::Reply sources;
  // The two counts differ on purpose: app_count comes back through the `added` argument as 2, and
  // app:count through the summary as 1. Mixing up the two keys would show.
  sources.results.SetResultInt("app_count", 2);
  sources.results.SetResultInt("loader_result", 0);
  sources.results.SetResultInt("app:count", 1);
  sources.results.SetResultString("app:0:id", u"x");
  rig.server.Script(u"add_sources", sources);
  ScriptedServer::Reply error;
  error.results.SetResultString("loader_err_msg", u"The loading operation was cancelled by the user.");
  rig.server.Script(u"get_err_descr", error);

  LoaderRpcConnectionSpec* spec = NewLoaderRpcConnectionSpec();
  // Index 2 of the spec must arrive at the server under the name conn_spec:pin, which is checked
  // at the end of the test.
  spec->SetInt(2, 0x2A3B4C5D);
  LoaderRpcConnectionResult* connection = nullptr;
  ASSERT_EQ(rig.client->ConnectDeviceEx(spec, &connection), 0);
  spec->Release();
  ASSERT_NE(connection, nullptr);
  EXPECT_EQ(connection->GetInt(0), 0x04001503);
  EXPECT_EQ(std::u16string(connection->GetString(0)), u"4.5.0.12");
  connection->Release();

  // The null in the middle is skipped and the rest close up. Of three entries the server sees
  // array:count 2, with /b.alx at position 1 and not 2.
  const char16_t* paths[] = {u"/a.alx", nullptr, u"/b.alx"};
  int32_t added = 0;
  LoaderRpcUpdateSummary* summary = nullptr;
  ASSERT_EQ(rig.client->AddAppSources(paths, 3, &added, &summary), 0);
  EXPECT_EQ(added, 2);
  ASSERT_NE(summary, nullptr);
  EXPECT_EQ(summary->GetAppCount(), 1);
  summary->Release();

  // Ten places hold nine characters and the terminator, so the long message is cut to "The loadi".
  // The call still returns 0: a text that does not fit is shortened and is not an error.
  char16_t text[10];
  EXPECT_EQ(rig.client->GetErrorDescription(6, text, 10), 0);
  EXPECT_EQ(std::u16string(text), u"The loadi");

  // The calls are recorded in order of arrival, so index 0 is the connection, 1 the sources and 2
  // the error text. A count of three also shows that creating and filling the spec sent nothing.
  const auto calls = rig.server.Calls();
  ASSERT_EQ(calls.size(), 3u);
  int32_t value = 0;
  EXPECT_TRUE(calls[0].params.GetParamInt("conn_spec:pin", &value));
  EXPECT_EQ(value, 0x2A3B4C5D);
  EXPECT_TRUE(calls[1].params.GetParamInt("array:count", &value));
  EXPECT_EQ(value, 2);
  std::u16string path;
  EXPECT_TRUE(calls[1].params.GetParamString("obj:1:str", &path));
  EXPECT_EQ(path, u"/b.alx");
  EXPECT_TRUE(calls[2].params.GetParamInt("loader_result", &value));
  EXPECT_EQ(value, 6);
}

// A reply status of 0 means the server's handler failed. The client must then answer -3 and ignore
// the packet, even though it carries a loader_result of 4. No record is created, so there is
// nothing to release.
TEST(LoaderRpcClientImpl, AFailedHandlerGivesMinusThreeAndNoRecord) {
  Rig rig(0);
  ScriptedServer::Reply failed;
  failed.status = 0;
  failed.results.SetResultInt("loader_result", 4);
  rig.server.Script(u"validate_update", failed);
  rig.server.Script(u"exit", failed);
  LoaderRpcValidationResult* validation = nullptr;
  EXPECT_EQ(rig.client->ValidateUpdate(&validation), -3);
  EXPECT_EQ(validation, nullptr);
  EXPECT_EQ(rig.client->Exit(), -3);
}

// The server echoes each code back both as text and as loader_result. If two requests in flight
// had their replies swapped, at least one of the two would not match what that caller sent.
TEST(LoaderRpcClientImpl, ConcurrentCallersEachGetTheirOwnAnswer) {
  Rig rig(0);
  ScriptedServer::Reply echo;
  echo.action = [](ScriptedServer&, const RpcPacket& params, RpcPacket& results) {
    int32_t code = 0;
    params.GetParamInt("loader_result", &code);
    const std::string digits = std::to_string(code);
    results.SetResultString("loader_err_msg", std::u16string(digits.begin(), digits.end()).c_str());
    results.SetResultInt("loader_result", code);
  };
  rig.server.Script(u"get_err_descr", echo);
  // Both threads may count a mismatch at the same moment, so the counter is atomic. It is read
  // only after the joins.
  std::atomic<int> mismatches{0};
  auto caller = [&](int32_t base) {
    for (int32_t i = 0; i < 200; ++i) {
      char16_t text[16] = {};
      // The threads use 1000 to 1199 and 5000 to 5199. The ranges do not overlap, so an answer
      // meant for the other caller can never look right by chance.
      const int32_t code = base + i;
      const std::string digits = std::to_string(code);
      if (rig.client->GetErrorDescription(code, text, 16) != code ||
          std::u16string(text) != std::u16string(digits.begin(), digits.end()))
        ++mismatches;
    }
  };
  std::thread first(caller, 1000), second(caller, 5000);
  first.join();
  second.join();
  EXPECT_EQ(mismatches.load(), 0);
}

// Cancel has to get through while another request is still being handled, so neither the client
// nor the channel may queue it behind the update.
TEST(LoaderRpcClientImpl, CancelIsAnsweredWhileTheUpdateWaits) {
  Rig rig(0);
  Gate gate;
  ScriptedServer::Reply update;
  update.action = [&](ScriptedServer&, const RpcPacket&, RpcPacket& results) {
    // Holds the update inside the server's handler until the test opens the gate, which makes the
    // overlap certain and not a matter of timing.
    gate.Wait();
    results.SetResultString("upd_res:result", u"done");
    results.SetResultInt("loader_result", 6);
  };
  rig.server.Script(u"update_device", update);
  std::atomic<bool> updated{false};
  LoaderRpcUpdateResult* result = nullptr;
  int32_t code = 0;
  std::thread updater([&] {
    code = rig.client->UpdateDevice(&result);
    updated = true;
  });
  // Without this wait Cancel could be sent before the update had reached the server, and the test
  // would prove nothing about overlapping calls.
  gate.WaitForWaiter();
  EXPECT_EQ(rig.client->Cancel(), 0);
  EXPECT_FALSE(updated.load());
  EXPECT_EQ(rig.server.CallsOf(u"cancel").size(), 1u);
  // Must come before the join: the updater cannot return while the handler is held.
  gate.Open();
  updater.join();
  // A nonzero loader_result from a handler that succeeded is passed on as it is, together with the
  // result record. This differs from a failed handler, which gives -3 and no record.
  EXPECT_EQ(code, 6);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(std::u16string(result->GetString(0)), u"done");
  result->Release();
}

// The same stop gives two codes. The update had already reached the server, so it ends with -3;
// the DisconnectDevice that follows finds the engine stopped and is never sent, so it gives -2.
TEST(LoaderRpcClientImpl, ACallWaitingWhenLoaderEndsGivesMinusThreeThenMinusTwo) {
  // Made first, so it outlives the server whose handler may still be
  // leaving it when the test ends.
  Gate gate;
  Rig rig(0);
  ScriptedServer::Reply update;
  update.action = [&](ScriptedServer&, const RpcPacket&, RpcPacket&) { gate.Wait(); };
  rig.server.Script(u"update_device", update);
  LoaderRpcUpdateResult* result = nullptr;
  int32_t code = 0;
  std::thread updater([&] { code = rig.client->UpdateDevice(&result); });
  gate.WaitForWaiter();
  // The rig started no process, so no watcher can report an end, and the test makes the report
  // itself. The join below returns only because this call frees the waiting update.
  rig.client->OnLoaderExited(9);  // as the launcher's watcher reports it
  updater.join();
  EXPECT_EQ(code, -3);
  EXPECT_EQ(result, nullptr);
  EXPECT_EQ(rig.client->DisconnectDevice(), -2);
  // The handler is still held in the gate although its caller has gone. Opening it lets the
  // handler finish before the rig's destructor stops the server.
  gate.Open();
}

// ---- callbacks ----

struct CallbackRow {
  std::string what;
  // The highest sink level the host offers, from 0 to 4. It is fixed when the rig is built, so
  // each row needs a rig of its own.
  int level;
  const char16_t* method;
  // Fills the request packet; null leaves the packet empty, for rows where every value is missing.
  std::function<void(RpcPacket&)> params;
  std::string hostCall;  // empty: no host code runs
  // The numbers the recording host noted, compared exactly and in order. Texts are not part of
  // this comparison.
  std::vector<int64_t> values;
  // What the client answers the server: 1 for a callback that was handled and 0 for one that was
  // not. A 0 does not by itself mean that the host was left alone, as the promote row shows.
  int32_t status;
  // Looks at the answer packet. It may be null, and it runs only for rows that expect a host call.
  std::function<void(const RpcPacket&)> check;
};

RpcPacket Params(const CallbackRow& row) {
  RpcPacket params;
  if (row.params) row.params(params);
  return params;
}

TEST(LoaderRpcClientImpl, CallbacksReachTheHostAtTheLevelsTheyNeed) {
  auto password = [](const RpcPacket& results) { EXPECT_EQ(ResultText(results, "password"), u"password"); };
  auto maxAndTries = [](RpcPacket& p) {
    p.SetParamInt("max_attempts", 3);
    p.SetParamInt("tries_left", 2);
  };
  auto typed = [](RpcPacket& p) { p.SetParamInt("password_type", 2); };
  auto ex = [](RpcPacket& p) {
    p.SetParamInt("max_attempts", 3);
    p.SetParamInt("tries_left", 2);
    p.SetParamInt("device_pin", 0x2A3B4C5D);
    p.SetParamInt("connection_type", 1);
  };
  // Builds a filler for one capability string. Keeping the bare pointer is enough because the rows
  // pass string literals, which live as long as the program.
  auto provision = [](const char16_t* caps) {
    return [caps](RpcPacket& p) {
      p.SetParamInt("device_pin", 5);
      p.SetParamInt("core_app_ver", 0x0405);
      p.SetParamString("device_caps", caps);
      p.SetParamInt("auto_key_gen", 1);
    };
  };
  auto overwrite = [](RpcPacket& p) {
    p.SetParamString("filename", u"b.vorq");
    p.SetParamString("path", u"/k");
    const char* names[] = {"existing_time_high", "existing_time_low", "existing_size_high", "existing_size_low",
                           "new_time_high",      "new_time_low",      "new_size_high",      "new_size_low"};
    // High and low halves in the order of the names above. The new size has high 1 and low 2,
    // which must reach the host as one 64-bit number, 0x100000002. The other three have a high
    // half of 0 and arrive as 7, 8 and 9.
    const int32_t values[] = {0, 7, 0, 8, 0, 9, 1, 2};
    for (int i = 0; i < 8; ++i) p.SetParamInt(names[i], values[i]);
  };
  auto event = [](RpcPacket& p) { p.SetParamInt("event", 1); };
  // Most callbacks have rows for success and for a request that must be turned down before any
  // host code runs. Passwords fall back by level: at level 2 the host gets GetPasswordByType, with
  // type 0 when the request names none, while at level 0 it gets GetPassword and the type is
  // dropped. Capabilities are hex text: "0a0B" becomes two bytes, 0x0A and 0x0B, in either letter
  // case; an empty string gives a count of 0, and an odd length or a stray letter refuses the
  // whole request.
  const CallbackRow rows[] = {
      {"password, level 0", 0, u"get_password", maxAndTries, "GetPassword", {3, 2}, 1, password},
      {"password, level 2", 2, u"get_password", maxAndTries, "GetPasswordByType", {0, 3, 2}, 1, password},
      {"typed password, level 2", 2, u"get_password", typed, "GetPasswordByType", {2, 0, 0}, 1, password},
      {"typed password, level 0", 0, u"get_password", typed, "GetPassword", {0, 0}, 1, password},
      {"password without tries", 4, u"get_password", [](RpcPacket& p) { p.SetParamInt("max_attempts", 3); }, "",
       {}, 0, nullptr},
      {"password ex, level 3", 3, u"get_password_ex", ex, "GetPasswordEx", {2, 3, 0x2A3B4C5D, 1}, 1, password},
      {"password ex, level 0", 0, u"get_password_ex", ex, "", {}, 0, nullptr},
      {"password ex, a value missing", 4, u"get_password_ex",
       [](RpcPacket& p) {
         p.SetParamInt("max_attempts", 3);
         p.SetParamInt("tries_left", 2);
         // Everything but connection_type is present. One missing value is enough to refuse the
         // request, even on a host whose level would allow it.
         p.SetParamInt("device_pin", 1);
       },
       "", {}, 0, nullptr},
      {"provisioning", 0, u"get_provision_options", provision(u"0a0B"), "GetProvisionOptions",
       {5, 0x0405, 2, 1, 0x0A, 0x0B}, 1,
       [](const RpcPacket& results) {
         // The options the host filled in travel back under upd_opts names, so this covers the
         // return path as well as the call.
         EXPECT_EQ(ResultText(results, "upd_opts:itpolicy"), u"P");
         EXPECT_EQ(ResultInt(results, "upd_opts:ms_pin"), 7);
         EXPECT_EQ(ResultInt(results, "upd_opts:use_pending_key"), 1);
         EXPECT_EQ(ResultInt(results, "upd_opts:opt_grp"), 2);
       }},
      {"provisioning, no capabilities", 0, u"get_provision_options", provision(u""), "GetProvisionOptions",
       {5, 0x0405, 0, 1}, 1, nullptr},
      {"provisioning, not hex", 0, u"get_provision_options", provision(u"0g"), "", {}, 0, nullptr},
      {"provisioning, odd length", 0, u"get_provision_options", provision(u"abc"), "", {}, 0, nullptr},
      {"promote", 0, u"promote_pending_key",
       [](RpcPacket& p) {
         p.SetParamInt("ms_device_type", 1);
         // The host is reached and yet the status is 0.
         p.SetParamInt("device_pin", 7);
       },
       "PromotePendingKey", {1, 7}, 0, nullptr},
      {"overwrite, level 1", 1, u"prompt_overwrite_file", overwrite, "PromptOverwriteFile",
       {7, 8, 9, 0x100000002, 0}, 1, [](const RpcPacket& r) { EXPECT_EQ(ResultInt(r, "overwrite_ret"), 1); }},
      {"overwrite, level 0", 0, u"prompt_overwrite_file", overwrite, "", {}, 0, nullptr},
      {"overwrite, a half missing", 4, u"prompt_overwrite_file",
       [&](RpcPacket& p) {
         overwrite(p);
         // The packet is rebuilt by copying every tag but one. The stored tags carry a param:
         // prefix that SetParamInt does not ask for, so the name to leave out is written with it.
         // A size with only one half must be refused and not completed with 0.
         RpcPacket copy;
         for (const auto& [tag, value] : p.tags().ints())
           if (tag != "param:new_size_low") copy.tags().setInt(tag, value);
         for (const auto& [tag, value] : p.tags().strings()) copy.tags().setString(tag, value);
         p = copy;
       },
       "", {}, 0, nullptr},
      {"event, level 4", 4, u"handle_loader_event", event, "HandleLoaderEvent", {1}, 1, nullptr},
      {"event, level 3", 3, u"handle_loader_event", event, "", {}, 0, nullptr},
      {"message box", 0, u"message_box",
       [](RpcPacket& p) {
         p.SetParamString("msgbox_title", u"Warning");
         p.SetParamString("msgbox_msg", u"Go on?");
         // The type reaches the host unchanged, and the host's choice, 6, goes back as msgbox_ret.
         p.SetParamInt("msgbox_type", 0x35);
       },
       "MessageBox", {0x35, 0}, 1, [](const RpcPacket& r) { EXPECT_EQ(ResultInt(r, "msgbox_ret"), 6); }},
      {"message box without type", 0, u"message_box",
       [](RpcPacket& p) {
         p.SetParamString("msgbox_title", u"Warning");
         p.SetParamString("msgbox_msg", u"Go on?");
       },
       "", {}, 0, nullptr},
      {"enable cancel", 0, u"enable_cancel", [](RpcPacket& p) { p.SetParamInt("enable", 0); }, "EnableCancel", {0},
       1, nullptr},
      {"provision status", 0, u"set_provision_status", [](RpcPacket& p) { p.SetParamInt("it_policy_status", 0x0102); },
       "SetProvisionStatus", {0x0102}, 1, nullptr},
      {"tasks", 0, u"update_tasks",
       [](RpcPacket& p) {
         p.SetParamInt("task_summary:op", 1);
         // The list length is under tsk: while its entries are under task:. The host sees
         // operation 1, count 2 and the ids 3 and 5; the second task has no description, which
         // does not stop the callback.
         p.SetParamInt("tsk:count", 2);
         p.SetParamInt("task:0:id", 3);
         p.SetParamString("task:0:descr", u"Connecting");
         p.SetParamInt("task:1:id", 5);
       },
       "UpdateTasks", {1, 2, 3, 5}, 1, nullptr},
      {"tasks without an operation", 0, u"update_tasks", nullptr, "", {}, 0, nullptr},
      {"progress", 0, u"update_progress",
       [](RpcPacket& p) {
         p.SetParamInt("upd_details:type", 4);
         p.SetParamInt("upd_details:id", 12);
         p.SetParamInt("upd_details:crnt_subtask", -1);
         // The overall progress appears in the host's values as 5 and 10, after the type 4 and the
         // id 12.
         p.SetParamInt("upd_progress:overall:crnt", 5);
         p.SetParamInt("upd_progress:overall:total", 10);
       },
       "UpdateProgress", {4, 12, 5, 10, 0}, 1, nullptr},
      {"progress without values", 0, u"update_progress", nullptr, "", {}, 0, nullptr},
      {"an unknown name", 4, u"frobnicate", nullptr, "", {}, 0, nullptr},
  };
  for (const CallbackRow& row : rows) {
    // Adds the row's description to every failure in this pass, as all rows share the same lines
    // below.
    SCOPED_TRACE(row.what);
    Rig rig(row.level);
    ASSERT_TRUE(rig.connected);
    RpcPacket results;
    EXPECT_EQ(rig.Callback(row.method, Params(row), &results), row.status);
    const auto calls = rig.HostCalls();
    if (row.hostCall.empty()) {
      // The message is evaluated only when the expectation fails, that is when there is at least
      // one call, so front() is not reached on an empty list.
      EXPECT_TRUE(calls.empty()) << calls.front().name;
      continue;
    }
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].name, row.hostCall);
    EXPECT_EQ(calls[0].values, row.values);
    if (row.check) row.check(results);
  }
}

// The table above compares numbers only. This test covers the texts, and that a title comes before
// its message.
TEST(LoaderRpcClientImpl, TaskAndMessageTextsReachTheHost) {
  Rig rig(0);
  RpcPacket tasks;
  tasks.SetParamInt("task_summary:op", 6);
  tasks.SetParamInt("tsk:count", 1);
  tasks.SetParamInt("task:0:id", 29);
  tasks.SetParamString("task:0:descr", u"Writing");
  EXPECT_EQ(rig.Callback(u"update_tasks", tasks), 1);
  RpcPacket box;
  box.SetParamString("msgbox_title", u"Warning");
  box.SetParamString("msgbox_msg", u"Go on?");
  box.SetParamInt("msgbox_type", 0x24);
  EXPECT_EQ(rig.Callback(u"message_box", box), 1);
  const auto calls = rig.HostCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].texts, std::vector<std::u16string>{u"Writing"});
  EXPECT_EQ(calls[1].texts, (std::vector<std::u16string>{u"Warning", u"Go on?"}));
}

// The host fills all 256 places and leaves no terminator, so a client that searched for the end
// would read past the buffer. It must stop at 255 characters, one short of the buffer, and still
// answer with status 1.
TEST(LoaderRpcClientImpl, APasswordIsReadWithinItsBufferAndWipedAfterTheAnswer) {
  Rig rig(0);
  rig.host.password = std::u16string(300, u'p');
  rig.host.passwordLength = 256;  // fills the buffer, no terminator
  RpcPacket params, results;
  params.SetParamInt("max_attempts", 3);
  params.SetParamInt("tries_left", 2);
  EXPECT_EQ(rig.Callback(u"get_password", params, &results), 1);
  EXPECT_EQ(ResultText(results, "password"), std::u16string(255, u'p'));
  ASSERT_NE(rig.host.lastPasswordBuffer, nullptr);
  // The buffer belongs to the client's request-handler thread, which still
  // runs: it is zero again.
  for (int i = 0; i < kLoaderRpcPasswordBufferSize; ++i) ASSERT_EQ(rig.host.lastPasswordBuffer[i], 0) << i;
}

// An exception from host code must end inside the client and turn into status 0. Level 4 is needed
// so that the event callback gets as far as the host.
TEST(LoaderRpcClientImpl, ASinkThatThrowsHasNotHandledTheCallback) {
  Rig rig(4);
  RpcPacket box;
  box.SetParamString("msgbox_title", u"t");
  box.SetParamString("msgbox_msg", u"m");
  box.SetParamInt("msgbox_type", 0);
  RpcPacket password;
  password.SetParamInt("password_type", 1);
  RpcPacket event;
  event.SetParamInt("event", 2);
  struct Row {
    std::string failing;
    const char16_t* method;
    // A reference is enough, since the packets are declared before the loop and outlive every row.
    const RpcPacket& params;
  };
  for (const Row& row : {Row{"MessageBox", u"message_box", box}, Row{"GetPasswordByType", u"get_password", password},
                         Row{"QueryInterface", u"handle_loader_event", event},
                         Row{"HandleLoaderEvent", u"handle_loader_event", event}}) {
    // Names the one host method that throws. QueryInterface is among the rows because the client
    // asks for the event level while it serves the callback, so that step can throw as well.
    rig.host.throwIn = row.failing;
    EXPECT_EQ(rig.Callback(row.method, row.params), 0) << row.failing;
  }
  rig.host.throwIn.clear();
  EXPECT_EQ(rig.Callback(u"message_box", box), 1);  // the client carries on
}

// The server's handler makes three callbacks while the client's caller is still blocked in
// UpdateDevice. The password from the last one becomes the update's result, which proves that the
// answer was back before the operation ended.
TEST(LoaderRpcClientImpl, CallbacksRunOneAtATimeBeforeTheOperationReturns) {
  Rig rig(2);
  ScriptedServer::Reply update;
  update.action = [](ScriptedServer& server, const RpcPacket&, RpcPacket& results) {
    int32_t status = 0;
    RpcPacket answer;
    RpcPacket tasks;
    // The operation alone is enough for update_tasks to reach the host, and an id alone is enough
    // for update_progress. Counting three host calls below relies on both.
    tasks.SetParamInt("task_summary:op", 6);
    server.Callback(u"update_tasks", tasks, &status, &answer);
    RpcPacket progress;
    progress.SetParamInt("upd_details:id", 12);
    server.Callback(u"update_progress", progress, &status, &answer);
    RpcPacket password;
    password.SetParamInt("password_type", 1);
    server.Callback(u"get_password", password, &status, &answer);
    // The lookup gives null when there is no password, and "none" then makes the final comparison
    // fail with a readable text.
    results.SetResultString("upd_res:result", answer.tags().findString("result:password")
                                                  ? answer.tags().findString("result:password")->c_str()
                                                  : u"none");
  };
  rig.server.Script(u"update_device", update);
  LoaderRpcUpdateResult* result = nullptr;
  ASSERT_EQ(rig.client->UpdateDevice(&result), 0);
  const auto calls = rig.HostCalls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].name, "UpdateTasks");
  EXPECT_EQ(calls[1].name, "UpdateProgress");
  EXPECT_EQ(calls[2].name, "GetPasswordByType");
  // Callbacks do not arrive on the thread that called UpdateDevice, and all three share a single
  // other thread. A host can therefore rely on them not overlapping, but must not expect its own
  // calling thread.
  EXPECT_NE(calls[0].thread, std::this_thread::get_id());
  EXPECT_EQ(calls[1].thread, calls[0].thread);
  EXPECT_EQ(calls[2].thread, calls[0].thread);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(std::u16string(result->GetString(0)), u"password");
  result->Release();
}

// ---- a Loader that is missing, dies or stays silent ----

LoaderRpcClientSettings ProbeClientSettings(uint32_t graceMs = 7000, uint32_t limitMs = 60000) {
  LoaderRpcClientSettings settings;
  // The library path has to name a file in an existing folder, so both are made here; the file may
  // be empty. The default times are long, so that tests which do not shorten them are not ended by
  // a limit.
  std::filesystem::create_directories(client_test::TestHome() + "/lib");
  settings.launcher.libraryPath = client_test::TestHome() + "/lib/libTarnwick.so";
  std::ofstream(settings.launcher.libraryPath) << "";
  settings.launcher.program = SPAWN_PROBE;
  settings.launcher.graceMs = graceMs;
  settings.firstConnectionLimitMs = limitMs;
  return settings;
}

TEST(LoaderRpcClientImpl, WithoutLoaderEveryOperationFailsAtOnce) {
  LoaderRpcClientSettings settings = ProbeClientSettings();
  settings.launcher.program.clear();  // the lookup finds nothing in lib/ or bin/
  RecordingHost host(0);
  auto* client = new LoaderRpcClientImpl(host.AsSink(), nullptr, settings);
  // Connect returns true although no program was found. Its result tells whether the host has a
  // level, not whether Loader started; that shows in the engine's state and in the -2 of each
  // operation.
  EXPECT_TRUE(client->Connect({}));
  EXPECT_FALSE(client->Engine().IsStarted());
  ExpectEveryOperationFailsUndelivered(client);
  client->Release();
}

TEST(LoaderRpcClientImpl, ALoaderThatExitsBeforeConnectingFailsTheOperations) {
  client_test::SetProbeMode("exit 1");
  RecordingHost host(0);
  auto* client = new LoaderRpcClientImpl(host.AsSink(), nullptr, ProbeClientSettings());
  ASSERT_TRUE(client->Connect({}));
  const long pid = client_test::WaitForProbeReport().pid;
  // The call may begin while the engine still waits for a first connection. The process's exit
  // must release it, and the code is -2 because nothing was ever sent.
  EXPECT_EQ(client->DisconnectDevice(), -2);  // released when the exit stops the engine
  client_test::WaitUntilGone(pid);
  EXPECT_FALSE(client->Launcher().HoldsProcess());
  client->Release();
}

TEST(LoaderRpcClientImpl, ALoaderThatNeverConnectsIsEndedAfterTheLimit) {
  client_test::SetProbeMode("sleep-ignoring-term");
  RecordingHost host(0);
  // A grace of 100 ms and a limit of 300 ms for the first connection. The probe ignores the polite
  // request to end, so the client has to go through both.
  auto* client = new LoaderRpcClientImpl(host.AsSink(), nullptr, ProbeClientSettings(100, 300));
  ASSERT_TRUE(client->Connect({}));
  const client_test::ProbeReport report = client_test::WaitForProbeReport();
  // The probe's command line carries the client's real connect string.
  ASSERT_EQ(report.argv.size(), 6u);
  EXPECT_EQ(report.argv[1], "/rpcservermode");
  EXPECT_EQ(report.argv[2].size(), 618u);
  EXPECT_EQ(report.argv[2].find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(report.argv[5], "/deviceconfiguration");
  // Blocks until the limit passes, then fails as undelivered. The wait for the process comes
  // before the release, so it is the limit and not the release that ended it.
  EXPECT_EQ(client->Exit(), -2);
  client_test::WaitUntilGone(report.pid);
  client->Release();
}

// ---- a server-mode process on a real channel ----

// The scripted loader's log lines, once `line` is among them.
std::vector<std::string> WaitForLoaderLog(const std::string& line) {
  for (;;) {
    std::vector<std::string> lines;
    // The file is read from the start on each pass, since another process is writing it. A file
    // that does not exist yet gives no lines and simply leads to another pass. Whole lines are
    // compared, so "exit" does not match inside a longer line.
    std::ifstream in(client_test::TestHome() + "/scripted-loader.log");
    for (std::string text; std::getline(in, text);) lines.push_back(text);
    if (std::find(lines.begin(), lines.end(), line) != lines.end()) return lines;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// The first log line holds the process id after a prefix of four characters. The log must not be
// empty, which holds for what WaitForLoaderLog returns.
long LoaderPid(const std::vector<std::string>& log) { return std::stol(log.at(0).substr(4)); }

LoaderRpcClientSettings ScriptedLoaderSettings() {
  LoaderRpcClientSettings settings = ProbeClientSettings();
  settings.launcher.program = SCRIPTED_LOADER;
  return settings;
}

TEST(LoaderRpcClientImpl, AfterExitLoaderEndsByItself) {
  RecordingHost host(0);
  auto* client = new LoaderRpcClientImpl(host.AsSink(), nullptr, ScriptedLoaderSettings());
  ASSERT_TRUE(client->Connect({}));
  LoaderRpcConnectionSpec* spec = NewLoaderRpcConnectionSpec();
  EXPECT_EQ(client->ConnectDevice(spec), 0);
  spec->Release();
  const int32_t exit = client->Exit();
  EXPECT_TRUE(exit == 0 || exit == -3) << exit;  // the answer may be cut off by the stop
  // The log line proves that the request arrived, which the return code alone cannot do when it is
  // -3.
  const long pid = LoaderPid(WaitForLoaderLog("exit"));
  client_test::WaitUntilGone(pid);  // reaped by the watcher: not by the release
  EXPECT_FALSE(client->Launcher().HoldsProcess());
  EXPECT_EQ(client->DisconnectDevice(), -2);
  client->Release();
}

TEST(LoaderRpcClientImpl, ACallWaitingWhenLoaderIsKilledGivesMinusThree) {
  // Written before Connect, which starts the process, so that the scripted loader holds the update
  // from the start.
  std::ofstream(client_test::TestHome() + "/scripted-loader.mode") << "hold-update\n";
  RecordingHost host(0);
  auto* client = new LoaderRpcClientImpl(host.AsSink(), nullptr, ScriptedLoaderSettings());
  ASSERT_TRUE(client->Connect({}));
  LoaderRpcUpdateResult* result = nullptr;
  int32_t code = 0;
  std::thread updater([&] { code = client->UpdateDevice(&result); });
  // Waits until the request is inside the other process. Killing it sooner could leave the update
  // undelivered, and the code would then be -2.
  const long pid = LoaderPid(WaitForLoaderLog("update_device held"));
  ASSERT_EQ(kill(static_cast<pid_t>(pid), SIGKILL), 0);
  updater.join();
  EXPECT_EQ(code, -3);
  EXPECT_EQ(result, nullptr);
  EXPECT_EQ(client->Cancel(), -2);
  client->Release();
  EXPECT_TRUE(client_test::ProcessGone(pid));
}

TEST(LoaderRpcClientImpl, ReleaseEndsALoaderThatStaysAfterTheGrace) {
  client_test::SetProbeMode("sleep-ignoring-term");
  RecordingHost host(0);
  auto* client = new LoaderRpcClientImpl(host.AsSink(), nullptr, ProbeClientSettings(200));
  ASSERT_TRUE(client->Connect({}));
  const long pid = client_test::WaitForProbeReport().pid;
  // The process is checked right after this with no further waiting, so Release must return only
  // once the process has been killed and reaped.
  client->Release();
  EXPECT_TRUE(client_test::ProcessGone(pid));
}

}  // namespace
