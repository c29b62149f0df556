// The client operations over a scripted exchange: what each one sends, how
// it reads the reply, its return codes and its bounded text copies. The
// road through the RPC engine is tested with the client library.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "rpc/client/LoaderRpcClientOperations.h"
#include "rpc/client/LoaderRpcOptionFactories.h"

using CTRPC::RpcPacket;

namespace {

// Replaces only the transport step, so the tests run the real packing of arguments and reading of
// replies. Each call leaves one entry in sent, and the reply set beforehand answers it.
class ScriptedClient : public LoaderRpcClientOperations {
 public:
  ScriptedClient() : LoaderRpcClientOperations(nullptr, nullptr) {}
  // The tests keep their clients on the stack, so there is nothing to free.
  void Release() override {}

  // Holds a copy of the parameters, which stays readable after the operation has returned.
  struct Sent {
    std::u16string method;
    RpcPacket params;
  };
  std::vector<Sent> sent;
  RpcPacket reply;
  int32_t failure = 0;  // what Exchange answers instead of a reply

 protected:
  // The call is recorded before failure is looked at, so a failed exchange still shows in sent
  // while results stays untouched. The reply is copied, not used up: one script answers any number
  // of calls, and values set later add to it.
  int32_t Exchange(const char16_t* method, const RpcPacket& params, RpcPacket* results) override {
    sent.push_back({method, params});
    if (failure != 0) return failure;
    *results = reply;
    return 0;
  }
};

// An update-options object the library did not make.
class ForeignOptions : public LoaderRpcDeviceUpdateOptions {
 public:
  // Reports whatever group a test picks, which separates the check of the group number from the
  // reading of the object's values.
  explicit ForeignOptions(int32_t group) : group_(group) {}
  int32_t GetOptionGroup() override { return group_; }

