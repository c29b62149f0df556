/*
 * Checks the bytes that SBBuilder makes from XML templates. Small helpers write the template text,
 * One wraps fields into a single template and builds it, and Book puts the expected fields into
 * their frame. The encoder tests look at single fields, the parser tests at what a faulty or
 * unresolved field costs, and the flow tests at the choice of books, the query passes and the
 * output stream. Empty output means that no book was written, while A0 00 is a book without
 * fields, and the tests rely on that difference.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "servicebooks/xml/ServiceBookText.h"
#include "servicebooks/xml/XmlBookBuilderFixture.h"

namespace {

using namespace XMLServiceBook;
using namespace xmlbook_test;

// For a query without an answer, an oversized lte value or an incomplete conditional, this choice
// sets the price: a required field takes its book with it, an optional one just disappears.
const std::string kRequired = "required='true'";
const std::string kOptional = "required='false'";

// A0, the length, the book.
Bytes Book(const Bytes& book) {
  Bytes bytes = {0xA0};
  // Lengths are 7-bit groups, highest first: 200 gives 0x80 | 1 = 81 and then 48. Two groups reach
  // 16383, so expected books must stay below 16384 bytes.
  if (book.size() >= 128) bytes.push_back(static_cast<uint8_t>(0x80 | (book.size() >> 7)));
  bytes.push_back(static_cast<uint8_t>(book.size() & 0x7F));
  bytes.insert(bytes.end(), book.begin(), book.end());
  return bytes;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Tests pass "-" as the tag for a field that has none, as the operands of computed and conditional
// values do.
std::string Static(const std::string& attributes, const std::string& tag, const std::string& type,
                   const std::string& text) {
  return Field(attributes, tag, "static", Value(type, text));
}

// The tag is fixed at 20, so expected bytes of a computed field begin with 20.
std::string Computed(const std::string& attributes, const std::string& operands) {
  return Field(kRequired, "20", "computed", "<value><computed " + attributes + ">" + operands + "</computed></value>");
}

std::string Conditional(const std::string& compare, const std::string& operands, const std::string& results,
                        const std::string& attributes = kRequired) {
  return Field(attributes, "30", "conditional",
               "<value><conditional><condition compare_type='" + compare + "'>" + operands + "</condition>" + results +
                   "</conditional></value>");
}

// The tag 01 given here does not reach the output. The chosen value is written under the
// conditional's own tag: "yes" comes out as 30 03 79 65 73.
std::string Results(const std::string& whenTrue, const std::string& whenFalse) {
  return "<true_result>" + Static(kRequired, "01", "string", whenTrue) + "</true_result><false_result>" +
         Static(kRequired, "01", "string", whenFalse) + "</false_result>";
}

class EncoderTest : public BuilderFixture {
 protected:
  // The bytes of one book holding the fields.
  Bytes One(const std::string& fields, const std::string& mailStore = "exchange") {
    // Replaces the whole template list, so calls within one test do not add up.
    source.templates = {Template(fields)};
    return Build(mailStore);
  }
};

// Covers the three encodings. The default writes tag, length, value (08 05 and the text), lte
// writes a 16-bit big-endian length before the tag (00 05 08), and raw writes the value alone.
// Integers take four big-endian bytes.
TEST_F(EncoderTest, GoldenFieldBytes) {
  // Each of the two fields takes three bytes, so the plain list is 6 long. With values_version and
  // terminate it is 1 + 6 + 1 = 8, the version in front and 00 at the end.
  const std::string two = Static(kRequired, "01", "boolean", "true") + Static(kRequired, "02", "boolean", "true");
  // In the computed rows the shorter operand is padded to the longer one's length, in front for
  // prefix and behind for suffix. With "or" the pad is 00: 0102 | 0010 = 0112 against 0102 | 1000
  // = 1102. With "and" it is FF: FF0F & FFF0 = FF00. The given pad '1FF' is cut to FF: FFF0 ^ 0F0F
  // = F0FF.
  struct Case {
    std::string fields;
    // Content without the frame. A row with Hex("") therefore expects an empty book, A0 00: the
    // field wrote nothing although it is required, and the book was kept.
    Bytes book;
  } cases[] = {
      {Static(kRequired, "08", "string", "CMIME"), Hex("0805434D494D45")},
      {Static(kRequired + " encoding='lte'", "0x08", "string", "CMIME"), Hex("000508434D494D45")},
      {Static(kRequired + " encoding='raw'", "08", "string", "CMIME"), Hex("434D494D45")},
      {Static(kRequired, "0A", "integer", "1"), Hex("0A0400000001")},
      {Static(kRequired + " encoding='lte'", "0A", "integer", "1"), Hex("00040A00000001")},
      {Static(kRequired, "0B", "boolean", "true"), Hex("0B0101")},
      {Static(kRequired + " encoding='raw'", "0B", "boolean", "1"), Hex("01")},
      {Static(kRequired, "0C", "hex", "A1B2"), Hex("0C02A1B2")},
      {Static(kRequired, "0C", "integer", "12a"), Hex("")},  // kept with no value, writes nothing
      {Field(kRequired, "10", "list", "<values values_version='2' terminate='true'>" + two + "</values>"),
       Hex("1008020101010201010" "0")},
      {Field(kRequired, "10", "list", "<values>" + two + "</values>"), Hex("1006010101020101")},
      {Computed("type='hex' operation='or' mode='prefix'",
                Static(kRequired, "-", "hex", "0102") + Static(kRequired, "-", "hex", "10")),
       Hex("20020112")},
      {Computed("type='hex' operation='or' mode='suffix'",
                Static(kRequired, "-", "hex", "0102") + Static(kRequired, "-", "hex", "10")),
       Hex("20021102")},
      {Computed("type='hex' operation='and' mode='prefix'",
                Static(kRequired, "-", "hex", "FF0F") + Static(kRequired, "-", "hex", "F0")),
       Hex("2002FF00")},
      {Computed("type='hex' operation='xor' mode='prefix' byte='1FF'",
                Static(kRequired, "-", "hex", "F0") + Static(kRequired, "-", "hex", "0F0F")),
       Hex("2002F0FF")},
      {Computed("type='hex' operation='and' mode='prefix'",
                Static(kRequired, "-", "hex", "0F") + Static(kRequired, "-", "hex", "F0F0")),
       Hex("2002F000")},  // the default pad 0xFF keeps the longer operand's extra byte
      {Conditional("eq", Static(kRequired, "-", "string", "a") + Static(kRequired, "-", "string", "a"),
                   Results("yes", "no")),
       Hex("3003796573")},
      {Conditional("gt", Static(kRequired, "-", "integer", "1") + Static(kRequired, "-", "integer", "2"),
                   Results("yes", "no")),
       Hex("30026E6F")},
      {Field(kRequired, "05", "internal", Value("integer", "UserID")), Hex("0504000004D2")},
      {Field(kRequired, "05", "internal", Value("integer", "Other")), Hex("")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields);
    EXPECT_EQ(One(c.fields), Book(c.book));
  }
}

TEST_F(EncoderTest, ABookOf200BytesHasATwoByteLength) {
  // Raw encoding adds no tag or length, so 198 + 2 bytes make a book of exactly 200. With A0 and
  // two length bytes the output is 203.
  const std::string text(198, 'x');
  const Bytes bytes = One(Static(kRequired + " encoding='raw'", "01", "string", text) +
                          Static(kRequired + " encoding='raw'", "01", "hex", "0102"));
  ASSERT_EQ(bytes.size(), 203u);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 3), Hex("A08148"));
}

// The lte length has 16 bits, so 65535 bytes still fit and 70000 do not.
TEST_F(EncoderTest, AnLteValuePastSixteenBitsIsNotWritten) {
  const std::string big(70000, 'x');
  {
    CapturedLog log;
    // The oversized field is optional, so it is left out and the field after it is still written.
    EXPECT_EQ(One(Static(kOptional + " encoding='lte'", "01", "string", big) + Static(kRequired, "02", "integer", "1")),
              Book(Hex("020400000001")));
    EXPECT_EQ(log.LevelOf(u"Value of 70000 bytes for tag [1] does not fit a 16-bit length"), 2);
  }
  EXPECT_EQ(One(Static(kRequired + " encoding='lte'", "01", "string", big)), Bytes());  // a required one drops its book
  // The book holds 2 length bytes, the tag and 65535 bytes of text, 65538 in all. That needs three
  // length groups, which with A0 make the 4. Book cannot frame this size, so just the size is
  // compared.
  EXPECT_EQ(One(Static(kRequired + " encoding='lte'", "01", "string", std::string(65535, 'y'))).size(),
            4u + 3 + 65535);
}

// Either fault leaves the field without a value, and the book stays, empty, even though the field
// is required.
TEST_F(EncoderTest, ComputedOperandsMustBeByteStrings) {
  CapturedLog log;
  EXPECT_EQ(One(Computed("type='hex' operation='or' mode='prefix'",
                         Static(kRequired, "-", "hex", "01") + Static(kRequired, "-", "string", "x"))),
            Book({}));
  EXPECT_EQ(log.LevelOf(u"Operand of a computed value is not a byte string"), 2);
  EXPECT_EQ(One(Computed("type='string' operation='or' mode='prefix'", Static(kRequired, "-", "hex", "01"))), Book({}));
}

// Adds nothing of its own; it inherits One and gives the parser tests their own group name.
class ParserTest : public EncoderTest {};

TEST_F(ParserTest, TemplateCases) {
  // Serves as a witness behind the field under test: if its bytes come out, the fault cost one
  // field, and if the output is empty, it cost the book.
  const std::string cmime = Static(kRequired, "08", "string", "CMIME");
  const Bytes cmimeBytes = Hex("0805434D494D45");
  // The rows set apart what is forgiven and what is not. An unknown source with a tag loses its
  // field, a missing tag is written as FF and an unknown encoding falls back to the default. A bad
  // `required`, a missing source, or a computed value without type or operation drops the book.
  struct Case {
    const char* name;
    std::string fields;
    // Matched without regard to case: "Exchange" accepts a field marked 'exchange', while "notes"
    // skips it. A field marked 'all' is written for "gathra" too.
    std::string mailStore;
    Bytes output;  // empty: the book is dropped
  } cases[] = {
      {"maybe drops", Static("required='maybe'", "01", "string", "a") + cmime, "exchange", {}},
      {"exchange on notes", Static(kRequired + " mailstore='exchange'", "01", "string", "a") + cmime, "notes",
       Book(cmimeBytes)},
      {"exchange on exchange", Static(kRequired + " mailstore='exchange'", "01", "string", "a"), "Exchange",
       Book(Hex("010161"))},
      {"all everywhere", Static(kRequired + " mailstore='all'", "01", "string", "a"), "gathra", Book(Hex("010161"))},
      {"unknown on unknown", Static(kRequired + " mailstore='lotus'", "01", "string", "a"), "other",
       Book(Hex("010161"))},
      {"no tag", Static(kRequired, "-", "string", "a"), "exchange", Book(Hex("FF0161"))},
      {"unknown source with tag", Field(kRequired, "01", "magic", Value("string", "a")) + cmime, "exchange",
       Book(cmimeBytes)},
      {"unknown source without tag", Field(kRequired, "-", "magic", Value("string", "a")) + cmime, "exchange", {}},
      {"no source", Field(kRequired, "01", "-", Value("string", "a")) + cmime, "exchange", {}},
      {"computed without type", Field(kRequired, "01", "computed", "<value><computed operation='or'/></value>"),
       "exchange", {}},
      {"computed without operation", Field(kRequired, "01", "computed", "<value><computed type='hex'/></value>"),
       "exchange", {}},
      {"bad encoding keeps tle", Static(kRequired + " encoding='zip'", "01", "string", "a"), "exchange",
       Book(Hex("010161"))},
      {"list without values", Field(kRequired, "01", "list", "") + cmime, "exchange", Book(Concat({Hex("0100"), cmimeBytes}))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(One(c.fields, c.mailStore), c.output);
  }
}

TEST_F(ParserTest, WarningsNameWhatIsMissing) {
  {
    CapturedLog log;
    // The version is not supported, so the content ID is not written, but the book's empty frame
    // still is.
    source.templates = {"<a><ServiceBookApp version='5'>" + ContentId("X") + "<more/></ServiceBookApp></a>"};
    EXPECT_EQ(Build(), Hex("A000"));  // still one, empty, book
    // The message quotes the start of the template and breaks off inside a closing tag, so a
    // change to the text that ContentId makes changes this expectation too.
    EXPECT_EQ(log.LevelOf(u"SBBuilder::ParseServiceBookApplication - Template for service book using unsupported "
                          u"version.  Service book may not be generated. [<ServiceBookApp version='5'><Content_ID "
                          u"required='true'><tag>08</tag><source>static</source><value type='string'>X</value></"
                          u"Content_ID]"),
              3);
  }
  {
    CapturedLog log;
    // A missing `required` is logged and the field is still written, unlike the value 'maybe' in
    // the table above, which drops the book.
    EXPECT_EQ(One(Static("", "01", "string", "a")), Book(Hex("010161")));
    EXPECT_EQ(log.LevelOf(u"ProcessCommonAttributes - Item node in Service Book definition is missing the 'required' "
                          u"attribute.Attempting to continue.  May cause portion of service book to fail. [xml=<item>"),
              2);
  }
  {
    CapturedLog log;
    // The tag is read as hex and logged in decimal: 0x11 appears as 17.
    EXPECT_EQ(One(Field(kRequired, "0x11", "magic", "")), Book({}));
    EXPECT_EQ(log.LevelOf(u"SBBuilder::ProcessSBAppTemplate - Failed to complete value processing for tag [17]."), 2);
  }
  {
    CapturedLog log;
    // An empty tag element is written as FF, like a missing one, and is logged.
    EXPECT_EQ(One(Static(kRequired, "", "string", "a")), Book(Hex("FF0161")));
    EXPECT_EQ(log.LevelOf(u"TAG element within XML service book definition missing required value."), 2);
  }
}

TEST_F(ParserTest, QueryFieldsQueueThroughTheEngines) {
  // Declared names can be queued, and just those with a Give have a value. That makes three
  // states: Known resolves, Missing is queued but has no result, and Nobody cannot be queued.
  Declare({"Known", "Missing"});
  Give("Known", [] {
    TypedValue v(kStringType);
    v.SetText("k");
    return v;
  }());
  const std::string known = Field(kRequired, "01", "query", Value("string", "Known"));
  struct Case {
    const char* name;
    // Nobody and Missing cost the same: the book if the field is required, the field alone if it
    // is optional. In the last row the missing operand is optional, but the conditional around it
    // is required, so the book goes.
    std::string fields;
    Bytes output;
  } cases[] = {
      {"resolved", known, Book(Hex("01016B"))},
      {"unknown and required", known + Field(kRequired, "02", "query", Value("string", "Nobody")), {}},
      {"unknown and optional", known + Field(kOptional, "02", "query", Value("string", "Nobody")),
       Book(Hex("01016B"))},
      {"unresolved and required", known + Field(kRequired, "02", "query", Value("string", "Missing")), {}},
      {"unresolved and optional", known + Field(kOptional, "02", "query", Value("string", "Missing")),
       Book(Hex("01016B"))},
      {"in a list", Field(kRequired, "10", "list", "<values>" + known + "</values>"), Book(Hex("100301016B"))},
      {"as an operand", Conditional("eq", known + Static(kRequired, "-", "string", "k"), Results("y", "n")),
       Book(Hex("300179"))},
      {"missing operand", Conditional("eq", Field(kOptional, "-", "query", Value("string", "Missing")) + known,
                                      Results("y", "n")),
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(One(c.fields), c.output);
  }
}

// One operand, or one result, is not enough. With an optional conditional the CMIME field behind
// it survives; with a required one the book is dropped.
TEST_F(ParserTest, AnIncompleteConditionalIsRefused) {
  const std::string one = Static(kRequired, "-", "string", "a");
  const std::string cmime = Static(kRequired, "08", "string", "CMIME");
  CapturedLog log;
  EXPECT_EQ(One(Conditional("eq", one, Results("y", "n"), kOptional) + cmime), Book(Hex("0805434D494D45")));
  EXPECT_EQ(One(Conditional("eq", one + one, "<true_result>" + one + "</true_result>", kOptional) + cmime),
            Book(Hex("0805434D494D45")));
  EXPECT_EQ(One(Conditional("eq", one, Results("y", "n"), kRequired) + cmime), Bytes());
  // One message for each of the three builds.
  EXPECT_EQ(log.Count(u"Conditional value needs two operands and both results"), 3u);
}

// The compare type is left out here and the operands are equal, so a silent fallback to "eq" would
// give y. The expected 6E is n.
TEST_F(ParserTest, AnUnknownCompareTypeTakesTheFalseResult) {
  const std::string one = Static(kRequired, "-", "string", "a");
  CapturedLog log;
  EXPECT_EQ(One(Field(kRequired, "30", "conditional",
                      "<value><conditional><condition>" + one + one + "</condition>" + Results("y", "n") +
                          "</conditional></value>")),
            Book(Hex("30016E")));
  EXPECT_EQ(log.LevelOf(u"Missing compare type in conditional node."), 2);
}

class BuildFlowTest : public BuilderFixture {};

// With no templates, or with a set that picks none of them, the queries are not run at all.
TEST_F(BuildFlowTest, NothingToBuildAsksNothing) {
  EXPECT_EQ(Build(), Bytes());
  source.templates = {Template(ContentId("CMIME"))};
  const ContentIdSet none = {"OTHER"};
  EXPECT_EQ(Build("exchange", nullptr, nullptr, &none), Bytes());
  EXPECT_EQ(executions, 0);
}

// The last argument of Build picks books by content ID and the one before it shuts them out. The
// same set is used in both places, so the second build gives exactly the books that the first left
// out.
TEST_F(BuildFlowTest, SetsChooseTheBooksAndOnePassServesThemAll) {
  Declare({"Name"});
  Give("Name", [] {
    TypedValue v(kStringType);
    v.SetText("n");
    return v;
  }());
  const std::string query = Field(kRequired, "01", "query", Value("string", "Name"));
  source.templates = {Template(ContentId("CMIME") + query), Template(ContentId("CICAL") + query),
                      Template(ContentId("SYNC") + query)};
  // The two literals join into one string: the content ID field, then the query result under tag
  // 01.
  const Bytes cmime = Book(Hex("0805434D494D45" "01016E"));
  const Bytes cical = Book(Hex("0805434943414C" "01016E"));
  const Bytes sync = Book(Hex("080453594E43" "01016E"));

  const ContentIdSet onlyCmime = {"CMIME"};
  std::vector<std::string> services;
  EXPECT_EQ(Build("exchange", &services, nullptr, &onlyCmime), cmime);
  EXPECT_EQ(services, (std::vector<std::string>{"CMIME"}));
  EXPECT_EQ(executions, 1);

  // Emptied so that the second expectation holds the names of the second build alone.
  services.clear();
  CapturedLog log;
  EXPECT_EQ(Build("exchange", &services, &onlyCmime, nullptr), Concat({cical, sync}));
  EXPECT_EQ(services, (std::vector<std::string>{"CICAL", "SYNC"}));
  EXPECT_EQ(executions, 2);  // one pass for both books
  // Shut-out books and the list of built ones are both logged at level 4, the latter with its
  // names in template order.
  EXPECT_EQ(log.LevelOf(u"SBBuilder::BuildServiceBooks - XML service book excluded CMIME"), 4);
  EXPECT_EQ(log.LevelOf(u"XML service books generated for userId=1234 for service(s): CICAL, SYNC"), 4);
}

// The book that fails stands between two good ones, which shows that neither the earlier nor the
// later one is lost. Its name is also missing from the services.
TEST_F(BuildFlowTest, AMissingRequiredValueDropsOnlyItsBook) {
  Declare({"Missing"});
  source.templates = {Template(ContentId("CMIME")),
                      Template(ContentId("CICAL") + Field(kRequired, "01", "query", Value("string", "Missing"))),
                      Template(ContentId("SYNC"))};
  std::vector<std::string> services;
  CapturedLog log;
  EXPECT_EQ(Build("exchange", &services),
            Concat({Book(Hex("0805434D494D45")), Book(Hex("080453594E43"))}));
  EXPECT_EQ(services, (std::vector<std::string>{"CMIME", "SYNC"}));
  EXPECT_EQ(log.LevelOf(u"SBBuilder::ProcessQueriesInSBElement - Value [Missing] required for service book generation "
                        u"is not available."),
            2);
}

// The book is written as usual, but a service name needs a text under tag 08, so the integer 5
// adds none.
TEST_F(BuildFlowTest, ATagEightFieldThatIsNoTextGeneratesNoService) {
  source.templates = {Template(Static(kRequired, "08", "integer", "5"))};
  std::vector<std::string> services;
  EXPECT_EQ(Build("exchange", &services), Book(Hex("080400000005")));
  EXPECT_TRUE(services.empty());
}

TEST_F(BuildFlowTest, WithoutAQueryEngineNoBookIsBuilt) {
  // Takes away the engines that the fixture had set up, so GetQueryEngine has nothing to give.
  QueryFactory::Instance().Reset();
  source.templates = {Template(ContentId("CMIME"))};
  CapturedLog log;
  EXPECT_EQ(Build(), Bytes());
  EXPECT_EQ(log.LevelOf(u"SBBuilder::BuildServiceBooks - No query engine is available."), 2);
  SBBuilder builder(1, 0, "4", "exchange");
  // Called directly, the parser answers with an empty list and not with null.
  std::unique_ptr<ElementList> list = builder.ParseServiceBookApplication(Template(ContentId("CMIME")));
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());
}

TEST_F(BuildFlowTest, TheOutputIsWrittenFromItsPosition) {
  source.templates = {Template(ContentId("A"))};
  SBBuilder builder(1, 0, "4", "exchange");
  ByteStream out;
  // Leaves the stream at position 1, so the book has to be written behind this byte and not over
  // it.
  out.WriteByte(0x55);
  std::vector<std::string> services;
  builder.BuildServiceBooks(&out, &services, nullptr, nullptr);
  // The position is back at 0 after the build, so a reader starts with the byte that was there
  // before the book.
  EXPECT_EQ(out.Position(), 0);
  EXPECT_EQ(BytesOf(out), Concat({Hex("55"), Book(Hex("080141"))}));
}

}  // namespace
