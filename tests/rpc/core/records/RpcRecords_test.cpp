/*
 * Pins down how records and arrays become packet tags, and how tags become records again. The
 * first test writes several kinds of record and compares the tag names with literals, so a renamed
 * tag fails here even if writer and reader still agree with each other. The other tests read
 * string records and arrays back, mostly from packets built by hand. Array results are checked
 * against a table or against PlainLoop, which tries one index after the other.
 */
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "rpc/core/records/RpcDataArray.h"
#include "rpc/core/records/RpcDataObject.h"
#include "rpc/core/values/LoaderRpcCallbackRecords.h"
#include "rpc/core/values/LoaderRpcOptionRecords.h"
#include "rpc/core/values/LoaderRpcResultRecords.h"

namespace {

using namespace CTRPC;

// Joins string and integer tags into one set, so a check by name passes whichever type the value
// was written as.
std::set<std::string> TagNames(const RpcPacket& packet) {
  std::set<std::string> names;
  for (const auto& entry : packet.tags().strings()) names.insert(entry.first);
  for (const auto& entry : packet.tags().ints()) names.insert(entry.first);
  return names;
}

int32_t IntTag(const RpcPacket& packet, const std::string& tag) {
  // The result of getInt is dropped. Starting from -12345, a value no check here expects, keeps a
  // tag that was not found from passing as 0 or 1.
  int32_t value = -12345;
  packet.tags().getInt(tag, &value);
  return value;
}

TEST(RpcRecordTags, GoldenTagSets) {
  RpcPacket spec;
  LoaderRpcConnectionSpecImpl connection;
  connection.WriteParams(spec, nullptr);
  EXPECT_TRUE(TagNames(spec).count("param:conn_spec:port"));
  EXPECT_TRUE(TagNames(spec).count("param:conn_spec:pwd"));

  RpcPacket summary;
  LoaderRpcUpdateSummaryImpl apps;
  // Eleven elements take the index to two digits: the tags run from 0 to 10 while the count tag
  // holds 11.
  for (int i = 0; i < 11; ++i) apps.AddApp(new LoaderRpcAppImpl);
  apps.WriteResults(summary);
  EXPECT_EQ(IntTag(summary, "result:app:count"), 11);
  for (int i = 0; i <= 10; ++i) EXPECT_TRUE(TagNames(summary).count("result:app:" + std::to_string(i) + ":id"));
  EXPECT_FALSE(TagNames(summary).count("result:app:11:id"));

  RpcPacket texts;
  // An array without a name falls back to the prefixes "array" for the count and "obj" for the
  // elements. The null string still takes index 1 and gets a tag, so the count is 2.
  RpcStrArray unnamed(nullptr);
  unnamed.AddString(u"a");
  unnamed.AddString(nullptr);
  unnamed.WriteParams(texts);
  EXPECT_EQ(TagNames(texts), (std::set<std::string>{"param:array:count", "param:obj:0:str", "param:obj:1:str"}));
  EXPECT_EQ(IntTag(texts, "param:array:count"), 2);

  RpcPacket details;
  LoaderRpcAppDetailsImpl app;
  app.AddDependency(new LoaderRpcAppDependencyImpl);
  app.AddModule(new LoaderRpcModuleImpl);
  app.WriteResults(details);
  // The count and the elements use different prefixes: "dep:count" goes with "depend:0", and
  // "mod:count" with "module:0". A reader that derived one from the other would find nothing.
  for (const char* tag : {"result:app_details:id", "result:dep:count", "result:depend:0:id", "result:mod:count",
                          "result:module:0:name"})
    EXPECT_TRUE(TagNames(details).count(tag)) << tag;

  RpcPacket tasks;
  LoaderRpcTaskSummaryImpl taskSummary;
  taskSummary.SetOperation(1);
  auto* task = new LoaderRpcTaskImpl;
  task->SetInt(0, 3);
  task->SetString(0, u"a");
  taskSummary.AddTask(task);
  taskSummary.WriteParams(tasks);
  EXPECT_EQ(IntTag(tasks, "param:task_summary:op"), 1);
  EXPECT_EQ(IntTag(tasks, "param:tsk:count"), 1);
  EXPECT_EQ(IntTag(tasks, "param:task:0:id"), 3);
  std::u16string descr;
  EXPECT_TRUE(tasks.tags().getString("param:task:0:descr", &descr) && descr == u"a");

  RpcPacket progress;
  LoaderRpcProgressUpdateDetailsImpl progressDetails;
  progressDetails.WriteParams(progress);
  // No field was set, yet the tags of both nested progress records and of the details themselves
  // are there.
  EXPECT_TRUE(TagNames(progress).count("param:upd_progress:overall:descr"));
  EXPECT_TRUE(TagNames(progress).count("param:upd_progress:subtask:crnt"));
  EXPECT_TRUE(TagNames(progress).count("param:upd_details:type"));

  RpcPacket bundles;
  LoaderRpcBundleSummaryImpl bundleSummary;
  bundleSummary.AddBundle(new LoaderRpcBundleImpl);
  bundleSummary.WriteResults(bundles);
  EXPECT_TRUE(TagNames(bundles).count("result:bundle_summary:hardware_id"));
  EXPECT_EQ(IntTag(bundles, "result:bundle:count"), 1);
  EXPECT_TRUE(TagNames(bundles).count("result:bundle:0:id"));
}

TEST(RpcRecordReads, PrefixesCountsAndUntouchedFields) {
  RpcStrObject written("rec");
  written.str = u"value";
  RpcPacket packet;
  written.WriteParams(packet, nullptr);
  RpcStrObject back("rec");
  EXPECT_EQ(back.ReadParams(packet, "0"), 0);  // another prefix finds nothing
  EXPECT_EQ(back.ReadResults(packet, nullptr), 0);  // nor the other side's prefix
  back.str = u"kept";
  EXPECT_EQ(back.ReadParams(RpcPacket(), nullptr), 0);
  EXPECT_EQ(back.str, u"kept");  // a read never resets
  EXPECT_EQ(back.ReadParams(packet, nullptr), 1);
  EXPECT_EQ(back.str, u"value");

  struct Case {
    const char* what;
    std::vector<std::pair<std::string, int32_t>> ints;
    std::vector<std::pair<std::string, std::u16string>> strings;
    std::vector<std::u16string> expected;
  };
  // An element is read only if its index is below the count and is written just as std::to_string
  // would write it, so "01" and "+1" do not stand for 1. Gaps close up: with count 3 and tags at 0
  // and 2, "c" lands at position 1. In the last case the order has to be numeric (7, 100000,
  // 2147483646); sorting the indices as text would put 7 last. Its count also rules out trying
  // every index.
  const Case cases[] = {
      {"gap closes up", {{"param:t:count", 3}}, {{"param:t:0:str", u"a"}, {"param:t:2:str", u"c"}}, {u"a", u"c"}},
      {"no count", {}, {{"param:t:0:str", u"a"}}, {}},
      {"count -1", {{"param:t:count", -1}}, {{"param:t:0:str", u"a"}}, {}},
      {"count 0", {{"param:t:count", 0}}, {{"param:t:0:str", u"a"}}, {}},
      {"index at the count", {{"param:t:count", 1}}, {{"param:t:1:str", u"b"}}, {}},
      {"non-canonical indices", {{"param:t:count", 5}},
       {{"param:t:01:str", u"x"}, {"param:t:+1:str", u"y"}, {"param:t:1:str", u"b"}}, {u"b"}},
      {"an integer tag is not a string member", {{"param:t:count", 2}, {"param:t:0:str", 5}}, {}, {}},
      {"huge count, three elements", {{"param:t:count", 0x7FFFFFFF}},
       {{"param:t:7:str", u"x"}, {"param:t:2147483646:str", u"z"}, {"param:t:100000:str", u"y"}},
       {u"x", u"y", u"z"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RpcPacket input;
    for (const auto& [tag, value] : c.ints) input.tags().setInt(tag, value);
    for (const auto& [tag, value] : c.strings) input.tags().setString(tag, value);
    RpcStrArray array("t");
    // A read replaces the old elements, even when the packet has no count and the array ends up
    // empty.
    array.AddString(u"stale");
    EXPECT_EQ(array.ReadParams(input), static_cast<int>(c.expected.size()));
    for (size_t i = 0; i < c.expected.size(); ++i) EXPECT_EQ(array.GetString(static_cast<int32_t>(i)), c.expected[i]);
    EXPECT_EQ(array.GetString(static_cast<int32_t>(c.expected.size())), nullptr);
  }
}

// The read of all indices up to the count, element by element.
std::vector<std::u16string> PlainLoop(const RpcPacket& packet, int32_t count) {
  // Serves as the reference result: an element counts once at least one of its members was found,
  // and a count of zero or less gives an empty list.
  std::vector<std::u16string> out;
  for (int32_t i = 0; i < count; ++i) {
    RpcStrObject element("t");
    if (element.ReadParams(packet, std::to_string(i).c_str()) > 0) out.push_back(element.str);
  }
  return out;
}

TEST(RpcRecordReads, TaggedIndicesReadLikeThePlainLoop) {
  // The fixed seed lets a failing round be reproduced by running the test again.
  std::mt19937 random(1234);
  const char* const indexForms[] = {"0", "1", "2", "3", "7", "9", "10", "11", "01", "+2", "x", ""};
  const char* const members[] = {"str", "other", "str:more"};
  for (int round = 0; round < 500; ++round) {
    RpcPacket packet;
    // Gives counts from -2 to 11, so negative and zero counts occur too. The cast comes before the
    // subtraction because the unsigned remainder would wrap below zero.
    const int32_t count = static_cast<int32_t>(random() % 14) - 2;
    packet.tags().setInt("param:t:count", count);
    const int tags = static_cast<int>(random() % 8);
    for (int i = 0; i < tags; ++i) {
      // Mixes valid indices with forms that must not match, and the member "str" with "str:more",
      // which only begins like it. The empty form yields "param:t::str". The same tag can be drawn
      // twice, even once as an integer and once as a string.
      std::string tag = std::string("param:t:") + indexForms[random() % 12] + ":" + members[random() % 3];
      // About a quarter of the tags are integers, which must not be taken for strings. The others
      // hold a letter made from i, so a mismatch shows which tag was read.
      if (random() % 4 == 0) packet.tags().setInt(tag, 1);
      else packet.tags().setString(tag, std::u16string(1, static_cast<char16_t>(u'a' + i)));
    }
    RpcStrArray array("t");
    array.ReadParams(packet);
    std::vector<std::u16string> read;
    for (int32_t i = 0; i < array.Count(); ++i) read.push_back(array.GetString(i));
    ASSERT_EQ(read, PlainLoop(packet, count)) << "round " << round;
  }
}

}  // namespace