 private:
  int32_t group_;
};

// Looking with rfind from position 0 matches a prefix only: "param:obj:2:" finds "param:obj:2:str"
// but not "param:obj:12:str". String and integer tags are kept apart, so both are searched.
bool HasTagStartingWith(const RpcPacket& packet, const std::string& start) {
  for (const auto& entry : packet.tags().strings())
    if (entry.first.rfind(start, 0) == 0) return true;
  for (const auto& entry : packet.tags().ints())
    if (entry.first.rfind(start, 0) == 0) return true;
  return false;
}

// The odd start value marks a tag that was not found, so a test expecting 0 fails when the tag is
// absent.
int32_t Int(const RpcPacket& packet, const std::string& tag) {
  int32_t value = -12345;
  packet.tags().getInt(tag, &value);
  return value;
}

// Works like Int: the marker text keeps a missing tag distinct from an empty string.
std::u16string Text(const RpcPacket& packet, const std::string& tag) {
  std::u16string value = u"<missing>";
  packet.tags().getString(tag, &value);
  return value;
}

// Runs seven operations against an empty reply, then checks the records by position, so the order
// of the calls fixes the indexes below. A reply without "loader_result" counts as 0.
TEST(LoaderRpcClientOperations, SendsEachOperationsMethodAndValues) {
  ScriptedClient client;
  LoaderRpcUpdateSummary* summary = nullptr;

  ASSERT_EQ(client.SelectApps(u"a;b", true, &summary), 0);
  // Each successful call hands out an object the caller must release, so it is released before the
  // pointer is reused.
  summary->Release();
  ASSERT_EQ(client.DeleteApps(u"c", &summary), 0);
  summary->Release();
  ASSERT_EQ(client.SetSubscriptionInfo(true, u"me@example.com", false, true), 0);
  ASSERT_EQ(client.SetPreferredBundle(u"4.7.0.1"), 0);
  LoaderRpcAppDetails* details = nullptr;
  ASSERT_EQ(client.GetAppDetails(u"app", &details), 0);
  details->Release();
  LoaderRpcDeviceSaveOptions* save = NewLoaderRpcDeviceSaveOptions();
  // Index 1 is "save_apps", as the check below shows; "save_data" was not set and travels with its
  // default of 1.
  save->SetBool(1, 0);
  ASSERT_EQ(client.SaveDevice(save), 0);
  save->Release();
  LoaderRpcConnectionSpec* spec = NewLoaderRpcConnectionSpec();
  spec->SetInt(2, 0x2A3B4C5D);
  spec->SetString(0, u"guid");
  ASSERT_EQ(client.ConnectDevice(spec), 0);
  spec->Release();

  // Fatal on purpose: the checks below index sent[0] to sent[6].
  ASSERT_EQ(client.sent.size(), 7u);
  EXPECT_EQ(client.sent[0].method, u"select_apps");
  EXPECT_EQ(Text(client.sent[0].params, "param:app_ids"), u"a;b");
  EXPECT_EQ(Int(client.sent[0].params, "param:select"), 1);
  EXPECT_EQ(client.sent[1].method, u"delete_apps");
  EXPECT_EQ(Text(client.sent[1].params, "param:app_ids"), u"c");
  EXPECT_EQ(client.sent[2].method, u"set_subscription");
  // The arguments true, false, true must arrive as subscribed 1, delay 0 and update 1; the lone 0
  // would expose delay swapped with either neighbour.
  EXPECT_EQ(Int(client.sent[2].params, "param:subscribed"), 1);
  EXPECT_EQ(Int(client.sent[2].params, "param:delay"), 0);
  EXPECT_EQ(Int(client.sent[2].params, "param:update"), 1);
  EXPECT_EQ(Text(client.sent[2].params, "param:email"), u"me@example.com");
  EXPECT_EQ(client.sent[3].method, u"set_preferred_bundle");
  EXPECT_EQ(Text(client.sent[3].params, "param:bundle_version"), u"4.7.0.1");
  EXPECT_EQ(client.sent[4].method, u"get_app_details");
  EXPECT_EQ(Text(client.sent[4].params, "param:app_id"), u"app");
  EXPECT_EQ(client.sent[5].method, u"save_device");
  EXPECT_EQ(Int(client.sent[5].params, "param:save_opts:save_data"), 1);
  EXPECT_EQ(Int(client.sent[5].params, "param:save_opts:save_apps"), 0);
  EXPECT_EQ(client.sent[6].method, u"connect_device");
  EXPECT_EQ(Int(client.sent[6].params, "param:conn_spec:pin"), 0x2A3B4C5D);
  EXPECT_EQ(Text(client.sent[6].params, "param:conn_spec:guid"), u"guid");
}

// Null options are allowed and add no "param:summary_opts:" tags. The loader result 19 comes back
// as the return code, yet a summary is still created and must be released.
TEST(LoaderRpcClientOperations, SummaryOptionsAreSentOnlyWhenGiven) {
  ScriptedClient client;
  client.reply.SetResultInt("loader_result", 19);
  LoaderRpcUpdateSummary* summary = nullptr;
  EXPECT_EQ(client.GetUpdateSummary(nullptr, &summary), 19);
  ASSERT_NE(summary, nullptr);
  summary->Release();
  LoaderRpcUpdateSummaryOptions* options = NewLoaderRpcUpdateSummaryOptions();
  options->SetBool(0, 1);
  EXPECT_EQ(client.GetUpdateSummary(options, &summary), 19);
  summary->Release();
  options->Release();

  ASSERT_EQ(client.sent.size(), 2u);
  EXPECT_FALSE(HasTagStartingWith(client.sent[0].params, "param:summary_opts:"));
  EXPECT_EQ(Int(client.sent[1].params, "param:summary_opts:update_only"), 1);
}

// A null path is dropped and the rest are renumbered without a gap: a, null, b is sent as count 2
// with a at 0 and b at 1. The reported count -4 becomes 0 and a missing one reads as 0, but 5
// stays 5 although only two paths were sent.
TEST(LoaderRpcClientOperations, AddAppSourcesSkipsNullPathsAndClampsTheCount) {
  const char16_t* paths[] = {u"a", nullptr, u"b"};
  struct Row {
    bool hasCount;
    int32_t count;
    int32_t expected;
  };
  for (const Row& row : {Row{true, -4, 0}, Row{false, 0, 0}, Row{true, 5, 5}}) {
    ScriptedClient client;
    if (row.hasCount) client.reply.SetResultInt("app_count", row.count);
    // Starting at -1 shows that a result of 0 was really stored.
    int32_t added = -1;
    LoaderRpcUpdateSummary* summary = nullptr;
    ASSERT_EQ(client.AddAppSources(paths, 3, &added, &summary), 0);
    EXPECT_EQ(added, row.expected) << row.count;
    ASSERT_NE(summary, nullptr);
    summary->Release();
    const RpcPacket& sent = client.sent.at(0).params;
    EXPECT_EQ(client.sent[0].method, u"add_sources");
    EXPECT_EQ(Int(sent, "param:array:count"), 2);
    EXPECT_EQ(Text(sent, "param:obj:0:str"), u"a");
    EXPECT_EQ(Text(sent, "param:obj:1:str"), u"b");
    EXPECT_FALSE(HasTagStartingWith(sent, "param:obj:2:"));
  }

  // A null array is accepted when the count is 0, and the request still goes out with an explicit
  // count of 0. With a count of 1 the same null is refused, as the null-argument test shows.
  ScriptedClient empty;
  int32_t added = -1;
  LoaderRpcUpdateSummary* summary = nullptr;
  ASSERT_EQ(empty.AddAppSources(nullptr, 0, &added, &summary), 0);
  summary->Release();
  EXPECT_EQ(Int(empty.sent.at(0).params, "param:array:count"), 0);
}

// Group 0 and group 1 objects send their group number and values. Group 5 is sent too, but with no
// tags at all, and its loader result 7 is returned like the others.
TEST(LoaderRpcClientOperations, UpdateOptionsTravelOnlyForTheThreeGroups) {
  ScriptedClient client;
  client.reply.SetResultInt("loader_result", 7);
  LoaderRpcDeviceBackupOptions* backup = NewLoaderRpcDeviceBackupOptions();
  backup->SetBool(2, 1);
  EXPECT_EQ(client.SetUpdateOptions(backup), 7);
  backup->Release();
  LoaderRpcDevicePartitionOptions* partition = NewLoaderRpcDevicePartitionOptions();
  partition->SetInt(0, 50);
  EXPECT_EQ(client.SetUpdateOptions(partition), 7);
  partition->Release();
  ForeignOptions group5(5);
  EXPECT_EQ(client.SetUpdateOptions(&group5), 7);

  ASSERT_EQ(client.sent.size(), 3u);
  EXPECT_EQ(Int(client.sent[0].params, "param:upd_opts:opt_grp"), 0);
  EXPECT_EQ(Int(client.sent[0].params, "param:upd_opts:backup_data"), 1);
  EXPECT_EQ(Int(client.sent[0].params, "param:upd_opts:erase_filesys"), 1);
  EXPECT_EQ(Int(client.sent[1].params, "param:upd_opts:opt_grp"), 1);
  EXPECT_EQ(Int(client.sent[1].params, "param:upd_opts:app_sectors"), 50);
  EXPECT_EQ(client.sent[2].method, u"set_update_options");
  EXPECT_TRUE(client.sent[2].params.tags().empty());

  // A group-0 object the library cannot read is refused, not sent empty.
  ForeignOptions foreign(0);
  // The same class was accepted with group 5; only group 0 requires its values to be read. The
  // count staying at 3 shows the refusal came before the exchange.
  EXPECT_EQ(client.SetUpdateOptions(&foreign), -1);
  EXPECT_EQ(client.sent.size(), 3u);
}

// The return code depends on "verchk_status", not on the loader result 9 present in both replies.
// Without the status the call returns 2 and leaves the caller's 77 alone; with it the call returns
// 0 and stores 4.
TEST(LoaderRpcClientOperations, VersionCheckNeedsTheStatusInTheReply) {
  LoaderRpcVersionCheckOptions* options = NewLoaderRpcVersionCheckOptions();
  LoaderRpcConnectionSpec* spec = NewLoaderRpcConnectionSpec();
  options->SetInt(1, 3);
  ScriptedClient without;
  without.reply.SetResultInt("loader_result", 9);
  int32_t status = 77;
  EXPECT_EQ(without.VersionCheck(options, spec, &status), 2);
  EXPECT_EQ(status, 77);
  EXPECT_EQ(Int(without.sent.at(0).params, "param:verchk_opts:num_declines"), 3);
  // Nothing was set on the spec, so its port travels as the default 0.
  EXPECT_EQ(Int(without.sent.at(0).params, "param:conn_spec:port"), 0);

  ScriptedClient with;
  with.reply.SetResultInt("verchk_status", 4);
  with.reply.SetResultInt("loader_result", 9);
  EXPECT_EQ(with.VersionCheck(options, spec, &status), 0);
  EXPECT_EQ(status, 4);
  options->Release();
  spec->Release();
}

// Copies are cut to fit and always terminated when there is room for at least one unit.
TEST(LoaderRpcClientOperations, TextResultsAreCopiedWithinTheirBuffers) {
  ScriptedClient client;
  client.reply.SetResultString("loader_err_msg", u"The loading operation was cancelled by the user.");
  char16_t buffer[12];
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  // A size of 10 gives nine characters plus the NUL, which lands in buffer[9]; buffer[10] must
  // keep its filler.
  EXPECT_EQ(client.GetErrorDescription(6, buffer, 10), 0);
  EXPECT_EQ(std::u16string(buffer), u"The loadi");
  EXPECT_EQ(buffer[10], u'#');
  EXPECT_EQ(Int(client.sent.at(0).params, "param:loader_result"), 6);
  // With no room not even a NUL is written, and the call still succeeds.
  for (int32_t size : {0, -5}) {
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    EXPECT_EQ(client.GetErrorDescription(6, buffer, size), 0);
    EXPECT_EQ(buffer[0], u'#') << size;
  }
  // A null buffer is allowed here: the text is dropped and the loader result 3 still comes back.
  client.reply.SetResultInt("loader_result", 3);
  EXPECT_EQ(client.GetErrorDescription(6, nullptr, 10), 3);

  ScriptedClient upgrade;
  upgrade.reply.SetResultString("url", std::u16string(2000, u'u').c_str());
  // This call takes no size, so the caller must provide 1024 units: 1023 characters and the NUL at
  // index 1023. The units beyond are guards.
  std::vector<char16_t> url(1030, u'#');
  EXPECT_EQ(upgrade.CheckSorvaneUpgrade(url.data()), 0);
  EXPECT_EQ(std::u16string(url.data()), std::u16string(1023, u'u'));
  EXPECT_EQ(url[1024], u'#');
  // Without a "url" value the buffer is not touched, not even terminated, so callers cannot read
  // it as an empty string unless they cleared it first.
  ScriptedClient noUrl;
  std::fill(url.begin(), url.end(), u'#');
  EXPECT_EQ(noUrl.CheckSorvaneUpgrade(url.data()), 0);
  EXPECT_EQ(url[0], u'#');
}

// Both outputs are filled only if "subscribed" and "email" are both present. With the email
// missing, the flag becomes false even though the reply says 1, the text becomes empty, and the
// loader result 24 is returned.
TEST(LoaderRpcClientOperations, SubscriptionNeedsBothValues) {
  bool subscribed = true;
  // The four spare units catch a write past the end: 255 characters and the NUL use indexes 0 to
  // 255, so email[256] must keep its filler.
  char16_t email[LoaderRpcClientOperations::kEmailBufferSize + 4];
  std::fill(std::begin(email), std::end(email), u'#');
  ScriptedClient partial;
  partial.reply.SetResultInt("subscribed", 1);
  partial.reply.SetResultInt("loader_result", 24);
  EXPECT_EQ(partial.GetSubscriptionInfo(&subscribed, email), 24);
  EXPECT_FALSE(subscribed);
  EXPECT_EQ(email[0], u'\0');

  ScriptedClient full;
  full.reply.SetResultInt("subscribed", 1);
  full.reply.SetResultString("email", std::u16string(10000, u'e').c_str());
  EXPECT_EQ(full.GetSubscriptionInfo(&subscribed, email), 0);
  EXPECT_TRUE(subscribed);
  EXPECT_EQ(std::u16string(email), std::u16string(255, u'e'));
  EXPECT_EQ(email[256], u'#');
}

// A nonzero loader result does not stop the output object from being created; it is empty, and the
// caller must release it whatever the code says.
TEST(LoaderRpcClientOperations, OutputRecordsAreNewEvenWhenTheResultIsAFailure) {
  ScriptedClient client;
  client.reply.SetResultInt("loader_result", 24);
  LoaderRpcBundleSummary* bundles = nullptr;
  EXPECT_EQ(client.GetBundleSummary(&bundles), 24);
  ASSERT_NE(bundles, nullptr);
  EXPECT_EQ(bundles->GetBundleCount(), 0);
  bundles->Release();

  // Overwrites the 24 in the same reply, so the calls below return 0.
  client.reply.SetResultInt("loader_result", 0);
  client.reply.SetResultInt("conn_res:hardware", 0x04001503);
  LoaderRpcConnectionSpec* spec = NewLoaderRpcConnectionSpec();
  LoaderRpcConnectionResult* connection = nullptr;
  EXPECT_EQ(client.ConnectDeviceEx(spec, &connection), 0);
  ASSERT_NE(connection, nullptr);
  EXPECT_EQ(connection->GetInt(0), 0x04001503);
  connection->Release();
  // The result object is optional here, unlike the spec; with null there is nothing to release.
  EXPECT_EQ(client.ConnectDeviceEx(spec, nullptr), 0);
  spec->Release();

  client.reply.SetResultString("upd_res:result", u"done");
  LoaderRpcUpdateResult* update = nullptr;
  EXPECT_EQ(client.UpdateDevice(&update), 0);
  ASSERT_NE(update, nullptr);
  EXPECT_EQ(std::u16string(update->GetString(0)), u"done");
  update->Release();
}

// These three return 0 although the reply carries a loader result of 1. The failed-exchange test
// shows that Exit does pass on an exchange error.
TEST(LoaderRpcClientOperations, PlainOperationsIgnoreTheLoaderResult) {
  ScriptedClient client;
  client.reply.SetResultInt("loader_result", 1);
  EXPECT_EQ(client.DisconnectDevice(), 0);
  EXPECT_EQ(client.Cancel(), 0);
  EXPECT_EQ(client.Exit(), 0);
  ASSERT_EQ(client.sent.size(), 3u);
  EXPECT_EQ(client.sent[0].method, u"disconnect_device");
  EXPECT_EQ(client.sent[1].method, u"cancel");
  EXPECT_EQ(client.sent[2].method, u"exit");
}

// The exchange code comes back unchanged, and the loader result 5 in the script is never seen
// because the reply is not copied.
TEST(LoaderRpcClientOperations, AFailedExchangeFillsNothing) {
  for (int32_t failure : {-2, -3}) {
    ScriptedClient client;
    client.failure = failure;
    client.reply.SetResultInt("loader_result", 5);
    // The address 1 is only a marker and is never dereferenced. ValidateUpdate replaces it with
    // null even on failure.
    LoaderRpcValidationResult* validation = reinterpret_cast<LoaderRpcValidationResult*>(1);
    EXPECT_EQ(client.ValidateUpdate(&validation), failure);
    EXPECT_EQ(validation, nullptr);
    LoaderRpcConnectionSpec* spec = NewLoaderRpcConnectionSpec();
    // ConnectDeviceEx behaves differently: on failure it leaves the caller's pointer as it was, so
    // callers should set it to null beforehand.
    auto* untouched = reinterpret_cast<LoaderRpcConnectionResult*>(1);
    LoaderRpcConnectionResult* connection = untouched;
    EXPECT_EQ(client.ConnectDeviceEx(spec, &connection), failure);
    EXPECT_EQ(connection, untouched);
    spec->Release();
    int32_t added = 9;
    LoaderRpcUpdateSummary* summary = nullptr;
    const char16_t* paths[] = {u"a"};
    EXPECT_EQ(client.AddAppSources(paths, 1, &added, &summary), failure);
    EXPECT_EQ(added, 9);
    EXPECT_EQ(summary, nullptr);
    EXPECT_EQ(client.Exit(), failure);
    EXPECT_EQ(client.GetErrorDescription(0, nullptr, 0), failure);
  }
}

// Each call lacks at least one required argument and must return -1 before anything is exchanged.
// Where two nulls are passed to ConnectDeviceEx or GetUpdateSummary, one of them is optional, as
// the tests above show.
TEST(LoaderRpcClientOperations, NullRequiredArgumentsSendNothing) {
  ScriptedClient client;
  LoaderRpcUpdateSummary* summary = nullptr;
  int32_t count = 0;
  bool flag = false;
  char16_t text[1024];
  LoaderRpcConnectionSpec* spec = NewLoaderRpcConnectionSpec();
  LoaderRpcVersionCheckOptions* options = NewLoaderRpcVersionCheckOptions();
  // The lambdas capture by reference, so spec and options may be released only after the loop has
  // run them.
  const std::vector<std::function<int32_t()>> calls = {
      [&] { return client.VersionCheck(nullptr, spec, &count); },
      [&] { return client.VersionCheck(options, nullptr, &count); },
      [&] { return client.VersionCheck(options, spec, nullptr); },
      [&] { return client.ConnectDevice(nullptr); },
      [&] { return client.ConnectDeviceEx(nullptr, nullptr); },
      [&] { return client.GetUpdateSummary(nullptr, nullptr); },
      [&] { return client.GetAppDetails(nullptr, nullptr); },
      [&] { return client.AddAppSources(nullptr, 1, &count, &summary); },
      [&] { return client.AddAppSources(nullptr, 0, nullptr, &summary); },
      [&] { return client.SelectApps(nullptr, true, &summary); },
      [&] { return client.DeleteApps(nullptr, &summary); },
      [&] { return client.ValidateUpdate(nullptr); },
      [&] { return client.SetUpdateOptions(nullptr); },
      [&] { return client.UpdateDevice(nullptr); },
      [&] { return client.SaveDevice(nullptr); },
      [&] { return client.CheckSorvaneUpgrade(nullptr); },
      [&] { return client.GetSubscriptionInfo(nullptr, text); },
      [&] { return client.GetSubscriptionInfo(&flag, nullptr); },
      [&] { return client.SetSubscriptionInfo(true, nullptr, true, true); },
      [&] { return client.GetBundleSummary(nullptr); },
      [&] { return client.SetPreferredBundle(nullptr); },
  };
  // The index is printed on failure, since the lambdas themselves carry no name.
  for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i](), -1) << i;
  EXPECT_TRUE(client.sent.empty());
  spec->Release();
  options->Release();
}

// All three client ids give the same LoaderRpcClientV2 address. The comparison is on void
// pointers, so the base subobject must match exactly.
TEST(LoaderRpcClientOperations, QueryInterfaceAnswersTheThreeClientIds) {
  ScriptedClient client;
  for (const GUID& id : {IID_LoaderRpcClient, IID_LoaderRpcClientEx, IID_LoaderRpcClientV2}) {
    void* out = nullptr;
    EXPECT_TRUE(client.QueryInterface(id, &out));
    EXPECT_EQ(out, static_cast<LoaderRpcClientV2*>(&client));
  }
  for (const GUID& id : {IID_LoaderRpcClientSink, IID_LoaderRpcClientSink5, IID_LoaderRpcServer}) {
    // A non-null start value shows that a refused id leaves the output alone instead of clearing
    // it.
    void* out = &client.sent;
    EXPECT_FALSE(client.QueryInterface(id, &out));
    EXPECT_EQ(out, &client.sent);
  }
  // Interface queries are answered locally, without an exchange.
  EXPECT_TRUE(client.sent.empty());
}

}  // namespace
