/*
 * Runs the value layer of the XML service books against tables of inputs: version comparison, the
 * choice of an element in a document, text conversion, value comparison and copying. Most tests
 * loop over a local table, with the row named in the failure output. Where a logged line matters,
 * a CapturedLog is made just before the call and asked just after it, because the first question
 * ends the capture. The document tests share a fixture, since the parser choice they change
 * outlives a single load.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/msxml/MsXml.h"
#include "servicebooks/xml/ServiceBookDocument.h"
#include "servicebooks/xml/ServiceBookText.h"
#include "servicebooks/xml/ServiceBookValues.h"
#include "servicebooks/xml/XmlBookTestSupport.h"

namespace {

using namespace XMLServiceBook;
using namespace xmlbook_test;

// Parts compare as numbers, and missing parts count as zero, so "4" equals "4.0.0" and "10" is
// above "9". A part that is not a number is dropped ("4.x.1" is 4.1), while an empty part stays as
// zero ("4..1" is 4.0.1). In a signed 32-bit number 4294967295 would wrap to -1 and sort below 1.
TEST(TemplateVersionTest, ComparesNumbersNotTextAndIgnoresTrailingZeros) {
  struct Case {
    const char* left;
    const char* right;
    int order;  // -1 left < right, 0 equal, 1 left > right
  } cases[] = {
      {"4.0", "4", 0},     {"4", "4.0.0", 0},     {"4.0.1", "4", 1},  {"10", "9", 1},
      {"4.x.1", "4.1", 0}, {"4..1", "4.0.1", 0}, {"", "0", 0},       {"3.9", "4.0", -1},
      {"4294967295", "1", 1},  // unsigned, not signed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.left) + " vs " + c.right);
    const TemplateVersion a(c.left), b(c.right);
    EXPECT_EQ(a == b, c.order == 0);
    EXPECT_EQ(a < b, c.order < 0);
    EXPECT_EQ(a > b, c.order > 0);
    EXPECT_EQ(a <= b, c.order <= 0);
    EXPECT_EQ(a >= b, c.order >= 0);
  }
  EXPECT_EQ(TemplateVersion("4.x.1").Text(), "4.1");
  // The cast gives the null its const char* type; a null text yields an empty number list.
  EXPECT_TRUE(TemplateVersion(static_cast<const char*>(nullptr)).Numbers().empty());
}

class LoadDocumentTest : public ::testing::Test {
 protected:
  // The destructor body runs before the member com is destroyed, so the parser choice is reset
  // while COM is still initialized, and the next test starts from the default.
  ~LoadDocumentTest() override { ResetMSXMLVersionForTesting(); }
  // The "id" of the chosen element, "none" without one.
  static std::string Chosen(const std::string& body) {
    const std::string text = "<r>" + body + "</r>";
    // The limit is always version 4 here. The pointer is local, so the element is released before
    // the fixture's COM scope ends.
    qorXML::qi_ptr<qorXML::xmlElement> root = LoadXMLDocument(text, "ServiceBookApp", TemplateVersion("4"));
    if (!root) return "none";
    return Dom::Narrow(root->getAttribute(qorXML::QORString("id")));
  }
  ComScope com;
};

TEST_F(LoadDocumentTest, ChoosesTheHighestSupportedVersionFirstAmongEquals) {
  const std::string v3 = "<ServiceBookApp id='a' version='3'/>";
  const std::string v4 = "<ServiceBookApp id='b' version='4.0'/>";
  const std::string v5 = "<ServiceBookApp id='c' version='5'/>";
  const std::string v4again = "<x><ServiceBookApp id='d' version='4'/></x>";
  EXPECT_EQ(Chosen(v3 + v4), "b");
  EXPECT_EQ(Chosen(v4 + v3), "b");
  // Version 5 is above the limit of 4, so it is passed over rather than winning as the highest.
  EXPECT_EQ(Chosen(v4 + v5), "b");
  EXPECT_EQ(Chosen(v5), "none");
  // "4.0" and "4" are equal versions, so the earlier element stays chosen.
  EXPECT_EQ(Chosen(v4 + v4again), "b");
  EXPECT_EQ(Chosen("<ServiceBookApp id='e'/>"), "none");
  // An element without a version is never chosen, but it does not stop a later one from being
  // found.
  EXPECT_EQ(Chosen("<ServiceBookApp id='e'/>" + v3), "a");
}

TEST_F(LoadDocumentTest, ABrokenTextIsLoggedWithTheParsersReason) {
  CapturedLog log;
  EXPECT_FALSE(LoadXMLDocument("<ServiceBookApp version='1'>", "ServiceBookApp", TemplateVersion("4")));
  // Only the start of the message is matched, because the parser's own reason follows the quote.
  EXPECT_EQ(log.LevelOf(u"LoadXMLDocument - failed to load the XML data required due to reason '"), 1);
}

TEST_F(LoadDocumentTest, EveryParserChoiceLoads) {
  struct Case {
    int n;
    bool answer;
    const CLSID* chosen;
  } cases[] = {{3, true, &win::CLSID_DOMDocument30},
               {4, true, &win::CLSID_DOMDocument40},
               {6, true, &win::CLSID_DOMDocument60},
               {1, true, &win::CLSID_DOMDocument},
               {5, false, &win::CLSID_DOMDocument}};
  // Holds only while no choice has been made, which the fixture's reset ensures for whichever test
  // ran before.
  EXPECT_EQ(ChosenDocumentClass(), win::CLSID_DOMDocument60);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    // The number 5 is refused, and the class afterwards is the one that 1 had set; a load still
    // works with it.
    EXPECT_EQ(SetMSXMLVersion(c.n), c.answer);
    EXPECT_EQ(ChosenDocumentClass(), *c.chosen);
    EXPECT_EQ(Chosen("<ServiceBookApp id='x' version='1'/>"), "x");
  }
}

TEST(HexTextTest, ConvertsPairsAndAnOddLeadingDigit) {
  {
    // Each case has its own block and capture, because a capture takes no more lines once LevelOf
    // has been called.
    CapturedLog log;
    std::unique_ptr<ByteStream> stream = ConvertHexStringToStream("0A1");
    ASSERT_TRUE(stream);
    // With three digits the first stands alone: "0" becomes 00, then "A1" becomes A1. The text
    // still converts, with a log line at level 3.
    EXPECT_EQ(BytesOf(*stream), Hex("00A1"));
    EXPECT_EQ(log.LevelOf(u"ConvertHexStringToStream - Possibly incomplete hex string"), 3);
  }
  {
    CapturedLog log;
    // A bad pair fails the whole conversion and is quoted in the message. In "G01" below the bad
    // digit is the lone leading one, which has a message of its own.
    EXPECT_FALSE(ConvertHexStringToStream("0G"));
    EXPECT_EQ(log.LevelOf(u"ConvertHexStringToStream - Badly formatted hex string at 0G"), 3);
  }
  {
    CapturedLog log;
    EXPECT_FALSE(ConvertHexStringToStream("G01"));
    EXPECT_EQ(log.LevelOf(u"Incorrectly formatted hex string"), 3);
  }
  EXPECT_FALSE(ConvertHexStringToStream(""));
  EXPECT_FALSE(ConvertHexStringToStream(nullptr));
  std::unique_ptr<ByteStream> stream = ConvertHexStringToStream("ff00Fe");
  ASSERT_TRUE(stream);
  EXPECT_EQ(BytesOf(*stream), Hex("FF00FE"));
}

// Both ends of the 32-bit range, 2147483647 and -2147483648, are refused as integers, while an
// empty text converts to 0. A sign needs digits after it, and booleans take only the exact "true",
// "false", "1" and "0" among these rows.
TEST(StaticValueTest, ConvertsEachTypeStrictly) {
  struct Case {
    const char* type;
    const char* text;
    bool converts;
    int32_t number;  // the integer or boolean when it converts
  } cases[] = {
      {"integer", "12a", false, 0},         {"integer", "2147483647", false, 0},
      {"integer", "-2147483648", false, 0}, {"integer", "", true, 0},
      {"integer", "-17", true, -17},        {"integer", "+5", true, 5},
      {"integer", "-", false, 0},           {"boolean", "TRUE", false, 0},
      {"boolean", "true", true, 1},         {"boolean", "false", true, 0},
      {"boolean", "1", true, 1},            {"boolean", "2", false, 0},
      {"Integer", "1", false, 0},  // keywords are exact
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " '" + c.text + "'");
    TypedValue value;
    EXPECT_EQ(ConvertStaticValue(c.type, c.text, value), c.converts);
    // The type is set even when the conversion fails; only the data is then absent, so callers
    // must check HasData() and not the type.
    EXPECT_EQ(value.type, ParseValueType(c.type));
    EXPECT_EQ(value.HasData(), c.converts);
    // Without data there is no number to dereference below.
    if (!c.converts) continue;
    if (value.type == kIntegerType) {
      EXPECT_EQ(*value.Integer(), c.number);
    } else if (value.type == kBooleanType) {
      EXPECT_EQ(*value.Boolean(), c.number);
    }
  }
  TypedValue text;
  ASSERT_TRUE(ConvertStaticValue("string", "CMIME", text));
  EXPECT_EQ(*text.Text(), "CMIME");
  TypedValue hex;
  // Unlike an empty integer, an empty hex text does not convert.
  EXPECT_FALSE(ConvertStaticValue("hex", "", hex));
  EXPECT_EQ(hex.type, kHexType);
}

TEST(MailStoreTest, MapsTheServersTextInAnyCase) {
  struct Case {
    const char* text;
    int code;
  } cases[] = {{"Exchange", 1}, {"notes", 2}, {"GroupWise", 3}, {"tamber", 4},
               {"gathra", 5},   {"TAMBER_HOSTED", 7}, {"domino", 6}};
  for (const Case& c : cases) EXPECT_EQ(ExtractMailstore(c.text), c.code) << c.text;
  // Made after the loop, so the capture holds only what the empty text logs. That text gives 6,
  // the same code as "domino", plus a warning at level 2.
  CapturedLog log;
  EXPECT_EQ(ExtractMailstore(""), 6);
  EXPECT_EQ(log.LevelOf(u"ExtractMailstore - XMLServiceBook library detected unsupported mailstore type string of ''"),
            2);
}

// ASSERT_TRUE cannot be used in a function that returns a value, so a text that fails to convert
// is reported and the test goes on with a value without data.
TypedValue Of(const std::string& type, const std::string& text) {
  TypedValue value;
  EXPECT_TRUE(ConvertStaticValue(type, text, value));
  return value;
}

// Hex values compare by length first: 0102 is greater than FF although its first byte is smaller.
// At equal length the bytes decide, so 01FF is below 0200. An unknown comparison is false even for
// equal operands, and two values without a type are unequal.
TEST(CompareValuesTest, OrdersEachTypeAsItsBytesOrNumbers) {
  struct Case {
    int compare;
    TypedValue left, right;
    bool holds;
  } cases[] = {
      {kCompareGt, Of("hex", "0102"), Of("hex", "FF"), true},  // the longer is greater
      {kCompareGt, Of("hex", "01FF"), Of("hex", "0200"), false},
      {kCompareLt, Of("hex", "01FF"), Of("hex", "0200"), true},
      {kCompareEq, Of("hex", "0A0B"), Of("hex", "0a0b"), true},
      {kCompareLt, Of("integer", "-1"), Of("integer", "0"), true},
      {kCompareGte, Of("integer", "3"), Of("integer", "3"), true},
      {kCompareGt, Of("integer", "3"), Of("integer", "3"), false},
      {kCompareLte, Of("string", "abc"), Of("string", "abd"), true},
      {kCompareNe, Of("string", "abc"), Of("string", "abc"), false},
      {kCompareGt, Of("boolean", "1"), Of("boolean", "0"), true},
      {kCompareUnknown, Of("integer", "1"), Of("integer", "1"), false},
      {kCompareEq, TypedValue(), TypedValue(), false},
      {kCompareNe, TypedValue(), TypedValue(), true},
  };
  for (const Case& c : cases) {
    // The rows have no text to print, so the trace shows the row's index.
    SCOPED_TRACE(&c - cases);
    EXPECT_EQ(CompareValues(c.compare, c.left, c.right), c.holds);
  }
}

TEST(CompareValuesTest, OperandsOfDifferentTypesCompareUnequalWithAWarning) {
  const TypedValue text = Of("string", "1"), number = Of("integer", "1");
  CapturedLog log;
  EXPECT_FALSE(CompareValues(kCompareEq, text, number));
  EXPECT_TRUE(CompareValues(kCompareNe, text, number));
  EXPECT_FALSE(CompareValues(kCompareGt, text, number));
  // The operands are swapped here, so the refusal is checked from both sides.
  EXPECT_FALSE(CompareValues(kCompareLte, number, text));
  EXPECT_EQ(log.LevelOf(u"CompareValues - Operands of types 2 and 3 cannot be compared"), 2);
}

TEST(ValueCopyTest, ElementsCopyTheirValuesDeeply) {
  ServiceBookElement element;
  element.source = kSourceConditional;
  auto conditional = std::make_unique<ConditionalValue>();
  conditional->compareType = kCompareEq;
  conditional->left = std::make_unique<ServiceBookElement>();
  conditional->left->value = std::make_unique<TypedValue>(Of("string", "left"));
  auto list = std::make_unique<ListValue>();
  list->terminate = true;
  list->elements.push_back(std::make_unique<ServiceBookElement>());
  list->elements.back()->value = std::make_unique<TypedValue>(Of("hex", "01"));
  conditional->trueResult = std::make_unique<ServiceBookElement>();
  conditional->trueResult->value = std::move(list);
  // The element now owns the tree and the local pointer is null, so the checks below go through
  // element.Conditional().
  element.value = std::move(conditional);

  ServiceBookElement copy = element;
  ConditionalValue* copied = copy.Conditional();
  ASSERT_TRUE(copied);
  ASSERT_NE(copied, element.Conditional());
  // Changes the copy at two depths, a typed value and a nested list; a shared node at either place
  // would show up in the source element.
  copied->left->Typed()->SetText("changed");
  copied->trueResult->List()->elements.clear();
  EXPECT_EQ(*element.Conditional()->left->Typed()->Text(), "left");
  EXPECT_EQ(element.Conditional()->trueResult->List()->elements.size(), 1u);
  EXPECT_TRUE(copy.Conditional()->trueResult->List()->terminate);

  TypedValue target = Of("string", "old");
  TypedValue none;
  // Assigning a value without a type must clear the old text as well as the old type.
  target = none;
  EXPECT_EQ(target.type, kNoValueType);
  EXPECT_FALSE(target.HasData());
}

}  // namespace
