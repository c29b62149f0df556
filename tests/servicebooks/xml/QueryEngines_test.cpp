/*
 * Tests how the lookup items of a data template turn into typed values. Most tests build the
 * template as text, let Engines register a message store engine and a capabilities engine over a
 * Mailbox, queue names with a server version, execute the queue and read the results with
 * GetValue. The last two put a text source and a counting engine in their place to see when the
 * factory parses the template and what it does with faulty items. The factory is one shared
 * instance, so it is reset around each test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "servicebooks/xml/QueryEngines.h"
#include "servicebooks/xml/XmlBookTestSupport.h"

namespace {

using namespace XMLServiceBook;
using namespace xmlbook_test;
using nlohmann::json;

// One lookup item; the engines' lookups sit below the value's first child.
std::string Item(const std::string& name, const std::string& type, const std::string& lookups,
                 const std::string& versions = "") {
  // `versions` is pasted right behind the tag name, so it has to begin with a space.
  return "<lookup_item><name" + versions + ">" + name + "</name><value type='" + type + "'><lookups>" + lookups +
         "</lookups></value></lookup_item>";
}

// Points at an element below the capabilities node of that service: Cap("exchange", "A") finds the
// `value` attribute of A where service is 'exchange'.
std::string Cap(const std::string& service, const std::string& element) {
  return "<server_cap><service>" + service + "</service><element>" + element + "</element></server_cap>";
}

// Names an entry of the mailbox's "mailStore" object, whose text the tests give as hex.
std::string Store(const std::string& name) { return "<msgstore><name>" + name + "</name></msgstore>"; }

std::string DataTemplate(const std::string& items) {
  return "<ServiceBookData version='1'>" + items + "</ServiceBookData>";
}

class QueryEngineTest : public ::testing::Test {
 protected:
  // Engines registered by one test would otherwise still be there for the next.
  ~QueryEngineTest() override { QueryFactory::Instance().Reset(); }

  // The two engines of a build over the mailbox, as the engine sets them up.
  QueryMgmtEngine* Engines(Mailbox& mailbox) {
    QueryFactory& factory = QueryFactory::Instance();
    factory.Reset();
    auto store = std::make_unique<MSQueryEngine>(mailbox.connector(), MSQueryEngine::kMessageStore);
    auto capabilities = std::make_unique<MSQueryEngine>(mailbox.connector(), MSQueryEngine::kServerCapabilities);
    // Has to come before the move below, which leaves `store` null. The object itself stays where
    // it is, now owned by the factory.
    factory.SetTemplateSource(store.get());
    // The message store goes in first, and the first engine wins when both have a value for a
    // name.
    EXPECT_TRUE(factory.AddQueryEngine(std::move(store)));
    EXPECT_TRUE(factory.AddQueryEngine(std::move(capabilities)));
    return factory.GetQueryEngine();
  }

  ComScope com;
};

// The start version belongs to its range: "4" counts as 4.0 and takes A, 5.0 takes B, and 3.9 lies
// before both.
TEST_F(QueryEngineTest, TheServerVersionChoosesTheItem) {
  const std::string items =
      Item("MaxAttach", "integer", Cap("exchange", "A"), " tamber_start_version='4.0' tamber_end_version='5.0'") +
      Item("MaxAttach", "integer", Cap("exchange", "B"), " tamber_start_version='5.0'");
  Mailbox mailbox(json{{"dataTemplate", DataTemplate(items)},
                   {"capabilities",
                    "<caps><capabilities service='exchange'><A value='1'/><B value='2'/></capabilities></caps>"}});
  QueryMgmtEngine* engine = Engines(mailbox);
  ASSERT_TRUE(engine);
  struct Case {
    const char* version;
    int32_t value;  // 0: none
  } cases[] = {{"4.1", 1}, {"4", 1}, {"5.0", 2}, {"6.2", 2}, {"3.9", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    CapturedLog log;
    // Queueing succeeds for 3.9 too, because the name is known. That no item covers the version
    // shows up later, in the log and in GetValue.
    ASSERT_TRUE(engine->QueueRequest("MaxAttach", TemplateVersion(c.version)));
    engine->ExecuteQueuedRequests(7, 0);
    int32_t value = 0;
    EXPECT_EQ(engine->GetValue("MaxAttach", &value), c.value != 0);
    if (c.value) {
      EXPECT_EQ(value, c.value);
    } else {
      // The text names version 3.9, so another row with value 0 would need its own message here.
      EXPECT_EQ(log.LevelOf(u"No request for value MaxAttach covers the server version 3.9"), 3);
    }
  }
}

// Size has two items for the same engine, and the later one gives 42 where the earlier would give
// 5000. Both has a lookup for each engine: the capabilities would answer "5000", the store's text
// wins.
TEST_F(QueryEngineTest, TheLaterItemAndTheFirstEngineWin) {
  const std::string items = Item("Size", "integer", Cap("exchange", "A")) +
                            Item("Size", "integer", Cap("exchange", "B")) +
                            Item("Both", "string", Cap("exchange", "A") + Store("both"));
  Mailbox mailbox(json{{"dataTemplate", DataTemplate(items)},
                   {"capabilities",
                    "<capabilities service='exchange'><A value='5000'/><B value='42x'/></capabilities>"},
                   {"mailStore", {{"both", HexOfText("from the store")}}}});
  QueryMgmtEngine* engine = Engines(mailbox);
  ASSERT_TRUE(engine);
  ASSERT_TRUE(engine->QueueRequest("Size", TemplateVersion("4")));
  ASSERT_TRUE(engine->QueueRequest("Both", TemplateVersion("4")));
  // A name that no item defines is refused at once and adds nothing to the count below. Both
  // counts once, though two engines have a lookup for it.
  EXPECT_FALSE(engine->QueueRequest("Unknown", TemplateVersion("4")));
  EXPECT_EQ(engine->ExecuteQueuedRequests(7, 0), 2);
  int32_t size = 0;
  ASSERT_TRUE(engine->GetValue("Size", &size));
  EXPECT_EQ(size, 42);  // B, read as its leading digits
  std::string both;
  ASSERT_TRUE(engine->GetValue("Both", &both));
  EXPECT_EQ(both, "from the store");
}

// One item per type, each read back through the GetValue overloads for bytes, numbers and flags,
// including the pairs that do not convert.
TEST_F(QueryEngineTest, ResultsAreReadByType) {
  const std::string items = Item("Int", "integer", Cap("s", "I")) + Item("Text", "string", Cap("s", "T")) +
                            Item("Zero", "integer", Cap("s", "Z")) + Item("Big", "integer", Cap("s", "G")) +
                            Item("Hex", "hex", Cap("s", "H")) + Item("Flag", "boolean", Cap("s", "F"));
  Mailbox mailbox(json{{"dataTemplate", DataTemplate(items)},
                   {"capabilities",
                    "<capabilities service='s'><I value='256'/><T value='t'/><Z value='true'/>"
                    "<G value='16909060'/><H value='0A0b'/><F value='1'/></capabilities>"}});
  QueryMgmtEngine* engine = Engines(mailbox);
  ASSERT_TRUE(engine);
  for (const char* name : {"Int", "Text", "Zero", "Big", "Hex", "Flag"}) engine->QueueRequest(name, TemplateVersion("1"));
  EXPECT_EQ(engine->ExecuteQueuedRequests(0, 0), 6);
  ByteStream bytes;
  // Integers become big-endian bytes, as few as hold the number: 256 gives 01 00, 16909060
  // (0x01020304) gives four bytes, and zero still gives one.
  ASSERT_TRUE(engine->GetValue("Int", &bytes));
  EXPECT_EQ(BytesOf(bytes), Hex("0100"));
  // The stream is used again without a reset, so each read must leave none of the bytes from the
  // one before.
  ASSERT_TRUE(engine->GetValue("Zero", &bytes));
  EXPECT_EQ(BytesOf(bytes), Hex("00"));
  ASSERT_TRUE(engine->GetValue("Big", &bytes));
  EXPECT_EQ(BytesOf(bytes), Hex("01020304"));
  // The template's hex text mixes cases ("0A0b"), and both are accepted.
  ASSERT_TRUE(engine->GetValue("Hex", &bytes));
  EXPECT_EQ(BytesOf(bytes), Hex("0A0B"));
  // Starts at -1 so that the 0 expected for Zero at the end must have been written by GetValue.
  int32_t number = -1;
  // A string item converts neither to a number nor to bytes.
  EXPECT_FALSE(engine->GetValue("Text", &number));
  EXPECT_FALSE(engine->GetValue("Text", &bytes));
  uint8_t flag = 0;
  ASSERT_TRUE(engine->GetValue("Flag", &flag));
  EXPECT_EQ(flag, 1);
  // A flag is read from the boolean item, while the integer 256 is refused.
  EXPECT_FALSE(engine->GetValue("Int", &flag));
  ASSERT_TRUE(engine->GetValue("Zero", &number));
  EXPECT_EQ(number, 0);  // "true" has no leading digits
}

// Tells two misses apart: an engine that holds no results at all logs at level 1, while one that
// has results but not this name just returns false.
TEST_F(QueryEngineTest, GetValueWithoutAnyResultsIsLoudAndWithoutTheNameSilent) {
  Mailbox mailbox(json{{"dataTemplate", DataTemplate(Item("Int", "integer", Cap("s", "I")))},
                   {"capabilities", "<capabilities service='s'><I value='1'/></capabilities>"}});
  // Stands outside the factory and never executes, so it has no results. The expected message
  // shows that the default kind is server_cap.
  MSQueryEngine engine(mailbox.connector());
  {
    CapturedLog log;
    int32_t value = 0;
    EXPECT_FALSE(engine.GetValue("Int", &value));
    EXPECT_EQ(log.LevelOf(u"server_cap GetValue(int) called with no available results.  Service book creation will "
                          u"fail."),
              1);
  }
  QueryMgmtEngine* mgmt = Engines(mailbox);
  ASSERT_TRUE(mgmt);
  mgmt->QueueRequest("Int", TemplateVersion("1"));
  mgmt->ExecuteQueuedRequests(0, 0);
  // Opened after the queue has run, so messages from the execution cannot spoil the check for an
  // empty log.
  CapturedLog log;
  std::string text;
  // Asks the capabilities engine directly. Index 1 relies on Engines registering it second.
  EXPECT_FALSE(mgmt->Engines()[1]->GetValue("Other", &text));
  EXPECT_TRUE(log.Lines().empty());
}

// The service text of Evil holds a quote, a bracket and wildcards. It must be refused as a name,
// not pasted into the path; the element A with value 'x' is there to be found if the text did
// widen the search.
TEST_F(QueryEngineTest, TemplateTextNeverShapesThePathAndOneBadNodeCostsOnlyItsValue) {
  const std::string items = Item("Evil", "string", Cap("a\"]|//*", "A")) +
                            Item("NoValue", "string", Cap("s", "N")) + Item("Good", "string", Cap("s", "G"));
  Mailbox mailbox(json{{"dataTemplate", DataTemplate(items)},
                   {"capabilities", "<capabilities service='s'><N/><G value='fine'/><A value='x'/></capabilities>"}});
  QueryMgmtEngine* engine = Engines(mailbox);
  ASSERT_TRUE(engine);
  for (const char* name : {"Evil", "NoValue", "Good"}) engine->QueueRequest(name, TemplateVersion("1"));
  CapturedLog log;
  // Just Good resolves. The two bad items are logged and do not stop the rest.
  EXPECT_EQ(engine->ExecuteQueuedRequests(0, 0), 1);
  std::string text;
  EXPECT_FALSE(engine->GetValue("Evil", &text));
  EXPECT_FALSE(engine->GetValue("NoValue", &text));
  ASSERT_TRUE(engine->GetValue("Good", &text));
  EXPECT_EQ(text, "fine");
  EXPECT_EQ(log.LevelOf(u"of value Evil is not a plain XML name"), 2);
  EXPECT_EQ(log.LevelOf(u"Capabilities node of value NoValue has no 'value' attribute"), 2);
}

// This mailbox has no "capabilities" entry, so the engine as a whole fails: the count is 0 and the
// log names the engine, not the value.
TEST_F(QueryEngineTest, ExecutionFailsWithoutTheServersData) {
  Mailbox mailbox(json{{"dataTemplate", DataTemplate(Item("Int", "integer", Cap("s", "I")))}});
  QueryMgmtEngine* engine = Engines(mailbox);
  ASSERT_TRUE(engine);
  engine->QueueRequest("Int", TemplateVersion("1"));
  CapturedLog log;
  EXPECT_EQ(engine->ExecuteQueuedRequests(0, 0), 0);
  EXPECT_EQ(log.LevelOf(u"QueryMgmtEngine::ExecuteQueuedRequests - Error during execution of requests to query engine "
                        u"[server_cap]."),
            2);
}

// A source whose data template a test sets, and an engine that counts what
// the factory tells it.
class TextSource : public ServicebookTemplateSource {
 public:
  bool GetDataTemplate(std::string* out) override {
    // Empty text plays a source that has no data template, which is how the first calls of the
    // next tests can get null.
    if (text.empty()) return false;
    *out = text;
    return true;
  }
  // The lists stay untouched, since these tests ask for the data template alone.
  void GetTemplates(TemplateList*, int32_t) override {}
  void GetTemplates(TemplateList*) override {}
  void GetTemplates(int32_t, TemplateList*) override {}
  std::string text;
};

// The factory owns the engine once it is added, so the count lives in the test and is reached
// through a pointer. SetupValue is the one place that changes it.
class CountingEngine : public QueryEngineInterfaceImpl {
 public:
  explicit CountingEngine(std::string name, int* setups) : name_(std::move(name)), setups_(setups) {}
  std::string GetName() override { return name_; }
  void SetupValue(const Node&, const std::string& value, const std::string&, std::unique_ptr<TemplateVersion>,
                  std::unique_ptr<TemplateVersion>) override {
    ++*setups_;
    // Names pile up over repeated parses and are not cleared, which the test of GetValueNames
    // below makes use of.
    names_.push_back(value);
  }
  bool QueueRequest(const std::string&, const TemplateVersion&) override { return true; }
  int32_t ExecuteQueuedRequests(int32_t, int32_t) override { return 0; }
  std::vector<std::string> GetValueNames() override { return names_; }

 private:
  std::string name_;
  int* setups_;
  std::vector<std::string> names_;
};

// Each rise of `setups` stands for one parse, because the template holds a single item.
TEST_F(QueryEngineTest, AnUnchangedDataTemplateIsParsedOnceUntilCleared) {
  QueryFactory& factory = QueryFactory::Instance();
  factory.Reset();
  TextSource source;
  int setups = 0;
  // Null is the answer until an engine, a source and a template text are all there. The three
  // checks add them one at a time.
  EXPECT_EQ(factory.GetQueryEngine(), nullptr);  // nothing registered
  ASSERT_TRUE(factory.AddQueryEngine(std::make_unique<CountingEngine>("server_cap", &setups)));
  EXPECT_EQ(factory.GetQueryEngine(), nullptr);  // no source
  factory.SetTemplateSource(&source);
  EXPECT_EQ(factory.GetQueryEngine(), nullptr);  // no data template
  source.text = DataTemplate(Item("A", "string", Cap("s", "A")));
  ASSERT_NE(factory.GetQueryEngine(), nullptr);
  // The second call sees the same text and must not parse again, so the count stays at 1.
  ASSERT_NE(factory.GetQueryEngine(), nullptr);
  EXPECT_EQ(setups, 1);
  // Clearing makes the factory forget the text it parsed, so the same text is parsed once more.
  factory.ClearDataTemplate();
  ASSERT_NE(factory.GetQueryEngine(), nullptr);
  EXPECT_EQ(setups, 2);
  // A changed text is enough for a new parse, with no clearing in between.
  source.text = DataTemplate(Item("B", "string", Cap("s", "B")));
  QueryMgmtEngine* engine = factory.GetQueryEngine();
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(setups, 3);
  // A was set up twice and B once, yet each name is listed once. A also stays known although the
  // newest template no longer has it.
  EXPECT_EQ(engine->GetValueNames(), (std::vector<std::string>{"A", "B"}));

  // A replacing engine of the same name takes over its index entries.
  int otherSetups = 0;
  ASSERT_TRUE(factory.AddQueryEngine(std::make_unique<CountingEngine>("server_cap", &otherSetups)));
  EXPECT_EQ(factory.GetQueryEngine()->Engines().size(), 1u);
}

// A template that cannot be used as a whole and one with faulty items are tried in turn. Neither
// makes GetQueryEngine return null.
TEST_F(QueryEngineTest, ABrokenDataTemplateIsLoggedAndItsItemsGoOn) {
  QueryFactory& factory = QueryFactory::Instance();
  factory.Reset();
  TextSource source;
  int setups = 0;
  factory.SetTemplateSource(&source);
  factory.AddQueryEngine(std::make_unique<CountingEngine>("server_cap", &setups));
  {
    // A root of version 2 counts as a failed load.
    source.text = "<ServiceBookData version='2'/>";
    CapturedLog log;
    EXPECT_NE(factory.GetQueryEngine(), nullptr);  // the source answered
    EXPECT_EQ(log.LevelOf(u"QueryFactory::ParseXML - XML Data from data template failed to load."), 2);
  }
  // Four items each lack one thing: name, value, type, and the lookups below the value. The fifth
  // is whole and shows that parsing goes on. The wrapper is called l here and lookups in Item, and
  // what it holds is found either way.
  source.text = DataTemplate("<lookup_item><value type='string'><l><server_cap/></l></value></lookup_item>"
                             "<lookup_item><name>N</name></lookup_item>"
                             "<lookup_item><name>T</name><value><l><server_cap/></l></value></lookup_item>"
                             "<lookup_item><name>E</name><value type='string'/></lookup_item>" +
                             Item("Fine", "string", Cap("s", "F")));
  CapturedLog log;
  ASSERT_NE(factory.GetQueryEngine(), nullptr);
  EXPECT_EQ(log.LevelOf(u"Missing <name> tag within data template."), 2);
  EXPECT_EQ(log.LevelOf(u"Missing <value> tag within XML Data template."), 2);
  EXPECT_EQ(log.LevelOf(u"QueryFactory::GetTypeAttribute - Missing type attribute from XML node [<value>"), 2);
  EXPECT_EQ(log.LevelOf(u"QueryFactory::SetupLookupType - Error during parsing of data template."), 2);
  EXPECT_EQ(setups, 3);  // no name, no type, and the fine one
}

}  // namespace
